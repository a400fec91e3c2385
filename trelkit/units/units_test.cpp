#include "trelkit/units/units.h"

#include <gtest/gtest.h>

namespace zt::trelkit::units {
namespace {

TEST(Units, BytesPattern) {
  struct Case {
    std::string_view text;
    bool match;
    std::string_view count, unit, suffix;
  };
  const Case cases[] = {
      {"10", true, "10", "", ""},       {"10G", true, "10", "G", ""},   {"10gib", true, "10", "g", "ib"},
      {"4KB", true, "4", "K", "B"},     {"7b", true, "7", "b", ""},     {"1x", false, "", "", ""},
      {"G", false, "", "", ""},         {" 10", false, "", "", ""},     {"10GiBs", false, "", "", ""},
  };
  for (const Case& c : cases) {
    auto m = MatchBytes(c.text);
    ASSERT_EQ(m.has_value(), c.match) << c.text;
    if (!m) continue;
    EXPECT_EQ(m->Count, c.count) << c.text;
    EXPECT_EQ(m->Unit, c.unit) << c.text;
    EXPECT_EQ(m->Suffix, c.suffix) << c.text;
  }
}

}  // namespace
}  // namespace zt::trelkit::units
