#include "trelkit/simulator/internal/defaultip.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "platform/netip/netip.h"
#include "platform/url/hostport.h"

namespace zt::trelkit::simulator::internal {

namespace errors = platform::errors;

namespace {

// The address of a text; a zone ("%eth0") is dropped.
std::optional<platform::netip::Addr> ParseIP(std::string_view text) {
  return platform::netip::Addr::Parse(text.substr(0, text.find('%')));
}

// The text of the address bytes of a socket address.
std::string Text(const void* addr, std::size_t n) {
  auto a = platform::netip::Addr::FromBytes(std::span(static_cast<const std::uint8_t*>(addr), n));
  return a ? a->String() : std::string();
}

}  // namespace

Result<std::vector<NetInterface>> HostInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return errors::Failf("route ip+net: {}", std::strerror(errno));
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  std::map<unsigned, NetInterface> by_index;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    unsigned index = if_nametoindex(a->ifa_name);
    auto& iface = by_index[index];
    iface.name = a->ifa_name;
    if (a->ifa_addr == nullptr) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      iface.addresses.push_back(Text(&reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, 4));
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      iface.addresses.push_back(Text(&reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, 16));
    }
  }
  std::vector<NetInterface> out;
  for (auto& [index, iface] : by_index)
    out.push_back(std::move(iface));
  return out;
}

std::string defaultIP(std::string_view address, const InterfacesFn& interfaces) {
  std::string_view host = platform::url::SplitHostOptionalPort(address).host;
  auto ip = ParseIP(host);
  if (!ip) return std::string(host);
  std::string text = ip->String();
  if (!ip->IsUnspecified()) return text;
  auto list = interfaces();
  if (!list) return text;
  for (const auto& iface : *list) {
    if (iface.name == "docker0" || iface.name.starts_with("holif")) continue;
    for (const auto& a : iface.addresses) {
      auto parsed = ParseIP(a);
      if (!parsed) continue;
      const platform::netip::Addr v4 = parsed->Unmap();
      if (!v4.Is4() || v4.IsLoopback()) continue;
      return v4.String();
    }
  }
  return text;
}

}  // namespace zt::trelkit::simulator::internal
