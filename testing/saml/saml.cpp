#include "testing/saml/saml.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "platform/encoding/base64.h"
#include "platform/uuid/uuid.h"
#include "platform/xmldsig/xmldsig.h"
#include "platform/x509/x509.h"

namespace zt::test::saml {

namespace errors = platform::errors;

namespace {

using namespace platform::xmldsig::names;

using SysTime = std::chrono::system_clock::time_point;

Error SslFail(std::string_view what) {
  ERR_clear_error();
  return errors::New(fmt::format("{}: OpenSSL failed", what));
}

std::string B64(std::string_view bytes) {
  return platform::encoding::Base64Encode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string NewID() { return "_" + platform::uuid::New(); }

// UTC, three fraction digits, "Z".
std::string TimeText(SysTime t) {
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  auto s = std::chrono::floor<std::chrono::seconds>(ms);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03d}Z", s, static_cast<int>((ms - s).count()));
}

SysTime Or(SysTime t, SysTime d) {
  return t.time_since_epoch().count() == 0 ? d : t;
}

std::string Sha256(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), n);
}

Result<std::string> CertB64(std::string_view pem) {
  ZT_TRY(platform::x509::CertPtr cert, platform::x509::ParseCertificate(pem));
  ZT_TRY(std::string der, platform::x509::CertificateDER(cert.get()));
  return B64(der);
}

// RSASSA-PKCS1-v1_5 with SHA-256 over text, base64.
Result<std::string> SignText(std::string_view keyPem, std::string_view text) {
  ZT_TRY(platform::x509::KeyPtr key, platform::x509::ParsePrivateKey(keyPem));
  platform::x509::Ptr<EVP_MD_CTX> md(EVP_MD_CTX_new());
  size_t n = 0;
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) != 1) {
    return errors::Fail(SslFail("sign"));
  }
  std::vector<unsigned char> sig(n);
  if (EVP_DigestSign(md.get(), sig.data(), &n, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) != 1) {
    return errors::Fail(SslFail("sign"));
  }
  return B64(std::string_view(reinterpret_cast<char*>(sig.data()), n));
}

std::string Reference(std::string_view id, std::string_view canonical, bool enveloped) {
  std::string transforms;
  if (enveloped) transforms += fmt::format("<ds:Transform Algorithm=\"{}\"></ds:Transform>", kEnveloped);
  transforms += fmt::format("<ds:Transform Algorithm=\"{}\"></ds:Transform>", kExcC14N);
  return fmt::format(
      "<ds:Reference URI=\"#{}\"><ds:Transforms>{}</ds:Transforms><ds:DigestMethod "
      "Algorithm=\"{}\"></ds:DigestMethod>"
      "<ds:DigestValue>{}</ds:DigestValue></ds:Reference>",
      id, transforms, kSha256, B64(Sha256(canonical)));
}

// The signed info's canonical form (with its namespace declaration) around the references.
std::string SignedInfo(std::string_view refs) {
  return fmt::format(
      "<ds:SignedInfo xmlns:ds=\"{}\"><ds:CanonicalizationMethod "
      "Algorithm=\"{}\"></ds:CanonicalizationMethod>"
      "<ds:SignatureMethod Algorithm=\"{}\"></ds:SignatureMethod>{}</ds:SignedInfo>",
      kDsNS, kExcC14N, kRsaSha256, refs);
}

}  // namespace

Result<std::string> Assertion(const tls::KeyPair& issuer, const AssertionOptions& o) {
  auto now = std::chrono::system_clock::now();
  std::string id = o.id.empty() ? NewID() : o.id;
  std::string notBefore = TimeText(Or(o.not_before, now - std::chrono::minutes(5)));
  std::string notAfter = TimeText(Or(o.not_on_or_after, now + std::chrono::hours(1)));
  std::string confirmation;
  if (!o.holder_cert_pem.empty()) {
    ZT_TRY(std::string holder, CertB64(o.holder_cert_pem));
    confirmation = fmt::format(
        "<saml2:SubjectConfirmation Method=\"{}\">"
        "<saml2:SubjectConfirmationData xmlns:xsi=\"{}\" xsi:type=\"saml2:KeyInfoConfirmationDataType\">"
        "<ds:KeyInfo xmlns:ds=\"{}\"><ds:X509Data><ds:X509Certificate>{}</ds:X509Certificate></ds:X509Data>"
        "</ds:KeyInfo></saml2:SubjectConfirmationData></saml2:SubjectConfirmation>",
        kHolderOfKey, kXsiNS, kDsNS, holder);
  } else {
    confirmation = fmt::format(
        "<saml2:SubjectConfirmation Method=\"{}\">"
        "<saml2:SubjectConfirmationData NotOnOrAfter=\"{}\"></saml2:SubjectConfirmationData>"
        "</saml2:SubjectConfirmation>",
        kBearer, notAfter);
  }
  std::string start = fmt::format(
      "<saml2:Assertion xmlns:saml2=\"{}\" ID=\"{}\" IssueInstant=\"{}\" Version=\"2.0\">"
      "<saml2:Issuer "
      "Format=\"urn:oasis:names:tc:SAML:2.0:nameid-format:entity\">https://sts.example.test</saml2:Issuer>",
      kSamlNS, id, TimeText(now));
  std::string rest = fmt::format(
      "<saml2:Subject><saml2:NameID "
      "Format=\"urn:oasis:names:tc:SAML:1.1:nameid-format:unspecified\">{}</saml2:NameID>"
      "{}</saml2:Subject><saml2:Conditions NotBefore=\"{}\" "
      "NotOnOrAfter=\"{}\"></saml2:Conditions></saml2:Assertion>",
      o.subject, confirmation, notBefore, notAfter);
  // The enveloped transform takes the signature out, so the digest is over the rest.
  std::string refs = Reference(id, start + rest, true);
  ZT_TRY(std::string value, SignText(issuer.key_pem, SignedInfo(refs)));
  ZT_TRY(std::string cert, CertB64(issuer.cert_pem));
  // In the document the signed info inherits the signature's declaration.
  std::string sig = fmt::format(
      "<ds:Signature xmlns:ds=\"{}\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"{}\">"
      "</ds:CanonicalizationMethod><ds:SignatureMethod "
      "Algorithm=\"{}\"></ds:SignatureMethod>{}</ds:SignedInfo>"
      "<ds:SignatureValue>{}</ds:SignatureValue><ds:KeyInfo><ds:X509Data><ds:X509Certificate>{}"
      "</ds:X509Certificate></ds:X509Data></ds:KeyInfo></ds:Signature>",
      kDsNS, kExcC14N, kRsaSha256, refs, value, cert);
  return start + sig + rest;
}

Result<std::string> Request(std::string_view assertion, const RequestOptions& o) {
  SysTime created = Or(o.created, std::chrono::system_clock::now());
  std::string tsId = NewID();
  std::string bodyId = NewID();
  std::string timestamp = fmt::format(
      "<wsu:Timestamp xmlns:wsu=\"{}\" "
      "wsu:Id=\"{}\"><wsu:Created>{}</wsu:Created><wsu:Expires>{}</wsu:Expires>"
      "</wsu:Timestamp>",
      kWsuNS, tsId, TimeText(created), TimeText(created + std::chrono::seconds(60)));
  std::string body = fmt::format("<soap:Body xmlns:soap=\"{}\" xmlns:wsu=\"{}\" wsu:Id=\"{}\">{}</soap:Body>",
                                 kSoapNS, kWsuNS, bodyId, o.body);
  std::string signature;
  if (o.key != nullptr) {
    size_t at = assertion.find(" ID=\"");
    if (at == std::string_view::npos) return errors::Fail(errors::New("assertion without ID"));
    size_t end = assertion.find('"', at + 5);
    std::string assertionId(assertion.substr(at + 5, end - at - 5));
    std::string refs = Reference(tsId, timestamp, false) + Reference(bodyId, body, false);
    std::string info = SignedInfo(refs);
    ZT_TRY(std::string value, SignText(o.key->key_pem, info));
    signature = fmt::format(
        "<ds:Signature xmlns:ds=\"{}\" Id=\"{}\">{}<ds:SignatureValue>{}</ds:SignatureValue><ds:KeyInfo>"
        "<wsse:SecurityTokenReference xmlns:wsse11=\"{}\" wsse11:TokenType=\"{}\"><wsse:KeyIdentifier "
        "ValueType=\"{}\">{}"
        "</wsse:KeyIdentifier></wsse:SecurityTokenReference></ds:KeyInfo></ds:Signature>",
        kDsNS, NewID(), info, value, kWsse11NS, kSamlV20TokenType, kSamlIDValueType, assertionId);
  }
  return fmt::format(
      "<soap:Envelope xmlns:soap=\"{}\"><soap:Header><wsse:Security xmlns:wsse=\"{}\" xmlns:wsu=\"{}\">{}{}{}"
      "</wsse:Security></soap:Header>{}</soap:Envelope>",
      kSoapNS, kWsseNS, kWsuNS, timestamp, assertion, signature, body);
}

}  // namespace zt::test::saml
