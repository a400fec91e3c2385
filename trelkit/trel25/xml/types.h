// Run-time descriptions of the native types the XML codec works with.
//
// Every type that travels in a SOAP body has one constant TypeDescription (generated together
// with the records, or written by hand for the few built-in ones): its kind, its name, its
// display name, its element type, and for records its fields in declaration order with their XML
// tag texts exactly as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zt::trelkit::trel25::xml {

enum class Kind {
  kBool,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kInt,  // platform width
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kUint,     // platform width
  kUintptr,  // address width
  kFloat32,
  kFloat64,
  kComplex64,
  kComplex128,
  kArray,  // fixed length
  kSlice,  // list
  kMap,
  kString,
  kStruct,     // record
  kPtr,        // reference
  kInterface,  // a value of any type, or nothing
  kFunc,
  kChan,
};

struct TypeDescription;
struct TypeHooks;

struct FieldDescription {
  std::string_view name;  // the native field name ("Type", "XMLName")
  const TypeDescription* type;
  std::string_view tag;  // the XML tag text, e.g. "type,attr"; empty when untagged
  bool embedded = false;  // included by type without a field name; its fields are promoted
  bool exported = true;
  bool secret = false;  // holds a password, token or session key: masked in traces and dumps
};

// Hooks a type provides (the encoder's and the decoder's text and element forms).
enum HookFlags : unsigned {
  kNoHooks = 0,
  kMarshaler = 1u << 0,
  kMarshalerAttr = 1u << 1,
  kTextMarshaler = 1u << 2,
  kUnmarshaler = 1u << 3,
  kUnmarshalerAttr = 1u << 4,
  kTextUnmarshaler = 1u << 5,
};

struct TypeDescription {
  Kind kind;
  // The type's own name; empty for unnamed types (lists, references, anonymous records).
  std::string_view name;
  // The name in messages: "types.ManagedObjectReference", "[]types.ObjectContent".
  std::string_view display;
  // Lists, fixed arrays and references: the element type. Maps: the value type.
  const TypeDescription* elem = nullptr;
  // Records: the fields in declaration order.
  std::span<const FieldDescription> fields = {};
  unsigned hooks = kNoHooks;
  std::size_t array_len = 0;  // fixed arrays

  // Records of the management API's single-inheritance type system: the parent record, whose
  // fields are this record's first fields (fields are stored flattened, parents' first, so the
  // parent part of a value is its leading field slots).
  const TypeDescription* base = nullptr;
  // Records: the record's number in a pre-order walk of the derivation trees and the end of its
  // family's range, so R is in X's family iff X.family_first <= R.family_first < X.family_end.
  // Both 0 for records outside the generated tables (only the record itself is in its family).
  std::uint32_t family_first = 0;
  std::uint32_t family_end = 0;
  // The reference type to this type ("*types.X"), where one is described; the decoder stores a
  // reference to a new record in an interface place that references satisfy.
  const TypeDescription* pointer = nullptr;
  // The implementations of the hooks named in `hooks`.
  const TypeHooks* hook_fns = nullptr;
  // Records and named texts: the name under which the type registry resolves this type, as the
  // type attribute carries it ("ArrayOfplinthlmInfrastructureObjectPolicy", "versionURI"), when it
  // differs from `name`; a service vocabulary's key prefix is not part of it. Empty: `name`.
  std::string_view key = {};
};

// The name the type attribute carries for t: its key, else its own name.
constexpr std::string_view SchemaName(const TypeDescription& t) {
  return t.key.empty() ? t.name : t.key;
}

// Interface types (Kind::kInterface): `elem` is the base record of the family whose references
// satisfy the interface (the handle type "BaseX" of base X, or a fault element type); a null
// `elem` is the any-value type, which every type satisfies.

// Whether rec is base or a record of base's family.
constexpr bool InFamily(const TypeDescription& rec, const TypeDescription& base) {
  if (&rec == &base) return true;
  return base.family_end > base.family_first && rec.family_first >= base.family_first &&
         rec.family_first < base.family_end;
}

// Whether a value of type t can be stored in a place of interface type iface: every type for the
// any-value type; a reference to a record of the family for a family interface.
constexpr bool Implements(const TypeDescription& iface, const TypeDescription& t) {
  if (iface.elem == nullptr) return true;
  if (t.kind == Kind::kInterface) return &t == &iface;
  return t.kind == Kind::kPtr && t.elem != nullptr && t.elem->kind == Kind::kStruct &&
         InFamily(*t.elem, *iface.elem);
}

}  // namespace zt::trelkit::trel25::xml
