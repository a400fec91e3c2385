#include "k8sapis/linkwright/pkg/iputil/iputil.h"

#include <arpa/inet.h>

#include <array>
#include <bit>
#include <optional>

#include <fmt/format.h>

namespace zt::k8sapis::linkwright::pkg::iputil {

namespace {

// The working form: 4 bytes for IPv4 and IPv4-mapped addresses, else 16.
std::optional<std::vector<uint8_t>> Parse(std::string_view text) {
  std::string s(text);
  std::array<uint8_t, 16> buf{};
  if (inet_pton(AF_INET, s.c_str(), buf.data()) == 1) return std::vector<uint8_t>(buf.begin(), buf.begin() + 4);
  if (s.find('%') != std::string::npos || inet_pton(AF_INET6, s.c_str(), buf.data()) != 1) return std::nullopt;
  bool mapped = buf[10] == 0xff && buf[11] == 0xff;
  for (int i = 0; i < 10; ++i) mapped = mapped && buf[i] == 0;
  if (mapped) return std::vector<uint8_t>(buf.begin() + 12, buf.end());
  return std::vector<uint8_t>(buf.begin(), buf.end());
}

// The size exponent k of the largest aligned block at addr that holds no more than remaining
// addresses (remaining is below 2^63, so a block never holds more than 2^62 addresses).
int getLargestIPMask(const std::vector<uint8_t>& addr, int64_t remaining) {
  const int width = static_cast<int>(addr.size()) * 8;
  int k = 0;
  for (int bit = 0; bit < width; ++bit) {
    const uint8_t byte = addr[addr.size() - 1 - bit / 8];
    if (byte & (1u << (bit % 8))) break;
    if (k + 1 >= 63 || (int64_t{1} << (k + 1)) > remaining) break;
    ++k;
  }
  return k;
}

std::vector<uint8_t> MaskOf(size_t len, int ones) {
  std::vector<uint8_t> m(len, 0);
  for (size_t i = 0; i < len && ones > 0; ++i, ones -= 8) m[i] = ones >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - ones));
  return m;
}

IPNet getLargestCIDR(const std::vector<uint8_t>& addr, int k) {
  IPNet n{addr, MaskOf(addr.size(), static_cast<int>(addr.size()) * 8 - k)};
  for (size_t i = 0; i < n.IP.size(); ++i) n.IP[i] &= n.Mask[i];
  return n;
}

// addr + offset, and whether the sum stayed within the family.
std::pair<std::vector<uint8_t>, bool> getIPAtIxFromStartAddr(const std::vector<uint8_t>& addr, uint64_t offset) {
  std::vector<uint8_t> out(addr.size());
  if (addr.size() == 4 && offset >= (uint64_t{1} << 32)) return {out, false};
  unsigned carry = 0;
  for (size_t i = 0; i < addr.size(); ++i) {
    const size_t at = addr.size() - 1 - i;
    unsigned sum = addr[at] + carry + (i < 8 ? static_cast<unsigned>((offset >> (8 * i)) & 0xff) : 0);
    out[at] = static_cast<uint8_t>(sum & 0xff);
    carry = sum >> 8;
  }
  return {out, carry == 0};
}

}  // namespace

int IPNet::PrefixLength() const {
  int ones = 0;
  for (uint8_t b : Mask) ones += std::popcount(b);
  return ones;
}

std::string IPNet::IPString() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(IP.size() == 4 ? AF_INET : AF_INET6, IP.data(), buf, sizeof buf);
  return buf;
}

std::string IPNet::String() const { return fmt::format("{}/{}", IPString(), PrefixLength()); }

Result<std::vector<IPNet>> IPRangeToCIDRs(std::string_view start, int64_t count) {
  if (count < 1) return platform::errors::Failf("Count must be greater than 0");
  auto addr = Parse(start);
  if (!addr) return platform::errors::Failf("StartingAddress {} is not a valid IP address", start);
  std::vector<IPNet> out;
  int64_t remaining = count;
  std::vector<uint8_t> cur = std::move(*addr);
  while (true) {
    const int k = getLargestIPMask(cur, remaining);
    out.push_back(getLargestCIDR(cur, k));
    const uint64_t size = uint64_t{1} << k;  // k is at most 62, or 32 for IPv4
    remaining -= static_cast<int64_t>(size);
    if (remaining <= 0) return out;
    auto [next, ok] = getIPAtIxFromStartAddr(cur, size);
    if (!ok) return platform::errors::Failf("Count {} from StaringAddress {} is out of valid IP range", count, start);
    cur = std::move(next);
  }
}

}  // namespace zt::k8sapis::linkwright::pkg::iputil
