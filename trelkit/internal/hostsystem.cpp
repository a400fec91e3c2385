#include "trelkit/internal/hostsystem.h"

namespace zt::trelkit::internal {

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
