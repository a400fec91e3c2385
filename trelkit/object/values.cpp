#include "trelkit/object/values.h"

#include <cstdint>
#include <optional>
#include <span>

#include "trelkit/trel25/mo/mo.h"

namespace zt::trelkit::object {

const xml::Value* HeldValue(const xml::Value& v) {
  const xml::Value* p = &v;
  while (p != nullptr && p->IsValid() && (p->kind() == xml::Kind::kInterface || p->kind() == xml::Kind::kPtr))
    p = p->Elem();
  return p != nullptr && p->IsValid() ? p : nullptr;
}

const xml::Value* PropertyAt(const xml::Value& rec, std::string_view path) {
  if (!rec.IsValid()) return nullptr;
  Result<const trel25::mo::TypeInfo*> info = trel25::mo::TypeInfoForType(rec.Type()->name);
  if (!info) return nullptr;
  std::optional<std::span<const std::uint16_t>> fp = (*info)->Lookup(path);
  if (!fp) return nullptr;
  return trel25::mo::FieldAt(rec, *fp);
}

const xml::Value* HeldPropertyAt(const xml::Value& rec, std::string_view path) {
  const xml::Value* v = PropertyAt(rec, path);
  return v == nullptr ? nullptr : HeldValue(*v);
}

std::string TextAt(const xml::Value& rec, std::string_view path) {
  const xml::Value* v = HeldPropertyAt(rec, path);
  return v != nullptr ? v->Str() : std::string();
}

const xml::Value* ReturnedValue(const xml::Value& res) {
  const xml::Value* f = res.FieldByName("Returnval");
  return f == nullptr ? nullptr : HeldValue(*f);
}

}  // namespace zt::trelkit::object
