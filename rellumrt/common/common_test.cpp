#include "rellumrt/common/common.h"

#include <gtest/gtest.h>

namespace zt::rellumrt::common {
namespace {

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
