#include "k8sapis/linkwright/pkg/iputil/iputil.h"

#include <gtest/gtest.h>

namespace zt::k8sapis::linkwright::pkg::iputil {
namespace {

std::string Blocks(std::string_view start, int64_t count) {
  auto r = IPRangeToCIDRs(start, count);
  if (!r) return "error: " + r.error().Message();
  std::string out;
  for (const auto& n : *r) out += (out.empty() ? "" : " ") + n.String();
  return out;
}

TEST(IPRangeToCIDRs, Table) {
  struct Case {
    const char* start;
    int64_t count;
    const char* want;
  } cases[] = {
      {"10.0.0.0", 256, "10.0.0.0/24"},
      {"10.0.0.1", 4, "10.0.0.1/32 10.0.0.2/31 10.0.0.4/32"},
      {"192.168.1.10", 10, "192.168.1.10/31 192.168.1.12/30 192.168.1.16/30"},
      {"192.168.0.0", 768, "192.168.0.0/23 192.168.2.0/24"},
      {"::ffff:10.0.0.0", 2, "10.0.0.0/31"},
      {"2001:db8::", 65536, "2001:db8::/112"},
      {"fd00::", int64_t{1} << 62, "fd00::/66"},
      {"fd00::", (int64_t{1} << 62) + 1, "fd00::/66 fd00::4000:0:0:0/128"},
      {"255.255.255.255", 1, "255.255.255.255/32"},
      {"255.255.255.255", 2, "error: Count 2 from StaringAddress 255.255.255.255 is out of valid IP range"},
      {"255.255.255.254", 3, "error: Count 3 from StaringAddress 255.255.255.254 is out of valid IP range"},
      {"0.0.0.0", 4294967296, "0.0.0.0/0"},
      {"0.0.0.0", 4294967297, "error: Count 4294967297 from StaringAddress 0.0.0.0 is out of valid IP range"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", 2, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe/127"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 2,
       "error: Count 2 from StaringAddress ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff is out of valid IP range"},
      {"10.0.0.256", 0, "error: Count must be greater than 0"},
      {"nonsense", -5, "error: Count must be greater than 0"},
      {"10.0.0.256", 1, "error: StartingAddress 10.0.0.256 is not a valid IP address"},
      {"fe80::1%eth0", 1, "error: StartingAddress fe80::1%eth0 is not a valid IP address"},
      {"", 1, "error: StartingAddress  is not a valid IP address"},
  };
  for (const auto& c : cases) EXPECT_EQ(Blocks(c.start, c.count), c.want) << c.start << " " << c.count;
}

TEST(IPRangeToCIDRs, BlocksAreAdjacentAndCoverTheCount) {
  auto r = IPRangeToCIDRs("10.1.2.3", 1000);
  ASSERT_TRUE(r.has_value());
  uint64_t total = 0, next = (10u << 24) | (1u << 16) | (2u << 8) | 3u;
  for (const auto& n : *r) {
    ASSERT_EQ(n.IP.size(), 4u);
    uint64_t a = (uint64_t{n.IP[0]} << 24) | (n.IP[1] << 16) | (n.IP[2] << 8) | n.IP[3];
    EXPECT_EQ(a, next);
    uint64_t size = uint64_t{1} << (32 - n.PrefixLength());
    EXPECT_EQ(a % size, 0u) << n.String() << " is aligned";
    next = a + size;
    total += size;
  }
  EXPECT_EQ(total, 1000u);
}

}  // namespace
}  // namespace zt::k8sapis::linkwright::pkg::iputil
