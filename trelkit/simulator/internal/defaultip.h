// The address that clients of a listener are told to use.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace zt::trelkit::simulator::internal {

// A network interface of the host and its IP addresses (text form), in the system's order.
struct NetInterface {
  std::string name;
  std::vector<std::string> addresses;  // "10.0.0.5", "fe80::1"
};

// The host's interfaces in index order, from getifaddrs.
Result<std::vector<NetInterface>> HostInterfaces();

using InterfacesFn = std::function<Result<std::vector<NetInterface>>()>;

// For a TCP address ("127.0.0.1:8989", "[::]:443", or a bare IP): its IP's text form, unless that
// IP is unspecified (0.0.0.0 or ::). Then the first IPv4 address (IPv4-mapped IPv6 included, given
// in IPv4 form) that is not a loopback address, of the interfaces in order, skipping "docker0" and
// those whose names begin with "holif"; the unspecified IP's text when there is none or the list
// fails.
std::string defaultIP(std::string_view address, const InterfacesFn& interfaces = HostInterfaces);

}  // namespace zt::trelkit::simulator::internal
