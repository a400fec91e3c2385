#include "platform/netip/netip.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace zt::platform::netip {
namespace {

Addr A(std::string_view text) {
  auto a = Addr::Parse(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a.value_or(Addr());
}

Prefix P(std::string_view text) {
  auto p = ParsePrefix(text);
  EXPECT_TRUE(p.has_value()) << text;
  return p.value_or(Prefix());
}

TEST(AddrTest, ParsesAndPrints) {
  struct Case {
    std::string_view text;
    int bits;  // 0: refused
    std::string_view printed;
  };
  const Case cases[] = {
      {"10.0.0.1", 32, "10.0.0.1"},
      {"0.0.0.0", 32, "0.0.0.0"},
      {"255.255.255.255", 32, "255.255.255.255"},
      {"::ffff:10.0.0.1", 128, "::ffff:10.0.0.1"},
      {"::FFFF:0a00:0001", 128, "::ffff:10.0.0.1"},
      {"2001:DB8:0:0:1:0:0:1", 128, "2001:db8::1:0:0:1"},  // the first of two longest runs
      {"2001:db8:0:0:0:1:0:0", 128, "2001:db8::1:0:0"},     // the longest run
      {"2001:db8::", 128, "2001:db8::"},
      {"::1", 128, "::1"},
      {"::", 128, "::"},
      {"1:0:2:3:4:5:6:7", 128, "1:0:2:3:4:5:6:7"},  // one zero group stays
      {"0001:0002::", 128, "1:2::"},
      {"::102:304", 128, "::102:304"},
      {"::1.2.3.4", 128, "::102:304"},
      {"1:2:3:4:5:6:1.2.3.4", 128, "1:2:3:4:5:6:102:304"},
      {"fe80::1:2:3:4:5:6", 128, "fe80:0:1:2:3:4:5:6"},
      // Refused.
      {"010.0.0.1", 0, ""},
      {"10.0.0", 0, ""},
      {"10.0.0.256", 0, ""},
      {"10.0.0.1.", 0, ""},
      {"1000.0.0.1", 0, ""},
      {" 10.0.0.1", 0, ""},
      {"fe80::1%eth0", 0, ""},
      {"", 0, ""},
      {"host", 0, ""},
      {":", 0, ""},
      {":::", 0, ""},
      {"1:::2", 0, ""},
      {"1::2::3", 0, ""},
      {":1::", 0, ""},
      {"1:", 0, ""},
      {"1:2:3:4:5:6:7", 0, ""},
      {"1:2:3:4:5:6:7:8:9", 0, ""},
      {"1:2:3:4:5:6:7:8::", 0, ""},
      {"12345::", 0, ""},
      {"::ffff:1.2.3", 0, ""},
      {"1:2:3:4:5:6:7:1.2.3.4", 0, ""},
      {"::1.2.3.4:5", 0, ""},
      {std::string_view("10.0.0.1\0", 9), 0, ""},
  };
  for (const Case& c : cases) {
    auto a = Addr::Parse(c.text);
    if (c.bits == 0) {
      EXPECT_FALSE(a.has_value()) << c.text;
      auto e = ParseAddr(c.text);
      ASSERT_FALSE(e.has_value());
      EXPECT_EQ(e.error().Message(), "invalid IP address: " + std::string(c.text));
      continue;
    }
    ASSERT_TRUE(a.has_value()) << c.text;
    EXPECT_EQ(a->BitLen(), c.bits) << c.text;
    EXPECT_EQ(a->String(), c.printed) << c.text;
    EXPECT_EQ(Addr::Parse(a->String()), a) << "the text reads back: " << c.text;
  }
  EXPECT_EQ(Addr().String(), "invalid IP");
  EXPECT_FALSE(Addr().IsValid());
}

TEST(AddrTest, FamiliesBytesAndKinds) {
  const Addr mapped = A("::ffff:127.0.0.1");
  EXPECT_TRUE(mapped.Is6());
  EXPECT_TRUE(mapped.Is4In6());
  EXPECT_EQ(mapped.Unmap(), A("127.0.0.1"));
  EXPECT_EQ(A("::1").Unmap(), A("::1"));
  EXPECT_EQ(Addr::FromBytes(A("10.1.2.3").Bytes()), A("10.1.2.3"));
  EXPECT_EQ(Addr::FromBytes(std::vector<std::uint8_t>{1, 2, 3}), std::nullopt);
  EXPECT_EQ(Addr::From4({192, 0, 2, 1}).String(), "192.0.2.1");
  EXPECT_TRUE(Addr().Bytes().empty());

  for (std::string_view loop : {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.2"}) {
    EXPECT_TRUE(A(loop).IsLoopback()) << loop;
  }
  for (std::string_view other : {"128.0.0.1", "::2", "::", "0.0.0.0", "1::1"}) {
    EXPECT_FALSE(A(other).IsLoopback()) << other;
  }
  EXPECT_TRUE(A("0.0.0.0").IsUnspecified());
  EXPECT_TRUE(A("::").IsUnspecified());
  EXPECT_FALSE(A("::1").IsUnspecified());
  EXPECT_FALSE(Addr().IsUnspecified());
}

TEST(AddrTest, OrderAndArithmetic) {
  std::vector<Addr> v = {A("::1"), A("10.0.0.2"), Addr(), A("10.0.0.10"), A("::ffff:0.0.0.0"), A("9.255.255.255")};
  std::sort(v.begin(), v.end());
  std::vector<std::string> texts;
  for (const Addr& a : v) texts.push_back(a.String());
  EXPECT_EQ(texts, (std::vector<std::string>{"invalid IP", "9.255.255.255", "10.0.0.2", "10.0.0.10", "::1",
                                             "::ffff:0.0.0.0"}));

  EXPECT_EQ(A("10.0.0.255").Next(), A("10.0.1.0"));
  EXPECT_EQ(A("10.0.1.0").Prev(), A("10.0.0.255"));
  EXPECT_EQ(A("255.255.255.255").Next(), Addr());
  EXPECT_EQ(A("0.0.0.0").Prev(), Addr());
  EXPECT_EQ(A("::ffff").Next(), A("::1:0"));
  EXPECT_EQ(A("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff").Next(), Addr());
  EXPECT_EQ(A("::").Prev(), Addr());
  EXPECT_EQ(Addr().Next(), Addr());

  EXPECT_EQ(A("0.0.0.0").Add(0xffffffffu), A("255.255.255.255"));
  EXPECT_EQ(A("0.0.0.1").Add(0xffffffffu), std::nullopt);
  EXPECT_EQ(A("0.0.0.0").Add(std::uint64_t{1} << 32), std::nullopt);
  EXPECT_EQ(A("fd00::").Add(std::uint64_t{1} << 62), A("fd00::4000:0:0:0"));
  EXPECT_EQ(A("::ffff:ffff:ffff:ffff").Add(1), A("0:0:0:1::"));
}

TEST(PrefixTest, ParseMaskAndContain) {
  EXPECT_EQ(P("10.0.0.7/24").String(), "10.0.0.7/24");  // kept as written
  EXPECT_EQ(P("10.0.0.7/24").Masked().String(), "10.0.0.0/24");
  EXPECT_EQ(P("10.0.0.7/24").Last(), A("10.0.0.255"));
  EXPECT_EQ(P("2001:db8::1/32").Masked().String(), "2001:db8::/32");
  EXPECT_EQ(P("2001:db8::/32").Last(), A("2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"));
  EXPECT_EQ(P("0.0.0.0/0").Last(), A("255.255.255.255"));
  EXPECT_EQ(P("::ffff:10.0.0.0/120").Bits(), 120);

  for (std::string_view bad : {"10.0.0.0", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/08", "10.0.0/8", "::/129",
                               "10.0.0.0/-1", "10.0.0.0/+1", "/8", "10.0.0.0/1/2", "fe80::1%lo/64"}) {
    auto p = ParsePrefix(bad);
    ASSERT_FALSE(p.has_value()) << bad;
    EXPECT_EQ(p.error().Message(), "invalid CIDR address: " + std::string(bad));
  }

  const Prefix n = P("10.0.0.0/24");
  EXPECT_TRUE(n.Contains(A("10.0.0.255")));
  EXPECT_FALSE(n.Contains(A("10.0.1.0")));
  EXPECT_FALSE(n.Contains(A("::ffff:10.0.0.9"))) << "IPv4-mapped is the other family";
  EXPECT_FALSE(n.Contains(Addr()));
  EXPECT_TRUE(P("0.0.0.0/0").Contains(A("1.2.3.4")));
  EXPECT_FALSE(Prefix().Contains(A("1.2.3.4")));

  EXPECT_TRUE(P("10.0.0.0/8").Overlaps(P("10.1.0.0/16")));
  EXPECT_TRUE(P("10.1.0.0/16").Overlaps(P("10.0.0.0/8")));
  EXPECT_FALSE(P("10.0.0.0/25").Overlaps(P("10.0.0.128/25")));
  EXPECT_FALSE(P("::/0").Overlaps(P("0.0.0.0/0")));

  EXPECT_FALSE(Prefix(A("10.0.0.0"), 33).IsValid());
  EXPECT_EQ(Prefix(A("10.0.0.0"), 33).String(), "invalid Prefix");
  EXPECT_EQ(Prefix().Bits(), -1);
}

TEST(PrefixTest, Masks) {
  EXPECT_EQ(Mask(20, 32), (std::vector<std::uint8_t>{255, 255, 240, 0}));
  EXPECT_EQ(Mask(0, 32), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(Mask(33, 32), std::vector<std::uint8_t>{});
  EXPECT_EQ(Mask(8, 64), std::vector<std::uint8_t>{});
  EXPECT_EQ(Mask(128, 128), std::vector<std::uint8_t>(16, 255));
  EXPECT_EQ(MaskLen(Mask(20, 32)), 20);
  EXPECT_EQ(MaskLen(Mask(0, 128)), 0);
  EXPECT_EQ(MaskLen(std::vector<std::uint8_t>{255, 0, 255, 0}), -1);
  EXPECT_EQ(P("10.0.0.0/20").MaskBytes(), Mask(20, 32));
}

TEST(RangeToPrefixesTest, Table) {
  struct Case {
    std::string_view start;
    std::uint64_t count;
    std::string_view want;
  };
  const Case cases[] = {
      {"10.0.0.0", 256, "10.0.0.0/24"},
      {"10.0.0.1", 4, "10.0.0.1/32 10.0.0.2/31 10.0.0.4/32"},
      {"192.168.1.10", 10, "192.168.1.10/31 192.168.1.12/30 192.168.1.16/30"},
      {"192.168.0.0", 768, "192.168.0.0/23 192.168.2.0/24"},
      {"2001:db8::", 65536, "2001:db8::/112"},
      {"fd00::", std::uint64_t{1} << 62, "fd00::/66"},
      {"::", std::uint64_t{1} << 63, "::/65"},
      {"::", ~std::uint64_t{0}, ""},  // 64 blocks, checked below
      {"0.0.0.0", std::uint64_t{1} << 32, "0.0.0.0/0"},
      {"255.255.255.255", 1, "255.255.255.255/32"},
      {"255.255.255.255", 2, "error: address range runs past the last address"},
      {"255.255.255.254", 3, "error: address range runs past the last address"},
      {"0.0.0.0", (std::uint64_t{1} << 32) + 1, "error: address range runs past the last address"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 2, "error: address range runs past the last address"},
      {"10.0.0.0", 0, "error: empty address range"},
  };
  for (const Case& c : cases) {
    auto r = RangeToPrefixes(A(c.start), c.count);
    std::string got;
    if (!r) {
      got = "error: " + r.error().Message();
    } else {
      for (const Prefix& p : *r) got += (got.empty() ? "" : " ") + p.String();
    }
    if (c.want.empty()) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->size(), 64u);
      continue;
    }
    EXPECT_EQ(got, c.want) << c.start << " " << c.count;
  }
  EXPECT_FALSE(RangeToPrefixes(Addr(), 1).has_value());
}

TEST(RangeToPrefixesTest, BlocksAreAlignedAdjacentAndCoverTheCount) {
  for (auto [start, count] : {std::pair{"10.1.2.3", std::uint64_t{1000}}, {"fd00::ffff:fff7", 77777}}) {
    auto r = RangeToPrefixes(A(start), count);
    ASSERT_TRUE(r.has_value());
    Addr next = A(start);
    std::uint64_t total = 0;
    for (const Prefix& p : *r) {
      EXPECT_EQ(p.Addr(), next) << p.String();
      EXPECT_EQ(p.Masked(), p) << p.String() << " is aligned";
      const std::uint64_t size = std::uint64_t{1} << (p.Addr().BitLen() - p.Bits());
      total += size;
      next = p.Last().Next();
    }
    EXPECT_EQ(total, count) << start;
  }
}

TEST(JSONTest, TextForms) {
  EXPECT_EQ(json::Encode(ToJSON(A("2001:db8::1"))), R"("2001:db8::1")");
  EXPECT_EQ(json::Encode(ToJSON(P("10.0.0.0/8"))), R"("10.0.0.0/8")");
  EXPECT_EQ(json::Encode(ToJSON(Addr())), R"("")");

  struct Case {
    std::string_view json;
    std::string_view addr;   // the Addr read, "" for the zero Addr, "!" for an error
    std::string_view error;  // of the Addr
  };
  const Case cases[] = {
      {R"("10.0.0.1")", "10.0.0.1", ""},
      {R"("")", "", ""},
      {"null", "", ""},
      {R"("10.0.0.300")", "!", "invalid IP address: 10.0.0.300"},
      {"7", "!", "cannot read an IP address from a JSON number"},
  };
  for (const Case& c : cases) {
    auto v = json::Parse(c.json);
    ASSERT_TRUE(v.has_value()) << c.json;
    auto a = AddrFromJSON(*v);
    if (c.addr == "!") {
      ASSERT_FALSE(a.has_value()) << c.json;
      EXPECT_EQ(a.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(a.has_value()) << c.json;
    EXPECT_EQ(a->IsValid() ? a->String() : "", c.addr);
  }
  auto p = PrefixFromJSON(*json::Parse(R"("10.0.0.0/33")"));
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().Message(), "invalid CIDR address: 10.0.0.0/33");
}

TEST(JSONTest, EmbedsInNlohmannRecords) {
  nlohmann::json j = {{"Gateway", A("10.0.0.1")}, {"Net", P("10.0.0.0/24")}, {"None", Addr()}};
  EXPECT_EQ(j.dump(), R"({"Gateway":"10.0.0.1","Net":"10.0.0.0/24","None":""})");
  EXPECT_EQ(j["Net"].get<Prefix>(), P("10.0.0.0/24"));
  EXPECT_EQ(j["Gateway"].get<Addr>(), A("10.0.0.1"));
  EXPECT_THROW(nlohmann::json("x").get<Addr>(), std::invalid_argument);
  EXPECT_THROW(nlohmann::json(5).get<Prefix>(), std::invalid_argument);
}

}  // namespace
}  // namespace zt::platform::netip
