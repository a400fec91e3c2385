// Parsed URI references (RFC 3986), the native form of URI values.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace zt::rellumrt::bindings {

struct Uri {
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

  bool operator==(const Uri&) const = default;
};

// Parses an absolute or relative reference; the empty text gives an empty Uri.
Result<Uri> ParseUri(std::string_view text);
// The reference recomposed from its parts, each with its delimiter and only when present.
std::string UriString(const Uri& u);
// The text with the password of its user information replaced by "xxxxx"
// ("https://u:xxxxx@h/p"), for texts that reach a log or an error; other texts unchanged.
std::string RedactedUriText(std::string_view text);

}  // namespace zt::rellumrt::bindings
