// Network addresses as "host:port" texts, IPv6 literals in brackets ("[::1]:443").
//
//   ZT_TRY(url::HostPort hp, url::SplitHostPort("[::1]:8443"));   // {"::1", "8443"}
//   url::JoinHostPort("::1", "8443");                               // "[::1]:8443"
//   url::SplitHostOptionalPort("zeltor.test");                      // {"zeltor.test", ""}
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace zt::platform::url {

// The parts of a "host:port" text; both view the text that was split.
struct HostPort {
  std::string_view host;  // without the brackets of an IPv6 literal
  std::string_view port;  // as written: possibly empty ("h:"), not checked for digits
  bool operator==(const HostPort&) const = default;
};

// Splits "host:port", "[host]:port" or "[host%zone]:port" at the last ":"; a host that holds a
// ":" must be in brackets. The error's message is the reason alone, for the caller to put after
// its operation: "missing port in address" (no ":" at all, or nothing but the bracketed host),
// "too many colons in address", "missing ']' in address", "unexpected '[' in address",
// "unexpected ']' in address".
Result<HostPort> SplitHostPort(std::string_view hostport);

// The host part of a URL ("host", "host:port", "[v6]", "[v6]:port"), the port optional: what
// SplitHostPort gives where it succeeds, else the whole text as the host (the brackets of "[v6]"
// removed, and a bare IPv6 literal such as "fe80::1" taken whole) with no port.
HostPort SplitHostOptionalPort(std::string_view hostport);

// host and port as one address: "h:p", or "[h]:p" when host holds a ":" (an IPv6 literal).
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace zt::platform::url
