#include "trelkit/simulator/internal/defaultip.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "platform/url/hostport.h"

namespace zt::trelkit::simulator::internal {

namespace errors = platform::errors;

namespace {

struct Parsed {
  bool v4 = false;
  in_addr a4{};
  in6_addr a6{};
};

std::optional<Parsed> ParseIP(std::string_view text) {
  std::string s(text);
  size_t zone = s.find('%');
  if (zone != std::string::npos) s.resize(zone);
  Parsed p;
  if (inet_pton(AF_INET, s.c_str(), &p.a4) == 1) {
    p.v4 = true;
    return p;
  }
  if (inet_pton(AF_INET6, s.c_str(), &p.a6) == 1) return p;
  return std::nullopt;
}

std::string Text(int family, const void* addr) {
  std::array<char, INET6_ADDRSTRLEN> buf{};
  if (inet_ntop(family, addr, buf.data(), buf.size()) == nullptr) return {};
  return buf.data();
}

// The IPv4 form of an address that is IPv4 or IPv4-mapped IPv6; nullopt otherwise.
std::optional<in_addr> AsV4(const Parsed& p) {
  if (p.v4) return p.a4;
  if (IN6_IS_ADDR_V4MAPPED(&p.a6)) {
    in_addr a{};
    std::memcpy(&a, p.a6.s6_addr + 12, 4);
    return a;
  }
  return std::nullopt;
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
      iface.addresses.push_back(Text(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr));
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      iface.addresses.push_back(Text(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr));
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
  std::string text = ip->v4 ? Text(AF_INET, &ip->a4) : Text(AF_INET6, &ip->a6);
  bool unspecified = ip->v4 ? ip->a4.s_addr == htonl(INADDR_ANY) : IN6_IS_ADDR_UNSPECIFIED(&ip->a6);
  if (!unspecified) return text;
  auto list = interfaces();
  if (!list) return text;
  for (const auto& iface : *list) {
    if (iface.name == "docker0" || iface.name.starts_with("holif")) continue;
    for (const auto& a : iface.addresses) {
      auto parsed = ParseIP(a);
      if (!parsed) continue;
      auto v4 = AsV4(*parsed);
      if (!v4) continue;
      if ((ntohl(v4->s_addr) >> 24) == 127) continue;  // loopback
      return Text(AF_INET, &*v4);
    }
  }
  return text;
}

}  // namespace zt::trelkit::simulator::internal
