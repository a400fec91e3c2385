#include "trelkit/simulator/internal/defaultip.h"

#include <gtest/gtest.h>

namespace zt::trelkit::simulator::internal {

namespace errors = platform::errors;
namespace {

TEST(DefaultIP, ListenerAddresses) {
  const std::vector<NetInterface> host = {
      {"lo", {"127.0.0.1", "::1"}},
      {"docker0", {"172.17.0.1"}},
      {"holif-a", {"10.9.9.9"}},
      {"eth0", {"fe80::1", "::ffff:127.0.0.2", "192.168.1.20", "192.168.1.21"}},
      {"eth1", {"10.1.1.1"}},
  };
  auto fixed = [&]() -> Result<std::vector<NetInterface>> { return host; };
  struct Case {
    std::string address;
    std::string want;
  } cases[] = {
      {"127.0.0.1:8989", "127.0.0.1"},
      {"[::1]:443", "::1"},
      {"10.2.3.4:80", "10.2.3.4"},
      {"0.0.0.0:443", "192.168.1.20"},
      {"[::]:443", "192.168.1.20"},
      {"0.0.0.0", "192.168.1.20"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(defaultIP(k.address, fixed), k.want) << k.address;
  }

  // An IPv4-mapped address is answered in IPv4 form; with nothing usable, or a failing list, the
  // unspecified address stays.
  auto mapped = []() -> Result<std::vector<NetInterface>> {
    return std::vector<NetInterface>{{"eth0", {"fe80::2", "::ffff:10.0.0.7"}}};
  };
  EXPECT_EQ(defaultIP("[::]:1", mapped), "10.0.0.7");
  auto only_skipped = []() -> Result<std::vector<NetInterface>> {
    return std::vector<NetInterface>{{"lo", {"127.0.0.1"}}, {"docker0", {"172.17.0.1"}}, {"holif0", {"10.0.0.1"}}};
  };
  EXPECT_EQ(defaultIP("0.0.0.0:1", only_skipped), "0.0.0.0");
  EXPECT_EQ(defaultIP("[::]:1", only_skipped), "::");
  auto failing = []() -> Result<std::vector<NetInterface>> { return errors::Failf("no interfaces"); };
  EXPECT_EQ(defaultIP("0.0.0.0:1", failing), "0.0.0.0");
}

TEST(DefaultIP, HostInterfacesIncludeLoopback) {
  auto list = HostInterfaces();
  ASSERT_TRUE(list) << list.error().Message();
  bool loopback = false;
  for (const auto& i : *list) {
    for (const auto& a : i.addresses) loopback = loopback || a == "127.0.0.1";
  }
  EXPECT_TRUE(loopback);
  // Whatever the host has, the answer for the unspecified address is an IPv4 text, never loopback.
  std::string ip = defaultIP("0.0.0.0:0");
  EXPECT_FALSE(ip.starts_with("127.")) << ip;
}

}  // namespace
}  // namespace zt::trelkit::simulator::internal
