// Native type descriptors: how the converters see native C++ values without reflection.
//
// Every native type that a binding type can bind to has one NativeType descriptor, obtained with
// NativeTypeOf<T>(). The descriptor offers type-erased operations on an object of the type
// (given as void*): the converters walk records field by field, sequences by index, maps entry by
// entry and nullable holders (std::optional, std::shared_ptr) through their target.
//
// The native forms:
//   std::int64_t, double, bool, std::string         scalars (other integer widths are kOther)
//   data::Bytes                                     blobs
//   TimePoint                                       date-times (0001 to 9999 in UTC, nanosecond resolution)
//   platform::url::URL                              parsed URI references
//   a named text type (detail::TextType)            enumerations; std::string serves as well
//   data::DataValuePtr, data::StructValuePtr,       opaque values, dynamic structures and any-errors
//   data::ErrorValuePtr
//   a record with a descriptor (see NativeRecordType)  structures and errors
//   std::vector<T>                                  lists
//   std::map<K, V>                                  maps; std::map<K, bool> for sets
//   std::optional<T>, std::shared_ptr<T>            optional members (shared_ptr for records that
//                                                   contain themselves)
//
// A record describes itself through a function found by argument-dependent lookup in the
// record's namespace, usually generated:
//
//   const NativeType& ZtNativeRecordType(const LocalizableMessage*) {
//     static const NativeType t = NativeRecordType<LocalizableMessage>(
//         "LocalizableMessage", {NativeField::Of<&LocalizableMessage::Id>("Id"), ...});
//     return t;
//   }
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/timex/rfc3339.h"
#include "platform/traits/traits.h"
#include "platform/url/url.h"
#include "rellumrt/data/values.h"

namespace zt::rellumrt::bindings {

// A date-time: the platform's wide instant, held in UTC (offset 0). It covers the years 0001 to
// 9999; the clock's time point (platform::timex::SysTime) does not, and is kept to clock readings.
using TimePoint = platform::timex::ZonedTime;

enum class NativeKind {
  kInt64,
  kDouble,
  kBool,
  kString,
  kEnum,  // a named text type
  kBytes,
  kTime,
  kUri,
  kDataValue,    // data::DataValuePtr (any kind, may be null)
  kStructValue,  // data::StructValuePtr
  kErrorValue,   // data::ErrorValuePtr
  kRecord,
  kSequence,
  kMap,
  kNullable,  // std::optional<T> or std::shared_ptr<T>
  kOther,     // a type the converters do not take (e.g. a 32-bit integer)
};

struct NativeType;

// One field of a native record: found through a function of the record's address, or (address
// null) at a fixed offset into the record, as the generated records give theirs (a table entry
// instead of a function per field).
struct NativeField {
  std::string_view name;
  const NativeType& (*type)();
  void* (*address)(void* record);
  // Fields that the converters may write; read-only fields are skipped when filling a record.
  bool writable = true;
  std::size_t offset = 0;  // with address null: the field's offset in the record (offsetof)

  // The field of the record at `record`.
  void* In(void* record) const {
    return address != nullptr ? address(record) : static_cast<char*>(record) + offset;
  }

  template <auto Member>
  static NativeField Of(std::string_view name, bool writable = true);
  // A writable field at a fixed offset.
  static constexpr NativeField At(std::string_view name, const NativeType& (*type)(), std::size_t offset) {
    return NativeField{name, type, nullptr, true, offset};
  }
};

struct NativeType {
  // The type's name as errors show it ("int64", "string", "LocalizableMessage").
  std::string name;
  NativeKind kind = NativeKind::kOther;

  // Lifetime of an object of the type.
  std::shared_ptr<void> (*make)() = nullptr;           // a new zero instance
  void (*copy)(void* dst, const void* src) = nullptr;  // dst = src

  // kRecord
  std::vector<NativeField> fields;
  const NativeField* FindField(std::string_view native_name) const;

  // kSequence: elements of type element(); kNullable: target of type element();
  // kMap: keys of type key(), values of type element().
  const NativeType& (*element)() = nullptr;
  const NativeType& (*key)() = nullptr;

  // kSequence
  std::size_t (*size)(const void* seq) = nullptr;
  const void* (*at)(const void* seq, std::size_t i) = nullptr;
  void* (*at_mut)(void* seq, std::size_t i) = nullptr;
  void (*resize)(void* seq, std::size_t n) = nullptr;  // to n zero elements

  // kMap; for_each visits the entries in key order.
  void (*for_each)(const void* map,
                   const std::function<bool(const void* key, const void* value)>& f) = nullptr;
  // Inserts or replaces the entry; key and value are moved from.
  void (*insert)(void* map, void* key, void* value) = nullptr;
  std::size_t (*map_size)(const void* map) = nullptr;

  // kNullable
  bool (*is_null)(const void* holder) = nullptr;
  const void* (*get)(const void* holder) = nullptr;
  void* (*emplace)(void* holder) = nullptr;  // makes a zero target and gives its address
  void (*reset)(void* holder) = nullptr;

  // kEnum
  const std::string& (*text)(const void* e) = nullptr;
  void (*set_text)(void* e, std::string text) = nullptr;
};

template <class T>
const NativeType& NativeTypeOf();

namespace detail {
// The owner of a new object: destroy (the object's own deleter) runs when the last owner goes.
// One function for every type, instead of the shared_ptr machinery of make_shared<T> for each.
std::shared_ptr<void> Own(void* object, void (*destroy)(void*));
template <class T>
void Delete(void* object) {
  delete static_cast<T*>(object);
}
}  // namespace detail

// An owned native value of any described type, or no value.
class NativeValue {
 public:
  NativeValue() = default;
  NativeValue(const NativeType& type, std::shared_ptr<void> object)
      : type_(&type), object_(std::move(object)) {}
  // A copy of v.
  template <class T>
  static NativeValue Of(T v) {
    return NativeValue(NativeTypeOf<T>(), detail::Own(new T(std::move(v)), &detail::Delete<T>));
  }
  // A new zero instance of the type.
  static NativeValue Zero(const NativeType& type) { return NativeValue(type, type.make()); }

  bool HasValue() const { return object_ != nullptr; }
  const NativeType* Type() const { return type_; }
  void* Address() const { return object_.get(); }

  // The value when it is of type T, else null.
  template <class T>
  T* Get() const {
    if (type_ != &NativeTypeOf<T>()) return nullptr;
    return static_cast<T*>(object_.get());
  }

 private:
  const NativeType* type_ = nullptr;
  std::shared_ptr<void> object_;
};

// A borrowed view of a native value: a type and the object's address; a null address is no value.
struct NativeRef {
  const NativeType* type = nullptr;
  const void* object = nullptr;

  bool HasValue() const { return type != nullptr && object != nullptr; }
  template <class T>
  static NativeRef To(const T& v) {
    return NativeRef{&NativeTypeOf<T>(), &v};
  }
  static NativeRef To(const NativeValue& v) { return NativeRef{v.Type(), v.Address()}; }
};

namespace detail {

// The readable name of a C++ type ("int", "example::Status").
std::string Demangled(const std::type_info& t);

template <class T>
std::shared_ptr<void> Make() {
  return Own(new T(), &Delete<T>);
}
template <class T>
void Copy(void* dst, const void* src) {
  *static_cast<T*>(dst) = *static_cast<const T*>(src);
}
template <class T>
NativeType Basic(std::string name, NativeKind kind) {
  NativeType t;
  t.name = std::move(name);
  t.kind = kind;
  t.make = &Make<T>;
  t.copy = &Copy<T>;
  return t;
}

template <class T>
struct MemberPointer;
template <class C, class M>
struct MemberPointer<M C::*> {
  using Class = C;
  using Type = M;
};

using platform::traits::IsMap;
using platform::traits::IsOptional;
using platform::traits::IsSharedPtr;
using platform::traits::IsVector;

// Named text types (enumerations) declare `static constexpr bool kRellumTextType = true` and hold
// their text in a member `value`.
template <class T>
concept TextType = requires(T t) {
  requires T::kRellumTextType;
  { t.value } -> std::convertible_to<std::string>;
};

// Records are found through ZtNativeRecordType(const T*) by argument-dependent lookup.
template <class T>
concept DescribedRecord = requires(const T* p) {
  { ZtNativeRecordType(p) } -> std::same_as<const NativeType&>;
};

template <class T>
NativeType Sequence();
template <class T>
NativeType Map();
template <class T>
NativeType Nullable();
template <class T>
NativeType Text();
template <class T>
NativeType Other();

}  // namespace detail

// The descriptor of a record type; the generated ZtNativeRecordType functions build theirs with it.
template <class T>
NativeType NativeRecordType(std::string name, std::initializer_list<NativeField> fields) {
  NativeType t = detail::Basic<T>(std::move(name), NativeKind::kRecord);
  t.fields.assign(fields.begin(), fields.end());
  return t;
}

template <auto Member>
NativeField NativeField::Of(std::string_view name, bool writable) {
  using MP = detail::MemberPointer<decltype(Member)>;
  using C = typename MP::Class;
  using M = typename MP::Type;
  return NativeField{name, &NativeTypeOf<M>,
                     [](void* record) -> void* { return &(static_cast<C*>(record)->*Member); }, writable};
}

// Descriptors of the fixed forms, defined in native.cpp.
const NativeType& Int64NativeType();
const NativeType& DoubleNativeType();
const NativeType& BoolNativeType();
const NativeType& StringNativeType();
const NativeType& BytesNativeType();
const NativeType& TimeNativeType();
const NativeType& UriNativeType();
const NativeType& DataValueNativeType();
const NativeType& StructValueNativeType();
const NativeType& ErrorValueNativeType();

template <class T>
const NativeType& NativeTypeOf() {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, std::int64_t>) {
    return Int64NativeType();
  } else if constexpr (std::is_same_v<U, double>) {
    return DoubleNativeType();
  } else if constexpr (std::is_same_v<U, bool>) {
    return BoolNativeType();
  } else if constexpr (std::is_same_v<U, std::string>) {
    return StringNativeType();
  } else if constexpr (std::is_same_v<U, data::Bytes>) {
    return BytesNativeType();
  } else if constexpr (std::is_same_v<U, TimePoint>) {
    return TimeNativeType();
  } else if constexpr (std::is_same_v<U, platform::url::URL>) {
    return UriNativeType();
  } else if constexpr (std::is_same_v<U, data::DataValuePtr>) {
    return DataValueNativeType();
  } else if constexpr (std::is_same_v<U, data::StructValuePtr>) {
    return StructValueNativeType();
  } else if constexpr (std::is_same_v<U, data::ErrorValuePtr>) {
    return ErrorValueNativeType();
  } else if constexpr (detail::DescribedRecord<U>) {
    return ZtNativeRecordType(static_cast<const U*>(nullptr));
  } else if constexpr (detail::TextType<U>) {
    static const NativeType t = detail::Text<U>();
    return t;
  } else if constexpr (detail::IsVector<U>::value) {
    static const NativeType t = detail::Sequence<U>();
    return t;
  } else if constexpr (detail::IsMap<U>::value) {
    static const NativeType t = detail::Map<U>();
    return t;
  } else if constexpr (detail::IsOptional<U>::value || detail::IsSharedPtr<U>::value) {
    static const NativeType t = detail::Nullable<U>();
    return t;
  } else {
    static const NativeType t = detail::Other<U>();
    return t;
  }
}

namespace detail {

template <class T>
NativeType Sequence() {
  using E = typename T::value_type;
  NativeType t = Basic<T>("[]" + NativeTypeOf<E>().name, NativeKind::kSequence);
  t.element = &NativeTypeOf<E>;
  t.size = [](const void* s) { return static_cast<const T*>(s)->size(); };
  t.at = [](const void* s, std::size_t i) -> const void* { return &(*static_cast<const T*>(s))[i]; };
  t.at_mut = [](void* s, std::size_t i) -> void* { return &(*static_cast<T*>(s))[i]; };
  t.resize = [](void* s, std::size_t n) {
    auto* v = static_cast<T*>(s);
    v->clear();
    v->resize(n);
  };
  return t;
}

template <class T>
NativeType Map() {
  using K = typename T::key_type;
  using V = typename T::mapped_type;
  NativeType t = Basic<T>("map[" + NativeTypeOf<K>().name + "]" + NativeTypeOf<V>().name, NativeKind::kMap);
  t.key = &NativeTypeOf<K>;
  t.element = &NativeTypeOf<V>;
  t.for_each = [](const void* m, const std::function<bool(const void*, const void*)>& f) {
    for (const auto& [k, v] : *static_cast<const T*>(m)) {
      if (!f(&k, &v)) return;
    }
  };
  t.insert = [](void* m, void* k, void* v) {
    (*static_cast<T*>(m))[std::move(*static_cast<K*>(k))] = std::move(*static_cast<V*>(v));
  };
  t.map_size = [](const void* m) { return static_cast<const T*>(m)->size(); };
  return t;
}

template <class T>
struct NullableTarget {
  using Type = typename T::value_type;  // std::optional
};
template <class E>
struct NullableTarget<std::shared_ptr<E>> {
  using Type = E;
};

template <class T>
NativeType Nullable() {
  using E = typename NullableTarget<T>::Type;
  NativeType t = Basic<T>("*" + NativeTypeOf<E>().name, NativeKind::kNullable);
  t.element = &NativeTypeOf<E>;
  t.is_null = [](const void* h) { return !static_cast<bool>(*static_cast<const T*>(h)); };
  t.get = [](const void* h) -> const void* { return &**static_cast<const T*>(h); };
  t.emplace = [](void* h) -> void* {
    auto* holder = static_cast<T*>(h);
    if constexpr (IsSharedPtr<T>::value) {
      *holder = std::make_shared<E>();
    } else {
      holder->emplace();
    }
    return &**holder;
  };
  t.reset = [](void* h) { static_cast<T*>(h)->reset(); };
  return t;
}

template <class T>
NativeType Text() {
  NativeType t = Basic<T>(Demangled(typeid(T)), NativeKind::kEnum);
  t.text = [](const void* e) -> const std::string& { return static_cast<const T*>(e)->value; };
  t.set_text = [](void* e, std::string text) { static_cast<T*>(e)->value = std::move(text); };
  return t;
}

template <class T>
NativeType Other() {
  NativeType t;
  t.name = Demangled(typeid(T));
  t.kind = NativeKind::kOther;
  if constexpr (std::is_default_constructible_v<T> && std::is_copy_assignable_v<T>) {
    t.make = &Make<T>;
    t.copy = &Copy<T>;
  }
  return t;
}

}  // namespace detail

}  // namespace zt::rellumrt::bindings
