// Byte-string helpers on ASCII rules: white space, letter case, prefixes and splitting. Bytes
// outside ASCII are taken as they are (never folded, never white space).
#pragma once

#include <concepts>
#include <functional>
#include <initializer_list>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zt::platform::strings {

// ASCII white space: space, tab, line feed, vertical tab, form feed and carriage return (the
// C locale's isspace).
inline constexpr std::string_view kASCIISpace = " \t\n\v\f\r";

constexpr bool IsASCIISpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// s without the leading and trailing bytes that are in cutset.
std::string_view Trim(std::string_view s, std::string_view cutset);
std::string_view TrimLeft(std::string_view s, std::string_view cutset);
std::string_view TrimRight(std::string_view s, std::string_view cutset);

// s without leading and trailing ASCII white space.
std::string_view TrimSpace(std::string_view s);

constexpr char ToLowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ToUpperASCII(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// s with its ASCII letters in lower (upper) case.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

// Equal when ASCII letter case is ignored ("Content-Length" and "content-length").
bool EqualFold(std::string_view a, std::string_view b);
// s begins with prefix, ASCII letter case ignored.
bool HasPrefixFold(std::string_view s, std::string_view prefix);
// part occurs in s, ASCII letter case ignored; the empty part always does.
bool ContainsFold(std::string_view s, std::string_view part);

// The pieces of s between the separators: one more than the separators it holds, so "" gives
// {""} and "a,,b" gives {"a", "", "b"}. The pieces view s.
std::vector<std::string_view> Split(std::string_view s, char sep);

// The parts in order with sep between each two of them: {} gives "", {"a"} gives "a", {"a", "",
// "b"} with "," gives "a,,b". Parts are anything a string_view is made from.
template <std::ranges::input_range R>
  requires std::convertible_to<std::ranges::range_reference_t<R>, std::string_view>
std::string Join(R&& parts, std::string_view sep) {
  std::string out;
  bool first = true;
  for (auto&& part : parts) {
    if (!first) out.append(sep);
    first = false;
    out.append(std::string_view(part));
  }
  return out;
}

inline std::string Join(std::initializer_list<std::string_view> parts, std::string_view sep) {
  return Join(std::span<const std::string_view>(parts.begin(), parts.size()), sep);
}

// The texts that text_of makes of the elements, joined as above: Join(nets, ",", [](const Net& n)
// { return n.String(); }).
template <std::ranges::input_range R, class F>
  requires std::invocable<F&, std::ranges::range_reference_t<R>>
std::string Join(R&& elements, std::string_view sep, F&& text_of) {
  std::string out;
  bool first = true;
  for (auto&& e : elements) {
    if (!first) out.append(sep);
    first = false;
    out.append(std::string_view(std::invoke(text_of, e)));
  }
  return out;
}

}  // namespace zt::platform::strings
