// URLs: references after RFC 3986 (parsed into parts and recomposed), the absolute http(s) URLs
// the HTTP client connects to, and the two ways of showing a URL where secrets must not appear:
// MaskPassword keeps everything but the password, StripUserInfoAndQuery keeps only scheme, host,
// port and path.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace zt::platform::url {

// A URI reference (RFC 3986) in its parts.
struct URL {
  std::string scheme;  // lower case
  std::string opaque;  // after "scheme:" when no "/" follows
  std::string user;    // user information, decoded ("user:password")
  bool has_user = false;
  std::string host;            // host with port, decoded ("example.com:8080")
  bool has_authority = false;  // "//" was present
  std::string path;            // decoded
  std::string raw_query;       // after "?", still percent-encoded
  bool has_query = false;
  std::string fragment;  // decoded
  bool has_fragment = false;

  bool operator==(const URL&) const = default;
};

// Parses an absolute or relative reference; the empty text gives an empty URL.
Result<URL> Parse(std::string_view text);
// The reference recomposed from its parts, each with its delimiter and only when present.
std::string String(const URL& u);
// The text with the password of its user information replaced by "xxxxx"
// ("https://u:xxxxx@h/p"), for texts that reach a log or an error; other texts unchanged.
std::string MaskPassword(std::string_view text);

// The parts of an absolute http(s) URL a connection needs.
struct HTTPURL {
  std::string scheme{};  // "http" or "https", lower case
  std::string host{};    // lower case; IPv6 literals without brackets
  int port = 0;          // explicit or the scheme's default
  std::string path{};    // "/" when the URL has none; no query
  bool host_is_ip = false;
};

// Parses an absolute http or https URL. Other schemes and relative references are errors.
Result<HTTPURL> ParseHTTP(std::string_view url);

// The URL as it may appear in errors and logs: user info, query and fragment removed
// ("https://user:pw@h/p?token=x" -> "https://h/p"). Text that does not parse is cut at the first '?'.
std::string StripUserInfoAndQuery(std::string_view url);

}  // namespace zt::platform::url
