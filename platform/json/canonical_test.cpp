#include "platform/json/canonical.h"

#include <gtest/gtest.h>

#include "platform/json/reader.h"

namespace zt::platform::json {
namespace {

TEST(Canonical, NumbersAsTable) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"0", "0"},        {"-0", "0"},         {"0.0", "0"},          {"1", "1"},
      {"1.0", "1"},      {"1e2", "100"},      {"12.5e1", "125"},     {"-17", "-17"},
      {"0.25", "2.5E-1"}, {"-0.5", "-5.0E-1"}, {"1.5", "1.5E0"},     {"123.456", "1.23456E2"},
      {"1e-7", "1.0E-7"}, {"0.000120", "1.2E-4"}, {"1234567890123456789012", "1234567890123456789012"},
      {"2.50E+3", "2500"}, {"-3.25E-10", "-3.25E-10"},
  };
  for (const auto& c : cases) {
    auto got = CanonicalNumber(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
  EXPECT_FALSE(CanonicalNumber("1e999999"));
  EXPECT_FALSE(CanonicalNumber("1e99999999999999999999"));
}

TEST(Canonical, ObjectsSortedStringsEscapedOnlyWhereNeeded) {
  auto v = Parse(R"({ "b": [1, 2.0, true, null], "a": "x\"\\\u0001\u001f<>&\u00e9\n", "A": {"z": 1, "y": 0.5} })");
  ASSERT_TRUE(v);
  auto got = Canonical(*v);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "{\"A\":{\"y\":5.0E-1,\"z\":1},\"a\":\"x\\\"\\\\\\u0001\\u001F<>&\xc3\xa9\\n\",\"b\":[1,2,true,null]}");
}

}  // namespace
}  // namespace zt::platform::json
