#include "k8sapis/linkwright/pkg/iputil/iputil.h"

#include <bit>

#include <fmt/format.h>

#include "platform/netip/netip.h"

namespace zt::k8sapis::linkwright::pkg::iputil {

namespace netip = platform::netip;

int IPNet::PrefixLength() const {
  int ones = 0;
  for (uint8_t b : Mask) ones += std::popcount(b);
  return ones;
}

std::string IPNet::IPString() const {
  auto a = netip::Addr::FromBytes(IP);
  return a ? a->String() : std::string();
}

std::string IPNet::String() const { return fmt::format("{}/{}", IPString(), PrefixLength()); }

Result<std::vector<IPNet>> IPRangeToCIDRs(std::string_view start, int64_t count) {
  if (count < 1) return platform::errors::Failf("Count must be greater than 0");
  // IPv4-mapped starts give IPv4 blocks.
  auto addr = netip::Addr::Parse(start);
  if (!addr) return platform::errors::Failf("StartingAddress {} is not a valid IP address", start);
  auto blocks = netip::RangeToPrefixes(addr->Unmap(), static_cast<uint64_t>(count));
  if (!blocks) return platform::errors::Failf("Count {} from StaringAddress {} is out of valid IP range", count, start);
  std::vector<IPNet> out;
  out.reserve(blocks->size());
  for (const netip::Prefix& p : *blocks) {
    const auto ip = p.Addr().Bytes();
    out.push_back(IPNet{std::vector<uint8_t>(ip.begin(), ip.end()), p.MaskBytes()});
  }
  return out;
}

}  // namespace zt::k8sapis::linkwright::pkg::iputil
