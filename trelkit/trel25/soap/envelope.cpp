#include "trelkit/trel25/soap/envelope.h"

#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/fmt/quote.h"
#include "platform/sync/mutex.h"
#include "platform/timex/rfc3339.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/json.h"
#include "trelkit/trel25/xml/encode.h"
#include "trelkit/trel25/xml/tokenizer.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::trel25::soap {

namespace errors = platform::errors;
using xml::FieldDescription;
using xml::Kind;
using xml::TypeDescription;
using xml::Value;

// ---- Type descriptions ----------------------------------------------------------------------

const TypeDescription AnyType{.kind = Kind::kInterface, .name = "AnyType", .display = "types.AnyType"};

namespace {

constexpr FieldDescription kDetailFields[] = {
    {.name = "Fault", .type = &AnyType, .tag = ",any,typeattr"},
};

bool IsTypeAttr(const xml::Attr& a) { return a.Name == xml::xmlSchemaInstance() || a.Name == xml::xsiType(); }

// The type name of a detail's fault element: its type attribute, or without one its element name
// (the fault element "XFault", or X) when the lookup knows it; for the fault element of a family
// head, which names no record of its own, the family head's record. Empty: none.
std::string DetailTypeName(const xml::Decoder& d, const xml::StartElement& child) {
  for (const xml::Attr& a : child.Attr) {
    if (IsTypeAttr(a)) return a.Value;
  }
  if (!d.TypeFunc) return "";
  auto [typ, found] = d.TypeFunc(child.Name.Local);
  if (!found || typ == nullptr) return "";
  if (typ->kind == Kind::kInterface) {
    if (typ->elem == nullptr) return "";
    auto [head, head_found] = d.TypeFunc(typ->elem->name);
    return head_found && head == typ->elem ? std::string(typ->elem->name) : "";
  }
  return child.Name.Local;
}

// Reads the detail element: its first child element is the fault, decoded as the standard
// decoder does (an any value typed by its type attribute), except that a child without type
// attribute is typed by its element name. Later children are skipped.
Status UnmarshalDetail(Value& v, xml::Decoder& d, const xml::StartElement& /*start*/) {
  Value& fault = v.Field(0);
  for (;;) {
    ZT_TRY(xml::Token tok, d.Token());
    if (std::holds_alternative<xml::EndElement>(tok)) return {};
    const auto* child = std::get_if<xml::StartElement>(&tok);
    if (child == nullptr) continue;
    if (!fault.IsNil()) {
      ZT_CHECK(d.Skip());
      continue;
    }
    xml::StartElement typed = child->Copy();
    std::string name = DetailTypeName(d, typed);
    if (name.empty()) {
      ZT_CHECK(d.Skip());
      continue;
    }
    std::erase_if(typed.Attr, IsTypeAttr);
    typed.Attr.push_back(xml::Attr{xml::xmlSchemaInstance(), std::move(name)});
    Value place = Value::Zero(PointerTo(AnyType));
    place.Fill();
    ZT_CHECK(d.DecodeElement(place, &typed));
    fault = std::move(*place.Elem());
  }
}

constexpr xml::TypeHooks kDetailHooks{.UnmarshalXML = &UnmarshalDetail};

const TypeDescription faultDetailType{.kind = Kind::kStruct,
                                      .name = "",
                                      .display = "struct { Fault types.AnyType }",
                                      .fields = kDetailFields,
                                      .hooks = xml::kUnmarshaler,
                                      .hook_fns = &kDetailHooks};

constexpr FieldDescription kFaultFields[] = {
    {.name = "XMLName", .type = &xml::nameType, .tag = "http://schemas.xmlsoap.org/soap/envelope/ Fault"},
    {.name = "Code", .type = &xml::stringType, .tag = "faultcode"},
    {.name = "String", .type = &xml::stringType, .tag = "faultstring"},
    {.name = "Detail", .type = &faultDetailType, .tag = "detail"},
};

constexpr FieldDescription kHeaderFields[] = {
    {.name = "XMLName", .type = &xml::nameType, .tag = "http://schemas.xmlsoap.org/soap/envelope/ Header"},
    {.name = "Action", .type = &xml::stringType, .tag = "-"},
    {.name = "Cookie", .type = &xml::stringType, .tag = "crvSessionCookie,omitempty", .secret = true},
    {.name = "ID", .type = &xml::stringType, .tag = "operationID,omitempty"},
    {.name = "Security", .type = &AnyType, .tag = ",omitempty"},
};

constexpr FieldDescription kEnvelopeFields[] = {
    {.name = "XMLName", .type = &xml::nameType, .tag = "http://schemas.xmlsoap.org/soap/envelope/ Envelope"},
    {.name = "Header", .type = &HeaderPtrType, .tag = "http://schemas.xmlsoap.org/soap/envelope/ Header,omitempty"},
    {.name = "Body", .type = &AnyType, .tag = "Body"},
};

}  // namespace

const TypeDescription FaultType{.kind = Kind::kStruct,
                                .name = "Fault",
                                .display = "soap.Fault",
                                .fields = kFaultFields,
                                .pointer = &FaultPtrType};
const TypeDescription FaultPtrType{.kind = Kind::kPtr, .name = "", .display = "*soap.Fault", .elem = &FaultType};

const TypeDescription HeaderType{.kind = Kind::kStruct,
                                 .name = "Header",
                                 .display = "soap.Header",
                                 .fields = kHeaderFields,
                                 .pointer = &HeaderPtrType};
const TypeDescription HeaderPtrType{.kind = Kind::kPtr, .name = "", .display = "*soap.Header", .elem = &HeaderType};

const TypeDescription EnvelopeType{.kind = Kind::kStruct,
                                   .name = "Envelope",
                                   .display = "soap.Envelope",
                                   .fields = kEnvelopeFields,
                                   .pointer = &EnvelopePtrType};
const TypeDescription EnvelopePtrType{.kind = Kind::kPtr, .name = "", .display = "*soap.Envelope", .elem = &EnvelopeType};

const TypeDescription& PointerTo(const TypeDescription& t) {
  if (t.pointer != nullptr) return *t.pointer;
  struct Made {
    std::string display;
    TypeDescription type;
  };
  static platform::sync::Mutex mu{"soap.pointerTypes"};
  static std::map<const TypeDescription*, std::unique_ptr<Made>> made;
  std::lock_guard l(mu);
  auto& slot = made[&t];
  if (!slot) {
    slot = std::make_unique<Made>();
    slot->display = "*" + std::string(t.display);
    slot->type = TypeDescription{.kind = Kind::kPtr, .name = "", .display = slot->display, .elem = &t};
  }
  return slot->type;
}

const Value* BodyFault(const Value& body) {
  const Value* b = &body;
  if (b->IsValid() && (b->kind() == Kind::kPtr || b->kind() == Kind::kInterface)) b = b->Elem();
  if (b == nullptr || !b->IsValid() || b->kind() != Kind::kStruct) return nullptr;
  const Value* f = b->FieldByName("Fault_");
  if (f == nullptr || !f->IsValid() || f->kind() != Kind::kPtr || f->IsNil()) return nullptr;
  const Value* fault = f->Elem();
  return fault->Type() == &FaultType ? fault : nullptr;
}

// ---- Envelope ---------------------------------------------------------------------------------

Result<std::string> MarshalEnvelope(const Envelope& env) {
  Value e = Value::Zero(EnvelopeType);
  if (env.Header) {
    Value h = Value::Zero(HeaderType);
    h.FieldByName("Cookie")->SetStr(env.Header->Cookie);
    h.FieldByName("ID")->SetStr(env.Header->ID);
    if (env.Header->Security.IsValid()) h.FieldByName("Security")->SetElem(env.Header->Security);
    e.FieldByName("Header")->SetElem(std::move(h));
  }
  if (env.Body.IsValid()) e.FieldByName("Body")->SetElem(env.Body);
  try {
    return xml::Marshal(e);
  } catch (const std::exception& ex) {
    // The codec raises this for a value it has no schema type name for: a fault of the body
    // record, reported to the caller like any other encoding error.
    return errors::Failf("soap: cannot encode the envelope: {}", ex.what());
  }
}

namespace {
inline constexpr platform::context::Key<Header> headerContext{"soap.header"};
}  // namespace

Context WithHeader(const Context& ctx, Header h) { return ctx.WithValue(headerContext, std::move(h)); }

const Header* HeaderFromContext(const Context& ctx) { return ctx.Value(headerContext); }

// ---- Faults -------------------------------------------------------------------------------------

std::string FaultCode(const Value& fault) {
  if (fault.Type() != &FaultType) return "";
  return fault.FieldByName("Code")->Str();
}

std::string FaultString(const Value& fault) {
  if (fault.Type() != &FaultType) return "";
  return fault.FieldByName("String")->Str();
}

const Value* TrelxFault(const Value& fault) {
  if (fault.Type() != &FaultType) return nullptr;
  const Value& held = fault.FieldByName("Detail")->Field(0);
  if (held.IsNil()) return nullptr;
  const Value* v = held.Elem();
  return v->IsValid() ? v : nullptr;
}

std::string_view RecordTypeName(const Value& v) {
  const Value* p = &v;
  for (int i = 0; i < 8 && p != nullptr && p->IsValid(); i++) {
    if (p->kind() != Kind::kPtr && p->kind() != Kind::kInterface) return p->Type()->name;
    p = p->Elem();
  }
  return "";
}

Error NewSoapFaultError(Value fault) {
  std::string reason = FaultString(fault);
  if (reason.empty()) {
    if (const Value* d = TrelxFault(fault)) reason = std::string(RecordTypeName(*d));
  }
  if (reason.empty()) reason = "unknown fault";
  std::string text = fmt::format("{}: {}", FaultCode(fault), reason);
  return errors::New(std::move(text), SoapFaultError{std::make_shared<const Value>(std::move(fault))});
}

bool IsSoapFault(const Error& err) { return errors::As<SoapFaultError>(err) != nullptr; }

const Value* ToSoapFault(const Error& err) {
  const auto* p = errors::As<SoapFaultError>(err);
  return p ? p->Fault.get() : nullptr;
}

std::string SoapFaultJSON(const Error& err) {
  const Value* f = ToSoapFault(err);
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["Fault"] = f ? types::ToJSON(*f, {.mask_secrets = true}) : nullptr;
  return j.dump();
}

Error WrapTrelxFault(Value fault) {
  std::string text(RecordTypeName(fault));
  return errors::New(std::move(text), TrelxFaultError{std::move(fault)});
}

bool IsTrelxFault(const Error& err) { return errors::As<TrelxFaultError>(err) != nullptr; }

const Value* ToTrelxFault(const Error& err) {
  const auto* p = errors::As<TrelxFaultError>(err);
  return p ? &p->Fault : nullptr;
}

bool IsFault(const Error& err, const xml::TypeDescription& x) {
  if (const Value* fault = ToSoapFault(err)) {
    const Value* detail = TrelxFault(*fault);
    return detail != nullptr && types::IsFault(*detail, x);
  }
  const Value* fault = ToTrelxFault(err);
  return fault != nullptr && types::IsFault(*fault, x);
}

// ---- Statuses -------------------------------------------------------------------------------------

Error NewStatusError(std::string_view method, std::string_view path, int code, std::string status,
                     platform::http::Headers header) {
  std::string text = fmt::format("{} {}: {}", method, platform::gofmt::Quote(path), status);
  Error inner = errors::New(status, StatusError{code, status, std::move(header)});
  return errors::WithCause(std::move(text), std::move(inner), URLError{std::string(method), std::string(path)});
}

bool IsTemporary(const Error& err) {
  const auto* s = errors::As<StatusError>(err);
  return s != nullptr && s->Temporary();
}

}  // namespace zt::trelkit::trel25::soap
