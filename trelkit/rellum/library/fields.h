// JSON forms of plain records described by a member table, on the REST client's encoders and
// decoders (trelkit/rellum/rest/json.h): members are written in table order; a member marked
// kOmitEmpty is left out when its field holds the zero value (empty text, 0, false, an unset
// optional, an empty list or map; a record is never empty); on input every member is optional
// and members the table does not name are ignored.
//
//   struct Checksum {
//     std::string Algorithm;
//     std::string Value;
//     static constexpr auto JSONFields() {
//       return std::tuple{Member("algorithm", &Checksum::Algorithm, kOmitEmpty),
//                         Member("checksum", &Checksum::Value)};
//     }
//   };
//
// A namespace holding such records makes them take part in argument lookup with
// `using library::Encode; using library::Decode;`. Object(key, value) is the body {key: value}.
#pragma once

#include <string_view>
#include <tuple>
#include <type_traits>

#include "platform/errors/errors.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "trelkit/rellum/rest/json.h"

namespace zt::trelkit::rellum::library {

namespace json = ::zt::platform::json;

inline constexpr bool kOmitEmpty = true;

template <class R, class M>
struct MemberDef {
  std::string_view key;
  M R::*field;
  bool omit_empty;
};

template <class R, class M>
constexpr MemberDef<R, M> Member(std::string_view key, M R::*field, bool omit_empty = false) {
  return {key, field, omit_empty};
}

template <class T>
concept Record = requires { T::JSONFields(); };

namespace detail {

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (Record<T>) {
    return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

}  // namespace detail

template <Record T>
void Encode(json::Writer& w, const T& v);
template <Record T>
Status Decode(const json::Value& v, T& out);
template <class T>
struct Named;
template <class T>
void Encode(json::Writer& w, const Named<T>& n);

template <Record T>
void Encode(json::Writer& w, const T& v) {
  using library::Encode;
  using rest::Encode;
  w.BeginObject();
  std::apply(
      [&](const auto&... m) {
        [[maybe_unused]] auto put = [&](const auto& def) {
          const auto& f = v.*(def.field);
          if (def.omit_empty && detail::IsEmpty(f)) return;
          w.Key(def.key);
          Encode(w, f);
        };
        (put(m), ...);
      },
      T::JSONFields());
  w.EndObject();
}

template <Record T>
Status Decode(const json::Value& v, T& out) {
  ZT_CHECK(rest::ExpectObject(v, "object"));
  if (v.IsNull()) return {};
  Status st;
  std::apply(
      [&](const auto&... m) {
        [[maybe_unused]] auto get = [&](const auto& def) {
          if (st) st = rest::Member(v, def.key, out.*(def.field));
        };
        (get(m), ...);
      },
      T::JSONFields());
  return st;
}

// The body {key: value}.
template <class T>
struct Named {
  std::string_view key;
  const T& value;
};

template <class T>
Named<T> Object(std::string_view key, const T& value) {
  return Named<T>{key, value};
}

template <class T>
void Encode(json::Writer& w, const Named<T>& n) {
  using library::Encode;
  using rest::Encode;
  w.BeginObject();
  w.Key(n.key);
  Encode(w, n.value);
  w.EndObject();
}

}  // namespace zt::trelkit::rellum::library
