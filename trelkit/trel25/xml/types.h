// Run-time descriptions of the native types the XML codec works with.
//
// Every type that travels in a SOAP body has one constant TypeDescription (generated together
// with the records, or written by hand for the few built-in ones): its kind, its name, its
// display name, its element type, and for records its fields in declaration order with their XML
// tag texts exactly as written.
#pragma once

#include <cstddef>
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

struct FieldDescription {
  std::string_view name;  // the native field name ("Type", "XMLName")
  const TypeDescription* type;
  std::string_view tag;  // the XML tag text, e.g. "type,attr"; empty when untagged
  bool embedded = false;  // included by type without a field name; its fields are promoted
  bool exported = true;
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
};

}  // namespace zt::trelkit::trel25::xml
