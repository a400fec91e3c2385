#include "platform/xmldsig/xmldsig.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "platform/encoding/base64.h"
#include "platform/timex/rfc3339.h"
#include "platform/x509/x509.h"

namespace zt::platform::xmldsig {

namespace {

constexpr size_t kMaxInput = 4 << 20;

using namespace names;

// How many id-like attributes carry each value.
using IdCounts = std::map<std::string, int, std::less<>>;

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
using X509Ptr = x509::CertPtr;
using StackPtr = x509::CertStackPtr;
using PKeyPtr = x509::KeyPtr;

std::unexpected<Error> Refuse(std::string_view what) {
  return errors::Fail(errors::New(fmt::format("xmldsig: {}", what)));
}

// The libraries, set up once per process.
bool InitLibraries() {
  static const bool ok = [] {
    xmlInitParser();
    // The libraries' own error output stays off: the errors are answered to the caller.
    xmlSecErrorsDefaultCallbackEnableOutput(0);
    if (xmlSecInit() < 0) return false;
    if (xmlSecCheckVersion() != 1) return false;
    if (xmlSecCryptoAppInit(nullptr) < 0) return false;
    return xmlSecCryptoInit() >= 0;
  }();
  return ok;
}

const xmlChar* X(const char* s) {
  return reinterpret_cast<const xmlChar*>(s);
}

bool Is(const xmlNode* n, const char* ns, const char* local) {
  return n != nullptr && n->type == XML_ELEMENT_NODE && n->ns != nullptr && xmlStrEqual(n->ns->href, X(ns)) &&
         xmlStrEqual(n->name, X(local));
}

std::vector<xmlNode*> Elements(xmlNode* parent) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = parent->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) out.push_back(c);
  }
  return out;
}

std::vector<xmlNode*> Named(xmlNode* parent, const char* ns, const char* local) {
  std::vector<xmlNode*> out;
  for (xmlNode* c : Elements(parent)) {
    if (Is(c, ns, local)) out.push_back(c);
  }
  return out;
}

// The only child element of that name.
Result<xmlNode*> One(xmlNode* parent, const char* ns, const char* local, std::string_view what) {
  std::vector<xmlNode*> found = Named(parent, ns, local);
  if (found.size() != 1) {
    return Refuse(fmt::format("{}: expected one {} element, found {}", what, local, found.size()));
  }
  return found.front();
}

std::string Trim(std::string s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string Content(const xmlNode* n) {
  xmlChar* c = xmlNodeGetContent(n);
  if (c == nullptr) return "";
  std::string s(reinterpret_cast<const char*>(c));
  xmlFree(c);
  return s;
}

// An attribute without namespace (ns null) or in namespace ns; nullopt when absent.
std::optional<std::string> Attr(const xmlNode* n, const char* name, const char* ns = nullptr) {
  xmlChar* v = ns != nullptr ? xmlGetNsProp(n, X(name), X(ns)) : xmlGetNoNsProp(n, X(name));
  if (v == nullptr) return std::nullopt;
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

bool IdName(const xmlChar* name) {
  return xmlStrEqual(name, X("Id")) || xmlStrEqual(name, X("ID")) || xmlStrEqual(name, X("id"));
}

// How many id-like attributes in the whole document carry each value.
void CountIds(const xmlNode* n, IdCounts& counts) {
  for (; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    for (const xmlAttr* a = n->properties; a != nullptr; a = a->next) {
      if (!IdName(a->name)) continue;
      xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
      if (v != nullptr) {
        ++counts[reinterpret_cast<const char*>(v)];
        xmlFree(v);
      }
    }
    CountIds(n->children, counts);
  }
}

// The identifier that attribute (name, ns) gives node, unique in the document, made known to the
// reference resolution.
Result<std::string> UniqueId(xmlDoc* doc, xmlNode* node, const char* name, const char* ns,
                             const IdCounts& counts, std::string_view what) {
  std::optional<std::string> id = Attr(node, name, ns);
  if (!id || id->empty()) return Refuse(fmt::format("{} has no identifier", what));
  auto it = counts.find(*id);
  if (it == counts.end() || it->second != 1) {
    return Refuse(fmt::format("the identifier of the {} is not unique in the document", what));
  }
  xmlAttr* attr = ns != nullptr ? xmlHasNsProp(node, X(name), X(ns)) : xmlHasNsProp(node, X(name), nullptr);
  xmlID* known = xmlAddID(nullptr, doc, X(id->c_str()), attr);
  if (known == nullptr) {
    // Already known (xml:id on the same element would have counted twice above), so only when it
    // is this attribute.
    if (xmlGetID(doc, X(id->c_str())) != attr)
      return Refuse(fmt::format("the identifier of the {} is taken", what));
  }
  return *id;
}

bool OneOf(const std::optional<std::string>& v, std::initializer_list<const char*> allowed) {
  if (!v) return false;
  for (const char* a : allowed) {
    if (*v == a) return true;
  }
  return false;
}

// Checks a signature's signed info before it is verified: the allowed methods, and references to
// exactly the identifiers wanted (each once, as "#id"), with the allowed transforms only.
Status CheckSignedInfo(xmlNode* sig, const std::vector<std::string>& ids, bool enveloped,
                       std::string_view what) {
  ZT_TRY(xmlNode * si, One(sig, kDsNS, "SignedInfo", what));
  std::vector<xmlNode*> kids = Elements(si);
  if (kids.size() < 2 || !Is(kids[0], kDsNS, "CanonicalizationMethod") ||
      !Is(kids[1], kDsNS, "SignatureMethod")) {
    return Refuse(fmt::format("{}: malformed signed info", what));
  }
  if (Attr(kids[0], "Algorithm") != kExcC14N) {
    return Refuse(fmt::format("{}: canonicalization method not allowed", what));
  }
  if (!OneOf(Attr(kids[1], "Algorithm"), {kRsaSha256, kRsaSha512})) {
    return Refuse(fmt::format("{}: signature method not allowed", what));
  }
  std::map<std::string, int, std::less<>> seen;
  for (size_t i = 2; i < kids.size(); ++i) {
    xmlNode* ref = kids[i];
    if (!Is(ref, kDsNS, "Reference")) return Refuse(fmt::format("{}: malformed signed info", what));
    std::optional<std::string> uri = Attr(ref, "URI");
    if (!uri || uri->size() < 2 || (*uri)[0] != '#') {
      return Refuse(fmt::format("{}: a reference is not to an element of the document", what));
    }
    std::string id = uri->substr(1);
    bool wanted = false;
    for (const std::string& w : ids)
      wanted = wanted || w == id;
    if (!wanted) return Refuse(fmt::format("{}: a reference points elsewhere than expected", what));
    ++seen[id];
    for (xmlNode* part : Elements(ref)) {
      if (Is(part, kDsNS, "Transforms")) {
        for (xmlNode* t : Elements(part)) {
          std::optional<std::string> alg = Attr(t, "Algorithm");
          bool ok = Is(t, kDsNS, "Transform") && (alg == kExcC14N || (enveloped && alg == kEnveloped));
          if (!ok) return Refuse(fmt::format("{}: transform not allowed", what));
        }
      } else if (Is(part, kDsNS, "DigestMethod")) {
        if (!OneOf(Attr(part, "Algorithm"), {kSha256, kSha512})) {
          return Refuse(fmt::format("{}: digest method not allowed", what));
        }
      } else if (!Is(part, kDsNS, "DigestValue")) {
        return Refuse(fmt::format("{}: malformed reference", what));
      }
    }
  }
  for (const std::string& w : ids) {
    auto it = seen.find(w);
    if (it == seen.end() || it->second != 1) {
      return Refuse(fmt::format("{}: the signed parts are not each referred to once", what));
    }
  }
  return {};
}

// Verifies the signature element with key (a public key).
Status VerifyWithKey(xmlNode* sig, EVP_PKEY* key, std::string_view what) {
  std::unique_ptr<xmlSecDSigCtx, decltype(&xmlSecDSigCtxDestroy)> ctx(xmlSecDSigCtxCreate(nullptr),
                                                                      &xmlSecDSigCtxDestroy);
  if (!ctx) return Refuse("no signature context");
  ctx->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
  for (xmlSecTransformId id : {xmlSecTransformExclC14NId, xmlSecTransformEnvelopedId, xmlSecTransformSha256Id,
                               xmlSecTransformSha512Id, xmlSecTransformXPointerId}) {
    if (xmlSecDSigCtxEnableReferenceTransform(ctx.get(), id) < 0) return Refuse("no signature context");
  }
  for (xmlSecTransformId id :
       {xmlSecTransformExclC14NId, xmlSecTransformRsaSha256Id, xmlSecTransformRsaSha512Id}) {
    if (xmlSecDSigCtxEnableSignatureTransform(ctx.get(), id) < 0) return Refuse("no signature context");
  }
  if (EVP_PKEY_up_ref(key) != 1) return Refuse("no key");
  xmlSecKeyDataPtr data = xmlSecOpenSSLEvpKeyAdopt(key);
  if (data == nullptr) {
    EVP_PKEY_free(key);
    return Refuse(fmt::format("{}: key type not supported", what));
  }
  xmlSecKeyPtr k = xmlSecKeyCreate();
  if (k == nullptr || xmlSecKeySetValue(k, data) < 0) {
    if (k != nullptr) xmlSecKeyDestroy(k);
    xmlSecKeyDataDestroy(data);
    return Refuse("no key");
  }
  ctx->signKey = k;  // the context owns it now
  int rc = xmlSecDSigCtxVerify(ctx.get(), sig);
  ERR_clear_error();
  if (rc < 0) return Refuse(fmt::format("{}: signature could not be checked", what));
  if (ctx->status != xmlSecDSigStatusSucceeded)
    return Refuse(fmt::format("{}: signature does not verify", what));
  return {};
}

Result<X509Ptr> DecodeCertificate(const xmlNode* n, std::string_view what) {
  std::string b64;
  for (char c : Content(n)) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') b64 += c;
  }
  Result<std::vector<std::uint8_t>> der = encoding::Base64Decode(b64);
  if (!der) return Refuse(fmt::format("{}: certificate is not base64", what));
  const unsigned char* p = der->data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
  ERR_clear_error();
  if (!cert || p != der->data() + der->size())
    return Refuse(fmt::format("{}: certificate does not parse", what));
  return cert;
}

std::string ToPem(X509* cert) {
  auto pem = x509::CertificatePEM(cert);
  return pem ? std::move(*pem) : std::string();
}

Result<timex::SysTime> TimeAttr(const xmlNode* n, const char* name, std::string_view what) {
  std::optional<std::string> v = Attr(n, name);
  if (!v) return Refuse(fmt::format("{} has no {}", what, name));
  Result<timex::SysTime> t = timex::ParseRFC3339SysTime(*v);
  if (!t) return Refuse(fmt::format("{}: {} is not a time", what, name));
  return *t;
}

Result<DocPtr> Parse(std::string_view text) {
  if (!InitLibraries()) return Refuse("the signature library did not start");
  if (text.size() > kMaxInput) return Refuse("document too large");
  DocPtr doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return Refuse("document is not well-formed XML");
  for (const xmlNode* n = doc->children; n != nullptr; n = n->next) {
    if (n->type == XML_DTD_NODE) return Refuse("document type declarations are not accepted");
  }
  if (doc->intSubset != nullptr || doc->extSubset != nullptr)
    return Refuse("document type declarations are not accepted");
  return doc;
}

// A parsed document whose root element is (ns, local), and the counts of its identifiers.
struct Parsed {
  DocPtr doc;
  xmlNode* root = nullptr;
  IdCounts ids;
};

Result<Parsed> Open(std::string_view text, const char* ns, const char* local, std::string_view refusal) {
  Parsed p;
  ZT_TRY(p.doc, Parse(text));
  p.root = xmlDocGetRootElement(p.doc.get());
  if (!Is(p.root, ns, local)) return Refuse(refusal);
  CountIds(p.root, p.ids);
  return p;
}

}  // namespace

struct Verifier::Impl {
  x509::Ptr<X509_STORE> store;
  const timex::Clock* clock = nullptr;

  timex::SysTime Now() const { return clock->Now(); }

  Status Chain(X509* leaf, STACK_OF(X509) * untrusted, bool client, std::string_view what) const {
    x509::Ptr<X509_STORE_CTX> vctx(X509_STORE_CTX_new());
    if (!vctx || X509_STORE_CTX_init(vctx.get(), store.get(), leaf, untrusted) != 1) {
      ERR_clear_error();
      return Refuse("no verification context");
    }
    X509_STORE_CTX_set_time(vctx.get(), 0, std::chrono::system_clock::to_time_t(Now()));
    if (client) X509_STORE_CTX_set_purpose(vctx.get(), X509_PURPOSE_SSL_CLIENT);
    int ok = X509_verify_cert(vctx.get());
    int err = X509_STORE_CTX_get_error(vctx.get());
    ERR_clear_error();
    if (ok != 1) {
      return Refuse(fmt::format("{}: certificate not trusted: {}", what, X509_verify_cert_error_string(err)));
    }
    return {};
  }

  Result<Assertion> CheckAssertion(xmlDoc* doc, xmlNode* a, const IdCounts& ids) const;
};

Result<Verifier> Verifier::New(std::string_view ca_pem, const timex::Clock* clock) {
  auto impl = std::make_shared<Impl>();
  impl->clock = clock != nullptr ? clock : &timex::RealClock();
  impl->store.reset(X509_STORE_new());
  if (!impl->store) return Refuse("out of memory");
  const std::vector<X509Ptr> cas = x509::ReadCertificates(ca_pem);
  for (const X509Ptr& ca : cas) X509_STORE_add_cert(impl->store.get(), ca.get());
  if (cas.empty()) return Refuse("the CA bundle holds no certificate");
  return Verifier(std::move(impl));
}

Status Verifier::VerifyCertificate(std::string_view cert_pem, bool client) const {
  auto cert = x509::ParseCertificate(cert_pem);
  if (!cert) return Refuse("certificate does not parse");
  return impl_->Chain(cert->get(), nullptr, client, "certificate");
}

Result<Assertion> Verifier::Impl::CheckAssertion(xmlDoc* doc, xmlNode* a, const IdCounts& ids) const {
  Assertion out;
  ZT_TRY(out.id, UniqueId(doc, a, "ID", nullptr, ids, "assertion"));
  if (std::vector<xmlNode*> issuer = Named(a, kSamlNS, "Issuer"); issuer.size() == 1) {
    out.issuer = Trim(Content(issuer.front()));
  }
  // The signature and its certificate: the first of the key info, the others its chain.
  ZT_TRY(xmlNode * sig, One(a, kDsNS, "Signature", "assertion"));
  ZT_CHECK(CheckSignedInfo(sig, {out.id}, true, "assertion"));
  ZT_TRY(xmlNode * ki, One(sig, kDsNS, "KeyInfo", "assertion signature"));
  ZT_TRY(xmlNode * xd, One(ki, kDsNS, "X509Data", "assertion signature"));
  std::vector<xmlNode*> certs = Named(xd, kDsNS, "X509Certificate");
  if (certs.empty()) return Refuse("assertion signature: no certificate");
  ZT_TRY(X509Ptr signer, DecodeCertificate(certs[0], "assertion signature"));
  StackPtr chain(sk_X509_new_null());
  if (!chain) return Refuse("out of memory");
  for (size_t i = 1; i < certs.size(); ++i) {
    ZT_TRY(X509Ptr c, DecodeCertificate(certs[i], "assertion signature"));
    if (sk_X509_push(chain.get(), c.get()) == 0) return Refuse("out of memory");
    c.release();
  }
  ZT_CHECK(Chain(signer.get(), chain.get(), false, "assertion signature"));
  PKeyPtr key(X509_get_pubkey(signer.get()));
  if (!key) return Refuse("assertion signature: certificate has no usable key");
  ZT_CHECK(VerifyWithKey(sig, key.get(), "assertion"));

  // What it says, read from the element just verified.
  ZT_TRY(xmlNode * subject, One(a, kSamlNS, "Subject", "assertion"));
  ZT_TRY(xmlNode * nameId, One(subject, kSamlNS, "NameID", "assertion subject"));
  out.subject = Trim(Content(nameId));
  if (out.subject.empty()) return Refuse("assertion has no subject");
  int hok = 0;
  for (xmlNode* sc : Named(subject, kSamlNS, "SubjectConfirmation")) {
    if (Attr(sc, "Method") != kHolderOfKey) continue;
    if (++hok > 1) return Refuse("assertion confirms more than one key");
    ZT_TRY(xmlNode * data, One(sc, kSamlNS, "SubjectConfirmationData", "holder-of-key confirmation"));
    ZT_TRY(xmlNode * cki, One(data, kDsNS, "KeyInfo", "holder-of-key confirmation"));
    ZT_TRY(xmlNode * cxd, One(cki, kDsNS, "X509Data", "holder-of-key confirmation"));
    ZT_TRY(xmlNode * cc, One(cxd, kDsNS, "X509Certificate", "holder-of-key confirmation"));
    ZT_TRY(X509Ptr confirmed, DecodeCertificate(cc, "holder-of-key confirmation"));
    out.confirmed_certificate_pem = ToPem(confirmed.get());
    out.holder_of_key = true;
  }
  ZT_TRY(xmlNode * cond, One(a, kSamlNS, "Conditions", "assertion"));
  ZT_TRY(out.not_before, TimeAttr(cond, "NotBefore", "assertion conditions"));
  ZT_TRY(out.not_on_or_after, TimeAttr(cond, "NotOnOrAfter", "assertion conditions"));
  timex::SysTime now = Now();
  if (now < out.not_before) return Refuse("assertion not yet valid");
  if (now >= out.not_on_or_after) return Refuse("assertion expired");
  return out;
}

Result<Assertion> Verifier::VerifyAssertion(std::string_view xml) const {
  ZT_TRY(Parsed p, Open(xml, kSamlNS, "Assertion", "not a SAML 2.0 assertion"));
  return impl_->CheckAssertion(p.doc.get(), p.root, p.ids);
}

Result<Assertion> Verifier::VerifyRequest(std::string_view envelope) const {
  ZT_TRY(Parsed p, Open(envelope, kSoapNS, "Envelope", "not a SOAP 1.1 envelope"));
  xmlDoc* doc = p.doc.get();
  xmlNode* root = p.root;
  const IdCounts& ids = p.ids;
  // Header and body and nothing else, so that no reader of the envelope takes another part for
  // the body.
  std::vector<xmlNode*> parts = Elements(root);
  if (parts.size() != 2 || !Is(parts[0], kSoapNS, "Header") || !Is(parts[1], kSoapNS, "Body")) {
    return Refuse("envelope: expected a header and a body only");
  }
  xmlNode* header = parts[0];
  xmlNode* body = parts[1];
  ZT_TRY(xmlNode * security, One(header, kWsseNS, "Security", "header"));
  ZT_TRY(xmlNode * assertion, One(security, kSamlNS, "Assertion", "security header"));
  ZT_TRY(Assertion a, impl_->CheckAssertion(doc, assertion, ids));
  if (!a.holder_of_key) return a;

  // Holder-of-key: the request is signed by the confirmed key, over the timestamp and the body.
  ZT_TRY(xmlNode * sig, One(security, kDsNS, "Signature", "holder-of-key request"));
  ZT_TRY(xmlNode * ts, One(security, kWsuNS, "Timestamp", "holder-of-key request"));
  ZT_TRY(std::string tsId, UniqueId(doc, ts, "Id", kWsuNS, ids, "timestamp"));
  ZT_TRY(std::string bodyId, UniqueId(doc, body, "Id", kWsuNS, ids, "body"));
  ZT_CHECK(CheckSignedInfo(sig, {tsId, bodyId}, false, "request"));
  // The signature names the assertion as its key.
  ZT_TRY(xmlNode * ki, One(sig, kDsNS, "KeyInfo", "request signature"));
  ZT_TRY(xmlNode * str, One(ki, kWsseNS, "SecurityTokenReference", "request signature"));
  ZT_TRY(xmlNode * kid, One(str, kWsseNS, "KeyIdentifier", "request signature"));
  if (Trim(Content(kid)) != a.id) return Refuse("request signature: key is not the assertion's");
  auto confirmed = x509::ParseCertificate(a.confirmed_certificate_pem);
  PKeyPtr key(confirmed ? X509_get_pubkey(confirmed->get()) : nullptr);
  ERR_clear_error();
  if (!key) return Refuse("holder-of-key confirmation: certificate has no usable key");
  ZT_CHECK(VerifyWithKey(sig, key.get(), "request"));
  // A signed timestamp that has run out makes the request a replay.
  ZT_TRY(xmlNode * expires, One(ts, kWsuNS, "Expires", "timestamp"));
  Result<timex::SysTime> until = timex::ParseRFC3339SysTime(Trim(Content(expires)));
  if (!until) return Refuse("timestamp: Expires is not a time");
  if (impl_->Now() >= *until) return Refuse("request timestamp expired");
  return a;
}

}  // namespace zt::platform::xmldsig
