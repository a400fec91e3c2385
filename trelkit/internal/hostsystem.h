// The management IP addresses of a hypervisor host, from its virtual-NIC manager configuration.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt::trelkit::internal {

// An IPv4 or IPv6 address.
class IPAddress {
 public:
  // Dotted-decimal IPv4 ("10.0.0.1"), or IPv6 in its standard text forms, an embedded dotted IPv4
  // tail included ("::ffff:10.0.0.1"); no zone, no blanks. None for anything else.
  static std::optional<IPAddress> Parse(std::string_view text);

  bool Is4() const { return v4_; }
  // The 4 (IPv4) or 16 (IPv6) address bytes.
  std::span<const std::uint8_t> Bytes() const { return {bytes_.data(), v4_ ? 4u : 16u}; }
  // Dotted decimal for IPv4, the usual shortest colon form for IPv6 ("fd00::2").
  std::string String() const;

  bool operator==(const IPAddress&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
  bool v4_ = false;
};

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
