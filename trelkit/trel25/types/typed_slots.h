// The slot codecs of the generated typed access: each turns one field slot of a generic record
// value into the field's C++ type and back. Included by the generated converters only.
//
//   codec           C++ type                  slot
//   Str             std::string               text, enumeration, list of bytes
//   Bool, Int<T>,   bool, T                   the scalar kinds
//   Uint<T>, Float<T>
//   Time            optional<ZonedTime>       the date-time record (none: the zero date-time)
//   Rec<S>          the typed struct S        a record of S's type held by value
//   Raw             xml::Value                an untyped record by value, a handle, an any value
//   Opt<C>          optional<C::type>         a reference (none: absent)
//   List<C>         vector<C::type>           a list
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/timex/rfc3339.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::trel25::types::slot {

// The record of x's family that v is or holds (FromValue), or an error naming both types.
Result<const xml::Value*> Member(const xml::Value& v, const xml::TypeDescription& x);
Result<xml::Value*> MutableMember(xml::Value& v, const xml::TypeDescription& x);

// Stores x into a slot of an untyped record, a handle or an any value. A value without type
// gives the zero record or the empty handle; a handle slot also takes a record of its family (or
// a reference to one). A value of another type is a programming fault (std::invalid_argument).
void WriteRaw(xml::Value& slot, const xml::Value& x);

struct Str {
  using type = std::string;
  static type Read(const xml::Value& v) { return v.Str(); }
  static void Write(xml::Value& v, const type& x) { v.SetStr(x); }
};

struct Bool {
  using type = bool;
  static type Read(const xml::Value& v) { return v.Bool(); }
  static void Write(xml::Value& v, type x) { v.SetBool(x); }
};

template <class T>
struct Int {
  using type = T;
  static type Read(const xml::Value& v) { return static_cast<T>(v.Int()); }
  static void Write(xml::Value& v, type x) { v.SetInt(x); }
};

template <class T>
struct Uint {
  using type = T;
  static type Read(const xml::Value& v) { return static_cast<T>(v.Uint()); }
  static void Write(xml::Value& v, type x) { v.SetUint(x); }
};

template <class T>
struct Float {
  using type = T;
  static type Read(const xml::Value& v) { return static_cast<T>(v.Float()); }
  static void Write(xml::Value& v, type x) { v.SetFloat(x); }
};

struct Time {
  using type = std::optional<platform::timex::ZonedTime>;
  static type Read(const xml::Value& v) { return v.Time(); }
  static void Write(xml::Value& v, const type& x) { v.SetTime(x); }
};

template <class S>
struct Rec {
  using type = S;
  static type Read(const xml::Value& v) { return S::ReadSlots(v); }
  static void Write(xml::Value& v, const type& x) { x.WriteSlots(v); }
};

struct Raw {
  using type = xml::Value;
  static type Read(const xml::Value& v) { return v; }
  static void Write(xml::Value& v, const type& x) { WriteRaw(v, x); }
};

template <class C>
struct Opt {
  using type = std::optional<typename C::type>;
  static type Read(const xml::Value& v) {
    if (v.IsNil()) return std::nullopt;
    return C::Read(*v.Elem());
  }
  static void Write(xml::Value& v, const type& x) {
    if (!x) {
      v.SetNil();
      return;
    }
    v.SetElem(xml::Value::Zero(*v.Type()->elem));
    C::Write(*v.Elem(), *x);
  }
};

template <class C>
struct List {
  using type = std::vector<typename C::type>;
  static type Read(const xml::Value& v) {
    type out;
    out.reserve(v.Items().size());
    for (const xml::Value& item : v.Items()) out.push_back(C::Read(item));
    return out;
  }
  static void Write(xml::Value& v, const type& x) {
    v.MutableItems().clear();
    v.MutableItems().reserve(x.size());
    for (const auto& item : x) C::Write(v.AppendZero(), item);
  }
};

}  // namespace zt::trelkit::trel25::types::slot
