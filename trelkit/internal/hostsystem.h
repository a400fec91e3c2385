// The management IP addresses of a hypervisor host, from its virtual-NIC manager configuration.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/netip/netip.h"

namespace zt::trelkit::internal {

// An IPv4 or IPv6 address: Parse takes dotted-decimal IPv4 ("10.0.0.1") or IPv6 in its standard
// text forms, an embedded dotted IPv4 tail included ("::ffff:10.0.0.1"), no zone, no blanks;
// String writes dotted decimal or the usual shortest colon form ("fd00::2").
using IPAddress = platform::netip::Addr;

// What HostSystemManagementIPs reads of a candidate virtual NIC: its key and the address text of
// its IP configuration (none when it has no IP configuration).
struct VirtualNic {
  std::string Key;
  std::optional<std::string> IpAddress;
};

// What HostSystemManagementIPs reads of one NIC-type configuration of the host.
struct NicConfig {
  std::string NicType;
  std::vector<VirtualNic> CandidateVnic;
  std::vector<std::string> SelectedVnic;  // keys of the selected candidates
};

// The addresses of the selected candidates of every configuration whose NicType is exactly
// "management", in the order of the configurations, then of their candidates; a candidate
// counts once per time its key is selected. Candidates without IP configuration or whose address
// text does not parse contribute nothing. Never fails.
std::vector<IPAddress> HostSystemManagementIPs(std::span<const NicConfig> configs);

}  // namespace zt::trelkit::internal
