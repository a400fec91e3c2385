#include "trelkit/sts/signer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/encoding/base64.h"
#include "platform/netip/netip.h"
#include "platform/random/random.h"
#include "platform/strings/strings.h"
#include "platform/sync/mutex.h"
#include "platform/timex/rfc3339.h"
#include "platform/url/url.h"
#include "platform/uuid/uuid.h"
#include "platform/x509/x509.h"
#include "trelkit/ssoadmin/methods/c14n.h"
#include "trelkit/ssoadmin/methods/desc.h"
#include "trelkit/sts/client.h"
#include "trelkit/sts/internal/keys.h"
#include "trelkit/sts/internal/records.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/xml/encode.h"
#include "trelkit/trel25/xml/tokenizer.h"

namespace zt::trelkit::sts {

namespace errors = platform::errors;
namespace xml = trel25::xml;
namespace soap = trel25::soap;
namespace in = internal;

// ---- Keys and times -----------------------------------------------------------------------------

Result<TLSCertificate> X509KeyPair(std::string_view cert_pem, std::string_view key_pem) {
  TLSCertificate c;
  for (const platform::x509::CertPtr& x : platform::x509::ReadCertificates(cert_pem)) {
    auto der = platform::x509::CertificateDER(x.get());
    if (!der) break;
    c.Certificate.push_back(std::move(*der));
  }
  if (c.Certificate.empty()) return errors::Failf("sts: no certificate in the PEM text");
  std::unique_ptr<BIO, void (*)(BIO*)> key(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())),
                                           &BIO_free_all);
  EVP_PKEY* k = PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr);
  ERR_clear_error();
  if (k == nullptr) return errors::Failf("sts: cannot read the private key");
  c.PrivateKey = std::shared_ptr<EVP_PKEY>(k, &EVP_PKEY_free);
  // The key must be the one the leaf certifies, or every signature made with it would fail.
  const auto* der = reinterpret_cast<const unsigned char*>(c.Certificate.front().data());
  std::unique_ptr<X509, void (*)(X509*)> leaf(d2i_X509(nullptr, &der, static_cast<long>(c.Certificate.front().size())),
                                              &X509_free);
  const bool match = leaf && EVP_PKEY_eq(X509_get0_pubkey(leaf.get()), k) == 1;
  ERR_clear_error();
  if (!match) return errors::Failf("sts: the private key does not match the certificate");
  return c;
}

std::string NewID() { return "_" + platform::uuid::New(); }

// ---- Body forms ---------------------------------------------------------------------------------

namespace {

struct BodyForms {
  platform::sync::Mutex mu{"sts.bodyForms"};
  std::map<const xml::TypeDescription*, BodyC14NFn> fns;
};

BodyForms& Forms() {
  static BodyForms* f = [] {
    auto* forms = new BodyForms;
    forms->fns[&ssoadmin::methods::desc::LoginBody] = &ssoadmin::methods::LoginBodyC14N;
    return forms;
  }();
  return *f;
}

BodyC14NFn FormOf(const xml::TypeDescription* t) {
  BodyForms& f = Forms();
  std::lock_guard l(f.mu);
  auto it = f.fns.find(t);
  return it == f.fns.end() ? BodyC14NFn{} : it->second;
}

const xml::Value* Deref(const xml::Value& v) {
  if (v.IsValid() && (v.kind() == xml::Kind::kPtr || v.kind() == xml::Kind::kInterface)) return v.Elem();
  return &v;
}

// The token reference: the assertion's ID as a SAML key identifier.
Result<in::SecurityTokenReference> TokenReference(std::string_view token) {
  ZT_TRY(std::string id, in::TokenID(token));
  return in::SecurityTokenReference{
      .WSSE11 = std::string(in::kWSSecurity11NS),
      .TokenType = std::string(in::kSAMLV20TokenType),
      .KeyIdentifier = in::KeyIdentifier{.ID = id, .ValueType = std::string(in::kSAMLIDValueType)},
  };
}

void HeaderElements(std::string& out, const soap::Header& h) {
  if (!h.Cookie.empty()) {
    out += "<crvSessionCookie>";
    xml::AppendEscaped(out, h.Cookie);
    out += "</crvSessionCookie>";
  }
  if (!h.ID.empty()) {
    out += "<operationID>";
    xml::AppendEscaped(out, h.ID);
    out += "</operationID>";
  }
}

}  // namespace

void RegisterBodyC14N(const xml::TypeDescription& body, BodyC14NFn fn) {
  BodyForms& f = Forms();
  std::lock_guard l(f.mu);
  f.fns[&body] = std::move(fn);
}

// ---- Sign ---------------------------------------------------------------------------------------

Result<std::string> Signer::Sign(const soap::Envelope& env) {
  EVP_PKEY* key = nullptr;
  if (Certificate) {
    key = Certificate->PrivateKey.get();
    if (!in::IsRSA(key)) return errors::Failf("sts: rsa.PrivateKey is required");
  }

  const SysTime now = Clock->Now();
  in::Security sec{
      .WSSE = std::string(in::kWSSecurityNS),
      .WSU = std::string(in::kWSSecurityUtilityNS),
      .Timestamp = in::Timestamp{.NS = std::string(in::kWSSecurityUtilityNS),
                                 .ID = NewID(),
                                 .Created = platform::timex::FormatRFC3339Milli(now),
                                 .Expires = platform::timex::FormatRFC3339Milli(now + std::chrono::seconds(60))},
  };
  in::KeyInfo keyInfo{.Name = "ds:KeyInfo"};

  std::string canonical, message;
  const xml::Value* body = Deref(env.Body);
  if (auto req = in::BodyRequest(env.Body)) {
    if (key != nullptr) {
      canonical = req->C14N();
      message = req->String();
      if (Certificate->Certificate.empty()) {
        sec.Assertion = Token;
        ZT_TRY(keyInfo.SecurityTokenReference, TokenReference(Token));
      } else {
        const std::string& der = Certificate->Certificate.front();
        sec.BinarySecurityToken = in::BinarySecurityToken{
            .EncodingType = std::string(in::kBase64BinaryEncoding),
            .ValueType = std::string(in::kX509v3ValueType),
            .ID = NewID(),
            .Value = platform::encoding::Base64Encode(
                {reinterpret_cast<const std::uint8_t*>(der.data()), der.size()}),
        };
        keyInfo.SecurityTokenReference = in::SecurityTokenReference{
            .Reference = in::SecurityReference{.URI = "#" + sec.BinarySecurityToken->ID,
                                               .ValueType = std::string(in::kX509v3ValueType)}};
      }
    }
    if (user_ && !user_->Username.empty()) {
      sec.UsernameToken = in::UsernameToken{.Username = user_->Username, .Password = user_->Password.value_or("")};
    }
  } else if (body != nullptr && body->Type() == &trel25::methods::desc::LoginByTokenBody) {
    sec.Assertion = Token;
    if (key != nullptr) {
      ZT_TRY(keyInfo.SecurityTokenReference, TokenReference(Token));
      const xml::Value* r = body->FieldByName("Req");
      if (r != nullptr && !r->IsNil()) {
        auto m = xml::Marshal(*r->Elem());
        if (!m) return errors::Fail(m.error());
        canonical = std::move(*m);
      }
    }
  } else {
    sec.Assertion = Token;
    if (key != nullptr) {
      ZT_TRY(keyInfo.SecurityTokenReference, TokenReference(Token));
      BodyC14NFn form = body != nullptr ? FormOf(body->Type()) : BodyC14NFn{};
      if (!form) {
        return errors::Failf("sts: a {} body has no canonical form to sign",
                             body != nullptr && body->IsValid() ? body->Type()->display : "missing");
      }
      canonical = form(*body);
    }
  }

  if (key == nullptr) {
    // Nothing is signed: the codec's envelope with the security header spliced into its header.
    soap::Envelope plain;
    plain.Header = env.Header.value_or(soap::Header{});
    plain.Header->Security = xml::Value();
    plain.Header->SecuritySigner = nullptr;
    plain.Body = env.Body;
    ZT_TRY(std::string out, soap::MarshalEnvelope(plain));
    size_t at = out.find("</Header>");
    if (at == std::string::npos) return errors::Failf("sts: the envelope has no header");
    out.insert(at, sec.XML());
    return out;
  }
  if (message.empty()) message = canonical;

  const std::string bodyID = NewID();
  const std::string bodyStart = fmt::format("<soap:Body xmlns:soap=\"{}\" xmlns:wsu=\"{}\" wsu:Id=\"{}\">",
                                            in::kSOAPEnvelopeNS, in::kWSSecurityUtilityNS, bodyID);
  const std::string canonicalBody = bodyStart + canonical + "</soap:Body>";

  in::Signature sig{
      .NS = std::string(in::kDSigNS),
      .ID = keyID_,
      .SignedInfo =
          in::SignedInfo{
              .NS = std::string(in::kDSigNS),
              .CanonicalizationMethod = {.Name = "ds:CanonicalizationMethod", .Algorithm = std::string(in::kExcC14N)},
              .SignatureMethod = {.Name = "ds:SignatureMethod", .Algorithm = std::string(in::kRSASHA256)},
              .Reference = {in::NewReference(sec.Timestamp.ID, sec.Timestamp.C14N()),
                            in::NewReference(bodyID, canonicalBody)},
          },
      .SignatureValue = {.Name = "ds:SignatureValue"},
      .KeyInfo = keyInfo,
  };
  ZT_TRY(std::string raw, in::SignSHA256(key, sig.SignedInfo.C14N()));
  sig.SignatureValue.Content =
      platform::encoding::Base64Encode({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
  sec.Signature = std::move(sig);

  std::string out = fmt::format("<soap:Envelope xmlns:soap=\"{}\"><soap:Header>", in::kSOAPEnvelopeNS);
  if (env.Header) HeaderElements(out, *env.Header);
  out += sec.XML();
  out += "</soap:Header>";
  out += bodyStart + message + "</soap:Body>";
  out += "</soap:Envelope>";
  return out;
}

// ---- SignRequest --------------------------------------------------------------------------------

namespace {

// From the cryptographic generator: a nonce that can be guessed helps a replay.
uint64_t NonceRandom() {
  uint64_t v = 0;
  if (!platform::random::Fill(&v, sizeof v)) throw std::runtime_error("random source failed");
  return v >> 1;  // non-negative as a signed 64-bit number
}

// Host name and port of a URL's host part, as the string to sign carries them.
std::pair<std::string, std::string> SignedHostPort(std::string_view hostport) {
  std::string host, port;
  if (hostport.starts_with('[')) {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) {
      host = std::string(hostport.substr(1));
    } else {
      host = std::string(hostport.substr(1, close - 1));
      std::string_view rest = hostport.substr(close + 1);
      if (rest.starts_with(':')) port = std::string(rest.substr(1));
    }
  } else {
    size_t colon = hostport.rfind(':');
    std::string_view p = colon == std::string_view::npos ? "" : hostport.substr(colon + 1);
    bool digits = colon != std::string_view::npos &&
                  std::all_of(p.begin(), p.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (digits) {
      host = std::string(hostport.substr(0, colon));
      port = std::string(p);
    } else {
      host = std::string(hostport);
    }
  }
  if (auto addr = platform::netip::Addr::Parse(host); addr && addr->Is6() && !addr->Is4In6()) host = "[" + host + "]";
  host = platform::strings::ToLower(host);
  if (port.empty()) port = "80";
  return {host, port};
}

}  // namespace

std::string NewNonce(SysTime now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return fmt::format("{}:{}", ms, NonceRandom());
}

Result<Signer::HTTPSignature> Signer::HTTPHeader(std::string_view method, std::string_view url, std::string_view body,
                                                 std::string_view nonce) const {
  HTTPSignature out;
  std::string zipped;
  try {
    zipped = in::Gzip(Token);
  } catch (const std::exception& e) {
    return errors::Failf("zip token: {}", e.what());
  }
  std::vector<std::string> params;
  params.push_back(fmt::format("token=\"{}\"", platform::encoding::Base64Encode(
                                                   {reinterpret_cast<const std::uint8_t*>(zipped.data()), zipped.size()})));
  if (Certificate) {
    EVP_PKEY* key = Certificate->PrivateKey.get();
    if (!in::IsRSA(key)) return errors::Failf("sts: rsa.PrivateKey is required to sign http.Request");
    ZT_TRY(auto u, platform::url::Parse(url));
    const std::string digest = in::SHA256(body);
    auto [host, port] = SignedHostPort(u.host);
    out.Nonce = std::string(nonce);
    out.StringToSign = fmt::format("{}\n{}\n{}\n{}\n{}\n", nonce, method, u.path, host, port) + digest + "\n";
    ZT_TRY(std::string sig, in::SignSHA256(key, out.StringToSign));
    auto b64 = [](std::string_view s) {
      return platform::encoding::Base64Encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    };
    params.push_back("signature_alg=\"RSA-SHA256\"");
    params.push_back(fmt::format("signature=\"{}\"", b64(sig)));
    params.push_back(fmt::format("nonce=\"{}\"", nonce));
    params.push_back(fmt::format("bodyhash=\"{}\"", b64(digest)));
  }
  out.Header = fmt::format("SIGN {}", fmt::join(params, ", "));
  return out;
}

std::function<Result<std::string>(std::string_view, std::string_view, std::string_view, SysTime)> Signer::HeaderFn()
    const {
  return [self = *this](std::string_view method, std::string_view url, std::string_view body,
                        SysTime t) -> Result<std::string> {
    ZT_TRY(auto s, self.HTTPHeader(method, url, body, NewNonce(t)));
    return s.Header;
  };
}

Status Signer::SignRequest(platform::http::client::Request& req) const {
  std::string body = req.body;
  if (Certificate && req.body_source != nullptr) {
    if (!req.rewind_body) {
      body.clear();  // no fresh copy of the body to be had: the empty body is signed
    } else {
      if (!req.rewind_body()) return errors::Failf("sts: getting http.Request body: the body cannot be rewound");
      body.clear();
      char buf[8192];
      for (;;) {
        auto r = req.body_source->Read(buf);
        body.append(buf, r.n);
        if (r.err) {
          if (platform::io::IsEndOfInput(*r.err)) break;
          (void)req.rewind_body();
          return errors::Failf("sts: reading http.Request body: {}", r.err->Message());
        }
      }
      if (!req.rewind_body()) return errors::Failf("sts: getting http.Request body: the body cannot be rewound");
    }
  }
  ZT_TRY(auto s, HTTPHeader(req.method, req.url, body, Certificate ? NewNonce(Clock->Now()) : ""));
  req.headers.Set("Authorization", s.Header);
  return {};
}

TokenRequest Signer::NewRequest() const {
  TokenRequest r;
  r.Userinfo = user_;
  r.Certificate = Certificate;
  r.Token = Token;
  r.KeyID = keyID_;
  return r;
}

}  // namespace zt::trelkit::sts
