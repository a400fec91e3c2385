// The generic value the SOAP codec writes and fills: a typed slot for any type that travels in a
// SOAP body (records, lists, references, interface values, enumerations, primitives, date-times).
//
// A Value carries its TypeDescription and a payload chosen by the type's kind:
//   bool                         -> Bool()/SetBool()
//   signed integers              -> Int()/SetInt()       (stored as int64, truncated on Set)
//   unsigned integers, uintptr   -> Uint()/SetUint()     (stored as uint64, truncated on Set)
//   float32/float64              -> Float()/SetFloat()   (float32 rounded on Set)
//   string (enumerations too)    -> Str()/SetStr()
//   list of bytes                -> Str() holds the bytes
//   other lists                  -> Items()
//   records                      -> Field(i), in the description's field order
//   the date-time record         -> Time()/SetTime()     (none: the zero date-time)
//   references                   -> Elem() (null: absent); the referenced value has the elem type
//   interface values             -> Elem() (null: holds nothing); the held value has its own type
//
// References and interface values share what they refer to: copying a Value that holds them
// (directly or inside records and lists) gives a second reference to the same values, as the
// management API's handles require. Everything else is copied.
//
// A default-constructed Value has no type: "no value at all".
//
// Rules of use, the same for every holder of values:
// - Sharing and owning. A copy shares what references and interface values refer to; Clone()
//   owns all of it. A store (a cache, an inventory, the simulator's objects) owns what it holds:
//   it clones a value when taking it in and when handing it out, or hands out an immutable
//   snapshot (a shared_ptr<const Value> that nobody mutates again). Decoded values belong to
//   the caller that decoded them.
// - Mutation. A value is mutated only by the task that owns it, or under the lock of the store
//   that owns it; no value is mutated while another task may read it (that includes values
//   reachable through a shared reference). Reading from many tasks at once is safe.
// - Bad data. What the decoder builds is always consistent with its description; a value built
//   by hand that is not (Consistent() false) is reported by the encoder as an error, never a
//   crash. Readers do not throw on inconsistent data: Bool(), Int(), Uint(), Float(), Str(),
//   Items() of a value holding another kind give the zero of theirs (false, 0, empty), IsNil()
//   is true and Elem() null for a value that holds no reference, and const Field(i) gives no
//   value at all (a Value without type) for a field the value does not hold. Mutators require
//   the payload of their kind (they throw otherwise), and kind() needs a type (IsValid()). Code
//   that walks values of unknown shape checks IsValid() and kind() (or Consistent()) first, or
//   uses the pointer accessors (FieldByName, Elem) that give null.
// - Fields by index. On hot paths resolve a field name once (FieldIndex) and use Field(i); the
//   index of a field in its description never changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/timex/rfc3339.h"
#include "trelkit/trel25/xml/types.h"

namespace zt::trelkit::trel25::xml {

struct Name;
struct Attr;
struct StartElement;
class Encoder;
class Decoder;
class Value;

// Hook implementations a type may provide (see HookFns flags in TypeDescription::hooks).
struct TypeHooks {
  // The value writes its own element.
  Status (*MarshalXML)(const Value& v, Encoder& e, const StartElement& start) = nullptr;
  // The value forms its own attribute.
  Result<Attr> (*MarshalXMLAttr)(const Value& v, const Name& name) = nullptr;
  // The value's own text.
  Result<std::string> (*MarshalText)(const Value& v) = nullptr;
  // The value reads its own element.
  Status (*UnmarshalXML)(Value& v, Decoder& d, const StartElement& start) = nullptr;
  // The value reads its own attribute.
  Status (*UnmarshalXMLAttr)(Value& v, const Attr& attr) = nullptr;
  // The value is set from its text.
  Status (*UnmarshalText)(Value& v, std::string_view text) = nullptr;
};

// The field slots of a record: one Value per field of its description, in one block taken from
// a per-task cache of blocks (records are built and dropped in large numbers by the decoder).
class RecordSlots {
 public:
  RecordSlots() = default;
  explicit RecordSlots(const TypeDescription& record);  // the zero value of every field
  RecordSlots(const RecordSlots& o);
  RecordSlots(RecordSlots&& o) noexcept : p_(o.p_), n_(o.n_) {
    o.p_ = nullptr;
    o.n_ = 0;
  }
  RecordSlots& operator=(const RecordSlots& o);
  RecordSlots& operator=(RecordSlots&& o) noexcept;
  ~RecordSlots();

  size_t size() const { return n_; }
  Value* data() { return p_; }
  const Value* data() const { return p_; }
  Value& operator[](size_t i);
  const Value& operator[](size_t i) const;

 private:
  void release() noexcept;
  Value* p_ = nullptr;
  size_t n_ = 0;
};

class Value {
 public:
  Value() = default;

  // The zero value of t: false, 0, empty text or list, a record of zero fields (records held by
  // value are built recursively), an absent reference, an empty interface, the zero date-time.
  static Value Zero(const TypeDescription& t);
  // A present reference of type ptr to a new zero value of ptr.elem.
  static Value NewPtr(const TypeDescription& ptr);
  // Convenience constructors of typed scalars.
  static Value OfBool(const TypeDescription& t, bool b);
  static Value OfInt(const TypeDescription& t, int64_t i);
  static Value OfUint(const TypeDescription& t, uint64_t u);
  static Value OfFloat(const TypeDescription& t, double f);
  static Value OfStr(const TypeDescription& t, std::string s);
  static Value OfTime(const TypeDescription& t, const platform::timex::ZonedTime& zt);

  // The value's type; null for "no value at all".
  const TypeDescription* Type() const { return type_; }
  bool IsValid() const { return type_ != nullptr; }
  Kind kind() const { return type_->kind; }

  // ---- scalars ----
  // Readers give the zero of their kind (false, 0, empty) for a value that holds another kind.
  bool Bool() const { return valueOr<bool>(false); }
  int64_t Int() const { return valueOr<int64_t>(0); }
  uint64_t Uint() const { return valueOr<uint64_t>(0); }
  double Float() const { return valueOr<double>(0); }
  void SetBool(bool b) { data_ = b; }
  // Stores i truncated to the type's width (two's complement), as a conversion would.
  void SetInt(int64_t i);
  void SetUint(uint64_t u);
  // Rounds to float32 for 32-bit types.
  void SetFloat(double f);

  // ---- texts and byte lists ----
  const std::string& Str() const {
    if (const auto* s = std::get_if<std::string>(&data_)) return *s;
    return emptyStr();
  }
  std::string& MutableStr() { return std::get<std::string>(data_); }
  void SetStr(std::string s) { data_ = std::move(s); }
  // SetStr of a copy of s, made in the text already held (no temporary).
  void AssignStr(std::string_view s) {
    if (auto* held = std::get_if<std::string>(&data_)) {
      // Mostly the empty text of a zero value: appended, without the general replacement.
      if (held->empty()) {
        held->append(s);
      } else {
        held->assign(s);
      }
    } else {
      data_.emplace<std::string>(s);
    }
  }

  // ---- lists (other than bytes) ----
  const std::vector<Value>& Items() const {
    if (const auto* items = std::get_if<std::vector<Value>>(&data_)) return *items;
    return emptyItems();
  }
  // (On a record: its field slots as a list, which a test may shorten to build an inconsistent
  // record.)
  std::vector<Value>& MutableItems();
  // Appends a zero item of the element type and returns it.
  Value& AppendZero();

  // ---- records ----
  size_t NumField() const { return type_->fields.size(); }
  // (const: no value at all for a field the value does not hold.)
  const Value& Field(size_t i) const {
    if (const auto* s = std::get_if<RecordSlots>(&data_)) return i < s->size() ? (*s)[i] : noValue();
    if (const auto* items = std::get_if<std::vector<Value>>(&data_)) {
      return i < items->size() ? (*items)[i] : noValue();
    }
    return noValue();
  }
  // (mutable: the value must hold field i.)
  Value& Field(size_t i) {
    if (auto* s = std::get_if<RecordSlots>(&data_)) return (*s)[i];
    return std::get<std::vector<Value>>(data_)[i];
  }
  // The slot of the field of that native name (first match), or null.
  const Value* FieldByName(std::string_view name) const;
  Value* FieldByName(std::string_view name);
  // The index of the field of that native name in record type t (first match), for Field(i).
  static std::optional<size_t> FieldIndex(const TypeDescription& t, std::string_view name);

  // ---- the date-time record ----
  // The instant, or none for the zero date-time (0001-01-01T00:00:00Z).
  const std::optional<platform::timex::ZonedTime>& Time() const {
    return std::get<std::optional<platform::timex::ZonedTime>>(data_);
  }
  // 0001-01-01T00:00:00Z is the zero date-time and is held as none, as decoding holds it.
  void SetTime(std::optional<platform::timex::ZonedTime> t) {
    if (t == platform::timex::kMinDateTime) t.reset();
    data_ = std::move(t);
  }

  // ---- references and interface values ----
  // Absent reference, or interface holding nothing.
  // (Also for a value that holds no reference: nil, and Elem() null.)
  bool IsNil() const { return Elem() == nullptr; }
  const Value* Elem() const {
    const auto* p = std::get_if<std::shared_ptr<Value>>(&data_);
    return p != nullptr ? p->get() : nullptr;
  }
  Value* Elem() {
    auto* p = std::get_if<std::shared_ptr<Value>>(&data_);
    return p != nullptr ? p->get() : nullptr;
  }
  // Makes the reference (or interface) refer to v; for a reference, v must have the elem type.
  void SetElem(Value&& v);
  void SetElem(const Value& v) { SetElem(Value(v)); }
  // Makes the reference (or interface) share what other refers to.
  void ShareElem(const Value& other) { data_ = std::get<std::shared_ptr<Value>>(other.data_); }
  void SetNil() { data_ = std::shared_ptr<Value>(); }
  // For an absent reference: refers to a new zero value of the elem type; returns the referenced
  // value either way.
  Value& Fill();

  // A deep copy: references and interface values get copies of what they refer to.
  Value Clone() const;

  // Whether the payload has the form that the type's kind stores (a record: one slot per field);
  // false for no value at all. Readers of a value that is not consistent give zeros (see above);
  // mutators (Mutable..., Field(i) of a non-const value, ShareElem, Fill) require the payload
  // of the kind and throw otherwise.
  bool Consistent() const;

 private:
  // A value of type t whose payload is made in place from args.
  template <class P, class... Args>
  Value(const TypeDescription& t, std::in_place_type_t<P> p, Args&&... args)
      : type_(&t), data_(p, std::forward<Args>(args)...) {}
  template <class T>
  T valueOr(T zero) const {
    const T* p = std::get_if<T>(&data_);
    return p != nullptr ? *p : zero;
  }
  static const std::string& emptyStr();
  static const std::vector<Value>& emptyItems();
  static const Value& noValue();
  using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string,
                               std::vector<Value>, std::shared_ptr<Value>,
                               std::optional<platform::timex::ZonedTime>, RecordSlots>;
  const TypeDescription* type_ = nullptr;
  Storage data_;
};

inline Value& RecordSlots::operator[](size_t i) { return p_[i]; }
inline const Value& RecordSlots::operator[](size_t i) const { return p_[i]; }

// The text hooks of the date-time record type (RFC 3339, the zero date-time as
// "0001-01-01T00:00:00Z").
extern const TypeHooks timeHooks;

// Whether t is the date-time record type.
bool IsTimeType(const TypeDescription& t);
// Whether t is a list of bytes.
inline bool IsBytesType(const TypeDescription& t) {
  return t.kind == Kind::kSlice && t.elem != nullptr && t.elem->kind == Kind::kUint8;
}
// Whether the kind is an integer, unsigned integer or float kind.
constexpr bool IsSignedKind(Kind k) {
  return k == Kind::kInt8 || k == Kind::kInt16 || k == Kind::kInt32 || k == Kind::kInt64 || k == Kind::kInt;
}
constexpr bool IsUnsignedKind(Kind k) {
  return k == Kind::kUint8 || k == Kind::kUint16 || k == Kind::kUint32 || k == Kind::kUint64 || k == Kind::kUint ||
         k == Kind::kUintptr;
}
constexpr bool IsFloatKind(Kind k) { return k == Kind::kFloat32 || k == Kind::kFloat64; }

}  // namespace zt::trelkit::trel25::xml
