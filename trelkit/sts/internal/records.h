// The records exchanged with the security token service: the WS-Trust 1.3 request and response
// bodies, the WS-Security header elements and the XML Signature elements, with the writers of the
// canonical forms (exclusive canonicalisation, without comments) that the token signer digests and
// signs. The forms are reproduced byte for byte: the token service recomputes them from the message
// it receives.
//
// Two kinds of writer: those that format fixed text around the record's values insert the values
// unchanged (the values the signer puts there, identifiers, times, algorithm identifiers, base64
// text, key types, need no escaping), and those that write the record as the SOAP codec does
// (every element as a start and an end tag, attributes in member order, texts and attribute
// values escaped by the codec's rules, raw XML unchanged). Element names are written with their
// prefix ("ds:", "wsse:", ...) and without a namespace declaration of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/trel25/soap/roundtripper.h"
#include "trelkit/trel25/xml/types.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::sts::internal {

namespace xml = ::zt::trelkit::trel25::xml;

// ---- Namespace names and identifiers ------------------------------------------------------------

inline constexpr std::string_view kSOAPEnvelopeNS = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kWSSecurityNS =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr std::string_view kWSSecurity11NS = "http://docs.oasis-open.org/wss/oasis-wss-wssecurity-secext-1.1.xsd";
inline constexpr std::string_view kWSSecurityUtilityNS =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
inline constexpr std::string_view kDSigNS = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr std::string_view kXSINS = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view kWSTrustNS = "http://docs.oasis-open.org/ws-sx/ws-trust/200512";
inline constexpr std::string_view kWSTrust14NS = "http://docs.oasis-open.org/ws-sx/ws-trust/200802";
inline constexpr std::string_view kSAML2AssertionNS = "urn:oasis:names:tc:SAML:2.0:assertion";

inline constexpr std::string_view kBase64BinaryEncoding =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";
inline constexpr std::string_view kX509v3ValueType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3";
inline constexpr std::string_view kSAMLV20TokenType =
    "http://docs.oasis-open.org/wss/oasis-wss-saml-token-profile-1.1#SAMLV2.0";
inline constexpr std::string_view kSAMLIDValueType = "http://docs.oasis-open.org/wss/oasis-wss-saml-token-profile-1.1#SAMLID";

inline constexpr std::string_view kExcC14N = "http://www.w3.org/2001/10/xml-exc-c14n#";
inline constexpr std::string_view kRSASHA256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
inline constexpr std::string_view kSHA256Digest = "http://www.w3.org/2001/04/xmlenc#sha256";

inline constexpr std::string_view kPublicKeyKeyType = "http://docs.oasis-open.org/ws-sx/ws-trust/200512/PublicKey";
inline constexpr std::string_view kBearerKeyType = "http://docs.oasis-open.org/ws-sx/ws-trust/200512/Bearer";

// prefix ":" name, unless name already begins so.
std::string Prefixed(std::string_view prefix, std::string_view name);

// ---- Security header records ---------------------------------------------------------------------

struct Timestamp {
  std::string NS{};  // xmlns:wsu
  std::string ID{};  // wsu:Id
  std::string Created{};
  std::string Expires{};
  std::string C14N() const;
};

struct BinarySecurityToken {
  std::string EncodingType{};
  std::string ValueType{};
  std::string ID{};     // wsu:Id
  std::string Value{};  // base64 of a DER certificate
};

struct UsernameToken {
  std::string Username{};
  std::string Password{};
};

struct SecurityReference {
  std::string URI{};
  std::string ValueType{};
};

struct KeyIdentifier {
  std::string ID{};  // raw XML content
  std::string ValueType{};
};

struct SecurityTokenReference {
  std::string WSSE11{};     // xmlns:wsse11, left out when empty
  std::string TokenType{};  // wsse11:TokenType, left out when empty
  std::optional<SecurityReference> Reference{};
  std::optional<internal::KeyIdentifier> KeyIdentifier{};
  // The codec form, element "wsse:SecurityTokenReference".
  std::string XML() const;
};

// ---- XML Signature records -----------------------------------------------------------------------

// A method element (CanonicalizationMethod, SignatureMethod, DigestMethod, Transform without
// inclusive namespaces): one Algorithm attribute, no content.
struct Method {
  std::string Name{};  // the element's name, prefixed by the writer
  std::string Algorithm{};
  std::string C14N() const;
};

// A value element (SignatureValue, DigestValue) around its raw content.
struct Value {
  std::string Name{};
  std::string Content{};  // raw XML
  std::string C14N() const;
};

struct InclusiveNamespaces {
  std::string Name = "InclusiveNamespaces";
  std::string NS{};  // xmlns:ec, left out when empty
  std::string PrefixList{};
};

struct Transform {
  std::string Name = "Transform";
  std::string Algorithm{};
  std::optional<internal::InclusiveNamespaces> InclusiveNamespaces{};
};

struct Transforms {
  std::string Name = "Transforms";
  std::vector<internal::Transform> Transform{};
  std::string C14N() const;
};

struct Reference {
  std::string Name = "Reference";
  std::string URI{};
  internal::Transforms Transforms{};
  Method DigestMethod{.Name = "DigestMethod"};
  Value DigestValue{.Name = "DigestValue"};
  // Names every transform "ds:Transform" and its inclusive namespaces "ec:..." with xmlns:ec the
  // transform's algorithm, then writes the reference.
  std::string C14N();
};

// A reference for the signed-info list: URI "#" id, one exclusive canonicalisation transform, the
// SHA-256 digest (base64) of the canonical text.
Reference NewReference(std::string_view id, std::string_view canonical);

struct SignedInfo {
  std::string NS{};  // xmlns:ds, left out when empty
  Method CanonicalizationMethod{.Name = "CanonicalizationMethod"};
  Method SignatureMethod{.Name = "SignatureMethod"};
  std::vector<internal::Reference> Reference{};
  std::string C14N();
};

struct X509Data {
  std::string Name = "X509Data";
  std::string X509Certificate{};  // raw XML
};

struct KeyInfo {
  std::string Name = "KeyInfo";
  std::string NS{};  // xmlns:ds, left out when empty
  std::optional<internal::SecurityTokenReference> SecurityTokenReference{};
  std::optional<internal::X509Data> X509Data{};
  // The codec form with the "ds" prefix.
  std::string C14N() const;
};

struct Signature {
  std::string NS{};  // xmlns:ds
  std::string ID{};  // Id
  internal::SignedInfo SignedInfo{};
  Value SignatureValue{.Name = "SignatureValue"};
  internal::KeyInfo KeyInfo{};
  // The canonical form: always declares the XML Signature namespace, without the Id.
  std::string C14N();
  // The codec form as the message carries it (xmlns:ds and Id attributes).
  std::string XML();
};

// The WS-Security header element.
struct Security {
  std::string WSSE{};  // xmlns:wsse
  std::string WSU{};   // xmlns:wsu
  internal::Timestamp Timestamp{};
  std::optional<internal::BinarySecurityToken> BinarySecurityToken{};
  std::optional<internal::UsernameToken> UsernameToken{};
  std::string Assertion{};  // raw XML, a SAML assertion or empty
  std::optional<internal::Signature> Signature{};
  // The codec form, element "wsse:Security".
  std::string XML();
};

// ---- WS-Trust records ----------------------------------------------------------------------------

struct Lifetime {
  std::string Created{};
  std::string Expires{};
  std::string C14N() const;
};

struct Renewing {
  bool Allow = false;
  bool OK = false;
};

struct UseKey {
  std::string Sig{};
};

struct Target {
  std::string Token{};  // raw XML, a SAML assertion
};

struct RequestSecurityToken {
  std::string TokenType{};
  std::string RequestType{};
  std::optional<internal::Lifetime> Lifetime{};
  std::optional<internal::Renewing> Renewing{};
  bool Delegatable = false;
  std::string KeyType{};
  std::string SignatureAlgorithm{};
  std::optional<internal::UseKey> UseKey{};
  std::optional<Target> ActAs{};
  std::optional<Target> ValidateTarget{};
  std::optional<Target> RenewTarget{};

  // The canonical form: the target token decoded into an Assertion and written in its form.
  std::string C14N() const;
  // The message form: the target token as held.
  std::string String() const;
  // The SOAP action: the WS-Trust namespace name, "/RST/" and the last segment of RequestType.
  std::string Action() const;

  // The record as a codec value (the request record of a token-request body) and back.
  xml::Value ToValue() const;
  static RequestSecurityToken FromValue(const xml::Value& v);
};

// The response records.
struct RequestSecurityTokenResponse {
  std::string Assertion{};  // the raw XML inside RequestedSecurityToken
  std::optional<internal::Lifetime> Lifetime{};
};

// ---- SAML 2.0 assertion records (as far as the client reads them) -------------------------------
//
// Element names are held as read (local names); the writers put the "saml2:" (or "ds:", "del:")
// prefix in front of them.

inline constexpr std::string_view kKeyInfoConfirmationDataType = "saml2:KeyInfoConfirmationDataType";
inline constexpr std::string_view kDelegationRestrictionType = "del:DelegationRestrictionType";
inline constexpr std::string_view kRenewRestrictionType = "rsa:RenewRestrictionType";

struct Issuer {
  std::string Name = "Issuer";
  std::string Format{};
  std::string Value{};  // raw XML
  std::string C14N() const;
};

struct NameID {
  std::string Name = "NameID";
  std::string Format{};
  std::string ID{};  // raw XML
};

struct SubjectConfirmationData {
  std::string Name = "SubjectConfirmationData";
  std::string NS{};            // xmlns:xsi, left out when empty
  std::string Type{};          // xsi:type, left out when empty
  std::string NotOnOrAfter{};  // left out when empty
  std::optional<internal::KeyInfo> KeyInfo{};
};

struct SubjectConfirmation {
  std::string Name = "SubjectConfirmation";
  std::string Method{};
  std::optional<internal::NameID> NameID{};
  internal::SubjectConfirmationData SubjectConfirmationData{};
};

struct Subject {
  std::string Name = "Subject";
  internal::NameID NameID{};
  internal::SubjectConfirmation SubjectConfirmation{};
  std::string C14N();
};

struct ProxyRestriction {
  std::string Name = "ProxyRestriction";
  int32_t Count = 0;
};

struct Delegate {
  std::string Name = "Delegate";
  std::string Space{};  // the namespace of the element as read
  std::string NS{};     // xmlns:del, left out when empty
  std::string DelegationInstant{};
  internal::NameID NameID{};
};

// A typed condition: a delegation restriction (with its delegate) or a renew restriction (with
// its count), named by its xsi:type.
struct Condition {
  enum Restriction { kDelegation, kRenew };
  Restriction Is = kRenew;
  std::string Name = "Condition";
  std::string NS{};    // xmlns:xsi, left out when empty
  std::string Type{};  // xsi:type, left out when empty
  int32_t Count = 0;   // renew restrictions
  internal::Delegate Delegate{};  // delegation restrictions
};

struct Conditions {
  std::string Name = "Conditions";
  std::string NotBefore{};
  std::string NotOnOrAfter{};
  std::optional<internal::ProxyRestriction> ProxyRestriction{};
  std::vector<internal::Condition> Condition{};
  std::string C14N();
};

struct AuthnStatement {
  std::string Name = "AuthnStatement";
  std::string AuthnInstant{};
  std::string ContextName = "AuthnContext";
  std::string ClassRefName = "AuthnContextClassRef";
  std::string ClassRef{};  // raw XML
  std::string C14N() const;
};

struct AttributeValue {
  std::string Type{};   // the type attribute
  std::string Value{};  // raw XML
  std::string C14N() const;
};

struct Attribute {
  std::string FriendlyName{};
  std::string Name{};
  std::string NameFormat{};
  std::vector<internal::AttributeValue> AttributeValue{};
  std::string C14N() const;
};

struct AttributeStatement {
  std::vector<internal::Attribute> Attribute{};
  std::string C14N() const;
};

struct Assertion {
  std::string Space{};  // the namespace of the assertion element as read
  std::string ID{};
  std::string IssueInstant{};
  std::string Version{};
  internal::Issuer Issuer{};
  internal::Signature Signature{};
  internal::Subject Subject{};
  internal::Conditions Conditions{};
  internal::AuthnStatement AuthnStatement{};
  internal::AttributeStatement AttributeStatement{};
  std::string C14N();
};

// Decodes a token's XML text into an assertion, as far as it reads; a text that does not parse
// fails (the assertion then holds what was read, nothing for a text without a root element).
Status Unmarshal(std::string_view token, Assertion& out);

// The ID attribute of a token's root element; a text that does not parse fails.
Result<std::string> TokenID(std::string_view token);

// ---- Bodies and calls ----------------------------------------------------------------------------

// The two token-request body records {Req, Res, Fault_}: Req the request in the WS-Trust
// namespace, Res the RequestSecurityTokenResponseCollection (Issue) or RequestSecurityTokenResponse
// (Renew), Fault_ the SOAP fault.
extern const xml::TypeDescription RequestSecurityTokenBodyType;
extern const xml::TypeDescription RenewSecurityTokenBodyType;
extern const xml::TypeDescription RequestSecurityTokenType;

// The request record of a token-request body, or none for any other value.
std::optional<RequestSecurityToken> BodyRequest(const xml::Value& body);

// One WS-Trust Issue or Renew round trip; the response element.
Result<RequestSecurityTokenResponse> Issue(const platform::context::Context& ctx, trel25::soap::RoundTripper& rt,
                                           const RequestSecurityToken& req);
Result<RequestSecurityTokenResponse> Renew(const platform::context::Context& ctx, trel25::soap::RoundTripper& rt,
                                           const RequestSecurityToken& req);

}  // namespace zt::trelkit::sts::internal
