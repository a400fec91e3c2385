// Booleans and integers from text, by the rules and with the error texts of Go's strconv:
//   ParseInt("0x1f", 0, 64) == 31; ParseInt("300", 10, 8) fails with
//   `strconv.ParseInt: parsing "300": value out of range`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace zt::platform::strings {

// The payload of every error of the parsers below.
struct NumError {
  enum class Kind {
    kSyntax,   // "invalid syntax"
    kRange,    // "value out of range"
    kBase,     // "invalid base N"
    kBitSize,  // "invalid bit size N"
  };
  std::string func;  // "ParseBool", "ParseInt", "ParseUint"
  std::string num;   // the text that was parsed
  Kind kind = Kind::kSyntax;
};

// The NumError of err's chain, or nullptr.
const NumError* AsNumError(const Error& err);

// "1", "t", "T", "true", "TRUE", "True" and "0", "f", "F", "false", "FALSE", "False".
Result<bool> ParseBool(std::string_view s);

// An optional sign ('+' or '-'), then digits of base (2 to 36; letters of either case stand for
// 10 and up). Base 0 reads the prefix: "0x"/"0X" hexadecimal, "0o"/"0O" or a bare leading "0"
// octal, "0b"/"0B" binary, else decimal; with base 0 alone, '_' may separate digits ("1_000").
// bit_size (0 meaning 64, else 1 to 64) is the width of the integer the value must fit.
Result<std::int64_t> ParseInt(std::string_view s, int base, int bit_size);
// As ParseInt without a sign.
Result<std::uint64_t> ParseUint(std::string_view s, int base, int bit_size);

// Whether the '_' in s (a number with an optional sign and base prefix) stand only between
// digits, or between the prefix and a digit: the underscore rule of the base-0 forms above.
bool UnderscoreOK(std::string_view s);

}  // namespace zt::platform::strings
