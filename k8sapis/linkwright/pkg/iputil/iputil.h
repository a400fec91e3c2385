// The split of an address range (a start address and a count) into the shortest ascending list of
// aligned CIDR blocks that covers exactly that range. IPv4 starts (also IPv4-mapped IPv6 ones) give
// IPv4 blocks, other IPv6 starts IPv6 blocks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace zt::k8sapis::linkwright::pkg::iputil {

// A block: the network address (4 or 16 bytes, network order) and its mask of the same length.
struct IPNet {
  std::vector<uint8_t> IP{};
  std::vector<uint8_t> Mask{};
  // The number of leading one bits of the mask.
  int PrefixLength() const;
  // "10.0.0.0/24", "2001:db8::/112".
  std::string String() const;
  // The address alone as text.
  std::string IPString() const;
  bool operator==(const IPNet&) const = default;
};

// Fails with "Count must be greater than 0" (count below 1, before the address is looked at),
// "StartingAddress %s is not a valid IP address", or "Count %d from StaringAddress %s is out of
// valid IP range" (the range runs past the last address of its family); no blocks with an error.
Result<std::vector<IPNet>> IPRangeToCIDRs(std::string_view start, int64_t count);

}  // namespace zt::k8sapis::linkwright::pkg::iputil
