// Values rendered the way Go's fmt package prints them, for the texts the system's messages
// quote: lists "[a b]", maps "map[k:v]" with sorted keys, "<nil>", "true", durations "1.5s",
// and Sprintf with Go's verbs ("%s has %d items", "%q", "%v").
//
//   gofmt::V(std::vector<std::string>{"a", "b"})     -> "[a b]"
//   gofmt::V(std::map<std::string, int>{{"b", 2}})   -> "map[b:2]"
//   gofmt::V(std::optional<int>{})                   -> "<nil>"
//   gofmt::V(std::chrono::milliseconds(1500))        -> "1.5s"
//   gofmt::Sprintf("%q has %d items", name, n)
//   ::fmt::format("got {}", gofmt::List(names))
//
// The C++ types map onto Go's kinds as follows: bool; integers (plain `char` is a character:
// %v and %s print it, %d its code); floating point (float as float32); anything convertible
// to std::string_view, `const char*` (null prints as <nil>) and paths; std::chrono durations
// (time.Duration: %v "1.5s", %d the nanoseconds); zt::Error (its message); std::optional and
// std::nullptr_t (empty is <nil>, otherwise the value); types with a `String()` member (Go's
// Stringer); maps (anything with key_type and mapped_type); other ranges (lists; a range of
// bytes prints as a string with %s, %q and %x); enums (their number unless they have a
// fmt::formatter); finally any type with a fmt::formatter, rendered as text.
//
// Verbs apply element by element inside lists and maps, as in Go: %q of a list quotes each
// item, %d of a list of strings gives "[%!d(string=a)]". Supported: %v %+v %s %q %d %t %f %F
// %e %E %g %G %x %X %o %O %b %c %U %T %%, the flags + - # 0 and space, width and precision
// (also as `*`), and argument indexes (%[2]s). Hexadecimal floats and %p are not supported and
// print as a wrong verb.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <limits>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/errors/errors.h"
#include "platform/fmt/duration.h"
#include "platform/fmt/quote.h"
#include "platform/traits/traits.h"

namespace zt::platform::gofmt {

// One directive: %[flags][width][.precision]verb.
struct Spec {
  char32_t verb = 'v';
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  int width = -1;  // -1: none
  int prec = -1;   // -1: none
};

namespace detail {

// Scalar renderers. Each appends the value for the verb of s and returns false when the verb
// does not apply to the kind (the caller then writes Go's "%!verb(type=value)").
bool FormatBool(bool v, const Spec& s, std::string& out);
bool FormatInteger(unsigned long long bits, bool is_signed, const Spec& s, std::string& out);
bool FormatFloat(double v, int bits, const Spec& s, std::string& out);
bool FormatString(std::string_view v, const Spec& s, std::string& out);
void FormatNil(const Spec& s, std::string& out);
void WriteBadVerb(const Spec& s, std::string_view type, std::string_view value, std::string& out);
void Pad(std::string_view text, const Spec& s, std::string& out);
std::string Demangle(const char* name);

template <class>
inline constexpr bool kAlwaysFalse = false;

using traits::IsChronoDuration;
using traits::IsOptional;

template <class T>
concept StringLike = std::is_convertible_v<const T&, std::string_view>;
template <class T>
concept CString = std::is_same_v<T, const char*> || std::is_same_v<T, char*>;
template <class T>
concept Stringer = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string_view>;
};
// std::filesystem::path and the like: a range of itself, shown as its text.
template <class T>
concept PathLike = requires(const T& v) {
  typename T::string_type;
  v.native();
  { v.string() } -> std::convertible_to<std::string>;
};
template <class T>
concept MapLike = std::ranges::range<const T> && requires {
  typename T::key_type;
  typename T::mapped_type;
};
template <class T>
concept ListLike = std::ranges::range<const T> && !MapLike<T>;
template <class T>
concept ByteElement = std::is_same_v<T, unsigned char> || std::is_same_v<T, std::byte>;

inline bool IsTextVerb(char32_t verb) {
  return verb == 'v' || verb == 's' || verb == 'q' || verb == 'x' || verb == 'X';
}

}  // namespace detail

template <class T>
void Format(const T& v, const Spec& s, std::string& out);

// Go's name of the type as printed by %T and in wrong-verb texts: "int", "string", "[]string",
// "map[string]int", "time.Duration"; types of the program print as their C++ name.
template <class T>
std::string TypeName() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return "<nil>";
  } else if constexpr (std::is_same_v<U, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<U, char>) {
    return "int32";
  } else if constexpr (std::is_integral_v<U>) {
    constexpr bool s = std::is_signed_v<U>;
    if constexpr (std::is_same_v<U, int>) return "int";
    if constexpr (std::is_same_v<U, unsigned>) return "uint";
    switch (sizeof(U)) {
      case 1:
        return s ? "int8" : "uint8";
      case 2:
        return s ? "int16" : "uint16";
      case 4:
        return s ? "int32" : "uint32";
      default:
        return s ? "int64" : "uint64";
    }
  } else if constexpr (std::is_floating_point_v<U>) {
    return sizeof(U) == 4 ? "float32" : "float64";
  } else if constexpr (detail::CString<U> || detail::StringLike<U> || detail::PathLike<U>) {
    return "string";
  } else if constexpr (detail::IsChronoDuration<U>::value) {
    return "time.Duration";
  } else if constexpr (std::is_same_v<U, Error>) {
    return "error";
  } else if constexpr (detail::IsOptional<U>::value) {
    return "*" + TypeName<typename U::value_type>();
  } else if constexpr (detail::MapLike<U>) {
    return "map[" + TypeName<typename U::key_type>() + "]" + TypeName<typename U::mapped_type>();
  } else if constexpr (detail::ListLike<U>) {
    return "[]" + TypeName<std::ranges::range_value_t<const U>>();
  } else {
    return detail::Demangle(typeid(U).name());
  }
}

namespace detail {

template <class T>
void BadVerb(const T& v, const Spec& s, std::string& out) {
  Spec as_v = s;
  as_v.verb = 'v';
  std::string value;
  Format(v, as_v, value);
  WriteBadVerb(s, TypeName<T>(), value, out);
}

// A value shown through a text (Stringer, error, fmt::formatter): the text verbs apply to it.
template <class T>
void FormatAsText(const T& v, std::string_view text, const Spec& s, std::string& out) {
  if (IsTextVerb(s.verb)) {
    FormatString(text, s, out);
  } else {
    BadVerb(v, s, out);
  }
}

template <class R>
void FormatList(const R& r, const Spec& s, std::string& out) {
  using E = std::remove_cvref_t<std::ranges::range_value_t<const R>>;
  if constexpr (ByteElement<E>) {
    if (s.verb == 's' || s.verb == 'q' || s.verb == 'x' || s.verb == 'X') {
      std::string bytes;
      for (const auto& b : r)
        bytes += static_cast<char>(b);
      FormatString(bytes, s, out);
      return;
    }
  }
  out += '[';
  bool first = true;
  for (const auto& e : r) {
    if (!first) out += ' ';
    first = false;
    Format(e, s, out);
  }
  out += ']';
}

template <class M>
void FormatMap(const M& m, const Spec& s, std::string& out) {
  using K = typename M::key_type;
  std::vector<const std::ranges::range_value_t<const M>*> entries;
  for (const auto& e : m)
    entries.push_back(&e);
  if constexpr (std::totally_ordered<K>) {
    std::stable_sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  }
  out += "map[";
  bool first = true;
  for (const auto* e : entries) {
    if (!first) out += ' ';
    first = false;
    Format(e->first, s, out);
    out += ':';
    Format(e->second, s, out);
  }
  out += ']';
}

}  // namespace detail

// Appends v rendered for the directive s.
template <class T>
void Format(const T& v, const Spec& s, std::string& out) {
  using U = std::remove_cvref_t<T>;
  if (s.verb == 'T') {
    detail::Pad(TypeName<U>(), s, out);
    return;
  }
  bool ok = true;
  if constexpr (std::is_same_v<U, std::nullptr_t>) {
    detail::FormatNil(s, out);
  } else if constexpr (std::is_same_v<U, bool>) {
    ok = detail::FormatBool(v, s, out);
  } else if constexpr (std::is_same_v<U, char>) {
    if (s.verb == 'v' || s.verb == 's') {
      Spec c = s;
      c.verb = 'c';
      ok = detail::FormatInteger(static_cast<unsigned char>(v), false, c, out);
    } else {
      ok = detail::FormatInteger(static_cast<unsigned char>(v), false, s, out);
    }
  } else if constexpr (std::is_integral_v<U>) {
    ok = detail::FormatInteger(static_cast<unsigned long long>(v), std::is_signed_v<U>, s, out);
  } else if constexpr (std::is_floating_point_v<U>) {
    ok = detail::FormatFloat(static_cast<double>(v), sizeof(U) == 4 ? 32 : 64, s, out);
  } else if constexpr (detail::CString<U>) {
    if (v == nullptr) {
      detail::FormatNil(s, out);
    } else {
      ok = detail::FormatString(v, s, out);
    }
  } else if constexpr (detail::StringLike<U>) {
    ok = detail::FormatString(std::string_view(v), s, out);
  } else if constexpr (detail::IsChronoDuration<U>::value) {
    auto ns = std::chrono::duration_cast<Duration>(v);
    if (detail::IsTextVerb(s.verb)) {
      detail::FormatString(FormatDuration(ns), s, out);
    } else {
      ok = detail::FormatInteger(static_cast<unsigned long long>(ns.count()), true, s, out);
    }
  } else if constexpr (std::is_same_v<U, Error>) {
    detail::FormatAsText(v, v.Message(), s, out);
  } else if constexpr (detail::IsOptional<U>::value) {
    if (v.has_value()) {
      Format(*v, s, out);
    } else {
      detail::FormatNil(s, out);
    }
  } else if constexpr (detail::Stringer<U>) {
    detail::FormatAsText(v, std::string_view(v.String()), s, out);
  } else if constexpr (detail::PathLike<U>) {
    ok = detail::FormatString(v.string(), s, out);
  } else if constexpr (detail::MapLike<U>) {
    detail::FormatMap(v, s, out);
  } else if constexpr (detail::ListLike<U>) {
    detail::FormatList(v, s, out);
  } else if constexpr (std::is_enum_v<U> && !::fmt::has_formatter<U, ::fmt::format_context>::value) {
    using I = std::underlying_type_t<U>;
    ok = detail::FormatInteger(static_cast<unsigned long long>(static_cast<I>(v)), std::is_signed_v<I>, s,
                               out);
  } else if constexpr (::fmt::is_formattable<U>::value) {
    detail::FormatAsText(v, ::fmt::format("{}", v), s, out);
  } else {
    static_assert(detail::kAlwaysFalse<U>,
                  "gofmt: no Go rendering for this type; give it a String() member or a fmt::formatter");
  }
  if (!ok) detail::BadVerb(v, s, out);
}

// %v of v: "[a b]", "map[a:1]", "<nil>", "true", "1.5s", "42".
template <class T>
std::string V(const T& v) {
  std::string out;
  Format(v, Spec{}, out);
  return out;
}

namespace detail {

struct Arg {
  const void* value;
  void (*format)(const void* value, const Spec& s, std::string& out);
  std::string (*type_name)();
  bool (*as_int)(const void* value, long long& out);  // for `*` widths and precisions
  bool is_nil;
};

template <class T>
Arg MakeArg(const T& v) {
  using U = std::remove_cvref_t<T>;
  Arg a;
  a.value = &v;
  a.format = [](const void* p, const Spec& s, std::string& out) {
    Format(*static_cast<const T*>(p), s, out);
  };
  a.type_name = [] { return TypeName<U>(); };
  a.as_int = [](const void* p, long long& out) {
    if constexpr (std::is_integral_v<U> && !std::is_same_v<U, bool>) {
      const U& x = *static_cast<const T*>(p);
      if constexpr (std::is_unsigned_v<U>) {
        if (x > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return false;
      }
      out = static_cast<long long>(x);
      return true;
    } else {
      (void)p;
      (void)out;
      return false;
    }
  };
  a.is_nil = std::is_same_v<U, std::nullptr_t>;
  return a;
}

std::string SprintfArgs(std::string_view format, std::span<const Arg> args);

}  // namespace detail

// fmt.Sprintf: formats args by the Go verbs of format. Wrong and missing arguments print as Go
// prints them: "%!d(string=x)", "%!v(MISSING)", "%!(EXTRA int=3)", "%!(NOVERB)", "%!(BADWIDTH)".
template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  const std::array<detail::Arg, sizeof...(Args)> a{detail::MakeArg(args)...};
  return detail::SprintfArgs(format, a);
}

// Wrappers that print through ::fmt::format("{}", ...) as %v does: gofmt::List(names),
// gofmt::Map(counts), gofmt::Show(anything). They hold a reference: use them within the
// formatting expression.
template <class T>
struct Shown {
  const T& value;
};

template <class T>
Shown<T> Show(const T& v) {
  return {v};
}
template <class R>
requires std::ranges::range<const R> Shown<R> List(const R& r) {
  return {r};
}
template <class M>
requires detail::MapLike<M> Shown<M> Map(const M& m) {
  return {m};
}

}  // namespace zt::platform::gofmt

template <class T>
struct fmt::formatter<zt::platform::gofmt::Shown<T>> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zt::platform::gofmt::Shown<T>& v, Ctx& ctx) const {
    std::string text = zt::platform::gofmt::V(v.value);
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};
