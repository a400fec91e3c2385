// The codec's descriptions of the token-request bodies and their records, and the two calls.
#include "platform/errors/errors.h"
#include "trelkit/sts/internal/records.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::sts::internal {

namespace errors = platform::errors;
using xml::FieldDescription;
using xml::Kind;
using xml::TypeDescription;

extern const TypeDescription LifetimeType, LifetimePtrType, RenewingType, RenewingPtrType, UseKeyType, UseKeyPtrType,
    TargetType, TargetPtrType, RequestSecurityTokenPtrType, RequestedSecurityTokenType, ResponseType, ResponsePtrType,
    CollectionType, CollectionPtrType, RequestSecurityTokenBodyPtrType, RenewSecurityTokenBodyPtrType;

namespace {

#define ZT_STS_WSU "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd "
#define ZT_STS_WST "http://docs.oasis-open.org/ws-sx/ws-trust/200512 "

constexpr FieldDescription kLifetimeFields[] = {
    {.name = "Created", .type = &xml::stringType, .tag = ZT_STS_WSU "Created"},
    {.name = "Expires", .type = &xml::stringType, .tag = ZT_STS_WSU "Expires"},
};
constexpr FieldDescription kRenewingFields[] = {
    {.name = "Allow", .type = &xml::boolType, .tag = "Allow,attr"},
    {.name = "OK", .type = &xml::boolType, .tag = "OK,attr"},
};
constexpr FieldDescription kUseKeyFields[] = {
    {.name = "Sig", .type = &xml::stringType, .tag = "Sig,attr"},
};
constexpr FieldDescription kTargetFields[] = {
    {.name = "Token", .type = &xml::stringType, .tag = ",innerxml", .secret = true},
};
constexpr FieldDescription kRequestFields[] = {
    {.name = "TokenType", .type = &xml::stringType, .tag = "TokenType,omitempty"},
    {.name = "RequestType", .type = &xml::stringType, .tag = "RequestType,omitempty"},
    {.name = "Lifetime", .type = &LifetimePtrType, .tag = "Lifetime,omitempty"},
    {.name = "Renewing", .type = &RenewingPtrType, .tag = "Renewing,omitempty"},
    {.name = "Delegatable", .type = &xml::boolType, .tag = "Delegatable,omitempty"},
    {.name = "KeyType", .type = &xml::stringType, .tag = "KeyType,omitempty"},
    {.name = "SignatureAlgorithm", .type = &xml::stringType, .tag = "SignatureAlgorithm,omitempty"},
    {.name = "UseKey", .type = &UseKeyPtrType, .tag = "UseKey,omitempty"},
    {.name = "ActAs", .type = &TargetPtrType, .tag = "http://docs.oasis-open.org/ws-sx/ws-trust/200802 ActAs,omitempty"},
    {.name = "ValidateTarget", .type = &TargetPtrType, .tag = "ValidateTarget,omitempty"},
    {.name = "RenewTarget", .type = &TargetPtrType, .tag = "RenewTarget,omitempty"},
};
constexpr FieldDescription kRequestedFields[] = {
    {.name = "Assertion", .type = &xml::stringType, .tag = ",innerxml", .secret = true},
};
constexpr FieldDescription kResponseFields[] = {
    {.name = "RequestedSecurityToken", .type = &RequestedSecurityTokenType, .tag = ""},
    {.name = "Lifetime", .type = &LifetimePtrType, .tag = ZT_STS_WST "Lifetime,omitempty"},
};
constexpr FieldDescription kCollectionFields[] = {
    {.name = "RequestSecurityTokenResponse", .type = &ResponseType, .tag = ""},
};
constexpr FieldDescription kIssueBodyFields[] = {
    {.name = "Req", .type = &RequestSecurityTokenPtrType, .tag = ZT_STS_WST "RequestSecurityToken,omitempty"},
    {.name = "Res", .type = &CollectionPtrType, .tag = ZT_STS_WST "RequestSecurityTokenResponseCollection,omitempty"},
    {.name = "Fault_", .type = &trel25::soap::FaultPtrType, .tag = "http://schemas.xmlsoap.org/soap/envelope/ Fault,omitempty"},
};
constexpr FieldDescription kRenewBodyFields[] = {
    {.name = "Req", .type = &RequestSecurityTokenPtrType, .tag = ZT_STS_WST "RequestSecurityToken,omitempty"},
    {.name = "Res", .type = &ResponsePtrType, .tag = ZT_STS_WST "RequestSecurityTokenResponse,omitempty"},
    {.name = "Fault_", .type = &trel25::soap::FaultPtrType, .tag = "http://schemas.xmlsoap.org/soap/envelope/ Fault,omitempty"},
};

#undef ZT_STS_WSU
#undef ZT_STS_WST

}  // namespace

#define ZT_STS_RECORD(var, ptr, nm, flds)                                                                  \
  const TypeDescription var{.kind = Kind::kStruct, .name = nm, .display = "internal." nm, .fields = flds, \
                            .pointer = &ptr};                                                                \
  const TypeDescription ptr{.kind = Kind::kPtr, .name = "", .display = "*internal." nm, .elem = &var};

ZT_STS_RECORD(LifetimeType, LifetimePtrType, "Lifetime", kLifetimeFields)
ZT_STS_RECORD(RenewingType, RenewingPtrType, "Renewing", kRenewingFields)
ZT_STS_RECORD(UseKeyType, UseKeyPtrType, "UseKey", kUseKeyFields)
ZT_STS_RECORD(TargetType, TargetPtrType, "Target", kTargetFields)
ZT_STS_RECORD(RequestSecurityTokenType, RequestSecurityTokenPtrType, "RequestSecurityToken", kRequestFields)
const TypeDescription RequestedSecurityTokenType{.kind = Kind::kStruct,
                                                 .name = "RequestedSecurityToken",
                                                 .display = "internal.RequestedSecurityToken",
                                                 .fields = kRequestedFields};
ZT_STS_RECORD(ResponseType, ResponsePtrType, "RequestSecurityTokenResponse", kResponseFields)
ZT_STS_RECORD(CollectionType, CollectionPtrType, "RequestSecurityTokenResponseCollection", kCollectionFields)
ZT_STS_RECORD(RequestSecurityTokenBodyType, RequestSecurityTokenBodyPtrType, "RequestSecurityTokenBody",
              kIssueBodyFields)
ZT_STS_RECORD(RenewSecurityTokenBodyType, RenewSecurityTokenBodyPtrType, "RenewSecurityTokenBody", kRenewBodyFields)

#undef ZT_STS_RECORD

namespace {

void SetTarget(xml::Value& rec, std::string_view field, const std::optional<Target>& t) {
  if (!t) return;
  rec.FieldByName(field)->Fill().Field(0).SetStr(t->Token);
}

std::optional<Target> GetTarget(const xml::Value& rec, std::string_view field) {
  const xml::Value* p = rec.FieldByName(field);
  if (p == nullptr || p->IsNil()) return std::nullopt;
  return Target{p->Elem()->Field(0).Str()};
}

std::optional<Lifetime> GetLifetime(const xml::Value* p) {
  if (p == nullptr || p->IsNil()) return std::nullopt;
  return Lifetime{p->Elem()->Field(0).Str(), p->Elem()->Field(1).Str()};
}

}  // namespace

xml::Value RequestSecurityToken::ToValue() const {
  xml::Value v = xml::Value::Zero(RequestSecurityTokenType);
  v.FieldByName("TokenType")->SetStr(TokenType);
  v.FieldByName("RequestType")->SetStr(RequestType);
  if (Lifetime) {
    xml::Value& l = v.FieldByName("Lifetime")->Fill();
    l.Field(0).SetStr(Lifetime->Created);
    l.Field(1).SetStr(Lifetime->Expires);
  }
  if (Renewing) {
    xml::Value& r = v.FieldByName("Renewing")->Fill();
    r.Field(0).SetBool(Renewing->Allow);
    r.Field(1).SetBool(Renewing->OK);
  }
  v.FieldByName("Delegatable")->SetBool(Delegatable);
  v.FieldByName("KeyType")->SetStr(KeyType);
  v.FieldByName("SignatureAlgorithm")->SetStr(SignatureAlgorithm);
  if (UseKey) v.FieldByName("UseKey")->Fill().Field(0).SetStr(UseKey->Sig);
  SetTarget(v, "ActAs", ActAs);
  SetTarget(v, "ValidateTarget", ValidateTarget);
  SetTarget(v, "RenewTarget", RenewTarget);
  return v;
}

RequestSecurityToken RequestSecurityToken::FromValue(const xml::Value& v) {
  RequestSecurityToken r;
  if (v.Type() != &RequestSecurityTokenType) return r;
  r.TokenType = v.FieldByName("TokenType")->Str();
  r.RequestType = v.FieldByName("RequestType")->Str();
  r.Lifetime = GetLifetime(v.FieldByName("Lifetime"));
  if (const xml::Value* p = v.FieldByName("Renewing"); !p->IsNil()) {
    r.Renewing = internal::Renewing{p->Elem()->Field(0).Bool(), p->Elem()->Field(1).Bool()};
  }
  r.Delegatable = v.FieldByName("Delegatable")->Bool();
  r.KeyType = v.FieldByName("KeyType")->Str();
  r.SignatureAlgorithm = v.FieldByName("SignatureAlgorithm")->Str();
  if (const xml::Value* p = v.FieldByName("UseKey"); !p->IsNil()) r.UseKey = internal::UseKey{p->Elem()->Field(0).Str()};
  r.ActAs = GetTarget(v, "ActAs");
  r.ValidateTarget = GetTarget(v, "ValidateTarget");
  r.RenewTarget = GetTarget(v, "RenewTarget");
  return r;
}

std::optional<RequestSecurityToken> BodyRequest(const xml::Value& body) {
  const xml::Value* b = &body;
  if (b->IsValid() && (b->kind() == Kind::kPtr || b->kind() == Kind::kInterface)) b = b->Elem();
  if (b == nullptr || (b->Type() != &RequestSecurityTokenBodyType && b->Type() != &RenewSecurityTokenBodyType)) {
    return std::nullopt;
  }
  const xml::Value* req = b->FieldByName("Req");
  if (req == nullptr || req->IsNil()) return RequestSecurityToken{};
  return RequestSecurityToken::FromValue(*req->Elem());
}

namespace {

RequestSecurityTokenResponse ResponseOf(const xml::Value& rstr) {
  return RequestSecurityTokenResponse{.Assertion = rstr.Field(0).Field(0).Str(), .Lifetime = GetLifetime(&rstr.Field(1))};
}

xml::Value NewBody(const TypeDescription& t, const RequestSecurityToken& req) {
  xml::Value body = xml::Value::Zero(t);
  body.FieldByName("Req")->SetElem(req.ToValue());
  return body;
}

}  // namespace

namespace {

// One round trip of req in a body of type t; the response element of its Res field, as read by get.
Result<RequestSecurityTokenResponse> Call(const platform::context::Context& ctx, trel25::soap::RoundTripper& rt,
                                          const RequestSecurityToken& req, const TypeDescription& t, bool collection) {
  xml::Value body = NewBody(t, req);
  xml::Value res = xml::Value::Zero(t);
  ZT_CHECK(rt.RoundTrip(ctx, body, res));
  const xml::Value* r = res.FieldByName("Res");
  if (r->IsNil()) {
    return errors::Failf("sts: the response holds no {}",
                         collection ? "RequestSecurityTokenResponseCollection" : "RequestSecurityTokenResponse");
  }
  return ResponseOf(collection ? r->Elem()->Field(0) : *r->Elem());
}

}  // namespace

Result<RequestSecurityTokenResponse> Issue(const platform::context::Context& ctx, trel25::soap::RoundTripper& rt,
                                           const RequestSecurityToken& req) {
  return Call(ctx, rt, req, RequestSecurityTokenBodyType, true);
}

Result<RequestSecurityTokenResponse> Renew(const platform::context::Context& ctx, trel25::soap::RoundTripper& rt,
                                           const RequestSecurityToken& req) {
  return Call(ctx, rt, req, RenewSecurityTokenBodyType, false);
}

}  // namespace zt::trelkit::sts::internal
