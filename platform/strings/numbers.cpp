#include "platform/strings/numbers.h"

#include <fmt/format.h>

#include <limits>

#include "platform/fmt/quote.h"
#include "platform/strings/strings.h"

namespace zt::platform::strings {

namespace {

Error Fail(std::string_view func, std::string_view num, NumError::Kind kind, int arg = 0) {
  std::string what;
  switch (kind) {
    case NumError::Kind::kSyntax:
      what = "invalid syntax";
      break;
    case NumError::Kind::kRange:
      what = "value out of range";
      break;
    case NumError::Kind::kBase:
      what = ::fmt::format("invalid base {}", arg);
      break;
    case NumError::Kind::kBitSize:
      what = ::fmt::format("invalid bit size {}", arg);
      break;
  }
  return errors::New(::fmt::format("strconv.{}: parsing {}: {}", func, gofmt::Quote(num), what),
                     NumError{std::string(func), std::string(num), kind});
}

}  // namespace

// Whether the '_' in s (a base-prefixed number with an optional sign) stand only between digits,
// or between the prefix and a digit.
bool UnderscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    const char p = ToLowerASCII(s[1]);
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2;
      saw = '0';
      hex = p == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    const char c = ToLowerASCII(s[i]);
    if ((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

const NumError* AsNumError(const Error& err) {
  return errors::As<NumError>(err);
}

Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return errors::Fail(Fail("ParseBool", s, NumError::Kind::kSyntax));
}

Result<std::uint64_t> ParseUint(std::string_view s, int base, int bit_size) {
  constexpr std::string_view kFunc = "ParseUint";
  if (s.empty()) return errors::Fail(Fail(kFunc, s, NumError::Kind::kSyntax));
  const std::string_view s0 = s;
  const bool base0 = base == 0;
  if (base0) {
    base = 10;
    if (s[0] == '0') {
      const char p = s.size() >= 3 ? ToLowerASCII(s[1]) : '\0';
      if (p == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (p == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (p == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else if (base < 2 || base > 36) {
    return errors::Fail(Fail(kFunc, s0, NumError::Kind::kBase, base));
  }
  if (bit_size == 0) bit_size = 64;
  if (bit_size < 0 || bit_size > 64) return errors::Fail(Fail(kFunc, s0, NumError::Kind::kBitSize, bit_size));

  const std::uint64_t max_val =
      bit_size == 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bit_size) - 1;
  // The common text first: up to 19 decimal digits alone, which cannot overflow on the way.
  if (base == 10 && s.size() <= 19) {
    std::uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size(); ++i) {
      const unsigned d = static_cast<unsigned char>(s[i]) - unsigned{'0'};
      if (d > 9) break;
      v = v * 10 + d;
    }
    if (i == s.size()) {
      if (v > max_val) return errors::Fail(Fail(kFunc, s0, NumError::Kind::kRange));
      return v;
    }
  }
  const auto ubase = static_cast<std::uint64_t>(base);
  const std::uint64_t cutoff = std::numeric_limits<std::uint64_t>::max() / ubase + 1;
  bool underscores = false;
  std::uint64_t n = 0;
  for (char c : s) {
    std::uint64_t d;
    const char l = ToLowerASCII(c);
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<std::uint64_t>(c - '0');
    } else if (l >= 'a' && l <= 'z') {
      d = static_cast<std::uint64_t>(l - 'a' + 10);
    } else {
      return errors::Fail(Fail(kFunc, s0, NumError::Kind::kSyntax));
    }
    if (d >= ubase) return errors::Fail(Fail(kFunc, s0, NumError::Kind::kSyntax));
    if (n >= cutoff) return errors::Fail(Fail(kFunc, s0, NumError::Kind::kRange));
    n *= ubase;
    const std::uint64_t n1 = n + d;
    if (n1 < n || n1 > max_val) return errors::Fail(Fail(kFunc, s0, NumError::Kind::kRange));
    n = n1;
  }
  if (underscores && !UnderscoreOK(s0)) return errors::Fail(Fail(kFunc, s0, NumError::Kind::kSyntax));
  return n;
}

Result<std::int64_t> ParseInt(std::string_view s, int base, int bit_size) {
  constexpr std::string_view kFunc = "ParseInt";
  if (s.empty()) return errors::Fail(Fail(kFunc, s, NumError::Kind::kSyntax));
  const std::string_view s0 = s;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  auto u = ParseUint(s, base, bit_size);
  if (!u) {
    const NumError* ne = AsNumError(u.error());
    const NumError::Kind kind = ne ? ne->kind : NumError::Kind::kSyntax;
    int arg = 0;
    if (kind == NumError::Kind::kBase) arg = base;
    if (kind == NumError::Kind::kBitSize) arg = bit_size;
    return errors::Fail(Fail(kFunc, s0, kind, arg));
  }
  if (bit_size == 0) bit_size = 64;
  const std::uint64_t cutoff = std::uint64_t{1} << (bit_size - 1);
  if ((!neg && *u >= cutoff) || (neg && *u > cutoff))
    return errors::Fail(Fail(kFunc, s0, NumError::Kind::kRange));
  return neg ? static_cast<std::int64_t>(0 - *u) : static_cast<std::int64_t>(*u);
}

}  // namespace zt::platform::strings
