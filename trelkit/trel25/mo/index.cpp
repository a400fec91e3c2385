// The property-path index of the mirror records and the assignment of property values.
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/fmt/quote.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::trel25::mo {
namespace {

namespace errors = ::zt::platform::errors;
using xml::Kind;
using xml::TypeDescription;
using xml::Value;

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kBool:
      return "bool";
    case Kind::kInt8:
      return "int8";
    case Kind::kInt16:
      return "int16";
    case Kind::kInt32:
      return "int32";
    case Kind::kInt64:
      return "int64";
    case Kind::kInt:
      return "int";
    case Kind::kUint8:
      return "uint8";
    case Kind::kUint16:
      return "uint16";
    case Kind::kUint32:
      return "uint32";
    case Kind::kUint64:
      return "uint64";
    case Kind::kUint:
      return "uint";
    case Kind::kUintptr:
      return "uintptr";
    case Kind::kFloat32:
      return "float32";
    case Kind::kFloat64:
      return "float64";
    case Kind::kComplex64:
      return "complex64";
    case Kind::kComplex128:
      return "complex128";
    case Kind::kArray:
      return "array";
    case Kind::kSlice:
      return "slice";
    case Kind::kMap:
      return "map";
    case Kind::kString:
      return "string";
    case Kind::kStruct:
      return "struct";
    case Kind::kPtr:
      return "ptr";
    case Kind::kInterface:
      return "interface";
    case Kind::kFunc:
      return "func";
    case Kind::kChan:
      return "chan";
  }
  return "invalid";
}

// The type's name in messages: its own name, else (lists, references) its display form.
std::string_view NameOf(const TypeDescription& t) {
  return t.name.empty() ? t.display : t.name;
}

bool IsRecord(const TypeDescription& t) {
  return t.kind == Kind::kStruct && !xml::IsTimeType(t);
}

bool IsSelfField(const xml::FieldDescription& f) {
  return f.name == "Self" && f.type == &types::desc::ManagedObjectReference;
}

Status Build(TypeInfo& ti, const TypeDescription* t, const std::string& prefix,
             const std::vector<uint16_t>& path) {
  if (t->kind == Kind::kPtr && t->elem != nullptr) t = t->elem;
  if (t->kind != Kind::kStruct) return errors::Failf("need struct");
  for (size_t i = 0; i < t->fields.size(); ++i) {
    const xml::FieldDescription& f = t->fields[i];
    std::vector<uint16_t> field_path = path;
    field_path.push_back(static_cast<uint16_t>(i));
    if (IsSelfField(f)) {
      ti.self = std::move(field_path);
      continue;
    }
    std::string_view name = PropertyName(f);
    if (name.empty()) continue;
    std::string property = prefix.empty() ? std::string(name) : prefix + "." + std::string(name);
    const TypeDescription* ft = f.type;
    if (ft->kind == Kind::kPtr && ft->elem != nullptr) ft = ft->elem;
    ti.props.insert_or_assign(property, field_path);
    if (IsRecord(*ft) && ft != &types::desc::ManagedObjectReference) {
      ZT_CHECK(Build(ti, ft, property, field_path));
    }
  }
  return {};
}

// Unnamed types (lists, references) are described once per package: two descriptions of the
// same shape are one type.
bool SameType(const TypeDescription& a, const TypeDescription& b) {
  if (&a == &b) return true;
  if (!a.name.empty() || !b.name.empty() || a.kind != b.kind) return false;
  if (a.kind != Kind::kSlice && a.kind != Kind::kPtr && a.kind != Kind::kArray) return false;
  return a.array_len == b.array_len && a.elem != nullptr && b.elem != nullptr && SameType(*a.elem, *b.elem);
}

bool IsTextKind(Kind k) {
  return k == Kind::kString;
}
bool IsNumberKind(Kind k) {
  return xml::IsSignedKind(k) || xml::IsUnsignedKind(k) || xml::IsFloatKind(k);
}

// Whether a value of type v can be stored as it is in a place of type f.
bool Assignable(const TypeDescription& f, const TypeDescription& v) {
  if (SameType(f, v)) return true;
  return f.kind == Kind::kInterface && xml::Implements(f, v);
}

// v as a value of the (structurally equal) type f, sharing what it refers to.
Value Retyped(const TypeDescription& f, const Value& v) {
  if (v.Type() == &f || f.kind == Kind::kInterface) return v;
  Value out = Value::Zero(f);
  if (f.kind == Kind::kPtr) {
    if (!v.IsNil()) out.ShareElem(v);
  } else if (xml::IsBytesType(f)) {
    out.SetStr(v.Str());
  } else if (f.kind == Kind::kSlice || f.kind == Kind::kArray) {
    out.MutableItems() = v.Items();
  }
  return out;
}

int64_t ToSigned(const Value& v) {
  if (xml::IsSignedKind(v.kind())) return v.Int();
  if (xml::IsUnsignedKind(v.kind())) return static_cast<int64_t>(v.Uint());
  double d = v.Float();
  if (std::isnan(d)) return 0;
  if (d <= static_cast<double>(std::numeric_limits<int64_t>::min()))
    return std::numeric_limits<int64_t>::min();
  if (d >= static_cast<double>(std::numeric_limits<int64_t>::max()))
    return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(d);
}

uint64_t ToUnsigned(const Value& v) {
  if (xml::IsUnsignedKind(v.kind())) return v.Uint();
  if (xml::IsSignedKind(v.kind())) return static_cast<uint64_t>(v.Int());
  double d = v.Float();
  if (std::isnan(d) || d <= 0) return static_cast<uint64_t>(ToSigned(v));
  if (d >= static_cast<double>(std::numeric_limits<uint64_t>::max()))
    return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(d);
}

// v converted to the type f of the same representation (texts, numbers), or none.
std::optional<Value> Converted(const TypeDescription& f, const Value& v) {
  const Kind fk = f.kind;
  const Kind vk = v.kind();
  if (IsTextKind(fk) && IsTextKind(vk)) return Value::OfStr(f, v.Str());
  if (!IsNumberKind(fk) || !IsNumberKind(vk)) return std::nullopt;
  if (xml::IsSignedKind(fk)) return Value::OfInt(f, ToSigned(v));
  if (xml::IsUnsignedKind(fk)) return Value::OfUint(f, ToUnsigned(v));
  if (xml::IsFloatKind(vk)) return Value::OfFloat(f, v.Float());
  if (xml::IsSignedKind(vk)) return Value::OfFloat(f, static_cast<double>(v.Int()));
  return Value::OfFloat(f, static_cast<double>(v.Uint()));
}

std::unexpected<errors::Error> CannotAssign(const TypeDescription& f, const TypeDescription& v) {
  return errors::Failf("cannot assign {} ({}) to {} ({})", platform::gofmt::Quote(NameOf(f)),
                       KindName(f.kind), platform::gofmt::Quote(NameOf(v)), KindName(v.kind));
}

// The value to store in a place of type f (an optional part unwrapped already) for the value v.
Result<Value> Bridge(const TypeDescription& f, Value v) {
  if (f.kind == Kind::kSlice && v.kind() != Kind::kSlice) {
    if (v.kind() == Kind::kPtr) {
      if (v.IsNil()) return CannotAssign(f, *v.Type());
      Value held = *v.Elem();
      v = std::move(held);
    }
    std::string_view name = v.Type()->name;
    if (size_t at = name.find("ArrayOf"); at != std::string_view::npos) {
      std::string_view whole = name.substr(at);
      std::string_view member = whole.substr(7);
      const Value* m = v.kind() == Kind::kStruct ? v.FieldByName(member) : nullptr;
      if (m == nullptr || !m->IsValid()) {
        return errors::Failf("expected {} type to have field {}", whole, member);
      }
      Value held = *m;
      v = std::move(held);
    }
  }
  if (f.kind == Kind::kInterface && !xml::Implements(f, *v.Type())) {
    const TypeDescription* ref = v.Type()->pointer;
    if (ref == nullptr || ref->kind != Kind::kPtr || ref->elem != v.Type() || !xml::Implements(f, *ref)) {
      return errors::Failf("type {} doesn't implement {}", NameOf(*v.Type()), NameOf(f));
    }
    Value p = Value::Zero(*ref);
    p.SetElem(std::move(v));
    v = std::move(p);
  } else if (f.kind == Kind::kStruct && v.kind() == Kind::kPtr && !v.IsNil()) {
    Value held = *v.Elem();
    v = std::move(held);
  }
  if (Assignable(f, *v.Type())) {
    if (f.kind == Kind::kInterface) {
      Value iv = Value::Zero(f);
      iv.SetElem(std::move(v));
      return iv;
    }
    return Retyped(f, v);
  }
  if (std::optional<Value> c = Converted(f, v)) return std::move(*c);
  return CannotAssign(f, *v.Type());
}

struct Cache {
  std::shared_mutex lock;
  std::unordered_map<std::string, std::unique_ptr<const TypeInfo>, TypeInfo::TextHash, std::equal_to<>> map;
};

Cache& TypeInfos() {
  static Cache c;
  return c;
}

}  // namespace

std::string_view PropertyName(const xml::FieldDescription& f) {
  std::string_view name = f.tag.substr(0, f.tag.find(','));
  return name == "-" ? std::string_view() : name;
}

std::optional<std::span<const uint16_t>> TypeInfo::Lookup(std::string_view property_path) const {
  auto it = props.find(property_path);
  if (it == props.end()) return std::nullopt;
  return std::span<const uint16_t>(it->second);
}

Result<TypeInfo> BuildTypeInfo(const TypeDescription& type) {
  TypeInfo ti;
  ti.type = type.kind == Kind::kPtr && type.elem != nullptr ? type.elem : &type;
  ZT_CHECK(Build(ti, &type, "", {}));
  return ti;
}

Result<const TypeInfo*> TypeInfoForType(std::string_view type_name) {
  Cache& c = TypeInfos();
  {
    std::shared_lock read(c.lock);
    if (auto it = c.map.find(type_name); it != c.map.end()) return it->second.get();
  }
  const TypeDescription* t = Lookup(type_name);
  if (t == nullptr) return errors::Failf("unknown type: {}", type_name);
  ZT_TRY(TypeInfo built, BuildTypeInfo(*t));
  std::unique_lock write(c.lock);
  // A task that built the same index meanwhile stored an equal one: that one stays, so that the
  // pointers handed out remain valid.
  auto [it, _] =
      c.map.try_emplace(std::string(type_name), std::make_unique<const TypeInfo>(std::move(built)));
  return it->second.get();
}

const Value* FieldAt(const Value& rec, std::span<const uint16_t> field_path) {
  const Value* at = &rec;
  for (uint16_t i : field_path) {
    if (at->IsValid() && at->kind() == Kind::kPtr) at = at->Elem();
    if (at == nullptr || !at->IsValid() || at->kind() != Kind::kStruct || i >= at->NumField()) return nullptr;
    at = &at->Field(i);
    if (!at->IsValid()) return nullptr;
  }
  return at;
}

Status AssignValue(Value& rec, std::span<const uint16_t> field_path, const Value* value) {
  if (field_path.empty()) return errors::Failf("need struct");
  Value* at = &rec;
  for (uint16_t i : field_path) {
    if (at->IsValid() && at->kind() == Kind::kPtr && at->Type()->elem != nullptr && at->Consistent()) {
      at = &at->Fill();
    }
    if (!at->IsValid() || at->kind() != Kind::kStruct || !at->Consistent())
      return errors::Failf("need struct");
    if (i >= at->NumField()) {
      return errors::Failf("field position {} is out of range for {}", i, NameOf(*at->Type()));
    }
    at = &at->Field(i);
  }
  Value& field = *at;
  while (value != nullptr && value->IsValid() && value->kind() == Kind::kInterface)
    value = value->Elem();
  if (value == nullptr || !value->IsValid()) {
    field = Value::Zero(*field.Type());
    return {};
  }
  const TypeDescription& f = *field.Type();
  if (f.kind == Kind::kPtr && f.elem != nullptr) {
    ZT_TRY(Value part, Bridge(*f.elem, *value));
    Value p = Value::Zero(f);
    p.SetElem(std::move(part));
    field = std::move(p);
    return {};
  }
  ZT_TRY(Value stored, Bridge(f, *value));
  field = std::move(stored);
  return {};
}

Status ApplyPropertyChange(Value& rec, std::span<const Value> changes) {
  if (!rec.IsValid()) return errors::Failf("unknown type: ");
  ZT_TRY(const TypeInfo* ti, TypeInfoForType(rec.Type()->name));
  static const size_t kName = *Value::FieldIndex(types::desc::PropertyChange, "Name");
  static const size_t kVal = *Value::FieldIndex(types::desc::PropertyChange, "Val");
  for (const Value& change : changes) {
    if (!change.IsValid() || change.Type() != &types::desc::PropertyChange) {
      return errors::Failf("a property change is no {}", types::desc::PropertyChange.display);
    }
    auto path = ti->Lookup(change.Field(kName).Str());
    if (!path) continue;
    const Value& val = change.Field(kVal);
    ZT_CHECK(AssignValue(rec, *path, val.IsValid() ? &val : nullptr));
  }
  return {};
}

}  // namespace zt::trelkit::trel25::mo
