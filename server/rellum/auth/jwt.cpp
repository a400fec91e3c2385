#include "server/rellum/auth/jwt.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "platform/encoding/base64.h"
#include "platform/json/reader.h"

namespace zt::server::rellum::auth {

namespace {

namespace errors = platform::errors;

constexpr std::size_t kMaxJWTBytes = 64 * 1024;

Result<std::string> part(std::string_view text) {
  auto bytes = platform::encoding::Base64URLDecodeNoFill(text);
  if (!bytes) return std::unexpected(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

const EVP_MD* digest(std::string_view alg) {
  std::string_view bits = alg.substr(2);
  if (bits == "256") return EVP_sha256();
  if (bits == "384") return EVP_sha384();
  if (bits == "512") return EVP_sha512();
  return nullptr;
}

Status verify(std::string_view alg, const crypto::RSAPublicKey& key, std::string_view data, std::string_view sig) {
  const EVP_MD* md = digest(alg);
  if (md == nullptr) return errors::Failf("signing method {} is invalid", alg);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key.Native()) != 1)
    return errors::Failf("crypto/rsa: verification error");
  if (alg.starts_with("PS")) {
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_AUTO) != 1)
      return errors::Failf("crypto/rsa: verification error");
  } else if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) {
    return errors::Failf("crypto/rsa: verification error");
  }
  if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    return errors::Failf("crypto/rsa: verification error");
  return {};
}

// A registered time claim as whole seconds; absent gives none, a non-number an error.
Result<std::optional<double>> timeClaim(const json::Value& claims, std::string_view name) {
  const json::Value* v = claims.Find(name);
  if (v == nullptr) return std::optional<double>{};
  const json::Number* n = v->GetNumber();
  if (n == nullptr) return errors::Failf("invalid type for claim {}", name);
  auto d = n->Double();
  if (!d) return std::unexpected(d.error());
  return std::optional<double>(*d);
}

}  // namespace

bool IsAllowedJWTAlgorithm(std::string_view alg) {
  for (std::string_view a : {"RS256", "RS384", "RS512", "PS256", "PS384", "PS512"})
    if (alg == a) return true;
  return false;
}

Result<json::Value> ParseAndVerifyJWT(std::string_view token, const KeyFunc& key,
                                      std::chrono::system_clock::time_point now) {
  if (token.size() > kMaxJWTBytes) return errors::Failf("token is too large");
  auto d1 = token.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos)
    return errors::Failf("token contains an invalid number of segments");
  ZT_TRY(std::string headerText, part(token.substr(0, d1)));
  ZT_TRY(std::string claimsText, part(token.substr(d1 + 1, d2 - d1 - 1)));
  ZT_TRY(std::string sig, part(token.substr(d2 + 1)));
  platform::json::ReadOptions opts{.max_depth = 32, .duplicates = platform::json::DuplicateMembers::kError};
  ZT_TRY(json::Value header, platform::json::Parse(headerText, opts));
  ZT_TRY(json::Value claims, platform::json::Parse(claimsText, opts));
  if (!header.IsObject() || !claims.IsObject()) return errors::Failf("token header or claims are not objects");
  const json::Value* alg = header.Find("alg");
  if (alg == nullptr || !alg->IsString() || !IsAllowedJWTAlgorithm(*alg->GetString()))
    return errors::Failf("signing method (alg) is unavailable");
  const json::Value* kid = header.Find("kid");
  if (kid == nullptr || !kid->IsString()) return errors::Failf("token has no string key id (kid)");
  ZT_TRY(crypto::RSAPublicKey pub, key(*kid->GetString()));
  ZT_CHECK(verify(*alg->GetString(), pub, token.substr(0, d2), sig));
  const double secs = std::chrono::duration<double>(now.time_since_epoch()).count();
  ZT_TRY(auto exp, timeClaim(claims, "exp"));
  if (exp && secs > *exp) return errors::Failf("token is expired");
  ZT_TRY(auto iat, timeClaim(claims, "iat"));
  if (iat && *iat > secs) return errors::Failf("token used before issued");
  ZT_TRY(auto nbf, timeClaim(claims, "nbf"));
  if (nbf && *nbf > secs) return errors::Failf("token is not valid yet");
  return claims;
}

}  // namespace zt::server::rellum::auth
