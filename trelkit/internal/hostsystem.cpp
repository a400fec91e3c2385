#include "trelkit/internal/hostsystem.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace zt::trelkit::internal {

std::optional<IPAddress> IPAddress::Parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string s(text);
  IPAddress ip;
  in_addr a4{};
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
    std::memcpy(ip.bytes_.data(), &a4, 4);
    ip.v4_ = true;
    return ip;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
    std::memcpy(ip.bytes_.data(), &a6, 16);
    return ip;
  }
  return std::nullopt;
}

std::string IPAddress::String() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v4_ ? AF_INET : AF_INET6, bytes_.data(), buf, sizeof buf);
  return buf;
}

std::vector<IPAddress> HostSystemManagementIPs(std::span<const NicConfig> configs) {
  std::vector<IPAddress> out;
  for (const NicConfig& config : configs) {
    if (config.NicType != "management") continue;
    for (const VirtualNic& nic : config.CandidateVnic) {
      for (const std::string& key : config.SelectedVnic) {
        if (nic.Key != key || !nic.IpAddress) continue;
        if (auto ip = IPAddress::Parse(*nic.IpAddress)) out.push_back(*ip);
      }
    }
  }
  return out;
}

}  // namespace zt::trelkit::internal
