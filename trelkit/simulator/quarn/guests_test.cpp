#include "trelkit/simulator/quarn/guests.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace zt::trelkit::simulator::quarn {
namespace guests_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

TEST(GuestIdTest, FixedListInOrderWithoutDuplicates) {
  std::span<const std::string_view> ids = GuestID();
  ASSERT_EQ(ids.size(), 148u);
  EXPECT_EQ(ids.front(), "dosGuest");
  EXPECT_EQ(ids[25], "windows7_64Guest");
  EXPECT_EQ(ids.back(), "otherGuest64");
  std::set<std::string_view> unique(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), ids.size());
}

TEST(GuestIdTest, MembershipIsExact) {
  struct Case {
    std::string_view id;
    bool want;
  } cases[] = {
      {"otherGuest", true},      {"otherGuest64", true},  {"brannixPyrix64Guest", true}, {"quarncore65Guest", true},
      {"OtherGuest", false},     {"otherGuest ", false},  {"", false},                   {"otherGuest64Guest", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsGuestID(c.id), c.want) << "'" << c.id << "'";
}

TEST(GuestIdTest, ExtraConfigAliasHasTheOneEntry) {
  const auto& aliases = ExtraConfigAlias();
  ASSERT_EQ(aliases.size(), 1u);
  auto it = aliases.find(std::string_view("ip0"));
  ASSERT_NE(it, aliases.end());
  EXPECT_EQ(it->second, "SET.guest.ipAddress");
}

}  // namespace
}  // namespace guests_test
}  // namespace zt::trelkit::simulator::quarn
