// The constant tables of generated records and their builders: what the generated record sources
// include (kept apart from the skeleton, whose header is heavier).
#pragma once

#include <cstdint>
#include <memory>

namespace zt::rellumrt::bindings {
class BindingType;
class StructType;
struct NativeType;
}  // namespace zt::rellumrt::bindings

namespace zt::rellumrt::skeleton {

// The kind of one type node.
enum class TypeCode : std::uint8_t {
  kVoid,
  kString,
  kInteger,
  kDouble,
  kBoolean,
  kSecret,
  kDateTime,
  kUri,
  kBinary,
  kId,        // name: the resource type
  kEnum,      // name: the enumeration's canonical name; native: its text type
  kOptional,  // elem
  kList,      // elem; native: the sequence type
  kSet,       // elem; native: the map from element to bool
  kMap,       // elem (key), value; native: the map type
  kRef,       // ref: the record's binding-type function
  kOpaque,    // any data value
};

using RecordBuilder = std::shared_ptr<const bindings::StructType> (*)();
using NativeTypeFn = const bindings::NativeType& (*)();

// One type, by its kind and the indexes of its parts in the same table.
struct TypeNode {
  TypeCode code;
  std::int16_t elem = -1;
  std::int16_t value = -1;
  const char* name = nullptr;
  NativeTypeFn native = nullptr;
  RecordBuilder ref = nullptr;
};

struct FieldSpec {
  const char* wire;
  const char* native;
  std::int16_t type;
};

// One field of a union case; a case without fields has one entry with field == nullptr.
struct CaseField {
  const char* tag_value;
  const char* field;
  bool required;
};

struct RecordSpec {
  const char* name;  // canonical name
  const FieldSpec* fields;
  std::uint16_t field_count;
  NativeTypeFn native;
  const char* union_tag = nullptr;  // wire name of the tag field, or none
  const CaseField* cases = nullptr;
  std::uint16_t case_count = 0;
};

// The binding type of one entry of a type table, built anew.
std::shared_ptr<const bindings::BindingType> BuildType(const TypeNode* types, std::int16_t index);
// The structure binding type of a record, built anew on every call.
std::shared_ptr<const bindings::StructType> BuildRecord(const RecordSpec& record, const TypeNode* types);

}  // namespace zt::rellumrt::skeleton
