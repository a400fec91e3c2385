// The one JSON form of plain records (REST bodies and replies, stored documents, configuration):
// a record declares a constant table of its members once, and Decode / Encode walk it.
//
//   struct Tag {
//     std::string ID;
//     std::string Name;
//     std::vector<std::string> UsedBy;
//     std::optional<platform::timex::SysTime> Created;
//     static constexpr auto JSONFields() {
//       return json::Fields("tags.Tag",                                  // the name in error texts
//                           json::Field("id", &Tag::ID, json::kOmitEmpty),
//                           json::Field("name", &Tag::Name),
//                           json::Field("used_by", &Tag::UsedBy, json::kNullIfEmpty),
//                           json::Field("created", &Tag::Created, json::kOmitEmpty));
//     }
//   };
//   ZT_TRY(Tag t, json::DecodeText<Tag>(text));
//   ZT_TRY(std::string body, json::EncodeText(t));   // {"id":...,"name":...,...} in table order
//
// A table may also be declared apart from the record, as constexpr auto JSONFields(const Tag*) in
// the record's namespace (found by argument lookup), where the record's header is widely included.
//
// Kinds of members: std::string, bool, the integer types, float and double, json::Value (any JSON,
// kept as it is), time points of the system clock (RFC 3339 text: written with the fraction of a
// second in UTC, "2024-03-05T14:07:09.5Z"; read in any offset), std::optional, std::vector,
// std::map with text keys, records with a table, and value types with a form of their own (below).
//
// Writing (Encode, EncodeText): members in table order, so where the wire order matters the table
// order is it. An unset optional is null; a list is [] and a map {} when empty, unless the member
// is kNullIfEmpty; map entries in ascending byte order of their keys. kOmitEmpty leaves the member
// out when it holds the zero value (empty text, list or map, 0, false, an unset optional).
// Doubles are written as the writer writes them; NaN and infinities fail the encoding.
//
// Reading (Decode, DecodeText), with the rules of typed JSON decoding: members the table does not
// name are ignored; of two members naming one field the later one wins; null leaves a text, a
// number, a bool or a record as it is and clears an optional, a list or a map; a list read
// replaces the list, a map read adds to the map. Member names match exactly, or also without
// regard to letter case for a table made with kFoldNames (the exact name first). A kRequired
// member that is absent or null fails ("json: missing field tags.Tag.id"). A value of the wrong
// kind fails with the record and member it was meant for, or without them where the value is not
// a member's (the whole document, a list or map element that is a record):
//   "json: cannot unmarshal number into field tags.Tag.name of type string"
//   "json: cannot unmarshal number 1.5 into field tags.Tag.size of type int64"
//   "json: cannot unmarshal array into value of type tags.Tag"
//   "json: cannot unmarshal object into field tags.Tag.used_by of type list of string"
// A time text that does not parse fails with "json: field R.m: " and the parser's error.
//
// kStringNumber writes a number or bool member as a JSON string ("42", "true") and reads only
// that form. kSecret members are written as "********" by EncodeMasked (for logs); Encode writes
// them as they are. kWriteOnly members are written but never read.
//
// A value type with a form of its own takes part through functions found by argument lookup:
//   Status JSONEncode(json::Writer& w, const T& v);
//   Status JSONDecode(const json::Value& v, T& out, json::Where where);   // where: for TypeError
//   std::string_view JSONTypeName(const T*);                               // optional
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace zt::platform::json {

namespace json = ::zt::platform::json;

// Options of one member (combine with |).
enum FieldOption : unsigned {
  kOmitEmpty = 1u << 0,
  kRequired = 1u << 1,
  kStringNumber = 1u << 2,
  kSecret = 1u << 3,
  kNullIfEmpty = 1u << 4,
  kWriteOnly = 1u << 5,
};

// Options of a whole table.
enum class RecordOption : unsigned {
  kNone = 0,
  kFoldNames = 1,  // member names also match without regard to letter case
};
inline constexpr RecordOption kFoldNames = RecordOption::kFoldNames;

template <class R, class M, class C = void>
struct FieldDef {
  using Record = R;
  using Member = M;
  using Codec = C;
  std::string_view name;
  M R::*member;
  unsigned options;
};

template <class R, class M>
constexpr FieldDef<R, M> Field(std::string_view name, M R::*member, unsigned options = 0) {
  return {name, member, options};
}

// A member of a type whose form the codec C gives (for a type of another package that has no
// table, or a member written under a lock of its own): C::Encode(Writer&, const X&) and, for
// reading, C::Decode(const Value&, X&, Where), with C::kTypeName, for the member's type X or the
// element type of an optional, list or map member.
template <class C, class R, class M>
constexpr FieldDef<R, M, C> FieldWith(std::string_view name, M R::*member, unsigned options = 0) {
  return {name, member, options};
}

template <class... F>
struct FieldTable {
  std::string_view type;
  RecordOption options;
  std::tuple<F...> fields;
};

namespace detail {
template <class T>
struct IsFieldDef : std::false_type {};
template <class R, class M, class C>
struct IsFieldDef<FieldDef<R, M, C>> : std::true_type {};
}  // namespace detail

// The table of a record named type (the name error texts give it).
template <class... F>
requires(detail::IsFieldDef<F>::value&&...) constexpr FieldTable<F...> Fields(std::string_view type, F... f) {
  return {type, RecordOption::kNone, std::tuple<F...>(f...)};
}
template <class... F>
requires(detail::IsFieldDef<F>::value&&...) constexpr FieldTable<F...> Fields(std::string_view type,
                                                                              RecordOption options, F... f) {
  return {type, options, std::tuple<F...>(f...)};
}

// Where a value being read sits: the member field of the record named record, or (both empty) no
// member (the whole document, or an element of a list or map of records).
struct Where {
  std::string_view record;
  std::string_view field;
};

// "json: cannot unmarshal <got> into field <record>.<field> of type <type>", or "... into value of
// type <type>" without a member; got is a kind name ("number") or a kind and its text ("number 1.5").
Error TypeErrorOf(std::string_view got, Where where, std::string_view type);
// The same with got the kind of v.
Error TypeError(const Value& v, Where where, std::string_view type);

// Whether the member name key names the field name without regard to letter case: ASCII letters
// fold to their other case, and U+017F (long s) matches "s", U+212A (Kelvin sign) "k", U+0130 and
// U+0131 "i", as a reader folding by Unicode case rules matches them. name is ASCII.
bool NameFoldEquals(std::string_view key, std::string_view name);
// The name with those letters folded to ASCII upper case (other bytes kept): two names match
// without regard to letter case when their folded forms are equal.
std::string FoldName(std::string_view s);

// A record: its table is a static member JSONFields(), or (to keep a widely included header free
// of the table) a constexpr function JSONFields(const T*) found by argument lookup.
template <class T>
concept Record = requires {
  T::JSONFields();
}
|| requires(const T* p) {
  JSONFields(p);
};

namespace detail {
template <class T>
constexpr auto TableOf() {
  if constexpr (requires { T::JSONFields(); }) {
    return T::JSONFields();
  } else {
    return JSONFields(static_cast<const T*>(nullptr));
  }
}
}  // namespace detail

// ---- The non-template core ----------------------------------------------------------------------

namespace detail {

using SysSeconds = std::chrono::sys_seconds;

Status DecodeString(const Value& v, Where where, std::string& out);
Status DecodeBool(const Value& v, Where where, bool quoted, bool& out);
Status DecodeInt(const Value& v, Where where, bool quoted, std::int64_t min, std::int64_t max,
                 std::string_view type, std::int64_t& out);
Status DecodeUint(const Value& v, Where where, bool quoted, std::uint64_t max, std::string_view type,
                  std::uint64_t& out);
Status DecodeDouble(const Value& v, Where where, bool quoted, std::string_view type, double& out);
// false for null (nothing read). The instant must lie within [lo, hi].
Result<bool> DecodeTime(const Value& v, Where where, SysSeconds lo, SysSeconds hi, SysSeconds& secs,
                        std::int32_t& nanos);
// -1 when no name matches.
int FindField(const std::string_view* names, std::size_t n, std::string_view key, bool fold);
Error MissingField(std::string_view record, std::string_view field);

Status EncodeDouble(Writer& w, double d, bool quoted);
void EncodeTime(Writer& w, SysSeconds secs, std::int32_t nanos);

inline constexpr std::string_view kMask = "********";

// ---- Traits ----

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsTextMap : std::false_type {};
template <class V, class C, class A>
struct IsTextMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class T>
struct IsSysTime : std::false_type {};
template <class D>
struct IsSysTime<std::chrono::time_point<std::chrono::system_clock, D>> : std::true_type {};

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

template <class T>
concept CustomEncode = requires(Writer& w, const T& v) {
  { JSONEncode(w, v) } -> std::same_as<Status>;
};
template <class T>
concept CustomDecode = requires(const Value& j, T& out, Where where) {
  { JSONDecode(j, out, where) } -> std::same_as<Status>;
};
template <class T>
concept CustomTypeName = requires(const T* p) {
  { JSONTypeName(p) } -> std::convertible_to<std::string_view>;
};

template <class T>
constexpr bool Decodable() {
  if constexpr (std::is_same_v<T, Value> || std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                Integer<T> || std::is_floating_point_v<T> || IsSysTime<T>::value || Record<T> ||
                CustomDecode<T>) {
    return true;
  } else if constexpr (IsTextMap<T>::value) {
    return Decodable<typename T::mapped_type>();
  } else if constexpr (IsOptional<T>::value || IsVector<T>::value) {
    return Decodable<typename T::value_type>();
  } else {
    return false;
  }
}

template <class T>
constexpr bool Encodable() {
  if constexpr (std::is_same_v<T, Value> || std::is_same_v<T, std::string> ||
                std::is_same_v<T, std::string_view> || std::is_same_v<T, const char*> ||
                std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, bool> || Integer<T> ||
                std::is_floating_point_v<T> || IsSysTime<T>::value || Record<T> || CustomEncode<T>) {
    return true;
  } else if constexpr (IsTextMap<T>::value) {
    return Encodable<typename T::mapped_type>();
  } else if constexpr (IsOptional<T>::value || IsVector<T>::value) {
    return Encodable<typename T::value_type>();
  } else {
    return false;
  }
}

template <class C, class T>
concept CodecDecodes = requires(const Value& j, T& v, Where where) {
  { C::Decode(j, v, where) } -> std::same_as<Status>;
};
template <class C, class T>
concept CodecEncodes = requires(Writer& w, const T& v) {
  { C::Encode(w, v) } -> std::same_as<Status>;
};
template <class C, class T>
concept CodecNames = (CodecDecodes<C, T> || CodecEncodes<C, T>)&&requires {
  { C::kTypeName } -> std::convertible_to<std::string_view>;
};

// The type's name in error texts.
template <class T, class Codec = void>
std::string TypeName() {
  if constexpr (CodecNames<Codec, T>) {
    return std::string(Codec::kTypeName);
  } else if constexpr (Record<T>) {
    return std::string(TableOf<T>().type);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, int>) {
    return "int";
  } else if constexpr (std::is_same_v<T, unsigned>) {
    return "uint";
  } else if constexpr (Integer<T>) {
    return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(8 * sizeof(T));
  } else if constexpr (std::is_floating_point_v<T>) {
    return sizeof(T) == 4 ? "float32" : "float64";
  } else if constexpr (IsSysTime<T>::value) {
    return "date-time";
  } else if constexpr (IsOptional<T>::value) {
    return TypeName<typename T::value_type, Codec>();
  } else if constexpr (IsVector<T>::value) {
    return "list of " + TypeName<typename T::value_type, Codec>();
  } else if constexpr (IsTextMap<T>::value) {
    return "map of " + TypeName<typename T::mapped_type, Codec>();
  } else if constexpr (CustomTypeName<T>) {
    return std::string(JSONTypeName(static_cast<const T*>(nullptr)));
  } else {
    return "value";
  }
}

// A record that is an element of a list or map reports its own kind error without the member.
template <class E>
constexpr Where ElementWhere(Where where) {
  if constexpr (Record<E>) {
    return Where{};
  } else if constexpr (IsOptional<E>::value) {
    return ElementWhere<typename E::value_type>(where);
  } else {
    return where;
  }
}

template <class T, class Codec = void>
Status DecodeAny(const Value& v, T& out, Where where, unsigned options);
template <Record T>
Status DecodeRecord(const Value& v, T& out, Where where);

template <class T, class Codec>
Status DecodeAny(const Value& v, T& out, Where where, unsigned options) {
  const bool quoted = (options & kStringNumber) != 0;
  if constexpr (CodecDecodes<Codec, T>) {
    return Codec::Decode(v, out, where);
  } else if constexpr (std::is_same_v<T, Value>) {
    out = v;
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return DecodeString(v, where, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return DecodeBool(v, where, quoted, out);
  } else if constexpr (Integer<T> && std::is_signed_v<T>) {
    std::int64_t i = out;
    ZT_CHECK(DecodeInt(v, where, quoted, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                       TypeName<T>(), i));
    out = static_cast<T>(i);
    return {};
  } else if constexpr (Integer<T>) {
    std::uint64_t u = out;
    ZT_CHECK(DecodeUint(v, where, quoted, std::numeric_limits<T>::max(), TypeName<T>(), u));
    out = static_cast<T>(u);
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    double d = out;
    ZT_CHECK(DecodeDouble(v, where, quoted, TypeName<T>(), d));
    out = static_cast<T>(d);
    return {};
  } else if constexpr (IsSysTime<T>::value) {
    using Dur = typename T::duration;
    // The whole seconds the time point can hold, one second in from its ends.
    const SysSeconds lo = std::chrono::ceil<std::chrono::seconds>(T::min()) + std::chrono::seconds(1);
    const SysSeconds hi = std::chrono::floor<std::chrono::seconds>(T::max()) - std::chrono::seconds(1);
    SysSeconds secs;
    std::int32_t nanos = 0;
    ZT_TRY(bool read, DecodeTime(v, where, lo, hi, secs, nanos));
    if (read) {
      out = std::chrono::time_point_cast<Dur>(secs) +
            std::chrono::duration_cast<Dur>(std::chrono::nanoseconds(nanos));
    }
    return {};
  } else if constexpr (IsOptional<T>::value) {
    if (v.IsNull()) {
      out.reset();
      return {};
    }
    typename T::value_type item{};
    if (out) item = *out;
    ZT_CHECK((DecodeAny<typename T::value_type, Codec>(v, item, where, options)));
    out = std::move(item);
    return {};
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    if (v.IsNull()) {
      out.clear();
      return {};
    }
    const Value::Array* a = v.GetArray();
    if (a == nullptr) return errors::Fail(TypeError(v, where, TypeName<T, Codec>()));
    T items(a->size());
    for (std::size_t i = 0; i < a->size(); ++i)
      ZT_CHECK((DecodeAny<E, Codec>((*a)[i], items[i], ElementWhere<E>(where), options)));
    out = std::move(items);
    return {};
  } else if constexpr (IsTextMap<T>::value) {
    using E = typename T::mapped_type;
    if (v.IsNull()) {
      out.clear();
      return {};
    }
    const Value::Object* o = v.GetObject();
    if (o == nullptr) return errors::Fail(TypeError(v, where, TypeName<T, Codec>()));
    for (const auto& [name, value] : *o)
      ZT_CHECK((DecodeAny<E, Codec>(value, out[name], ElementWhere<E>(where), options)));
    return {};
  } else if constexpr (Record<T>) {
    return DecodeRecord(v, out, where);
  } else if constexpr (CustomDecode<T>) {
    return JSONDecode(v, out, where);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this member type");
  }
}

template <Record T>
Status DecodeRecord(const Value& v, T& out, Where where) {
  static constexpr auto table = TableOf<T>();
  constexpr std::size_t n = std::tuple_size_v<decltype(table.fields)>;
  static_assert(n <= 64, "a JSON table holds at most 64 members");
  static constexpr auto names =
      std::apply([](const auto&... f) { return std::array<std::string_view, n>{f.name...}; }, table.fields);
  if (v.IsNull()) return {};
  const Value::Object* o = v.GetObject();
  if (o == nullptr) return errors::Fail(TypeError(v, where, table.type));
  constexpr bool fold = table.options == RecordOption::kFoldNames;
  std::uint64_t seen = 0;
  for (const auto& [key, value] : *o) {
    const int idx = FindField(names.data(), n, key, fold);
    if (idx < 0) continue;
    Status st;
    auto one = [&]<std::size_t I>() {
      constexpr auto& def = std::get<I>(table.fields);
      using Def = std::remove_cvref_t<decltype(def)>;
      if constexpr ((def.options & kWriteOnly) == 0) {
        st = DecodeAny<typename Def::Member, typename Def::Codec>(value, out.*(def.member),
                                                                  Where{table.type, def.name}, def.options);
      }
      return true;
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)(((static_cast<std::size_t>(idx) == I) && one.template operator()<I>()) || ...);
    }
    (std::make_index_sequence<n>{});
    ZT_CHECK(st);
    if (!value.IsNull()) seen |= std::uint64_t{1} << idx;
  }
  Status missing;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          constexpr auto& def = std::get<I>(table.fields);
          if constexpr ((def.options & kRequired) != 0) {
            if (missing && (seen & (std::uint64_t{1} << I)) == 0) {
              missing = errors::Fail(MissingField(table.type, def.name));
            }
          }
        }(),
        ...);
  }
  (std::make_index_sequence<n>{});
  return missing;
}

struct EncodeState {
  Writer& w;
  bool mask = false;
};

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else {
    return v.empty();
  }
}

template <class T>
concept CanBeEmpty = std::is_arithmetic_v<T> || IsOptional<T>::value || requires(const T& t) {
  t.empty();
};

template <class T, class Codec = void>
Status EncodeAny(EncodeState& s, const T& v, unsigned options);

template <Record T>
Status EncodeRecord(EncodeState& s, const T& v) {
  static constexpr auto table = TableOf<T>();
  constexpr std::size_t n = std::tuple_size_v<decltype(table.fields)>;
  s.w.BeginObject();
  Status st;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          constexpr auto& def = std::get<I>(table.fields);
          using Def = std::remove_cvref_t<decltype(def)>;
          using M = typename Def::Member;
          if (!st) return;
          const M& m = v.*(def.member);
          if constexpr ((def.options & kOmitEmpty) != 0) {
            static_assert(CanBeEmpty<M>, "kOmitEmpty on a member that cannot be empty");
            if (IsEmpty(m)) return;
          }
          s.w.Key(def.name);
          if constexpr ((def.options & kSecret) != 0) {
            if (s.mask) {
              s.w.String(kMask);
              return;
            }
          }
          st = EncodeAny<M, typename Def::Codec>(s, m, def.options);
        }(),
        ...);
  }
  (std::make_index_sequence<n>{});
  // After a failure the writer holds a partial value: it is not closed.
  if (!st) return st;
  s.w.EndObject();
  return st;
}

template <class T, class Codec>
Status EncodeAny(EncodeState& s, const T& v, unsigned options) {
  const bool quoted = (options & kStringNumber) != 0;
  Writer& w = s.w;
  if constexpr (CodecEncodes<Codec, T>) {
    return Codec::Encode(w, v);
  } else if constexpr (std::is_same_v<T, Value>) {
    w.Write(v);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, const char*> || std::is_array_v<T>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    w.Null();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (quoted) {
      w.String(v ? "true" : "false");
    } else {
      w.Bool(v);
    }
  } else if constexpr (Integer<T>) {
    if (quoted) {
      w.String(std::to_string(v));
    } else if constexpr (std::is_signed_v<T>) {
      w.Int(v);
    } else {
      w.Uint(v);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    return EncodeDouble(w, static_cast<double>(v), quoted);
  } else if constexpr (IsSysTime<T>::value) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(v);
    EncodeTime(
        w, secs,
        static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(v - secs).count()));
  } else if constexpr (IsOptional<T>::value) {
    if (!v) {
      w.Null();
      return {};
    }
    return EncodeAny<typename T::value_type, Codec>(s, *v, options);
  } else if constexpr (IsVector<T>::value || IsTextMap<T>::value) {
    if (v.empty() && (options & kNullIfEmpty) != 0) {
      w.Null();
      return {};
    }
    if constexpr (IsVector<T>::value) {
      w.BeginArray();
      for (const auto& e : v)
        ZT_CHECK((EncodeAny<typename T::value_type, Codec>(s, e, options)));
      w.EndArray();
    } else {
      w.BeginObject();
      for (const auto& [name, e] : v) {
        w.Key(name);
        ZT_CHECK((EncodeAny<typename T::mapped_type, Codec>(s, e, options)));
      }
      w.EndObject();
    }
  } else if constexpr (Record<T>) {
    return EncodeRecord(s, v);
  } else if constexpr (CustomEncode<T>) {
    return JSONEncode(w, v);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this member type");
  }
  return {};
}

template <class T>
Result<std::string> EncodeTextWith(const T& v, const WriteOptions& opts, bool mask) {
  std::string out;
  Writer w(out, opts);
  EncodeState s{w, mask};
  ZT_CHECK(EncodeAny(s, v, 0));
  ZT_CHECK(w.Finish());
  return out;
}

}  // namespace detail

// The kinds Decode reads and Encode writes.
template <class T>
concept Decodable = detail::Decodable<std::remove_cv_t<T>>();
template <class T>
concept Encodable = detail::Encodable<std::remove_cv_t<std::decay_t<T>>>();

// ---- Reading ------------------------------------------------------------------------------------

// Reads v into out; on a failure out holds what was read so far.
template <Decodable T>
Status Decode(const Value& v, T& out) {
  return detail::DecodeAny(v, out, Where{}, 0);
}
// Decode at a given place (for the JSONDecode of a value type that holds a table's kinds).
template <Decodable T>
Status DecodeAt(const Value& v, T& out, Where where) {
  return detail::DecodeAny(v, out, where, 0);
}
template <Decodable T>
Result<T> Decode(const Value& v) {
  T out{};
  ZT_CHECK(json::Decode(v, out));
  return out;
}

// Parses text (Parse with opts) and reads it into out.
template <Decodable T>
Status DecodeText(std::string_view text, T& out, const ReadOptions& opts = {}) {
  ZT_TRY(Value v, json::Parse(text, opts));
  return json::Decode(v, out);
}
template <Decodable T>
Result<T> DecodeText(std::string_view text, const ReadOptions& opts = {}) {
  T out{};
  ZT_CHECK(json::DecodeText(text, out, opts));
  return out;
}

// ---- Writing ------------------------------------------------------------------------------------

// Appends v as one JSON value.
template <Encodable T>
Status Encode(Writer& w, const T& v) {
  detail::EncodeState s{w};
  return detail::EncodeAny(s, v, 0);
}

// The JSON text of v.
template <Encodable T>
Result<std::string> EncodeText(const T& v, const WriteOptions& opts = {}) {
  return detail::EncodeTextWith(v, opts, false);
}

// The JSON text of v with kSecret members written as "********"; for logs.
template <Encodable T>
Result<std::string> EncodeMasked(const T& v, const WriteOptions& opts = {}) {
  return detail::EncodeTextWith(v, opts, true);
}

// v as a value tree, object members in table order.
template <Encodable T>
Result<Value> EncodeValue(const T& v) {
  ZT_TRY(std::string text, json::EncodeText(v));
  return json::Parse(text);
}

}  // namespace zt::platform::json
