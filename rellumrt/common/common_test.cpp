#include "rellumrt/common/common.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace zt::rellumrt::common {
namespace {

TEST(NewUUIDTest, CanonicalVersion4AndDistinct) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = NewUUID();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(StringSliceContainsTest, ExactMatchOnly) {
  std::vector<std::string> list = {"application/json", "text/plain"};
  EXPECT_TRUE(StringSliceContains(list, "application/json"));
  EXPECT_FALSE(StringSliceContains(list, "Application/JSON"));
  EXPECT_FALSE(StringSliceContains(list, "application/json "));
  EXPECT_FALSE(StringSliceContains({}, ""));
  EXPECT_FALSE(StringSliceContains({}, "x"));
  EXPECT_TRUE(StringSliceContains({""}, ""));
}

}  // namespace
}  // namespace zt::rellumrt::common
