#include "trelkit/trel25/types/family.h"

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "trelkit/trel25/types/typed_slots.h"

namespace zt::trelkit::trel25::types {

namespace {

bool IsRecord(const xml::Value& v) {
  return v.IsValid() && v.kind() == xml::Kind::kStruct && !xml::IsTimeType(*v.Type());
}

std::string_view Display(const xml::Value& v) {
  return v.IsValid() ? v.Type()->display : std::string_view("no value");
}

}  // namespace

const xml::Value* HeldRecord(const xml::Value& v) {
  const xml::Value* cur = &v;
  while (cur != nullptr && cur->IsValid() &&
         (cur->kind() == xml::Kind::kPtr || cur->kind() == xml::Kind::kInterface)) {
    cur = cur->Elem();
  }
  return cur != nullptr && IsRecord(*cur) ? cur : nullptr;
}

xml::Value* HeldRecord(xml::Value& v) {
  return const_cast<xml::Value*>(HeldRecord(static_cast<const xml::Value&>(v)));
}

bool IsExactly(const xml::Value& v, const xml::TypeDescription& x) {
  const xml::Value* rec = HeldRecord(v);
  return rec != nullptr && rec->Type() == &x;
}

bool IsInFamily(const xml::Value& v, const xml::TypeDescription& x) {
  const xml::Value* rec = HeldRecord(v);
  return rec != nullptr && xml::InFamily(*rec->Type(), x);
}

bool IsFault(const xml::Value& v, const xml::TypeDescription& x) {
  const xml::Value* rec = HeldRecord(v);
  if (rec == nullptr) return false;
  const xml::TypeDescription& t = *rec->Type();
  if (&t == &x) return true;
  // The twin: a record of its own, named after x, of x's layout.
  constexpr std::string_view kTwin = "Fault";
  if (t.name.size() != x.name.size() + kTwin.size() || !t.name.starts_with(x.name) || !t.name.ends_with(kTwin)) {
    return false;
  }
  if (x.kind != xml::Kind::kStruct || t.base != x.base || t.fields.size() != x.fields.size()) return false;
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    const xml::FieldDescription& a = t.fields[i];
    const xml::FieldDescription& b = x.fields[i];
    if (a.name != b.name || a.type != b.type || a.tag != b.tag) return false;
  }
  return true;
}

std::optional<Part> PartOf(xml::Value& v, const xml::TypeDescription& x) {
  xml::Value* rec = HeldRecord(v);
  if (rec == nullptr || !xml::InFamily(*rec->Type(), x)) return std::nullopt;
  return Part(rec, &x);
}

std::optional<ConstPart> PartOf(const xml::Value& v, const xml::TypeDescription& x) {
  const xml::Value* rec = HeldRecord(v);
  if (rec == nullptr || !xml::InFamily(*rec->Type(), x)) return std::nullopt;
  return ConstPart(rec, &x);
}

xml::Value MakeHandle(const xml::TypeDescription& iface, xml::Value v) {
  if (iface.kind != xml::Kind::kInterface) {
    throw std::invalid_argument(fmt::format("MakeHandle: {} is no handle type", iface.display));
  }
  xml::Value h = xml::Value::Zero(iface);
  if (!v.IsValid()) return h;
  if (iface.elem == nullptr) {  // the any-value type holds every value as it is
    h.SetElem(std::move(v));
    return h;
  }
  if (v.kind() == xml::Kind::kPtr) {
    if (!xml::Implements(iface, *v.Type())) {
      throw std::invalid_argument(fmt::format("MakeHandle: {} cannot hold {}", iface.display, v.Type()->display));
    }
    if (v.IsNil()) return h;
    h.ShareElem(v);
    return h;
  }
  if (!IsRecord(v) || v.Type()->pointer == nullptr || !xml::InFamily(*v.Type(), *iface.elem)) {
    throw std::invalid_argument(fmt::format("MakeHandle: {} cannot hold {}", iface.display, v.Type()->display));
  }
  xml::Value ref = xml::Value::Zero(*v.Type()->pointer);
  ref.SetElem(std::move(v));
  h.ShareElem(ref);
  return h;
}

namespace slot {

Result<const xml::Value*> Member(const xml::Value& v, const xml::TypeDescription& x) {
  const xml::Value* rec = HeldRecord(v);
  if (rec == nullptr || !xml::InFamily(*rec->Type(), x)) {
    return platform::errors::Failf("{}: a value of type {} is no record of its family", x.display,
                         rec != nullptr ? rec->Type()->display : Display(v));
  }
  return rec;
}

Result<xml::Value*> MutableMember(xml::Value& v, const xml::TypeDescription& x) {
  ZT_TRY(const xml::Value* rec, Member(static_cast<const xml::Value&>(v), x));
  return const_cast<xml::Value*>(rec);
}

void WriteRaw(xml::Value& slot, const xml::Value& x) {
  const xml::TypeDescription& t = *slot.Type();
  if (!x.IsValid()) {
    slot = xml::Value::Zero(t);
    return;
  }
  if (x.Type() == &t) {
    slot = x;
    return;
  }
  if (t.kind == xml::Kind::kInterface) {
    slot = MakeHandle(t, x);
    return;
  }
  throw std::invalid_argument(
      fmt::format("a value of type {} cannot be stored in a field of type {}", x.Type()->display, t.display));
}

}  // namespace slot

}  // namespace zt::trelkit::trel25::types
