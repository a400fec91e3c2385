#include "server/pkg/util/cidr.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zt::server::pkg::util {
namespace {

IPNet Net(std::string_view cidr) {
  auto n = ParseCIDR(cidr);
  EXPECT_TRUE(n.has_value()) << cidr;
  return n.value_or(IPNet{});
}

IP Addr(std::string_view text) {
  auto ip = ParseIP(text);
  EXPECT_TRUE(ip.has_value()) << text;
  return ip.value_or(IP{});
}

TEST(IP, ParsesAndPrints) {
  struct Case {
    std::string_view text;
    std::size_t size;  // 0: refused
    std::string_view printed;
  };
  const Case cases[] = {
      {"10.0.0.1", 4, "10.0.0.1"},
      {"255.255.255.255", 4, "255.255.255.255"},
      {"::ffff:10.0.0.1", 16, "10.0.0.1"},                // IPv4-mapped prints as IPv4
      {"2001:DB8:0:0:1:0:0:1", 16, "2001:db8::1:0:0:1"},  // first longest zero run
      {"2001:db8::", 16, "2001:db8::"},
      {"::1", 16, "::1"},
      {"::", 16, "::"},
      {"1:0:2:3:4:5:6:7", 16, "1:0:2:3:4:5:6:7"},  // a single zero group is not shortened
      {"::102:304", 16, "::102:304"},
      {"010.0.0.1", 0, ""},
      {"10.0.0", 0, ""},
      {"10.0.0.256", 0, ""},
      {"fe80::1%eth0", 0, ""},
      {"", 0, ""},
      {"host", 0, ""},
  };
  for (const auto& c : cases) {
    auto ip = ParseIP(c.text);
    if (c.size == 0) {
      EXPECT_FALSE(ip.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(ip.has_value()) << c.text;
    EXPECT_EQ(ip->size(), c.size) << c.text;
    EXPECT_EQ(ip->String(), c.printed) << c.text;
  }
  EXPECT_EQ(IP().String(), "<nil>");
  EXPECT_EQ(IP({1, 2, 3}).String(), "?010203");
}

TEST(IPNet, StringAndContains) {
  EXPECT_EQ(Net("10.0.0.7/24").String(), "10.0.0.0/24");
  // The address is printed as stored, not masked.
  EXPECT_EQ((IPNet{.IP = Addr("192.168.1.77"), .Mask = {255, 255, 255, 0}}).String(), "192.168.1.77/24");
  EXPECT_EQ((IPNet{.IP = Addr("10.0.0.0"), .Mask = {255, 255, 0, 255}}).String(), "10.0.0.0/ffff00ff");
  // A 4-byte address with a 16-byte mask uses the mask's IPv4 part.
  IPNet mixed{.IP = Addr("10.1.0.0"), .Mask = CIDRMask(112, 128)};
  EXPECT_EQ(mixed.String(), "10.1.0.0/16");
  EXPECT_TRUE(mixed.Contains(Addr("10.1.2.3")));
  EXPECT_EQ((IPNet{.IP = Addr("2001:db8::1"), .Mask = {255, 255, 255, 0}}).String(), "<nil>");
  EXPECT_EQ(Net("2001:db8::/32").String(), "2001:db8::/32");

  IPNet n = Net("10.0.0.0/24");
  EXPECT_TRUE(n.Contains(Addr("10.0.0.255")));
  EXPECT_TRUE(n.Contains(Addr("::ffff:10.0.0.9")));
  EXPECT_FALSE(n.Contains(Addr("10.0.1.0")));
  EXPECT_FALSE(n.Contains(Addr("2001:db8::1")));
  EXPECT_FALSE(n.Contains(IP()));
  EXPECT_TRUE(Net("2001:db8::/32").Contains(Addr("2001:db8:ffff::1")));
}

TEST(ParseCIDR, RefusesMalformedTexts) {
  for (std::string_view bad :
       {"10.0.0.0", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/08", "10.0.0/8", "::/129", "10.0.0.0/-1"}) {
    auto n = ParseCIDR(bad);
    ASSERT_FALSE(n.has_value()) << bad;
    EXPECT_EQ(n.error().Message(), "invalid CIDR address: " + std::string(bad));
  }
}

TEST(CIDRSet, StringsAndContains) {
  CIDRSet set{Net("10.244.0.0/21"), Net("192.168.0.0/16")};
  EXPECT_EQ(set.StringArray(), (std::vector<std::string>{"10.244.0.0/21", "192.168.0.0/16"}));
  EXPECT_EQ(set.String(), "10.244.0.0/21,192.168.0.0/16");
  EXPECT_TRUE(set.Contains(Addr("192.168.200.1")));
  EXPECT_FALSE(set.Contains(Addr("10.245.0.1")));
  EXPECT_FALSE(set.Contains(IP()));
  EXPECT_EQ(CIDRSet().String(), "");
  EXPECT_FALSE(CIDRSet().Contains(Addr("10.0.0.1")));
}

TEST(CIDRSet, JSONForm) {
  CIDRSet set{Net("10.0.0.0/24"), Net("2001:db8::/64")};
  auto text = set.MarshalJSON();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            R"([{"IP":"10.0.0.0","Mask":"////AA=="},{"IP":"2001:db8::","Mask":"//////////8AAAAAAAAAAA=="}])");
  CIDRSet back;
  ASSERT_TRUE(back.UnmarshalJSON(*text).has_value());
  EXPECT_EQ(back, set);

  EXPECT_EQ(CIDRSet().MarshalJSON().value(), "null");
  CIDRSet refilled{Net("1.0.0.0/8")};
  ASSERT_TRUE(refilled.UnmarshalJSON("null").has_value());
  EXPECT_TRUE(refilled.empty());

  CIDRSet broken{IPNet{.IP = IP({1, 2, 3}), .Mask = {}}};
  EXPECT_FALSE(broken.MarshalJSON().has_value());
}

TEST(CIDRSet, ReadsIPv4MappedAddressesInFourByteForm) {
  CIDRSet set;
  ASSERT_TRUE(set.UnmarshalJSON(R"([{"IP":"::ffff:10.0.0.0","Mask":"////AA=="}])").has_value());
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].IP.size(), 4u);
  EXPECT_EQ(set.String(), "10.0.0.0/24");
  auto range = IPv4CidrToRange(set[0]);
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->AddressCount, 256);

  // Member names match in any letter case, as stored documents may have them.
  ASSERT_TRUE(set.UnmarshalJSON(R"([{"ip":"10.1.0.0","mask":"//8AAA=="}])").has_value());
  EXPECT_EQ(set.String(), "10.1.0.0/16");
}

TEST(CIDRSet, BadJSONLeavesTheSetAsItWas) {
  const CIDRSet before{Net("10.0.0.0/24")};
  for (std::string_view bad : {
           R"([{"IP":"10.0.0.0","Mask":"////AA=="},)",  // syntax
           R"({"IP":"10.0.0.0"})",                      // not a list
           R"([{"IP":"10.0.0.300","Mask":"////AA=="}])",
           R"([{"IP":"10.0.0.0","Mask":"////AA="}])",  // base64 length
           R"([{"IP":"10.0.0.0","Mask":"//*/AA=="}])",
           R"([{"IP":7}])",
           R"([[1]])",
       }) {
    CIDRSet set = before;
    EXPECT_FALSE(set.UnmarshalJSON(bad).has_value()) << bad;
    EXPECT_EQ(set, before) << bad;
  }
}

TEST(CIDRSet, EmbedsInRecordsThroughNlohmann) {
  nlohmann::json j = {{"PodCidrs", CIDRSet{Net("10.244.0.0/21")}}, {"Empty", CIDRSet{}}};
  EXPECT_EQ(j.dump(), R"({"Empty":null,"PodCidrs":[{"IP":"10.244.0.0","Mask":"///4AA=="}]})");
  EXPECT_EQ(j["PodCidrs"].get<CIDRSet>().String(), "10.244.0.0/21");
  EXPECT_THROW(nlohmann::json("x").get<CIDRSet>(), std::invalid_argument);
}

TEST(CIDRsOverlap, FirstOverlappingPairInOrder) {
  struct Case {
    std::vector<std::string_view> nets;
    std::vector<std::string_view> want;
  };
  const Case cases[] = {
      {{"10.0.0.0/24", "10.0.0.128/25"}, {"10.0.0.0/24", "10.0.0.128/25"}},
      {{"10.0.0.128/25", "10.0.0.0/24"},
       {"10.0.0.128/25", "10.0.0.0/24"}},  // the later one holds the earlier
      {{"10.0.0.0/25", "10.0.0.128/25"}, {}},
      {{"172.16.0.0/16", "10.0.0.0/24", "10.0.0.64/26"}, {"10.0.0.0/24", "10.0.0.64/26"}},
      // (0,2) is found before (1,2).
      {{"10.0.0.0/8", "192.168.0.0/16", "10.1.0.0/16", "192.168.1.0/24"}, {"10.0.0.0/8", "10.1.0.0/16"}},
      {{"10.0.0.0/24"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<IPNet> nets, want;
    for (auto n : c.nets)
      nets.push_back(Net(n));
    for (auto n : c.want)
      want.push_back(Net(n));
    EXPECT_EQ(CIDRsOverlap(nets), want) << CIDRSet(nets.begin(), nets.end()).String();
  }
}

TEST(IPv4CidrToRange, Ranges) {
  auto r = IPv4CidrToRange(IPNet{.IP = Addr("192.168.1.77"), .Mask = {255, 255, 255, 0}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->StartingIP.String(), "192.168.1.0");
  EXPECT_EQ(r->EndingIP.String(), "192.168.1.255");
  EXPECT_EQ(r->AddressCount, 256);

  r = IPv4CidrToRange(Net("10.1.2.3/32"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->StartingIP, r->EndingIP);
  EXPECT_EQ(r->AddressCount, 1);

  r = IPv4CidrToRange(Net("0.0.0.0/0"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->EndingIP.String(), "255.255.255.255");
  EXPECT_EQ(r->AddressCount, 4294967296LL);

  for (const IPNet& bad : {Net("2001:db8::/64"), IPNet{.IP = Addr("10.0.0.0"), .Mask = CIDRMask(120, 128)},
                           IPNet{.IP = Addr("::ffff:10.0.0.0"), .Mask = {255, 255, 255, 0}}}) {
    auto e = IPv4CidrToRange(bad);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().Message(), "only IPv4 CIDRs supported");
  }
}

TEST(NewIPv4Mask, CanonicalMasksOnly) {
  struct Case {
    std::string_view text;
    std::optional<IPMask> want;
  };
  const Case cases[] = {
      {"255.255.255.0", IPMask{255, 255, 255, 0}},
      {"0.0.0.0", IPMask{0, 0, 0, 0}},
      {"255.255.255.255", IPMask{255, 255, 255, 255}},
      {"::ffff:255.255.0.0", IPMask{255, 255, 0, 0}},
      {"255.255.0.255", std::nullopt},
      {"255.0.255.0", std::nullopt},
      {"ffff:ffff::", CIDRMask(32, 128)},
      {"ffff:0:ffff::", std::nullopt},
      {"", std::nullopt},
      {"<nil>", std::nullopt},
      {"255.255.255", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NewIPv4Mask(c.text), c.want) << c.text;
  }
}

TEST(IPMask, SizeAndText) {
  EXPECT_EQ(IPMask({255, 255, 240, 0}).Size(), std::make_pair(20, 32));
  EXPECT_EQ(IPMask({0, 0, 0, 0}).Size(), std::make_pair(0, 32));
  EXPECT_EQ(IPMask({255, 0, 255, 0}).Size(), std::make_pair(0, 0));
  EXPECT_EQ(IPMask({255, 255, 0, 255}).String(), "ffff00ff");
  EXPECT_EQ(IPMask().String(), "<nil>");
  EXPECT_EQ(CIDRMask(33, 32), IPMask());
}

}  // namespace
}  // namespace zt::server::pkg::util
