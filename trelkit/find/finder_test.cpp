#include "trelkit/find/finder.h"

#include <gtest/gtest.h>

namespace zt::trelkit::find {
namespace {

TEST(ListModeTest, OnlyTheExactWordTrue) {
  EXPECT_TRUE(ParseListMode("true"));
  for (const char* v : {"TRUE", "True", "1", "yes", "true ", "", static_cast<const char*>(nullptr)})
    EXPECT_FALSE(ParseListMode(v)) << (v ? v : "(unset)");
}

}  // namespace
}  // namespace zt::trelkit::find
