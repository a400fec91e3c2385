#include "trelkit/sts/internal/records.h"

#include <cstdio>

#include <fmt/format.h>

#include "platform/encoding/base64.h"
#include "trelkit/sts/internal/keys.h"
#include "trelkit/trel25/xml/tokenizer.h"

namespace zt::trelkit::sts::internal {

namespace {

// The codec's escaping of texts and attribute values.
std::string Esc(std::string_view s) {
  std::string out;
  xml::AppendEscaped(out, s, true);
  return out;
}

void Attr(std::string& out, std::string_view name, std::string_view value) {
  out.append(" ").append(name).append("=\"").append(Esc(value)).append("\"");
}

void AttrIf(std::string& out, std::string_view name, std::string_view value) {
  if (!value.empty()) Attr(out, name, value);
}

void TextElem(std::string& out, std::string_view name, std::string_view text) {
  out.append("<").append(name).append(">").append(Esc(text)).append("</").append(name).append(">");
}

std::string_view Bool(bool b) { return b ? "true" : "false"; }

std::string SHA256Base64(std::string_view data) {
  const std::string d = SHA256(data);
  return platform::encoding::Base64Encode({reinterpret_cast<const std::uint8_t*>(d.data()), d.size()});
}

}  // namespace

std::string Prefixed(std::string_view prefix, std::string_view name) {
  std::string p = std::string(prefix) + ":";
  if (name.starts_with(p)) return std::string(name);
  return p + std::string(name);
}

// ---- Security header ----------------------------------------------------------------------------

std::string Timestamp::C14N() const {
  std::string out = "<wsu:Timestamp";
  Attr(out, "xmlns:wsu", NS);
  Attr(out, "wsu:Id", ID);
  out += ">";
  TextElem(out, "wsu:Created", Created);
  TextElem(out, "wsu:Expires", Expires);
  return out + "</wsu:Timestamp>";
}

std::string SecurityTokenReference::XML() const {
  std::string out = "<wsse:SecurityTokenReference";
  AttrIf(out, "xmlns:wsse11", WSSE11);
  AttrIf(out, "wsse11:TokenType", TokenType);
  out += ">";
  if (Reference) {
    out += "<wsse:Reference";
    Attr(out, "URI", Reference->URI);
    Attr(out, "ValueType", Reference->ValueType);
    out += "></wsse:Reference>";
  }
  if (KeyIdentifier) {
    out += "<wsse:KeyIdentifier";
    Attr(out, "ValueType", KeyIdentifier->ValueType);
    out += ">" + KeyIdentifier->ID + "</wsse:KeyIdentifier>";
  }
  return out + "</wsse:SecurityTokenReference>";
}

// ---- XML Signature ------------------------------------------------------------------------------

std::string Method::C14N() const {
  std::string name = Prefixed("ds", Name);
  std::string out = "<" + name;
  Attr(out, "Algorithm", Algorithm);
  return out + "></" + name + ">";
}

std::string Value::C14N() const {
  std::string name = Prefixed("ds", Name);
  return "<" + name + ">" + Content + "</" + name + ">";
}

std::string Transforms::C14N() const {
  std::string name = Prefixed("ds", Name);
  std::string out = "<" + name + ">";
  for (const internal::Transform& t : Transform) {
    out += "<" + t.Name;
    Attr(out, "Algorithm", t.Algorithm);
    out += ">";
    if (t.InclusiveNamespaces) {
      const auto& in = *t.InclusiveNamespaces;
      out += "<" + in.Name;
      AttrIf(out, "xmlns:ec", in.NS);
      Attr(out, "PrefixList", in.PrefixList);
      out += "></" + in.Name + ">";
    }
    out += "</" + t.Name + ">";
  }
  return out + "</" + name + ">";
}

std::string Reference::C14N() {
  for (internal::Transform& t : Transforms.Transform) {
    t.Name = "ds:Transform";
    if (t.InclusiveNamespaces) {
      t.InclusiveNamespaces->Name = Prefixed("ec", t.InclusiveNamespaces->Name);
      t.InclusiveNamespaces->NS = t.Algorithm;
    }
  }
  return fmt::format("<ds:Reference URI=\"{}\">", URI) + Transforms.C14N() + DigestMethod.C14N() +
         DigestValue.C14N() + "</ds:Reference>";
}

Reference NewReference(std::string_view id, std::string_view canonical) {
  Reference r;
  r.Name = "ds:Reference";
  r.URI = "#" + std::string(id);
  r.Transforms.Name = "ds:Transforms";
  r.Transforms.Transform.push_back(internal::Transform{.Name = "ds:Transform", .Algorithm = std::string(kExcC14N)});
  r.DigestMethod = Method{.Name = "ds:DigestMethod", .Algorithm = std::string(kSHA256Digest)};
  r.DigestValue = Value{.Name = "ds:DigestValue", .Content = SHA256Base64(canonical)};
  return r;
}

std::string SignedInfo::C14N() {
  std::string out = NS.empty() ? "<ds:SignedInfo>" : fmt::format("<ds:SignedInfo xmlns:ds=\"{}\">", NS);
  out += CanonicalizationMethod.C14N();
  out += SignatureMethod.C14N();
  for (internal::Reference& r : Reference) out += r.C14N();
  return out + "</ds:SignedInfo>";
}

std::string KeyInfo::C14N() const {
  std::string name = Prefixed("ds", Name);
  std::string out = "<" + name;
  AttrIf(out, "xmlns:ds", NS);
  out += ">";
  if (SecurityTokenReference) out += SecurityTokenReference->XML();
  if (X509Data) {
    std::string x = Prefixed("ds", X509Data->Name);
    out += "<" + x + ">" + X509Data->X509Certificate + "</" + x + ">";
  }
  return out + "</" + name + ">";
}

std::string Signature::C14N() {
  return fmt::format("<ds:Signature xmlns:ds=\"{}\">", kDSigNS) + SignedInfo.C14N() + SignatureValue.C14N() +
         KeyInfo.C14N() + "</ds:Signature>";
}

std::string Signature::XML() {
  std::string out = "<ds:Signature";
  Attr(out, "xmlns:ds", NS);
  Attr(out, "Id", ID);
  return out + ">" + SignedInfo.C14N() + SignatureValue.C14N() + KeyInfo.C14N() + "</ds:Signature>";
}

std::string Security::XML() {
  std::string out = "<wsse:Security";
  Attr(out, "xmlns:wsse", WSSE);
  Attr(out, "xmlns:wsu", WSU);
  out += ">" + Timestamp.C14N();
  if (BinarySecurityToken) {
    const auto& b = *BinarySecurityToken;
    out += "<wsse:BinarySecurityToken";
    Attr(out, "EncodingType", b.EncodingType);
    Attr(out, "ValueType", b.ValueType);
    Attr(out, "wsu:Id", b.ID);
    out += ">" + Esc(b.Value) + "</wsse:BinarySecurityToken>";
  }
  if (UsernameToken) {
    out += "<wsse:UsernameToken>";
    TextElem(out, "wsse:Username", UsernameToken->Username);
    TextElem(out, "wsse:Password", UsernameToken->Password);
    out += "</wsse:UsernameToken>";
  }
  out += Assertion;
  if (Signature) out += Signature->XML();
  return out + "</wsse:Security>";
}

// ---- WS-Trust -----------------------------------------------------------------------------------

std::string Lifetime::C14N() const {
  return fmt::format("<Lifetime><wsu:Created>{}</wsu:Created><wsu:Expires>{}</wsu:Expires></Lifetime>", Created,
                     Expires);
}

namespace {

// The target token in the assertion's form; a token that does not decode is reported on standard
// error and written as far as it was read.
std::string CanonicalTarget(const Target& t, std::string_view what) {
  Assertion a;
  if (Status st = Unmarshal(t.Token, a); !st) {
    std::fprintf(stderr, "decode %.*s: %s\n", static_cast<int>(what.size()), what.data(), st.error().Message().c_str());
  }
  return a.C14N();
}

std::string RequestForm(const RequestSecurityToken& r, bool canonical) {
  std::string out = fmt::format("<RequestSecurityToken xmlns=\"{}\">", kWSTrustNS);
  out += fmt::format("<TokenType>{}</TokenType><RequestType>{}</RequestType>", r.TokenType, r.RequestType);
  out += r.Lifetime.value_or(internal::Lifetime{}).C14N();
  const std::string useKey = r.UseKey ? fmt::format("<UseKey Sig=\"{}\"></UseKey>", r.UseKey->Sig) : "";
  if (r.RenewTarget) {
    out += useKey;
    out += "<RenewTarget>" + (canonical ? CanonicalTarget(*r.RenewTarget, "Renew") : r.RenewTarget->Token) +
           "</RenewTarget>";
  } else {
    const internal::Renewing rn = r.Renewing.value_or(internal::Renewing{});
    out += fmt::format("<Renewing Allow=\"{}\" OK=\"{}\"></Renewing>", Bool(rn.Allow), Bool(rn.OK));
    out += fmt::format("<Delegatable>{}</Delegatable>", Bool(r.Delegatable));
    if (r.ActAs) {
      out += fmt::format("<wst:ActAs xmlns:wst=\"{}\">", kWSTrust14NS);
      out += canonical ? CanonicalTarget(*r.ActAs, "ActAs") : r.ActAs->Token;
      out += "</wst:ActAs>";
    }
    out += fmt::format("<KeyType>{}</KeyType><SignatureAlgorithm>{}</SignatureAlgorithm>", r.KeyType,
                       r.SignatureAlgorithm);
    out += useKey;
  }
  return out + "</RequestSecurityToken>";
}

}  // namespace

std::string RequestSecurityToken::C14N() const { return RequestForm(*this, true); }
std::string RequestSecurityToken::String() const { return RequestForm(*this, false); }

std::string RequestSecurityToken::Action() const {
  std::string_view t = RequestType;
  std::string_view last;
  if (t.empty()) {
    last = ".";
  } else {
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    if (t.empty()) {
      last = "/";
    } else {
      size_t slash = t.rfind('/');
      last = slash == std::string_view::npos ? t : t.substr(slash + 1);
    }
  }
  return fmt::format("{}/RST/{}", kWSTrustNS, last);
}

}  // namespace zt::trelkit::sts::internal
