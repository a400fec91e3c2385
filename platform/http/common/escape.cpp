#include "platform/http/common/escape.h"

namespace zt::platform::http {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> PathUnescape(std::string_view s) {
  return Unescape(s, false);
}

std::optional<std::string> QueryUnescape(std::string_view s) {
  return Unescape(s, true);
}

Result<std::string> QueryUnescapeStrict(std::string_view s) {
  if (auto out = Unescape(s, true)) return std::move(*out);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) {
      return errors::Failf("invalid URL escape \"{}\"", s.substr(i, 3));
    }
    i += 2;
  }
  return errors::Failf("invalid URL escape");
}

namespace {

// Letters, digits and the bytes of `kept` as they are, a space as "+" when space_plus, the rest as %XX.
std::string Escape(std::string_view s, std::string_view kept, bool space_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        kept.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && space_plus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view s) {
  return Escape(s, "-_.~", true);
}

std::string PathEscape(std::string_view s) {
  return Escape(s, "-_.~$&+,:;=@", false);
}

std::string QueryValue(std::string_view rawQuery, std::string_view name) {
  size_t start = 0;
  while (start <= rawQuery.size()) {
    size_t amp = rawQuery.find('&', start);
    std::string_view pair =
        rawQuery.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    start = amp == std::string_view::npos ? rawQuery.size() + 1 : amp + 1;
    size_t eq = pair.find('=');
    std::optional<std::string> key = QueryUnescape(pair.substr(0, eq));
    if (!key || *key != name) continue;
    if (eq == std::string_view::npos) return "";
    std::optional<std::string> value = QueryUnescape(pair.substr(eq + 1));
    return value ? *value : "";
  }
  return "";
}

}  // namespace zt::platform::http
