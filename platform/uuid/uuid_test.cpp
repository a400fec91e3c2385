#include "platform/uuid/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace zt::platform::uuid {
namespace {

TEST(NewUUIDTest, CanonicalVersion4AndDistinct) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = New();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(NewSHA1Test, KnownNamesOfTheOIDAndDNSNameSpaces) {
  // The DNS name space of RFC 4122: 6ba7b810-9dad-11d1-80b4-00c04fd430c8.
  static constexpr Bytes kDNS = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  struct Case {
    const Bytes& space;
    std::string_view name;
    std::string want;
  };
  const Case cases[] = {
      {kNameSpaceOID, "foo", "bca95adb-b5f1-564f-96a7-6355c52d1fa7"},
      {kNameSpaceOID, "", "0a68eb57-c88a-5f34-9e9d-27f85e68af4f"},
      {kDNS, "zeltor.example", "da2d8266-a664-5dcb-b1b1-bf7d102dc276"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NewSHA1(c.space, c.name), c.want) << c.name;
    EXPECT_EQ(NewSHA1(c.space, c.name), NewSHA1(c.space, c.name)) << c.name;
  }
  EXPECT_NE(NewSHA1(kNameSpaceOID, "foo"), NewSHA1(kDNS, "foo"));
}

TEST(FormatTest, GroupsInLowerCaseAndBitsUntouched) {
  EXPECT_EQ(Format(kNameSpaceOID), "6ba7b812-9dad-11d1-80b4-00c04fd430c8");
  Bytes all{};
  all.fill(0xff);
  EXPECT_EQ(Format(all), "ffffffff-ffff-ffff-ffff-ffffffffffff");
}

}  // namespace
}  // namespace zt::platform::uuid
