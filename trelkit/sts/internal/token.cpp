// Tokens (SAML assertions as XML text): decoding with libxml2 (no network, no entity expansion, no
// DTD loading) into the assertion records, and the assertion's forms.
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "trelkit/sts/internal/records.h"
#include "trelkit/trel25/xml/tokenizer.h"

namespace zt::trelkit::sts::internal {

namespace errors = platform::errors;

namespace {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

Result<DocPtr> ParseToken(std::string_view token) {
  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxt*)> ctxt(xmlNewParserCtxt(), &xmlFreeParserCtxt);
  if (!ctxt) return errors::Failf("sts: cannot parse the token: out of memory");
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  DocPtr doc(xmlCtxtReadMemory(ctxt.get(), token.data(), static_cast<int>(token.size()), "token.xml", nullptr, kOptions));
  if (!doc || xmlDocGetRootElement(doc.get()) == nullptr) {
    const xmlError* e = xmlCtxtGetLastError(ctxt.get());
    std::string msg = e != nullptr && e->message != nullptr ? e->message : "no root element";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    return errors::Failf("XML syntax error on line {}: {}", e != nullptr ? e->line : 1, msg);
  }
  return doc;
}

std::string S(const xmlChar* s) { return s == nullptr ? "" : reinterpret_cast<const char*>(s); }

std::string Local(const xmlNode* n) { return S(n->name); }
std::string Space(const xmlNode* n) { return n->ns != nullptr ? S(n->ns->href) : ""; }

std::string Attr(const xmlNode* n, const char* name) {
  xmlChar* v = xmlGetNoNsProp(n, reinterpret_cast<const xmlChar*>(name));
  std::string s = S(v);
  xmlFree(v);
  return s;
}

// An attribute in a namespace, named by its local name ("type" of xsi:type).
std::string NsAttr(const xmlNode* n, const char* name, std::string_view ns) {
  for (const xmlAttr* a = n->properties; a != nullptr; a = a->next) {
    if (a->ns != nullptr && S(a->ns->href) == ns && S(a->name) == name) {
      xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
      std::string s = S(v);
      xmlFree(v);
      return s;
    }
  }
  return "";
}

int32_t IntAttr(const xmlNode* n, const char* name) {
  return static_cast<int32_t>(std::strtol(Attr(n, name).c_str(), nullptr, 10));
}

// The element's content as XML text.
std::string Inner(xmlNode* n) {
  std::unique_ptr<xmlBuffer, void (*)(xmlBuffer*)> buf(xmlBufferCreate(), &xmlBufferFree);
  for (xmlNode* c = n->children; c != nullptr; c = c->next) xmlNodeDump(buf.get(), n->doc, c, 0, 0);
  return S(xmlBufferContent(buf.get()));
}

template <class F>
void Children(xmlNode* n, F&& f) {
  for (xmlNode* c = n->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) f(c, Local(c));
  }
}

xmlNode* Child(xmlNode* n, std::string_view name) {
  for (xmlNode* c = n->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && Local(c) == name) return c;
  }
  return nullptr;
}

Method ReadMethod(xmlNode* n) { return Method{.Name = Local(n), .Algorithm = Attr(n, "Algorithm")}; }
Value ReadValue(xmlNode* n) { return Value{.Name = Local(n), .Content = Inner(n)}; }

NameID ReadNameID(xmlNode* n) { return NameID{.Name = Local(n), .Format = Attr(n, "Format"), .ID = Inner(n)}; }

KeyInfo ReadKeyInfo(xmlNode* n) {
  KeyInfo k{.Name = Local(n)};
  if (xmlNode* x = Child(n, "X509Data")) k.X509Data = X509Data{.Name = Local(x), .X509Certificate = Inner(x)};
  return k;
}

Signature ReadSignature(xmlNode* n) {
  Signature s{.ID = Attr(n, "Id")};
  if (xmlNode* si = Child(n, "SignedInfo")) {
    Children(si, [&](xmlNode* c, const std::string& name) {
      if (name == "CanonicalizationMethod") s.SignedInfo.CanonicalizationMethod = ReadMethod(c);
      if (name == "SignatureMethod") s.SignedInfo.SignatureMethod = ReadMethod(c);
      if (name != "Reference") return;
      Reference r{.Name = name, .URI = Attr(c, "URI")};
      Children(c, [&](xmlNode* rc, const std::string& rn) {
        if (rn == "DigestMethod") r.DigestMethod = ReadMethod(rc);
        if (rn == "DigestValue") r.DigestValue = ReadValue(rc);
        if (rn != "Transforms") return;
        r.Transforms.Name = rn;
        Children(rc, [&](xmlNode* t, const std::string& tn) {
          if (tn != "Transform") return;
          Transform tr{.Name = tn, .Algorithm = Attr(t, "Algorithm")};
          if (xmlNode* in = Child(t, "InclusiveNamespaces")) {
            tr.InclusiveNamespaces = InclusiveNamespaces{.Name = Local(in), .PrefixList = Attr(in, "PrefixList")};
          }
          r.Transforms.Transform.push_back(std::move(tr));
        });
      });
      s.SignedInfo.Reference.push_back(std::move(r));
    });
  }
  if (xmlNode* v = Child(n, "SignatureValue")) s.SignatureValue = ReadValue(v);
  if (xmlNode* k = Child(n, "KeyInfo")) s.KeyInfo = ReadKeyInfo(k);
  return s;
}

Subject ReadSubject(xmlNode* n) {
  Subject s{.Name = Local(n)};
  if (xmlNode* id = Child(n, "NameID")) s.NameID = ReadNameID(id);
  if (xmlNode* sc = Child(n, "SubjectConfirmation")) {
    auto& c = s.SubjectConfirmation;
    c.Name = Local(sc);
    c.Method = Attr(sc, "Method");
    if (xmlNode* id = Child(sc, "NameID")) c.NameID = ReadNameID(id);
    if (xmlNode* d = Child(sc, "SubjectConfirmationData")) {
      c.SubjectConfirmationData.Name = Local(d);
      c.SubjectConfirmationData.NotOnOrAfter = Attr(d, "NotOnOrAfter");
      if (xmlNode* k = Child(d, "KeyInfo")) c.SubjectConfirmationData.KeyInfo = ReadKeyInfo(k);
    }
  }
  return s;
}

Conditions ReadConditions(xmlNode* n) {
  Conditions c{.Name = Local(n), .NotBefore = Attr(n, "NotBefore"), .NotOnOrAfter = Attr(n, "NotOnOrAfter")};
  Children(n, [&](xmlNode* e, const std::string& name) {
    if (name == "ProxyRestriction") c.ProxyRestriction = ProxyRestriction{.Name = name, .Count = IntAttr(e, "Count")};
    if (name != "Condition") return;
    // Typed conditions by their type attribute; others are not read.
    std::string type = NsAttr(e, "type", kXSINS);
    if (type == kDelegationRestrictionType) {
      Condition d{.Is = Condition::kDelegation, .Name = name};
      if (xmlNode* del = Child(e, "Delegate")) {
        d.Delegate = Delegate{.Name = Local(del), .Space = Space(del), .DelegationInstant = Attr(del, "DelegationInstant")};
        if (xmlNode* id = Child(del, "NameID")) d.Delegate.NameID = ReadNameID(id);
      }
      c.Condition.push_back(std::move(d));
    } else if (type == kRenewRestrictionType) {
      c.Condition.push_back(Condition{.Is = Condition::kRenew, .Name = name, .Count = IntAttr(e, "Count")});
    }
  });
  return c;
}

void Escaped(std::string& out, std::string_view name, std::string_view value) {
  out.append(" ").append(name).append("=\"");
  trel25::xml::AppendEscaped(out, value);
  out.append("\"");
}

std::string NameIDForm(const NameID& id) {
  std::string name = Prefixed("saml2", id.Name);
  std::string out = "<" + name;
  Escaped(out, "Format", id.Format);
  return out + ">" + id.ID + "</" + name + ">";
}

}  // namespace

Status Unmarshal(std::string_view token, Assertion& a) {
  ZT_TRY(DocPtr doc, ParseToken(token));
  xmlNode* root = xmlDocGetRootElement(doc.get());
  a.Space = Space(root);
  a.ID = Attr(root, "ID");
  a.IssueInstant = Attr(root, "IssueInstant");
  a.Version = Attr(root, "Version");
  Children(root, [&](xmlNode* c, const std::string& name) {
    if (name == "Issuer") a.Issuer = Issuer{.Name = name, .Format = Attr(c, "Format"), .Value = Inner(c)};
    if (name == "Signature") a.Signature = ReadSignature(c);
    if (name == "Subject") a.Subject = ReadSubject(c);
    if (name == "Conditions") a.Conditions = ReadConditions(c);
    if (name == "AuthnStatement") {
      a.AuthnStatement.Name = name;
      a.AuthnStatement.AuthnInstant = Attr(c, "AuthnInstant");
      if (xmlNode* ctx = Child(c, "AuthnContext")) {
        a.AuthnStatement.ContextName = Local(ctx);
        if (xmlNode* ref = Child(ctx, "AuthnContextClassRef")) {
          a.AuthnStatement.ClassRefName = Local(ref);
          a.AuthnStatement.ClassRef = Inner(ref);
        }
      }
    }
    if (name == "AttributeStatement") {
      Children(c, [&](xmlNode* at, const std::string& an) {
        if (an != "Attribute") return;
        Attribute attr{.FriendlyName = Attr(at, "FriendlyName"), .Name = Attr(at, "Name"), .NameFormat = Attr(at, "NameFormat")};
        Children(at, [&](xmlNode* v, const std::string& vn) {
          if (vn == "AttributeValue") attr.AttributeValue.push_back({.Type = NsAttr(v, "type", kXSINS), .Value = Inner(v)});
        });
        a.AttributeStatement.Attribute.push_back(std::move(attr));
      });
    }
  });
  return {};
}

Result<std::string> TokenID(std::string_view token) {
  ZT_TRY(DocPtr doc, ParseToken(token));
  return Attr(xmlDocGetRootElement(doc.get()), "ID");
}

// ---- Forms ----------------------------------------------------------------------------------

std::string Issuer::C14N() const {
  std::string name = Prefixed("saml2", Name);
  std::string out = "<" + name;
  Escaped(out, "Format", Format);
  return out + ">" + Value + "</" + name + ">";
}

std::string Subject::C14N() {
  auto& data = SubjectConfirmation.SubjectConfirmationData;
  if (data.KeyInfo) {
    data.NS = std::string(kXSINS);
    data.Type = std::string(kKeyInfoConfirmationDataType);
    data.KeyInfo->Name = "ds:KeyInfo";
    data.KeyInfo->NS = std::string(kDSigNS);
    if (data.KeyInfo->X509Data) data.KeyInfo->X509Data->Name = "ds:X509Data";
  }
  const std::string name = Prefixed("saml2", Name);
  const std::string conf = Prefixed("saml2", SubjectConfirmation.Name);
  const std::string dataName = Prefixed("saml2", data.Name);
  std::string out = "<" + name + ">" + NameIDForm(NameID) + "<" + conf;
  Escaped(out, "Method", SubjectConfirmation.Method);
  out += ">";
  if (SubjectConfirmation.NameID) out += NameIDForm(*SubjectConfirmation.NameID);
  out += "<" + dataName;
  if (!data.NS.empty()) Escaped(out, "xmlns:xsi", data.NS);
  if (!data.Type.empty()) Escaped(out, "xsi:type", data.Type);
  if (!data.NotOnOrAfter.empty()) Escaped(out, "NotOnOrAfter", data.NotOnOrAfter);
  out += ">";
  if (data.KeyInfo) out += data.KeyInfo->C14N();
  return out + "</" + dataName + "></" + conf + "></" + name + ">";
}

std::string Conditions::C14N() {
  const std::string name = Prefixed("saml2", Name);
  std::string out = "<" + name;
  Escaped(out, "NotBefore", NotBefore);
  Escaped(out, "NotOnOrAfter", NotOnOrAfter);
  out += ">";
  if (ProxyRestriction) {
    const std::string p = Prefixed("saml2", ProxyRestriction->Name);
    out += fmt::format("<{} Count=\"{}\"></{}>", p, ProxyRestriction->Count, p);
  }
  for (internal::Condition& c : Condition) {
    c.Name = Prefixed("saml2", c.Name);
    c.NS = std::string(kXSINS);
    out += "<" + c.Name;
    Escaped(out, "xmlns:xsi", c.NS);
    if (c.Is == internal::Condition::kDelegation) {
      c.Type = std::string(kDelegationRestrictionType);
      Escaped(out, "xsi:type", c.Type);
      out += ">";
      Delegate& d = c.Delegate;
      d.NS = d.Space;
      d.Space.clear();
      d.Name = Prefixed("del", d.Name);
      out += "<" + d.Name;
      if (!d.NS.empty()) Escaped(out, "xmlns:del", d.NS);
      Escaped(out, "DelegationInstant", d.DelegationInstant);
      out += ">" + NameIDForm(d.NameID) + "</" + d.Name + ">";
    } else {
      c.Type = std::string(kRenewRestrictionType);
      out += fmt::format(" Count=\"{}\"", c.Count);
      Escaped(out, "xsi:type", c.Type);
      out += ">";
    }
    out += "</" + c.Name + ">";
  }
  return out + "</" + name + ">";
}

std::string AuthnStatement::C14N() const {
  const std::string name = Prefixed("saml2", Name), ctx = Prefixed("saml2", ContextName),
                    ref = Prefixed("saml2", ClassRefName);
  std::string out = "<" + name;
  Escaped(out, "AuthnInstant", AuthnInstant);
  return out + "><" + ctx + "><" + ref + ">" + ClassRef + "</" + ref + "></" + ctx + "></" + name + ">";
}

std::string AttributeValue::C14N() const {
  return fmt::format("<saml2:AttributeValue xmlns:xsi=\"{}\" xsi:type=\"{}\">{}</saml2:AttributeValue>", kXSINS, Type,
                     Value);
}

std::string Attribute::C14N() const {
  std::string out =
      fmt::format("<saml2:Attribute FriendlyName=\"{}\" Name=\"{}\" NameFormat=\"{}\">", FriendlyName, Name, NameFormat);
  for (const auto& v : AttributeValue) out += v.C14N();
  return out + "</saml2:Attribute>";
}

std::string AttributeStatement::C14N() const {
  std::string out = "<saml2:AttributeStatement>";
  for (const auto& a : Attribute) out += a.C14N();
  return out + "</saml2:AttributeStatement>";
}

std::string Assertion::C14N() {
  return fmt::format("<saml2:Assertion xmlns:saml2=\"{}\" ID=\"{}\" IssueInstant=\"{}\" Version=\"{}\">", Space, ID,
                     IssueInstant, Version) +
         Issuer.C14N() + Signature.C14N() + Subject.C14N() + Conditions.C14N() + AuthnStatement.C14N() +
         AttributeStatement.C14N() + "</saml2:Assertion>";
}

}  // namespace zt::trelkit::sts::internal
