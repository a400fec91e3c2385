#include "trelkit/simulator/dispatch.h"

#include <cctype>

#include <fmt/format.h>

#include "trelkit/simulator/kinds.h"
#include "trelkit/simulator/option_manager.h"
#include "trelkit/simulator/service.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/soap/roundtripper.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/trel25/xml/encode.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace soap = ::zt::trelkit::trel25::soap;
using xml::FieldDescription;
using xml::Kind;
using xml::TypeDescription;

// ---- The internal methods' records ----

extern const TypeDescription FetchPtr, FetchResponsePtr, FetchBodyPtr, RICPtr, RICResponsePtr, RICBodyPtr, ISICPtr;

namespace {

constexpr FieldDescription kFetchFields[] = {
    {.name = "This", .type = &tdesc::ManagedObjectReference, .tag = "_this"},
    {.name = "Prop", .type = &xml::stringType, .tag = "prop"},
};
constexpr FieldDescription kFetchResponseFields[] = {
    {.name = "Returnval", .type = &soap::AnyType, .tag = "returnval,omitempty,typeattr"},
};
constexpr FieldDescription kFetchBodyFields[] = {
    {.name = "Req", .type = &FetchPtr, .tag = "urn:trel25 Fetch,omitempty"},
    {.name = "Res", .type = &FetchResponsePtr, .tag = "FetchResponse,omitempty"},
    {.name = "Fault_", .type = &soap::FaultPtrType, .tag = "http://schemas.xmlsoap.org/soap/envelope/ Fault,omitempty"},
};
constexpr FieldDescription kRICFields[] = {
    {.name = "This", .type = &tdesc::ManagedObjectReference, .tag = "_this"},
};
constexpr FieldDescription kISICFields[] = {
    {.name = "XferlinkService", .type = &tdesc::ManagedObjectReference, .tag = "xferlinkService"},
};
constexpr FieldDescription kRICResponseFields[] = {
    {.name = "Returnval", .type = &InternalServiceInstanceContentType, .tag = "returnval"},
};
constexpr FieldDescription kRICBodyFields[] = {
    {.name = "Req", .type = &RICPtr, .tag = "urn:trel25 RetrieveInternalContent,omitempty"},
    {.name = "Res", .type = &RICResponsePtr, .tag = "RetrieveInternalContentResponse,omitempty"},
    {.name = "Fault_", .type = &soap::FaultPtrType, .tag = "http://schemas.xmlsoap.org/soap/envelope/ Fault,omitempty"},
};
constexpr FieldDescription kServerFaultBodyFields[] = {
    {.name = "Fault_", .type = &soap::FaultPtrType, .tag = "http://schemas.xmlsoap.org/soap/envelope/ Fault,omitempty"},
};

extern const TypeDescription ServerFaultBodyPtr;

}  // namespace

#define ZT_SIM_RECORD(var, ptr, nm, FIELDS)                                                                   \
  const TypeDescription var{.kind = Kind::kStruct, .name = nm, .display = "simulator." nm, .fields = FIELDS, \
                            .pointer = &ptr};                                                               \
  const TypeDescription ptr{.kind = Kind::kPtr, .name = "", .display = "*simulator." nm, .elem = &var};

namespace {
const TypeDescription ServerFaultBodyTypeDesc{.kind = Kind::kStruct,
                                              .name = "serverFaultBody",
                                              .display = "simulator.serverFaultBody",
                                              .fields = kServerFaultBodyFields,
                                              .pointer = &ServerFaultBodyPtr};
const TypeDescription ServerFaultBodyPtr{
    .kind = Kind::kPtr, .name = "", .display = "*simulator.serverFaultBody", .elem = &ServerFaultBodyTypeDesc};
}  // namespace

ZT_SIM_RECORD(FetchType, FetchPtr, "Fetch", kFetchFields)
ZT_SIM_RECORD(FetchResponseType, FetchResponsePtr, "FetchResponse", kFetchResponseFields)
ZT_SIM_RECORD(FetchBodyType, FetchBodyPtr, "FetchBody", kFetchBodyFields)
ZT_SIM_RECORD(RetrieveInternalContentType, RICPtr, "RetrieveInternalContent", kRICFields)
ZT_SIM_RECORD(InternalServiceInstanceContentType, ISICPtr, "InternalServiceInstanceContent", kISICFields)
ZT_SIM_RECORD(RetrieveInternalContentResponseType, RICResponsePtr, "RetrieveInternalContentResponse",
              kRICResponseFields)
ZT_SIM_RECORD(RetrieveInternalContentBodyType, RICBodyPtr, "RetrieveInternalContentBody", kRICBodyFields)

#undef ZT_SIM_RECORD

const TypeDescription& ServerFaultBodyType() { return ServerFaultBodyTypeDesc; }

// ---- Bodies and faults ----

xml::Value NewFault(const TypeDescription& t) { return xml::Value::Zero(t); }

xml::Value NewInvalidArgument(std::string_view property) {
  xml::Value inv = NewFault(tdesc::InvalidArgument);
  if (!property.empty()) inv.FieldByName("InvalidProperty")->SetStr(std::string(property));
  return inv;
}

xml::Value NewDuplicateName(std::string_view name, const MOR& object) {
  xml::Value dup = NewFault(tdesc::DuplicateName);
  dup.FieldByName("Name")->SetStr(std::string(name));
  object.WriteSlots(*dup.FieldByName("Object"));
  return dup;
}

xml::Value SoapFault(std::string faultString, xml::Value detail) {
  xml::Value f = xml::Value::Zero(soap::FaultType);
  f.FieldByName("Code")->SetStr("ServerFaultCode");
  f.FieldByName("String")->SetStr(std::move(faultString));
  if (detail.IsValid()) {
    xml::Value& held = f.FieldByName("Detail")->Field(0);
    held.SetElem(detail.kind() == Kind::kPtr ? std::move(detail) : PtrTo(std::move(detail)));
  }
  return f;
}

xml::Value FaultBody(const TypeDescription& body, std::string faultString, xml::Value detail) {
  xml::Value b = xml::Value::Zero(body);
  b.FieldByName("Fault_")->SetElem(SoapFault(std::move(faultString), std::move(detail)));
  return b;
}

xml::Value ResponseBody(const TypeDescription& body, xml::Value res) {
  xml::Value b = xml::Value::Zero(body);
  b.FieldByName("Res")->SetElem(std::move(res));
  return b;
}

xml::Value RefResponseBody(const TypeDescription& body, const TypeDescription& res, const MOR& ref) {
  xml::Value r = xml::Value::Zero(res);
  ref.WriteSlots(*r.FieldByName("Returnval"));
  return ResponseBody(body, std::move(r));
}

// ---- Type lookup ----

std::pair<const TypeDescription*, bool> defaultMapType(std::string_view name) {
  if (name == "Fetch") return {&FetchType, true};
  if (name == "RetrieveInternalContent") return {&RetrieveInternalContentType, true};
  if (name == "InternalServiceInstanceContent") return {&InternalServiceInstanceContentType, true};
  // The certificate manager's notification after an install: the Refresh record under its own name.
  if (name == "NotifyAffectedServices") return {&tdesc::Refresh, true};
  auto r = types::Lookup(name);
  if (r.second) return r;
  size_t colon = name.find(':');
  if (colon != std::string_view::npos) {
    std::string_view rest = name.substr(colon + 1);
    if (rest == "Fetch" || rest == "RetrieveInternalContent") return defaultMapType(rest);
    return types::Lookup(rest);
  }
  return {nullptr, false};
}

// ---- Decoding a request ----

namespace {

extern const TypeDescription ElementPtr, ServerHeaderPtr, ServerEnvelopePtr;

const TypeDescription kAttrList{.kind = Kind::kSlice, .name = "", .display = "[]xml.Attr", .elem = &xml::attrType};

constexpr FieldDescription kElementFields[] = {
    {.name = "XMLName", .type = &xml::nameType, .tag = ""},
    {.name = "Attr", .type = &kAttrList, .tag = ",any,attr"},
    {.name = "Content", .type = &xml::stringType, .tag = ",innerxml"},
};
constexpr FieldDescription kServerHeaderFields[] = {
    {.name = "XMLName", .type = &xml::nameType, .tag = "http://schemas.xmlsoap.org/soap/envelope/ Header"},
    {.name = "Cookie", .type = &xml::stringType, .tag = "crvSessionCookie,omitempty", .secret = true},
    {.name = "ID", .type = &xml::stringType, .tag = "operationID,omitempty"},
    {.name = "Security", .type = &ElementPtr, .tag = "Security,omitempty"},
};
constexpr FieldDescription kServerEnvelopeFields[] = {
    {.name = "XMLName", .type = &xml::nameType, .tag = "http://schemas.xmlsoap.org/soap/envelope/ Envelope"},
    {.name = "Header", .type = &ServerHeaderPtr, .tag = "http://schemas.xmlsoap.org/soap/envelope/ Header,omitempty"},
    {.name = "Body", .type = &ElementPtr, .tag = "http://schemas.xmlsoap.org/soap/envelope/ Body"},
};

const TypeDescription kElement{
    .kind = Kind::kStruct, .name = "Element", .display = "simulator.Element", .fields = kElementFields, .pointer = &ElementPtr};
const TypeDescription ElementPtr{.kind = Kind::kPtr, .name = "", .display = "*simulator.Element", .elem = &kElement};
const TypeDescription kServerHeader{.kind = Kind::kStruct,
                                    .name = "Header",
                                    .display = "simulator.Header",
                                    .fields = kServerHeaderFields,
                                    .pointer = &ServerHeaderPtr};
const TypeDescription ServerHeaderPtr{.kind = Kind::kPtr, .name = "", .display = "*simulator.Header", .elem = &kServerHeader};
const TypeDescription kServerEnvelope{.kind = Kind::kStruct,
                                      .name = "Envelope",
                                      .display = "simulator.Envelope",
                                      .fields = kServerEnvelopeFields,
                                      .pointer = &ServerEnvelopePtr};
const TypeDescription ServerEnvelopePtr{
    .kind = Kind::kPtr, .name = "", .display = "*simulator.Envelope", .elem = &kServerEnvelope};

Element toElement(const xml::Value& rec) {
  Element e;
  const xml::Value& name = rec.Field(0);
  e.Start.Name.Space = name.Field(0).Str();
  e.Start.Name.Local = name.Field(1).Str();
  for (const xml::Value& a : rec.Field(1).Items()) {
    e.Start.Attr.push_back(xml::Attr{xml::Name{a.Field(0).Field(0).Str(), a.Field(0).Field(1).Str()}, a.Field(1).Str()});
  }
  e.Inner = rec.Field(2).Str();
  return e;
}

}  // namespace

Result<Method> UnmarshalBody(const types::Func& typeFunc, std::string_view body) {
  xml::Decoder d(body);
  xml::Value env = xml::Value::NewPtr(ServerEnvelopePtr);
  if (auto st = d.Decode(env); !st) return errors::Failf("xml.Unmarshal: {}", st.error().Message());
  const xml::Value& rec = *env.Elem();
  Method m;
  if (const xml::Value& hp = rec.Field(1); !hp.IsNil()) {
    const xml::Value& h = *hp.Elem();
    m.Header.Cookie = h.Field(1).Str();
    m.Header.ID = h.Field(2).Str();
    if (!h.Field(3).IsNil()) m.Header.Security = toElement(*h.Field(3).Elem());
  }
  std::string inner;
  if (const xml::Value& bp = rec.Field(2); !bp.IsNil()) inner = bp.Elem()->Field(2).Str();
  xml::Decoder bd(inner);
  bd.TypeFunc = typeFunc;
  xml::StartElement start;
  for (;;) {
    auto tok = bd.Token();
    if (!tok) return errors::Failf("decoding: {}", tok.error().Message());
    if (auto* s = std::get_if<xml::StartElement>(&*tok)) {
      start = *s;
      break;
    }
  }
  m.Name = start.Name.Local;
  auto [typ, found] = typeFunc(m.Name);
  if (!found || typ == nullptr || typ->kind != Kind::kStruct) {
    return errors::Failf("no trelwire type defined for '{}'", m.Name);
  }
  xml::Value req = xml::Value::NewPtr(soap::PointerTo(*typ));
  if (auto st = bd.DecodeElement(req, &start); !st) {
    return errors::Failf("decoding {}: {}", m.Name, st.error().Message());
  }
  m.Body = std::move(*req.Elem());
  m.This = RefField(m.Body, "This");
  return m;
}

// ---- Dispatch ----

std::string OperationName(std::string_view method) {
  std::string out(method);
  bool up = true;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (up && std::isalpha(u)) c = static_cast<char>(std::toupper(u));
    up = !(std::isalnum(u) || c == '_');
  }
  if (out.ends_with("_Task")) out = out.substr(0, out.size() - 5) + "Task";
  return out;
}

namespace {

bool sessionFree(std::string_view name) {
  static constexpr std::string_view kFree[] = {"RetrieveServiceContent",
                                               "PolmRetrieveServiceContent",
                                               "Fetch",
                                               "List",
                                               "Login",
                                               "LoginByToken",
                                               "LoginExtensionByCertificate",
                                               "CloneSession",
                                               "RetrieveProperties",
                                               "RetrievePropertiesEx"};
  for (std::string_view n : kFree) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

xml::Value Call(Context& ctx, Method& m) {
  Registry& reg = ctx.Map != nullptr ? *ctx.Map : Map();
  ObjectPtr target = reg.Get(m.This);
  ctx.Caller = m.This;

  if (reg.Handler) {
    Registry::HookResult hr = reg.Handler(ctx, m);
    if (hr.Fault) return ServerFaultBody("", std::move(*hr.Fault));
    if (hr.Target) target = hr.Target;
  }

  if (ctx.Session) {
    if (ObjectPtr own = ctx.Session->Get(m.This)) target = own;
  } else if (!sessionFree(m.Name)) {
    xml::Value na = NewFault(tdesc::NotAuthenticated);
    SetRefField(na, "Object", m.This);
    na.FieldByName("PrivilegeId")->SetStr("System.View");
    return ServerFaultBody("", std::move(na));
  }

  if (!target) {
    std::string text = fmt::format("managed object not found: {}", m.This.String());
    Logf(text);
    xml::Value nf = NewFault(tdesc::ManagedObjectNotFound);
    SetRefField(nf, "Obj", m.This);
    return ServerFaultBody(std::move(text), std::move(nf));
  }

  std::string name = OperationName(m.Name);
  const Operation* op = target->Ops().Find(name);
  if (op == nullptr) {
    std::string text = fmt::format("{} does not implement: {}", m.This.String(), m.Name);
    Logf(text);
    xml::Value mnf = NewFault(tdesc::MethodNotFound);
    SetRefField(mnf, "Receiver", m.This);
    mnf.FieldByName("Method")->SetStr(m.Name);
    return ServerFaultBody(std::move(text), std::move(mnf));
  }

  if (target->IsEntity()) {
    for (const std::string& disabled : TextList(target->Mo(), "DisabledMethod")) {
      if (disabled == name) {
        return ServerFaultBody(fmt::format("{} method is disabled: {}", m.This.String(), m.Name),
                               NewFault(tdesc::MethodDisabled));
      }
    }
  }

  if (ctx.Svc != nullptr && !ctx.Svc->Delay.Empty()) ctx.Svc->Delay.delay(ctx.Ctx, m.Name);

  xml::Value body;
  reg.WithLock(ctx, *target, [&] { body = (*op)(*target, ctx, m.Body); });
  return body;
}

// ---- The reply envelope ----

namespace {

constexpr std::string_view kEncodingNS = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr std::string_view kXSDNS = "http://www.w3.org/2001/XMLSchema";
constexpr std::string_view kXSINS = "http://www.w3.org/2001/XMLSchema-instance";

const xml::Value* followed(const xml::Value* v) { return v == nullptr ? nullptr : Held(*v); }

xml::Name plain(std::string local) { return xml::Name{"", std::move(local)}; }

Status text(xml::Encoder& e, std::string_view element, std::string_view content) {
  ZT_CHECK(e.EncodeToken(xml::StartElement{plain(std::string(element)), {}}));
  if (!content.empty()) ZT_CHECK(e.EncodeToken(xml::CharData{xml::Bytes::Borrowed(content)}));
  return e.EncodeToken(xml::EndElement{plain(std::string(element))});
}

}  // namespace

Result<std::string> MarshalReply(const xml::Value& body, std::string_view ns) {
  std::string out(soap::kXMLDeclaration);
  xml::StringWriter w(out);
  xml::Encoder e(w);
  xml::StartElement envelope{plain("soapenv:Envelope"),
                             {xml::Attr{plain("xmlns:soapenc"), std::string(kEncodingNS)},
                              xml::Attr{plain("xmlns:soapenv"), std::string(soap::kEnvelopeNamespace)},
                              xml::Attr{plain("xmlns:xsd"), std::string(kXSDNS)},
                              xml::Attr{plain("xmlns:xsi"), std::string(kXSINS)}}};
  ZT_CHECK(e.EncodeToken(envelope));
  ZT_CHECK(e.EncodeToken(xml::StartElement{plain("soapenv:Body"), {}}));
  if (const xml::Value* fault = soap::BodyFault(body)) {
    ZT_CHECK(e.EncodeToken(xml::StartElement{plain("soapenv:Fault"), {}}));
    ZT_CHECK(text(e, "faultcode", soap::FaultCode(*fault)));
    ZT_CHECK(text(e, "faultstring", soap::FaultString(*fault)));
    ZT_CHECK(e.EncodeToken(xml::StartElement{plain("detail"), {}}));
    if (const xml::Value* detail = followed(soap::TrelxFault(*fault))) {
      std::string type(detail->Type()->name);
      xml::StartElement start{plain(type + "Fault"),
                              {xml::Attr{plain("xmlns"), "urn:trel25"}, xml::Attr{plain("xsi:type"), type}}};
      ZT_CHECK(e.EncodeElement(*detail, start));
    }
    ZT_CHECK(e.EncodeToken(xml::EndElement{plain("detail")}));
    ZT_CHECK(e.EncodeToken(xml::EndElement{plain("soapenv:Fault")}));
  } else {
    const xml::Value* b = followed(&body);
    const xml::Value* res = b != nullptr && b->kind() == Kind::kStruct ? b->FieldByName("Res") : nullptr;
    std::string_view bodyName = b != nullptr ? b->Type()->display : std::string_view("<nil>");
    if (res == nullptr) return errors::Failf("*{}: invalid response type (missing 'Res' field)", bodyName);
    const xml::Value* r = followed(res);
    if (r == nullptr) return errors::Failf("*{}: invalid response (nil 'Res' field)", bodyName);
    // The element is the one the body names for its response ("setCustomValueResponse" for
    // the lower-case method), else the response record's type name.
    std::string element(r->Type()->name);
    for (const xml::FieldDescription& f : b->Type()->fields) {
      if (f.name != "Res") continue;
      std::string_view tag = f.tag.substr(0, f.tag.find(','));
      if (size_t sp = tag.rfind(' '); sp != std::string_view::npos) tag = tag.substr(sp + 1);
      if (!tag.empty()) element = std::string(tag);
    }
    xml::StartElement start{xml::Name{"urn:" + std::string(ns), element}, {}};
    ZT_CHECK(e.EncodeElement(*r, start));
  }
  ZT_CHECK(e.EncodeToken(xml::EndElement{plain("soapenv:Body")}));
  ZT_CHECK(e.EncodeToken(xml::EndElement{plain("soapenv:Envelope")}));
  ZT_CHECK(e.Flush());
  return out;
}

}  // namespace zt::trelkit::simulator
