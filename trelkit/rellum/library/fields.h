// JSON forms of plain records described by a member table, on the REST client's encoders and
// decoders (trelkit/rellum/rest/json.h): members are written in table order; a member marked
// kOmitEmpty is left out when its field holds the zero value (rest::PutNonEmpty: empty text, 0,
// false, an unset optional, an empty list or map); on input every member is optional and members
// the table does not name are ignored.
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
// `using library::Encode; using library::Decode;`. A member marked kOmitEmpty must be of a kind
// that can be empty (not a plain record: write those always, or make them optional).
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

// The kinds rest::PutNonEmpty can leave out; a member of another kind is always written.
template <class T>
concept CanBeEmpty = std::is_arithmetic_v<T> || requires(const T& t) { t.has_value(); } ||
                     requires(const T& t) { t.empty(); };

template <Record T>
void Encode(json::Writer& w, const T& v);
template <Record T>
Status Decode(const json::Value& v, T& out);

template <Record T>
void Encode(json::Writer& w, const T& v) {
  w.BeginObject();
  std::apply(
      [&](const auto&... m) {
        [[maybe_unused]] auto put = [&](const auto& def) {
          const auto& f = v.*(def.field);
          if constexpr (CanBeEmpty<std::remove_cvref_t<decltype(f)>>) {
            if (def.omit_empty) return rest::PutNonEmpty(w, def.key, f);
          }
          rest::Put(w, def.key, f);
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

}  // namespace zt::trelkit::rellum::library
