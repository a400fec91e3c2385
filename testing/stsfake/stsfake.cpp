#include "testing/stsfake/stsfake.h"

#include <map>
#include <mutex>

#include <fmt/format.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include "platform/encoding/base64.h"
#include "platform/errors/errors.h"
#include "platform/timex/rfc3339.h"
#include "platform/uuid/uuid.h"
#include "platform/x509/x509.h"
#include "testing/httptest/httptest.h"
#include "testing/soappeer/soappeer.h"

namespace zt::test::stsfake {

namespace errors = platform::errors;
using platform::http::server::Request;
using platform::http::server::ResponseWriter;

namespace {

constexpr const char* kSoapNS = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kWsseNS = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* kWsuNS = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr const char* kDsNS = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* kWstNS = "http://docs.oasis-open.org/ws-sx/ws-trust/200512";
constexpr const char* kSaml2NS = "urn:oasis:names:tc:SAML:2.0:assertion";
constexpr const char* kXsiNS = "http://www.w3.org/2001/XMLSchema-instance";

// ---- libxml2 and libxmlsec1 ----------------------------------------------------------------

// libxmlsec1 reports every failed check on standard error; a failed check is an answer here.
void QuietXMLSec(const char*, int, const char*, const char*, const char*, int, const char*) {}

void InitXMLSec() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    xmlInitParser();
    ok = xmlSecInit() >= 0 && xmlSecCryptoAppInit(nullptr) >= 0 && xmlSecCryptoInit() >= 0;
    xmlSecErrorsSetCallback(&QuietXMLSec);
  });
  if (!ok) throw std::runtime_error("stsfake: libxmlsec1 does not start");
}

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
struct KeyFree {
  void operator()(xmlSecKey* k) const { xmlSecKeyDestroy(k); }
};
using KeyPtr = std::unique_ptr<xmlSecKey, KeyFree>;
struct DSigFree {
  void operator()(xmlSecDSigCtx* c) const { xmlSecDSigCtxDestroy(c); }
};
using DSigPtr = std::unique_ptr<xmlSecDSigCtx, DSigFree>;

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
std::string S(const xmlChar* s) { return s == nullptr ? "" : reinterpret_cast<const char*>(s); }

Result<DocPtr> Parse(std::string_view text) {
  InitXMLSec();
  DocPtr doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "message.xml", nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc || xmlDocGetRootElement(doc.get()) == nullptr) return errors::Failf("the message is not XML");
  return doc;
}

// The first element of the path (XPath with the prefixes soap, wsse, wsu, ds, wst, saml2), or null.
xmlNode* Find(xmlDoc* doc, const char* path, xmlNode* from = nullptr) {
  std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContext*)> ctx(xmlXPathNewContext(doc), &xmlXPathFreeContext);
  if (!ctx) return nullptr;
  const std::pair<const char*, const char*> ns[] = {{"soap", kSoapNS}, {"wsse", kWsseNS}, {"wsu", kWsuNS},
                                                     {"ds", kDsNS},     {"wst", kWstNS},   {"saml2", kSaml2NS}};
  for (auto [p, u] : ns) xmlXPathRegisterNs(ctx.get(), X(p), X(u));
  if (from != nullptr) ctx->node = from;
  std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObject*)> res(xmlXPathEvalExpression(X(path), ctx.get()),
                                                                 &xmlXPathFreeObject);
  if (!res || res->nodesetval == nullptr || res->nodesetval->nodeNr == 0) return nullptr;
  return res->nodesetval->nodeTab[0];
}

std::string Text(xmlNode* n) {
  if (n == nullptr) return "";
  xmlChar* c = xmlNodeGetContent(n);
  std::string s = S(c);
  xmlFree(c);
  return s;
}

// Registers every attribute named name (in namespace ns, or in none) as an ID.
void AddIDs(xmlDoc* doc, xmlNode* n, const char* name, const char* ns) {
  for (; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    for (xmlAttr* a = n->properties; a != nullptr; a = a->next) {
      const bool nsOK = ns == nullptr ? a->ns == nullptr : a->ns != nullptr && S(a->ns->href) == ns;
      if (nsOK && S(a->name) == name) {
        xmlChar* v = xmlNodeListGetString(doc, a->children, 1);
        if (v != nullptr && xmlGetID(doc, v) == nullptr) xmlAddID(nullptr, doc, v, a);
        xmlFree(v);
      }
    }
    AddIDs(doc, n->children, name, ns);
  }
}

Result<KeyPtr> LoadKey(std::string_view data, xmlSecKeyDataFormat format) {
  InitXMLSec();
  KeyPtr key(xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(data.data()),
                                          static_cast<xmlSecSize>(data.size()), format, nullptr, nullptr, nullptr));
  if (!key) return errors::Failf("cannot load the key");
  return key;
}

Result<Verified> VerifyNode(xmlNode* sig, KeyPtr key) {
  DSigPtr ctx(xmlSecDSigCtxCreate(nullptr));
  if (!ctx) return errors::Failf("no signature context");
  ctx->signKey = key.release();
  if (xmlSecDSigCtxVerify(ctx.get(), sig) < 0) return errors::Failf("the signature cannot be checked");
  if (ctx->status != xmlSecDSigStatusSucceeded) return errors::Failf("the signature does not verify");
  Verified v;
  for (xmlSecSize i = 0; i < xmlSecPtrListGetSize(&ctx->signedInfoReferences); ++i) {
    auto* r = static_cast<xmlSecDSigReferenceCtx*>(xmlSecPtrListGetItem(&ctx->signedInfoReferences, i));
    v.references.push_back(S(r->uri));
  }
  return v;
}

using SysTime = platform::timex::SysTime;

// The base64 of a PEM certificate's DER.
std::string CertBase64(std::string_view pem) {
  auto cert = platform::x509::ParseCertificate(pem);
  if (!cert) return "";
  auto der = platform::x509::CertificateDER(cert->get());
  if (!der) return "";
  return platform::encoding::Base64Encode(
      {reinterpret_cast<const std::uint8_t*>(der->data()), der->size()});
}

struct Principal {
  std::string name;
  std::vector<std::string> groups;
};

class Refused {
 public:
  explicit Refused(std::string why) : why_(std::move(why)) {}
  const std::string& why() const { return why_; }

 private:
  std::string why_;
};

}  // namespace

// ---- Checks -------------------------------------------------------------------------------------

Result<Verified> VerifyWSSecurity(std::string_view message, std::string_view cert_pem) {
  ZT_TRY(DocPtr doc, Parse(message));
  AddIDs(doc.get(), xmlDocGetRootElement(doc.get()), "Id", kWsuNS);
  xmlNode* sig = Find(doc.get(), "/soap:Envelope/soap:Header/wsse:Security/ds:Signature");
  if (sig == nullptr) return errors::Failf("the message has no signature");
  KeyPtr key;
  if (!cert_pem.empty()) {
    ZT_TRY(key, LoadKey(cert_pem, xmlSecKeyDataFormatCertPem));
  } else {
    std::string b64 = Text(Find(doc.get(), "/soap:Envelope/soap:Header/wsse:Security/wsse:BinarySecurityToken"));
    auto der = platform::encoding::Base64Decode(b64);
    if (!der || der->empty()) return errors::Failf("the message has no binary security token");
    ZT_TRY(key, LoadKey({reinterpret_cast<const char*>(der->data()), der->size()}, xmlSecKeyDataFormatCertDer));
  }
  return VerifyNode(sig, std::move(key));
}

Result<std::string> ExclusiveC14N(std::string_view text, std::string_view xpath) {
  ZT_TRY(DocPtr doc, Parse(text));
  const std::string p(xpath);
  const std::string subtree = fmt::format("({0}/descendant-or-self::node() | {0}//@* | {0}//namespace::*)", "(" + p + ")[1]");
  std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContext*)> ctx(xmlXPathNewContext(doc.get()), &xmlXPathFreeContext);
  const std::pair<const char*, const char*> ns[] = {{"soap", kSoapNS}, {"wsse", kWsseNS}, {"wsu", kWsuNS},
                                                     {"ds", kDsNS},     {"wst", kWstNS},   {"saml2", kSaml2NS}};
  for (auto [pre, u] : ns) xmlXPathRegisterNs(ctx.get(), X(pre), X(u));
  std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObject*)> res(xmlXPathEvalExpression(X(subtree.c_str()), ctx.get()),
                                                                 &xmlXPathFreeObject);
  if (!res || res->nodesetval == nullptr || res->nodesetval->nodeNr == 0) return errors::Failf("nothing at {}", xpath);
  xmlChar* out = nullptr;
  int n = xmlC14NDocDumpMemory(doc.get(), res->nodesetval, XML_C14N_EXCLUSIVE_1_0, nullptr, 0, &out);
  if (n < 0) return errors::Failf("cannot canonicalise {}", xpath);
  std::string c(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  xmlFree(out);
  return c;
}

Status VerifyAssertion(std::string_view assertion, std::string_view cert_pem) {
  ZT_TRY(DocPtr doc, Parse(assertion));
  xmlNode* root = xmlDocGetRootElement(doc.get());
  AddIDs(doc.get(), root, "ID", nullptr);
  xmlNode* sig = Find(doc.get(), "/saml2:Assertion/ds:Signature");
  if (sig == nullptr) return errors::Failf("the assertion has no signature");
  ZT_TRY(KeyPtr key, LoadKey(cert_pem, xmlSecKeyDataFormatCertPem));
  ZT_TRY(Verified v, VerifyNode(sig, std::move(key)));
  xmlChar* id = xmlGetNoNsProp(root, X("ID"));
  std::string want = "#" + S(id);
  xmlFree(id);
  if (v.references.size() != 1 || v.references[0] != want) return errors::Failf("the signature does not cover the assertion");
  return {};
}

// ---- The fake -----------------------------------------------------------------------------------

struct Fake::Impl {
  Options opts;
  tls::KeyPair signing;
  std::string signingB64;
  std::optional<httptest::Server> server;
  mutable std::mutex mu;
  std::map<std::string, Principal> certs;                             // DER base64 -> principal
  std::map<std::string, std::pair<std::string, Principal>> users;     // name -> password, principal
  std::vector<Seen> seen;

  // A signed assertion for the principal; holder-of-key when cert is not empty (base64 DER).
  std::string Assertion(const Principal& p, const std::string& cert, SysTime created, SysTime expires, bool renewable) {
    const std::string id = "_" + platform::uuid::New();
    const std::string confirmation =
        cert.empty()
            ? fmt::format("<saml2:SubjectConfirmation Method=\"urn:oasis:names:tc:SAML:2.0:cm:bearer\">"
                          "<saml2:SubjectConfirmationData NotOnOrAfter=\"{}\"/></saml2:SubjectConfirmation>",
                          platform::timex::FormatRFC3339Milli(expires))
            : fmt::format("<saml2:SubjectConfirmation Method=\"urn:oasis:names:tc:SAML:2.0:cm:holder-of-key\">"
                          "<saml2:SubjectConfirmationData xmlns:xsi=\"{}\" xsi:type=\"saml2:KeyInfoConfirmationDataType\">"
                          "<ds:KeyInfo xmlns:ds=\"{}\"><ds:X509Data><ds:X509Certificate>{}</ds:X509Certificate>"
                          "</ds:X509Data></ds:KeyInfo></saml2:SubjectConfirmationData></saml2:SubjectConfirmation>",
                          kXsiNS, kDsNS, cert);
    std::string groups = "<saml2:AttributeStatement><saml2:Attribute FriendlyName=\"Groups\" Name=\"Groups\" "
                         "NameFormat=\"urn:oasis:names:tc:SAML:2.0:attrname-format:uri\">";
    for (const auto& g : p.groups) {
      groups += fmt::format("<saml2:AttributeValue xmlns:xsi=\"{}\" xsi:type=\"xs:string\" "
                            "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">{}</saml2:AttributeValue>",
                            kXsiNS, soappeer::Escape(g));
    }
    groups += "</saml2:Attribute></saml2:AttributeStatement>";
    // A renewable token says how often it may be renewed.
    const std::string renewal =
        renewable ? fmt::format("<saml2:Condition xmlns:xsi=\"{}\" xmlns:rsa=\"urn:zeltor:test:saml-ext\" Count=\"10\" "
                                "xsi:type=\"rsa:RenewRestrictionType\"/>",
                                kXsiNS)
                  : "";
    const std::string tmpl = fmt::format(
        "<saml2:Assertion xmlns:saml2=\"{ns}\" ID=\"{id}\" IssueInstant=\"{now}\" Version=\"2.0\">"
        "<saml2:Issuer Format=\"urn:oasis:names:tc:SAML:2.0:nameid-format:entity\">{issuer}</saml2:Issuer>"
        "<ds:Signature xmlns:ds=\"{ds}\"><ds:SignedInfo>"
        "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
        "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
        "<ds:Reference URI=\"#{id}\"><ds:Transforms>"
        "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
        "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\">"
        "<ec:InclusiveNamespaces xmlns:ec=\"http://www.w3.org/2001/10/xml-exc-c14n#\" PrefixList=\"xs xsi\"/>"
        "</ds:Transform></ds:Transforms>"
        "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue></ds:DigestValue>"
        "</ds:Reference></ds:SignedInfo><ds:SignatureValue></ds:SignatureValue>"
        "<ds:KeyInfo><ds:X509Data><ds:X509Certificate>{signing}</ds:X509Certificate></ds:X509Data></ds:KeyInfo>"
        "</ds:Signature>"
        "<saml2:Subject><saml2:NameID Format=\"http://schemas.xmlsoap.org/claims/UPN\">{name}</saml2:NameID>"
        "{confirmation}</saml2:Subject>"
        "<saml2:Conditions NotBefore=\"{now}\" NotOnOrAfter=\"{exp}\"><saml2:ProxyRestriction Count=\"10\"/>"
        "{renewal}</saml2:Conditions>"
        "<saml2:AuthnStatement AuthnInstant=\"{now}\"><saml2:AuthnContext><saml2:AuthnContextClassRef>"
        "urn:oasis:names:tc:SAML:2.0:ac:classes:{cls}</saml2:AuthnContextClassRef></saml2:AuthnContext>"
        "</saml2:AuthnStatement>{groups}</saml2:Assertion>",
        fmt::arg("ns", kSaml2NS), fmt::arg("id", id), fmt::arg("now", platform::timex::FormatRFC3339Milli(created)),
        fmt::arg("issuer", soappeer::Escape(opts.issuer)), fmt::arg("ds", kDsNS), fmt::arg("signing", signingB64),
        fmt::arg("name", soappeer::Escape(p.name)), fmt::arg("confirmation", confirmation), fmt::arg("exp", platform::timex::FormatRFC3339Milli(expires)),
        fmt::arg("cls", cert.empty() ? "PasswordProtectedTransport" : "X509"), fmt::arg("groups", groups),
        fmt::arg("renewal", renewal));
    auto doc = Parse(tmpl);
    if (!doc) throw std::runtime_error("stsfake: bad assertion template");
    xmlNode* root = xmlDocGetRootElement(doc->get());
    AddIDs(doc->get(), root, "ID", nullptr);
    xmlNode* sig = Find(doc->get(), "/saml2:Assertion/ds:Signature");
    auto key = LoadKey(signing.key_pem, xmlSecKeyDataFormatPem);
    if (!sig || !key) throw std::runtime_error("stsfake: no signing key");
    DSigPtr ctx(xmlSecDSigCtxCreate(nullptr));
    ctx->signKey = key->release();
    if (xmlSecDSigCtxSign(ctx.get(), sig) < 0) throw std::runtime_error("stsfake: signing the assertion failed");
    std::unique_ptr<xmlBuffer, void (*)(xmlBuffer*)> buf(xmlBufferCreate(), &xmlBufferFree);
    xmlNodeDump(buf.get(), doc->get(), root, 0, 0);
    return S(xmlBufferContent(buf.get()));
  }

  // Answers one token request: the response body element, or Refused.
  std::string Answer(const std::string& body, Seen& seen) {
    auto parsed = Parse(body);
    if (!parsed) throw Refused("the request is not XML");
    xmlDoc* doc = parsed->get();
    xmlNode* rst = Find(doc, "/soap:Envelope/soap:Body/wst:RequestSecurityToken");
    if (rst == nullptr) throw Refused("no RequestSecurityToken");
    const std::string type = Text(Find(doc, "wst:RequestType", rst));
    const bool renew = type == std::string(kWstNS) + "/Renew";
    if (!renew && type != std::string(kWstNS) + "/Issue") throw Refused("unsupported request type " + type);

    auto created = platform::timex::ParseRFC3339Milli(Text(Find(doc, "wst:Lifetime/wsu:Created", rst)));
    auto expires = platform::timex::ParseRFC3339Milli(Text(Find(doc, "wst:Lifetime/wsu:Expires", rst)));
    if (!created || !expires || *expires <= *created) throw Refused("bad Lifetime");
    auto lifetime = std::min<std::chrono::nanoseconds>(*expires - *created, opts.max_lifetime);

    // Who asks.
    Principal who;
    std::string cert;
    const std::string bst = Text(Find(doc, "/soap:Envelope/soap:Header/wsse:Security/wsse:BinarySecurityToken"));
    if (!bst.empty()) {
      auto v = VerifyWSSecurity(body);
      if (!v) throw Refused("signature: " + v.error().Message());
      std::string ts = Find(doc, "/soap:Envelope/soap:Header/wsse:Security/wsu:Timestamp/@wsu:Id") != nullptr
                           ? "#" + Text(Find(doc, "/soap:Envelope/soap:Header/wsse:Security/wsu:Timestamp/@wsu:Id"))
                           : "";
      std::string bodyID = "#" + Text(Find(doc, "/soap:Envelope/soap:Body/@wsu:Id"));
      if (v->references != std::vector<std::string>{ts, bodyID}) throw Refused("the signature does not cover timestamp and body");
      const std::string ref = Text(Find(doc, "/soap:Envelope/soap:Header/wsse:Security/ds:Signature/ds:KeyInfo/"
                                             "wsse:SecurityTokenReference/wsse:Reference/@URI"));
      const std::string bstID =
          Text(Find(doc, "/soap:Envelope/soap:Header/wsse:Security/wsse:BinarySecurityToken/@wsu:Id"));
      if (ref != "#" + bstID) throw Refused("the key info does not name the binary security token");
      std::lock_guard l(mu);
      auto it = certs.find(bst);
      if (it == certs.end()) throw Refused("unknown certificate");
      who = it->second;
      cert = bst;
    } else if (xmlNode* ut = Find(doc, "/soap:Envelope/soap:Header/wsse:Security/wsse:UsernameToken")) {
      const std::string name = Text(Find(doc, "wsse:Username", ut));
      const std::string password = Text(Find(doc, "wsse:Password", ut));
      std::lock_guard l(mu);
      auto it = users.find(name);
      if (it == users.end() || it->second.first != password) throw Refused("Authentication failed");
      who = it->second.second;
    } else {
      throw Refused("no credentials");
    }

    if (renew) {
      xmlNode* target = Find(doc, "wst:RenewTarget/saml2:Assertion", rst);
      if (target == nullptr) throw Refused("no RenewTarget");
      std::unique_ptr<xmlBuffer, void (*)(xmlBuffer*)> buf(xmlBufferCreate(), &xmlBufferFree);
      xmlNodeDump(buf.get(), doc, target, 0, 0);
      // The renewed token must be one of ours and belong to the caller.
      auto tdoc = Parse(S(xmlBufferContent(buf.get())));
      if (!tdoc) throw Refused("bad RenewTarget");
      std::string copy = S(xmlBufferContent(buf.get()));
      if (!VerifyAssertion(copy, signing.cert_pem)) throw Refused("the RenewTarget was not issued here");
      if (Text(Find(tdoc->get(), "/saml2:Assertion/saml2:Subject/saml2:NameID")) != who.name) {
        throw Refused("the RenewTarget belongs to another principal");
      }
    }

    const SysTime now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const SysTime until = now + std::chrono::duration_cast<std::chrono::milliseconds>(lifetime);
    const bool renewable = renew || Find(doc, "wst:Renewing[@Allow='true']", rst) != nullptr;
    const std::string assertion = Assertion(who, cert, now, until, renewable);
    seen.subject = who.name;
    const std::string rstr = fmt::format(
        "<wst:RequestSecurityTokenResponse{decl}><wst:TokenType>{ns}</wst:TokenType>"
        "<wst:Lifetime><wsu:Created xmlns:wsu=\"{wsu}\">{c}</wsu:Created><wsu:Expires xmlns:wsu=\"{wsu}\">{e}"
        "</wsu:Expires></wst:Lifetime><wst:RequestedSecurityToken>{a}</wst:RequestedSecurityToken>"
        "<wst:KeyType>{kt}</wst:KeyType></wst:RequestSecurityTokenResponse>",
        fmt::arg("decl", renew ? fmt::format(" xmlns:wst=\"{}\"", kWstNS) : ""), fmt::arg("ns", kSaml2NS),
        fmt::arg("wsu", kWsuNS), fmt::arg("c", platform::timex::FormatRFC3339Milli(now)), fmt::arg("e", platform::timex::FormatRFC3339Milli(until)), fmt::arg("a", assertion),
        fmt::arg("kt", std::string(kWstNS) + (cert.empty() ? "/Bearer" : "/PublicKey")));
    if (renew) return rstr;
    return fmt::format("<wst:RequestSecurityTokenResponseCollection xmlns:wst=\"{}\">{}"
                       "</wst:RequestSecurityTokenResponseCollection>",
                       kWstNS, rstr);
  }

  void Serve(const Request& r, ResponseWriter& w) {
    Seen s{.action = r.headers.Get("SOAPAction").value_or(""), .body = r.body};
    constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (s.body.starts_with(kDecl)) s.body.erase(0, kDecl.size());
    std::string reply;
    int status = 200;
    if (r.method != "POST") {
      status = 405;
    } else {
      try {
        reply = Answer(r.body, s);
      } catch (const Refused& e) {
        s.fault = e.why();
        status = 500;
        reply = fmt::format("<S:Fault xmlns:wst=\"{}\"><faultcode>{}</faultcode><faultstring>{}</faultstring></S:Fault>",
                            kWstNS, kFailedAuthentication, soappeer::Escape(e.why()));
      }
    }
    {
      std::lock_guard l(mu);
      seen.push_back(s);
    }
    w.Header().Set("Content-Type", "text/xml; charset=utf-8");
    w.WriteHeader(status);
    if (status != 405) {
      (void)w.Write(fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<S:Envelope xmlns:S=\"{}\"><S:Body>{}"
                                "</S:Body></S:Envelope>",
                                kSoapNS, reply));
    }
  }
};

Result<Fake> Fake::Start(Options opts) {
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(opts);
  if (impl->opts.signing) {
    impl->signing = *impl->opts.signing;
  } else {
    ZT_TRY(impl->signing, tls::SelfSigned({.common_name = "zeltor test token service", .rsa = true}));
  }
  impl->signingB64 = CertBase64(impl->signing.cert_pem);
  InitXMLSec();
  Impl* raw = impl.get();
  ZT_TRY(impl->server, httptest::Server::StartTLS([raw](const Request& r, ResponseWriter& w) {
           if (r.path != kPath) {
             w.WriteHeader(404);
             return;
           }
           raw->Serve(r, w);
         }));
  return Fake(std::move(impl));
}

Fake::Fake(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Fake::Fake(Fake&&) noexcept = default;
Fake& Fake::operator=(Fake&&) noexcept = default;
Fake::~Fake() {
  if (impl_ && impl_->server) impl_->server->Close();
}

std::string Fake::URL() const { return impl_->server->URL(); }
const std::string& Fake::CAPem() const { return impl_->server->CAPem(); }
const std::string& Fake::Thumbprint() const { return impl_->server->Thumbprint(); }
const std::string& Fake::SigningCertPem() const { return impl_->signing.cert_pem; }

void Fake::AddCertificate(std::string cert_pem, std::string principal, std::vector<std::string> groups) {
  std::lock_guard l(impl_->mu);
  impl_->certs[CertBase64(cert_pem)] = Principal{std::move(principal), std::move(groups)};
}

void Fake::AddUser(std::string name, std::string password, std::vector<std::string> groups) {
  std::lock_guard l(impl_->mu);
  Principal p{name, std::move(groups)};
  impl_->users[std::move(name)] = {std::move(password), std::move(p)};
}

platform::http::server::Handler Fake::Handler() const {
  Impl* raw = impl_.get();
  return [raw](const Request& r, ResponseWriter& w) { raw->Serve(r, w); };
}

std::vector<Seen> Fake::Requests() const {
  std::lock_guard l(impl_->mu);
  return impl_->seen;
}

}  // namespace zt::test::stsfake
