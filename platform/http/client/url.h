// The parts of an http(s) URL the client and the cookie jar need.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace zt::platform::http::client {

struct ParsedUrl {
  std::string scheme{};  // "http" or "https", lower case
  std::string host{};    // lower case; IPv6 literals without brackets
  int port = 0;          // explicit or the scheme's default
  std::string path{};    // "/" when the URL has none; no query
  bool host_is_ip = false;
};

// Parses an absolute http or https URL. Other schemes and relative references are errors.
Result<ParsedUrl> ParseUrl(std::string_view url);

// The URL as it may appear in errors and logs: user info, query and fragment removed
// ("https://user:pw@h/p?token=x" -> "https://h/p"). Text that does not parse is cut at the first '?'.
std::string RedactUrl(std::string_view url);

}  // namespace zt::platform::http::client
