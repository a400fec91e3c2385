// URI references after RFC 3986: parsing into parts and recomposition (section 5.3).
#include "platform/url/url.h"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/strings/strings.h"

namespace zt::platform::url {

namespace errors = platform::errors;

namespace {

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}
bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text with its percent-escapes decoded; part names the component in fault texts.
Result<std::string> Decode(std::string_view s, std::string_view part) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) {
      // User information may hold a password: its fault text does not quote it.
      if (part == "user information")
        return errors::Fail(errors::New("malformed percent-escape in the user information"));
      std::string_view bad = s.substr(i, 3);
      return errors::Fail(errors::New(fmt::format("malformed percent-escape \"{}\" in the {}", bad, part)));
    }
    out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
    i += 2;
  }
  return out;
}

// Characters that a host may hold as they stand (registered names, IP literals with their
// brackets and zone, the port separator); bytes outside ASCII pass too.
bool HostCharAllowed(char c) {
  return static_cast<unsigned char>(c) >= 0x80 || IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '[' ||
         c == ']';
}

// Checks and decodes a host with its optional port. In a host, a percent-escape must stand for a
// byte outside ASCII, or for '%' itself (the zone of an IPv6 literal): an escaped ASCII character
// would change what the host means.
Result<std::string> ParseHost(std::string_view h) {
  std::string_view port;
  if (!h.empty() && h.front() == '[') {
    std::size_t close = h.find(']');
    if (close == std::string_view::npos) {
      return errors::Fail(errors::New(fmt::format("host \"{}\" lacks the closing ']'", h)));
    }
    std::string_view rest = h.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        return errors::Fail(errors::New(fmt::format("unexpected \"{}\" after the host literal", rest)));
      }
      port = rest.substr(1);
    }
  } else if (std::size_t colon = h.rfind(':'); colon != std::string_view::npos) {
    port = h.substr(colon + 1);
  }
  for (char c : port) {
    if (!IsDigit(c)) return errors::Fail(errors::New(fmt::format("port \"{}\" is not all digits", port)));
  }
  for (std::size_t i = 0; i < h.size(); ++i) {
    char c = h[i];
    if (c == '%') {
      if (i + 2 >= h.size() || HexValue(h[i + 1]) < 0 || HexValue(h[i + 2]) < 0) {
        return errors::Fail(
            errors::New(fmt::format("malformed percent-escape \"{}\" in the host", h.substr(i, 3))));
      }
      int v = HexValue(h[i + 1]) * 16 + HexValue(h[i + 2]);
      if (v < 0x80 && v != '%') {
        return errors::Fail(
            errors::New(fmt::format("percent-escape \"{}\" is not allowed in a host", h.substr(i, 3))));
      }
      i += 2;
      continue;
    }
    if (!HostCharAllowed(c)) {
      return errors::Fail(errors::New(fmt::format("character '{}' is not allowed in a host", c)));
    }
  }
  return Decode(h, "host");
}

// User information as it may stand: unreserved, sub-delimiters, ':' and escapes ('@' too, since
// the authority is split at its last '@').
bool UserCharAllowed(char c) {
  return static_cast<unsigned char>(c) >= 0x80 || IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '%' ||
         c == '@';
}

// The scheme's length when text begins with a scheme and ':', 0 when it has none; fails for a
// leading ':'.
Result<std::size_t> SchemeLength(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return 0;
      continue;
    }
    if (c == ':') {
      if (i == 0) return errors::Fail(errors::New("the reference begins with ':' and has no scheme"));
      return i;
    }
    return 0;
  }
  return 0;
}

// Appends s with every byte escaped that keep() does not allow as it stands.
template <class Keep>
void AppendEscaped(std::string& out, std::string_view s, Keep keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c != '%' && u < 0x80 && !IsControl(u) && keep(c)) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    }
  }
}

bool PathChar(char c) {
  return IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@' || c == '/';
}

}  // namespace

Result<URL> Parse(std::string_view text) {
  URL u;
  for (char c : text) {
    if (IsControl(static_cast<unsigned char>(c))) {
      return errors::Fail(errors::New("the reference holds an ASCII control character"));
    }
  }
  std::string_view rest = text;
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    ZT_TRY(u.fragment, Decode(rest.substr(hash + 1), "fragment"));
    u.has_fragment = true;
    rest = rest.substr(0, hash);
  }
  ZT_TRY(std::size_t scheme_len, SchemeLength(rest));
  if (scheme_len > 0) {
    u.scheme = strings::ToLower(rest.substr(0, scheme_len));
    rest = rest.substr(scheme_len + 1);
  }
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    u.has_query = true;
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with('/')) {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) {
      return errors::Fail(errors::New("a reference without scheme has a ':' in its first path segment"));
    }
  }
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    std::size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    u.has_authority = true;
    std::string_view host = authority;
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view user = authority.substr(0, at);
      for (char c : user) {
        if (!UserCharAllowed(c)) {
          return errors::Fail(errors::New("the user information holds a character that is not allowed"));
        }
      }
      ZT_TRY(u.user, Decode(user, "user information"));
      u.has_user = true;
      host = authority.substr(at + 1);
    }
    ZT_TRY(u.host, ParseHost(host));
  }
  ZT_TRY(u.path, Decode(rest, "path"));
  return u;
}

std::string String(const URL& u) {
  std::string out;
  if (!u.scheme.empty()) {
    out += u.scheme;
    out += ':';
  }
  if (!u.opaque.empty() ||
      (!u.scheme.empty() && !u.has_authority && !u.has_user && u.host.empty() && u.path.empty())) {
    out += u.opaque;
  } else {
    if (u.has_authority || u.has_user || !u.host.empty()) {
      out += "//";
      if (u.has_user) {
        AppendEscaped(out, u.user, [](char c) { return IsUnreserved(c) || IsSubDelim(c) || c == ':'; });
        out += '@';
      }
      // The host was checked when parsed: only '%' (of a zone) needs its escape back.
      for (char c : u.host) {
        if (c == '%') {
          out += "%25";
        } else {
          out += c;
        }
      }
      if (!u.path.empty() && u.path.front() != '/') out += '/';
    }
    std::string_view path = u.path;
    if (!u.has_authority && path.starts_with("//")) {
      // Two leading slashes would read as an authority: the second one keeps its escape.
      out += "/%2F";
      path.remove_prefix(2);
    }
    if (u.scheme.empty() && !u.has_authority && !u.path.starts_with('/')) {
      // A ':' in the first segment would read as a scheme.
      std::size_t slash = path.find('/');
      AppendEscaped(out, path.substr(0, slash), [](char c) { return c != ':' && PathChar(c); });
      path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    AppendEscaped(out, path, PathChar);
  }
  if (u.has_query) {
    out += '?';
    out += u.raw_query;
  }
  if (u.has_fragment) {
    out += '#';
    AppendEscaped(out, u.fragment, [](char c) { return PathChar(c) || c == '?'; });
  }
  return out;
}

std::string MaskPassword(std::string_view text) {
  std::size_t start = text.find("//");
  if (start == std::string_view::npos) return std::string(text);
  start += 2;
  std::size_t end = text.find_first_of("/?#", start);
  std::string_view authority = text.substr(start, end == std::string_view::npos ? end : end - start);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, start + colon + 1));
  out += "xxxxx";
  out += text.substr(start + at);
  return out;
}

}  // namespace zt::platform::url
