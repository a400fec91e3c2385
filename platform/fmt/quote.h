// Quoting and UTF-8 decoding with the rules of Go's strconv and unicode/utf8 packages, so that
// texts quoted with %q read exactly as the system's messages define them.
#pragma once

#include <string>
#include <string_view>

namespace zt::platform::gofmt {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct DecodedRune {
  char32_t rune;
  int width;  // bytes consumed: 1-4; 1 for an invalid byte, 0 for empty input
};

// The first rune of s (utf8.DecodeRuneInString): overlong forms, surrogates and values past
// U+10FFFF are invalid and give {kRuneError, 1}; empty input gives {kRuneError, 0}.
DecodedRune DecodeRune(std::string_view s);
// Appends the UTF-8 form of r; surrogates and values past U+10FFFF append U+FFFD.
void AppendRune(std::string& out, char32_t r);
// Number of runes in s, an invalid byte counting as one.
size_t RuneCount(std::string_view s);

// Letters, marks, numbers, punctuation, symbols and the ASCII space (strconv.IsPrint).
bool IsPrint(char32_t r);

// strconv.Quote: a double-quoted literal; `"` and `\` backslashed; \a \b \f \n \r \t \v; other
// control bytes as \x1b; other non-printable runes as \u200b or \U000e0001; each byte of invalid
// UTF-8 as \xff. Printable non-ASCII runes stay as they are.
std::string Quote(std::string_view s);
// strconv.QuoteToASCII: as Quote, but every non-ASCII rune is escaped too ("\u00e9").
std::string QuoteToASCII(std::string_view s);
// strconv.QuoteRune: a single-quoted rune literal ('a', '\'', '\n'); invalid runes become U+FFFD.
std::string QuoteRune(char32_t r);
std::string QuoteRuneToASCII(char32_t r);
// strconv.CanBackquote: s can be written as a `raw` literal (valid UTF-8, no control
// characters other than tab, no backquote, no byte order mark).
bool CanBackquote(std::string_view s);

// Short form of Quote for message texts: gofmt::Q(name).
inline std::string Q(std::string_view s) {
  return Quote(s);
}

// The quoting of Go's time package in its error texts: printable ASCII is kept (with `"` and `\`
// backslashed), every other byte is written as \xNN.
std::string QuoteTimeText(std::string_view s);

}  // namespace zt::platform::gofmt
