// Loading property-collector answers into mirror records.
#include <string>

#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::trelkit::trel25::mo {
namespace {

namespace errors = ::zt::platform::errors;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using xml::Kind;
using xml::TypeDescription;
using xml::Value;

size_t Index(const TypeDescription& t, std::string_view field) {
  std::optional<size_t> i = Value::FieldIndex(t, field);
  if (!i) throw std::logic_error(std::string(t.name) + " has no field " + std::string(field));
  return *i;
}

struct ContentFields {
  size_t obj = Index(tdesc::ObjectContent, "Obj");
  size_t prop_set = Index(tdesc::ObjectContent, "PropSet");
  size_t missing_set = Index(tdesc::ObjectContent, "MissingSet");
  size_t name = Index(tdesc::DynamicProperty, "Name");
  size_t val = Index(tdesc::DynamicProperty, "Val");
  size_t path = Index(tdesc::MissingProperty, "Path");
  size_t fault = Index(tdesc::MissingProperty, "Fault");
  size_t lmf_fault = Index(tdesc::LocalizedMethodFault, "Fault");
};

const ContentFields& Fields() {
  static const ContentFields f;
  return f;
}

// The record a value is or refers to (null for anything else).
const Value* RecordOf(const Value& v, const TypeDescription& t) {
  const Value* at = &v;
  while (at != nullptr && at->IsValid() && (at->kind() == Kind::kPtr || at->kind() == Kind::kInterface))
    at = at->Elem();
  if (at == nullptr || !at->IsValid() || at->Type() != &t || !at->Consistent()) return nullptr;
  return at;
}

bool IgnoredMissing(std::string_view type, std::string_view path) {
  return type == "VirtualMachine" && (path == "environmentBrowser" || path == "alarmActionsEnabled");
}

// The value that a record of type rec gives a destination of type want: the record itself (true)
// or its embedded part of type want (false); an error when it is neither. Names are looked up as
// the records declare them: at each level of the embedding chain the level's own fields first,
// so that an own field named as the wanted type hides a deeper part of that type.
Result<bool> WholeOrPart(const TypeDescription& rec, const TypeDescription& want) {
  if (&rec == &want) return true;
  for (const TypeDescription* level = &rec; level != nullptr && level->base != nullptr; level = level->base) {
    const TypeDescription& base = *level->base;
    for (size_t i = base.fields.size(); i < level->fields.size(); ++i) {
      if (level->fields[i].name == want.name) {
        return errors::Failf("cannot load {} into {}", rec.name, want.name);
      }
    }
    if (&base == &want) return false;
  }
  return errors::Failf("cannot load {} into {}", rec.name, want.name);
}

Result<Value> ForDestination(Value rec, const TypeDescription* want) {
  if (want == nullptr) return rec;
  ZT_TRY(bool whole, WholeOrPart(*rec.Type(), *want));
  if (whole) return rec;
  return *CopyPart(rec, *want);
}

}  // namespace

Result<Value> ObjectContentToType(const Value& content, std::initializer_list<bool> ptr) {
  const ContentFields& f = Fields();
  const Value* oc = RecordOf(content, tdesc::ObjectContent);
  if (oc == nullptr) return errors::Failf("unexpected type");
  types::ManagedObjectReference obj = types::ManagedObjectReference::ReadSlots(oc->Field(f.obj));
  for (const Value& missing : oc->Field(f.missing_set).Items()) {
    const Value* mp = RecordOf(missing, tdesc::MissingProperty);
    if (mp == nullptr) continue;
    if (IgnoredMissing(obj.Type, mp->Field(f.path).Str())) continue;
    const Value* lmf = RecordOf(mp->Field(f.fault), tdesc::LocalizedMethodFault);
    return errors::Fail(soap::WrapTrelxFault(lmf != nullptr ? lmf->Field(f.lmf_fault) : Value()));
  }
  ZT_TRY(const TypeInfo* ti, TypeInfoForType(obj.Type));
  Value rec = Value::Zero(*ti->type);
  SetReference(rec, obj);
  for (const Value& item : oc->Field(f.prop_set).Items()) {
    const Value* dp = RecordOf(item, tdesc::DynamicProperty);
    if (dp == nullptr) continue;
    auto path = ti->Lookup(dp->Field(f.name).Str());
    if (!path) continue;
    const Value& val = dp->Field(f.val);
    ZT_CHECK(AssignValue(rec, *path, val.IsValid() ? &val : nullptr));
  }
  if (ptr.size() == 1 && *ptr.begin() && ti->type->pointer != nullptr) {
    Value p = Value::Zero(*ti->type->pointer);
    p.SetElem(std::move(rec));
    return p;
  }
  return rec;
}

Status LoadObjectContent(std::span<const Value> contents, const Destination& dst) {
  switch (dst.form()) {
    case Destination::Form::kNone:
      return errors::Failf("cannot set dst");
    case Destination::Form::kContents:
      dst.list()->assign(contents.begin(), contents.end());
      return {};
    case Destination::Form::kList:
      for (const Value& c : contents) {
        ZT_TRY(Value rec, ObjectContentToType(c));
        ZT_TRY(Value out, ForDestination(std::move(rec), dst.elem()));
        dst.list()->push_back(std::move(out));
      }
      return {};
    case Destination::Form::kRecord: {
      Value* target = dst.record();
      if (target == nullptr) return errors::Failf("cannot set dst");
      if (!target->IsValid() || target->kind() != Kind::kStruct || xml::IsTimeType(*target->Type())) {
        return errors::Failf("unexpected type");
      }
      if (contents.empty()) return {};
      if (contents.size() > 1) return errors::Failf("more than 1 result");
      ZT_TRY(Value rec, ObjectContentToType(contents[0]));
      ZT_TRY(Value out, ForDestination(std::move(rec), target->Type()));
      *target = std::move(out);
      return {};
    }
  }
  return errors::Failf("unexpected type");
}

Status RetrievePropertiesForRequest(const platform::context::Context& ctx, soap::RoundTripper& rt, const Value& req,
                                    const Destination& dst) {
  ZT_TRY(Value res, methods::RetrieveProperties(ctx, rt, req));
  static const size_t kReturnval = Index(methods::desc::RetrievePropertiesResponse, "Returnval");
  return LoadObjectContent(res.Field(kReturnval).Items(), dst);
}

}  // namespace zt::trelkit::trel25::mo
