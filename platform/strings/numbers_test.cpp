#include "platform/strings/numbers.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace zt::platform::strings {
namespace {

using Kind = NumError::Kind;

TEST(ParseBoolTest, TheTwelveWords) {
  for (std::string_view s : {"1", "t", "T", "true", "TRUE", "True"})
    EXPECT_EQ(ParseBool(s), true) << s;
  for (std::string_view s : {"0", "f", "F", "false", "FALSE", "False"})
    EXPECT_EQ(ParseBool(s), false) << s;
  for (std::string_view s : {"", "yes", "tRUE", " true", "2"}) {
    auto r = ParseBool(s);
    ASSERT_FALSE(r) << s;
    ASSERT_NE(AsNumError(r.error()), nullptr);
    EXPECT_EQ(AsNumError(r.error())->kind, Kind::kSyntax);
  }
  EXPECT_EQ(ParseBool("yes").error().Message(), R"(strconv.ParseBool: parsing "yes": invalid syntax)");
}

TEST(ParseIntTest, Values) {
  struct Case {
    std::string_view in;
    int base, bits;
    std::int64_t want;
  };
  const Case cases[] = {
      {"0", 10, 64, 0},
      {"-42", 10, 64, -42},
      {"+42", 10, 64, 42},
      {"9223372036854775807", 10, 64, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", 10, 0, std::numeric_limits<std::int64_t>::min()},
      {"127", 10, 8, 127},
      {"-128", 10, 8, -128},
      {"0x1f", 0, 64, 31},
      {"0X1F", 0, 64, 31},
      {"017", 0, 64, 15},
      {"0o17", 0, 64, 15},
      {"0b101", 0, 64, 5},
      {"-0x10", 0, 64, -16},
      {"1_000", 0, 64, 1000},
      {"0x_1f", 0, 64, 31},
      {"0", 0, 64, 0},
      {"zz", 36, 64, 1295},
      {"FF", 16, 64, 255},
  };
  for (const Case& c : cases) {
    auto r = ParseInt(c.in, c.base, c.bits);
    ASSERT_TRUE(r) << c.in << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.in;
  }
}

TEST(ParseIntTest, Errors) {
  struct Case {
    std::string_view in;
    int base, bits;
    Kind kind;
    std::string_view text;
  };
  const Case cases[] = {
      {"", 10, 64, Kind::kSyntax, R"(strconv.ParseInt: parsing "": invalid syntax)"},
      {"-", 10, 64, Kind::kSyntax, R"(strconv.ParseInt: parsing "-": invalid syntax)"},
      {"12a", 10, 64, Kind::kSyntax, R"(strconv.ParseInt: parsing "12a": invalid syntax)"},
      {"1_000", 10, 64, Kind::kSyntax, R"(strconv.ParseInt: parsing "1_000": invalid syntax)"},
      {"1__0", 0, 64, Kind::kSyntax, R"(strconv.ParseInt: parsing "1__0": invalid syntax)"},
      {"_10", 0, 64, Kind::kSyntax, R"(strconv.ParseInt: parsing "_10": invalid syntax)"},
      {"10_", 0, 64, Kind::kSyntax, R"(strconv.ParseInt: parsing "10_": invalid syntax)"},
      {"08", 0, 64, Kind::kSyntax, R"(strconv.ParseInt: parsing "08": invalid syntax)"},
      {"0x", 0, 64, Kind::kSyntax, R"(strconv.ParseInt: parsing "0x": invalid syntax)"},
      {"128", 10, 8, Kind::kRange, R"(strconv.ParseInt: parsing "128": value out of range)"},
      {"-129", 10, 8, Kind::kRange, R"(strconv.ParseInt: parsing "-129": value out of range)"},
      {"9223372036854775808", 10, 64, Kind::kRange,
       R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      {"99999999999999999999x", 10, 64, Kind::kRange,
       R"(strconv.ParseInt: parsing "99999999999999999999x": value out of range)"},
      {"1", 1, 64, Kind::kBase, R"(strconv.ParseInt: parsing "1": invalid base 1)"},
      {"1", 37, 64, Kind::kBase, R"(strconv.ParseInt: parsing "1": invalid base 37)"},
      {"1", 10, 65, Kind::kBitSize, R"(strconv.ParseInt: parsing "1": invalid bit size 65)"},
  };
  for (const Case& c : cases) {
    auto r = ParseInt(c.in, c.base, c.bits);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Message(), c.text);
    const NumError* ne = AsNumError(r.error());
    ASSERT_NE(ne, nullptr) << c.in;
    EXPECT_EQ(ne->kind, c.kind) << c.in;
    EXPECT_EQ(ne->func, "ParseInt");
    EXPECT_EQ(ne->num, c.in);
  }
}

TEST(ParseUintTest, RangeOfTheBitSizeAndNoSign) {
  EXPECT_EQ(ParseUint("255", 10, 8), 255u);
  EXPECT_EQ(ParseUint("18446744073709551615", 10, 64), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(ParseUint("256", 10, 8).error().Message(),
            R"(strconv.ParseUint: parsing "256": value out of range)");
  EXPECT_EQ(ParseUint("18446744073709551616", 10, 0).error().Message(),
            R"(strconv.ParseUint: parsing "18446744073709551616": value out of range)");
  EXPECT_EQ(ParseUint("-1", 10, 64).error().Message(), R"(strconv.ParseUint: parsing "-1": invalid syntax)");
  EXPECT_EQ(ParseUint("+1", 10, 64).error().Message(), R"(strconv.ParseUint: parsing "+1": invalid syntax)");
}

// Texts of up to 19 decimal digits and longer ones, at the limits of each bit size: the same
// values and errors either way.
TEST(ParseUintTest, DecimalTextsAtTheLimits) {
  struct Case {
    std::string_view in;
    int bits;
    std::uint64_t want;  // with ok
    bool ok;
  };
  const Case cases[] = {
      {"9999999999999999999", 64, 9999999999999999999u, true},
      {"0000000000000000255", 8, 255, true},
      {"00000000000000000255", 8, 255, true},
      {"0000000000000000256", 8, 0, false},
      {"4294967295", 32, 4294967295u, true},
      {"4294967296", 32, 0, false},
      {"9223372036854775807", 63, 9223372036854775807u, true},
      {"9223372036854775808", 63, 0, false},
      {"18446744073709551615", 0, std::numeric_limits<std::uint64_t>::max(), true},
      {"0", 1, 0, true},
      {"2", 1, 0, false},
  };
  for (const Case& c : cases) {
    auto r = ParseUint(c.in, 10, c.bits);
    if (c.ok) {
      EXPECT_EQ(r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Message(), "strconv.ParseUint: parsing \"" + std::string(c.in) + "\": value out of range");
    }
  }
  EXPECT_EQ(ParseUint("123456789012345678a", 10, 64).error().Message(),
            R"(strconv.ParseUint: parsing "123456789012345678a": invalid syntax)");
  EXPECT_EQ(ParseInt("-9223372036854775808", 10, 64), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(ParseInt("-0000000000000000128", 10, 8), -128);
}

}  // namespace
}  // namespace zt::platform::strings
