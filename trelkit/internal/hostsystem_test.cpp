#include "trelkit/internal/hostsystem.h"

#include <gtest/gtest.h>

#include <vector>

namespace zt::trelkit::internal {
namespace {

std::vector<std::string> Texts(const std::vector<IPAddress>& ips) {
  std::vector<std::string> out;
  for (const IPAddress& ip : ips) out.push_back(ip.String());
  return out;
}

NicConfig Management(std::vector<VirtualNic> candidates, std::vector<std::string> selected) {
  return {"management", std::move(candidates), std::move(selected)};
}

const std::vector<VirtualNic> kTwo = {{"k1", "10.0.0.1"}, {"k2", "fd00::2"}};

TEST(HostSystemManagementIPsTest, OrderedByConfigurationThenCandidate) {
  struct Case {
    const char* what;
    std::vector<NicConfig> configs;
    std::vector<std::string> want;
  } cases[] = {
      {"no configuration", {}, {}},
      {"selection order does not matter", {Management(kTwo, {"k2", "k1"})}, {"10.0.0.1", "fd00::2"}},
      {"a key selected twice counts twice", {Management(kTwo, {"k1", "k1"})}, {"10.0.0.1", "10.0.0.1"}},
      {"unselected candidate", {Management(kTwo, {"k2"})}, {"fd00::2"}},
      {"selected key without candidate", {Management(kTwo, {"k3"})}, {}},
      {"keys compare exactly", {Management(kTwo, {"K1", "k1 "})}, {}},
      {"other NIC types", {{"migration", kTwo, {"k1"}}, {"Management", kTwo, {"k1"}}}, {}},
      {"several configurations",
       {Management({{"a", "192.168.1.5"}}, {"a"}), {"storage", kTwo, {"k1"}}, Management(kTwo, {"k2"})},
       {"192.168.1.5", "fd00::2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Texts(HostSystemManagementIPs(c.configs)), c.want) << c.what;
  }
}

TEST(HostSystemManagementIPsTest, UnusableAddressesAreLeftOut) {
  const std::vector<VirtualNic> candidates = {
      {"none", std::nullopt}, {"empty", ""},        {"word", "not-an-ip"},  {"zone", "fe80::1%eth0"},
      {"blank", " 10.0.0.1"}, {"short", "10.0.1"},  {"big", "10.0.0.256"},  {"ok", "10.0.0.9"},
      {"lead0", "010.0.0.1"}, {"cidr", "10.0.0.1/24"}, {"v6", "2001:db8::1"},
  };
  std::vector<std::string> all;
  for (const auto& c : candidates) all.push_back(c.Key);
  EXPECT_EQ(Texts(HostSystemManagementIPs(std::vector{Management(candidates, all)})),
            (std::vector<std::string>{"10.0.0.9", "2001:db8::1"}));
}

TEST(IPAddressTest, ParsesAndPrintsTheUsualForms) {
  struct Case {
    std::string_view text;
    bool v4;
    std::string_view printed;
  } cases[] = {
      {"10.0.0.1", true, "10.0.0.1"},
      {"0.0.0.0", true, "0.0.0.0"},
      {"255.255.255.255", true, "255.255.255.255"},
      {"fd00::2", false, "fd00::2"},
      {"FD00:0:0:0:0:0:0:2", false, "fd00::2"},
      {"::", false, "::"},
      {"::1", false, "::1"},
      {"2001:db8:0:0:1:0:0:1", false, "2001:db8::1:0:0:1"},
      {"::ffff:10.0.0.1", false, "::ffff:10.0.0.1"},
      {"64:ff9b::192.0.2.33", false, "64:ff9b::c000:221"},
  };
  for (const auto& c : cases) {
    auto ip = IPAddress::Parse(c.text);
    ASSERT_TRUE(ip.has_value()) << c.text;
    EXPECT_EQ(ip->Is4(), c.v4) << c.text;
    EXPECT_EQ(ip->Bytes().size(), c.v4 ? 4u : 16u) << c.text;
    EXPECT_EQ(ip->String(), c.printed) << c.text;
    EXPECT_EQ(IPAddress::Parse(ip->String()), ip) << c.text;
  }
  for (std::string_view bad : {std::string_view(""), std::string_view("1.2.3"), std::string_view("1.2.3.4.5"),
                               std::string_view("1:2:3:4:5:6:7:8:9"), std::string_view("::g"), std::string_view("[::1]"),
                               std::string_view("10.0.0.1\0x", 10)}) {
    EXPECT_FALSE(IPAddress::Parse(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zt::trelkit::internal
