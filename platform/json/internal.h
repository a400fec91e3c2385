// Pieces shared by the reader, the writer and the value types of this package; not for other packages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json/value.h"

namespace zt::platform::json::detail {

struct NumberAccess {
  static Number Make(std::string text, bool integer) { return Number(std::move(text), integer); }
};

enum class NumberScan {
  kOk,
  kEnd,          // the input ended inside the literal
  kBadDigit,     // no digit after '-'
  kBadFraction,  // no digit after '.'
  kBadExponent,  // no digit after 'e', 'e+' or 'e-'
};

struct NumberScanResult {
  NumberScan status;
  std::size_t end;  // one past the literal when kOk, else the offending offset
  bool integer;     // no fraction and no exponent
};

// Scans the JSON number literal starting at in[pos] (which must be '-' or a digit). Stops after
// the longest valid literal; what follows it is the caller's concern ("01" scans as "0").
NumberScanResult ScanNumber(std::string_view in, std::size_t pos);

// Length (2 to 4) of the valid UTF-8 sequence starting with the non-ASCII byte p[0], given n >= 1
// bytes available; 0 when the bytes are not valid UTF-8 (overlong forms, surrogates, values above
// U+10FFFF, missing or stray continuation bytes).
inline std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t n) {
  const unsigned char c = p[0];
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c < 0xC2) return 0;
  if (c < 0xE0) return n >= 2 && cont(p[1]) ? 2 : 0;
  if (c < 0xF0) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return n >= 3 && p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
  }
  if (c < 0xF5) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return n >= 4 && p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
  }
  return 0;
}

// Number text for error messages: long literals are cut to their first 64 bytes and "...".
std::string ShortText(std::string_view s);

}  // namespace zt::platform::json::detail
