#include "rellumrt/security/sso_verifier.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pugixml.hpp>

#include "platform/encoding/base64.h"
#include "platform/json/canonical.h"
#include "rellumrt/l10n/error.h"
#include "rellumrt/log/log.h"
#include "rellumrt/security/identity.h"

namespace zt::rellumrt::security {

namespace json = platform::json;
namespace errors = platform::errors;

namespace {

constexpr std::string_view kSamlNS = "urn:oasis:names:tc:SAML:2.0:assertion";
constexpr std::string_view kDsNS = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view kHolderOfKey = "urn:oasis:names:tc:SAML:2.0:cm:holder-of-key";
constexpr std::string_view kBearer = "urn:oasis:names:tc:SAML:2.0:cm:bearer";
constexpr std::string_view kPemHeader = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kPemFooter = "-----END CERTIFICATE-----";

Error runtimeErr(const char* id) { return l10n::NewRuntimeErrorNoParam(id); }

// The namespace a prefixed element name resolves to, looking up the xmlns declarations of the
// element and its ancestors.
std::string namespaceOf(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.find(':');
  std::string attr = colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
  for (pugi::xml_node p = n; p; p = p.parent()) {
    if (p.type() != pugi::node_element) break;
    if (auto a = p.attribute(attr.c_str())) return a.value();
  }
  return "";
}

std::string_view localName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool isElement(const pugi::xml_node& n, std::string_view ns, std::string_view local) {
  return n.type() == pugi::node_element && localName(n) == local && namespaceOf(n) == ns;
}

pugi::xml_node child(const pugi::xml_node& n, std::string_view ns, std::string_view local) {
  for (auto c : n.children())
    if (isElement(c, ns, local)) return c;
  return {};
}

// Parses a token: refused over the size limit, with a document type or entity declaration, or
// when it is not one well-formed document. The root must be a SAML 2.0 assertion.
Result<pugi::xml_node> parseAssertion(pugi::xml_document& doc, std::string_view token) {
  if (token.size() > kMaxSamlTokenBytes) return errors::Failf("saml token is larger than {} bytes", kMaxSamlTokenBytes);
  if (token.find("<!DOCTYPE") != std::string_view::npos || token.find("<!ENTITY") != std::string_view::npos)
    return errors::Failf("saml token with a document type declaration is refused");
  auto res = doc.load_buffer(token.data(), token.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!res) return errors::Failf("saml token does not parse: {}", res.description());
  for (auto n : doc.children())
    if (n.type() == pugi::node_doctype) return errors::Failf("saml token with a document type declaration is refused");
  pugi::xml_node root = doc.document_element();
  if (!isElement(root, kSamlNS, "Assertion")) return errors::Failf("saml token is not an assertion");
  return root;
}

// The root assertion's subject confirmations, in document order.
std::vector<pugi::xml_node> confirmations(const pugi::xml_node& assertion) {
  std::vector<pugi::xml_node> out;
  pugi::xml_node subject = child(assertion, kSamlNS, "Subject");
  if (!subject) return out;
  for (auto c : subject.children())
    if (isElement(c, kSamlNS, "SubjectConfirmation")) out.push_back(c);
  return out;
}

const EVP_MD* digestOf(std::string_view alg) {
  if (alg == "RS256") return EVP_sha256();
  if (alg == "RS384") return EVP_sha384();
  if (alg == "RS512") return EVP_sha512();
  return nullptr;
}

}  // namespace

std::string JSONTypeName(const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::kNull: return "<nil>";
    case json::Value::Kind::kBool: return "bool";
    case json::Value::Kind::kNumber: return "float64";
    case json::Value::Kind::kString: return "string";
    case json::Value::Kind::kArray: return "[]interface {}";
    case json::Value::Kind::kObject: return "map[string]interface {}";
  }
  return "unknown";
}

Result<json::Value*> GetSecurityContext(json::Value& request) {
  json::Value* params = request.Find("params");
  if (params == nullptr) {
    log::Error("Execution Context missing in the request");
    return errors::Failf("Execution Context missing in the request");
  }
  if (!params->IsObject()) {
    std::string t = JSONTypeName(*params);
    log::Errorf("Expected params of type map[string]interface{} but found %s", t);
    return errors::Failf("Expected params of type map[string]interface{{}} but found {}", t);
  }
  json::Value* ctx = params->Find("ctx");
  if (ctx == nullptr || !ctx->IsObject()) {
    log::Error("Execution Context missing in the request");
    return errors::Failf("Execution Context missing in the request");
  }
  json::Value* sc = ctx->Find("securityCtx");
  if (sc == nullptr || !sc->IsObject()) {
    log::Error("Security Context missing in the request");
    return errors::Failf("Security Context missing in the request");
  }
  return sc;
}

Result<std::string> GetSamlTokenType(std::string_view token) {
  auto invalid = [] {
    log::Error("Invalid subject confirmation data for saml token");
    return errors::Failf("Invalid subject confirmation data for saml token");
  };
  pugi::xml_document doc;
  auto root = parseAssertion(doc, token);
  if (!root) return invalid();
  auto confs = confirmations(*root);
  if (confs.empty()) return invalid();
  std::string_view method = confs.front().attribute("Method").value();
  if (method == kHolderOfKey) return std::string(kSamlHokTokenType);
  if (method == kBearer) return std::string(kSamlBearerTokenType);
  return invalid();
}

std::string GetElementText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string PrepareCertificate(std::string_view text) {
  if (text.starts_with(kPemHeader)) return std::string(text);
  return std::string(kPemHeader) + "\n" + std::string(text) + "\n" + std::string(kPemFooter);
}

Result<std::string> ExtractCertificate(std::string_view token) {
  auto noPem = [] { return errors::Failf("failed to parse certificate PEM"); };
  pugi::xml_document doc;
  auto root = parseAssertion(doc, token);
  if (!root) return noPem();
  // Only the holder-of-key confirmation of the root assertion's own subject names the key.
  pugi::xml_node cert;
  for (auto conf : confirmations(*root)) {
    if (std::string_view(conf.attribute("Method").value()) != kHolderOfKey) continue;
    pugi::xml_node data = child(conf, kSamlNS, "SubjectConfirmationData");
    pugi::xml_node ki = data ? child(data, kDsNS, "KeyInfo") : pugi::xml_node{};
    pugi::xml_node xd = ki ? child(ki, kDsNS, "X509Data") : pugi::xml_node{};
    cert = xd ? child(xd, kDsNS, "X509Certificate") : pugi::xml_node{};
    break;
  }
  if (!cert) return noPem();
  std::string text;
  for (auto c : cert.children())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  std::string pem = PrepareCertificate(GetElementText(text));
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long len = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &der, &len) != 1) return noPem();
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(der);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(out.data());
  std::unique_ptr<X509, decltype(&X509_free)> x(d2i_X509(nullptr, &p, static_cast<long>(out.size())), &X509_free);
  if (!x) return errors::Failf("failed to parse certificate: x509: malformed certificate");
  return out;
}

Status VerifySignature(std::string_view cert_der, std::string_view algorithm, std::string_view data,
                       std::string_view signature) {
  const EVP_MD* md = digestOf(algorithm);
  if (md == nullptr) return std::unexpected(runtimeErr("rellum.security.sso.hash.invalid"));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(cert_der.data());
  std::unique_ptr<X509, decltype(&X509_free)> x(d2i_X509(nullptr, &p, static_cast<long>(cert_der.size())), &X509_free);
  if (!x) return errors::Failf("failed to parse certificate: x509: malformed certificate");
  EVP_PKEY* key = X509_get0_pubkey(x.get());
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    log::Error("Public key in certificate failed type assertion");
    return std::unexpected(runtimeErr("rellum.security.sso.pubkey.invalid"));
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> mctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  if (!mctx || EVP_DigestVerifyInit(mctx.get(), &pctx, md, nullptr, key) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
    return errors::Failf("crypto/rsa: verification error");
  int rc = EVP_DigestVerify(mctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size());
  if (rc != 1) return errors::Failf("crypto/rsa: verification error");
  return {};
}

Status JSONSsoVerifier::Process(json::Value& request, bool* authenticated) const {
  if (authenticated != nullptr) *authenticated = false;
  auto scr = GetSecurityContext(request);
  if (!scr) return {};
  json::Value& sc = **scr;
  if (const json::Value* scheme = sc.Find(kSchemeIdKey)) {
    const std::string* s = scheme->GetString();
    if (s == nullptr) return {};
    if (*s == kSamlBearerTokenScheme) {
      const json::Value* tok = sc.Find(kSamlTokenKey);
      std::string token = tok && tok->GetString() ? *tok->GetString() : std::string();
      auto type = GetSamlTokenType(token);
      if (!type || *type != kSamlBearerTokenType) {
        log::Error("Bearer token provided is not valid.");
        return std::unexpected(runtimeErr("rellum.security.sso.bearertoken.invalid"));
      }
      return {};
    }
    if (*s != kSamlHokTokenScheme) return {};
  } else {
    log::Debug("Security Context does not contain authentication scheme ID");
  }
  const json::Value* sigp = sc.Find(kSignatureKey);
  if (sigp == nullptr) {
    log::Error("Security Context does not contain signature");
    return std::unexpected(runtimeErr("rellum.security.sso.signature.invalid"));
  }
  if (!sigp->IsObject()) {
    log::Error("Value of signature extracted from Security Context failed assertion of type map[string]interface");
    return std::unexpected(runtimeErr("rellum.security.sso.signature.invalid"));
  }
  json::Value sig = *sigp;
  auto* members = sc.GetObject();
  std::erase_if(*members, [](const json::Value::Member& m) { return m.first == kSignatureKey; });

  const json::Value* value = sig.Find("value");
  if (value == nullptr) {
    log::Error("Signature (Map data structure) does not contain digest");
    return std::unexpected(runtimeErr("rellum.security.sso.digest.invalid"));
  }
  if (!value->IsString()) {
    log::Error("Value of digest extracted from signature failed assertion of type string");
    return std::unexpected(runtimeErr("rellum.security.sso.digest.invalid"));
  }
  auto decoded = platform::encoding::Base64Decode(*value->GetString());
  if (!decoded) return std::unexpected(decoded.error());
  const json::Value* algp = sc.Find(kSignatureAlgorithmKey);
  if (algp == nullptr) {
    log::Debug("Security Context does not contain signature algorithm");
    return std::unexpected(runtimeErr("rellum.security.sso.signature.algorithm.invalid"));
  }
  if (!algp->IsString()) {
    log::Error("Value of signature algorithm extracted from Security Context failed assertion of type string");
    return std::unexpected(runtimeErr("rellum.security.sso.signature.algorithm.invalid"));
  }
  std::string alg = *algp->GetString();
  if (digestOf(alg) == nullptr) {
    log::Error("Invalid Hash algorithm");
    return std::unexpected(runtimeErr("rellum.security.sso.hash.invalid"));
  }
  const json::Value* tokp = sig.Find(kSamlTokenKey);
  if (tokp == nullptr) {
    log::Error("Signature (Map data structure) does not contain saml token");
    return std::unexpected(runtimeErr("rellum.security.sso.samltoken.invalid"));
  }
  if (!tokp->IsString()) {
    log::Error("Value of saml token extracted from signature failed assertion of type string");
    return std::unexpected(runtimeErr("rellum.security.sso.samltoken.invalid"));
  }
  std::string token = *tokp->GetString();
  ZT_TRY(std::string cert, ExtractCertificate(token));
  ZT_TRY(std::string signedBytes, json::Canonical(request));
  std::string sigBytes(decoded->begin(), decoded->end());
  Status st = VerifySignature(cert, alg, signedBytes, sigBytes);
  if (st) {
    sc.Set(std::string(kRequestAuthenticatedKey), true);
    if (authenticated != nullptr) *authenticated = true;
  }
  sc.Set(std::string(kSamlTokenKey), token);
  sc.Set(std::string(kSignatureAlgorithmKey), alg);
  return st;
}

}  // namespace zt::rellumrt::security
