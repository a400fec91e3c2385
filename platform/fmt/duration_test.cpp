#include "platform/fmt/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace zt::platform::gofmt {
namespace {

using namespace std::chrono_literals;

constexpr Duration kMax = Duration::max();
constexpr Duration kMin = Duration::min();

TEST(DurationTest, FormatsAsGo) {
  const std::pair<Duration, std::string> cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1100ns, "1.1\u00b5s"},
      {999us, "999\u00b5s"},
      {2200us, "2.2ms"},
      {250ms, "250ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {3300ms, "3.3s"},
      {60s, "1m0s"},
      {90s, "1m30s"},
      {60500ms, "1m0.5s"},
      {4min + 5001ms, "4m5.001s"},
      {8min + 1ns, "8m0.000000001s"},
      {1h, "1h0m0s"},
      {90min, "1h30m0s"},
      {2h, "2h0m0s"},
      {5h + 6min + 7001ms, "5h6m7.001s"},
      {-1500ms, "-1.5s"},
      {-1ns, "-1ns"},
      {-2h, "-2h0m0s"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& [d, want] : cases)
    EXPECT_EQ(FormatDuration(d), want) << d.count();
}

TEST(DurationTest, ParsesAsGo) {
  const std::pair<std::string, Duration> cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"5s", 5s},
      {"+5s", 5s},
      {"-5s", -5s},
      {"600ms", 600ms},
      {"5.6s", 5600ms},
      {"5.s", 5s},
      {".5s", 500ms},
      {"1.004s", 1004ms},
      {"100.00100s", 100001ms},
      {"10ns", 10ns},
      {"11us", 11us},
      {"12\u00b5s", 12us},  // micro sign
      {"12\u03bcs", 12us},  // Greek mu
      {"13ms", 13ms},
      {"15m", 15min},
      {"16h", 16h},
      {"1h30m", 90min},
      {"10.5s4m", 4min + 10500ms},
      {"-2m3.4s", -(2min + 3400ms)},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"1.5h", 90min},
      // More fraction digits than a double holds stay exact to the nanosecond.
      {"0.3333333333333333333h", 20min},
      {"0.830103483285477580700h", 49min + 48s + 372539827ns},
      {"9007199254740993ns", Duration((int64_t{1} << 53) + 1)},
      {"9223372036854775807ns", kMax},
      {"9223372036s854ms775us807ns", kMax},
      {"-9223372036854775808ns", kMin},
      {"-2562047h47m16.854775808s", kMin},
  };
  for (const auto& [in, want] : cases) {
    auto got = ParseDuration(in);
    ASSERT_TRUE(got.has_value()) << in << ": " << got.error().Message();
    EXPECT_EQ(*got, want) << in;
  }
}

TEST(DurationTest, ParseErrorsHaveGoTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(time: invalid duration "")"},
      {"abc", R"(time: invalid duration "abc")"},
      {"-", R"(time: invalid duration "-")"},
      {".", R"(time: invalid duration ".")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"s", R"(time: invalid duration "s")"},
      {"10", R"(time: missing unit in duration "10")"},
      {"1h30", R"(time: missing unit in duration "1h30")"},
      {"10x", R"(time: unknown unit "x" in duration "10x")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1h 30m", R"(time: unknown unit "h " in duration "1h 30m")"},
      {"5\u00b5", R"(time: unknown unit "\xc2\xb5" in duration "5\xc2\xb5")"},
      {"\xff"
       "ff",
       R"(time: invalid duration "\xffff")"},
      // Overflow.
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"9223372036854776us", R"(time: invalid duration "9223372036854776us")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
  };
  for (const auto& [in, want] : cases) {
    auto got = ParseDuration(in);
    ASSERT_FALSE(got.has_value()) << in;
    EXPECT_EQ(got.error().Message(), want);
  }
}

TEST(DurationTest, FormatThenParseGivesTheSameDuration) {
  for (Duration d : std::initializer_list<Duration>{
           1ns, 1234ns, 5678901ns, 1s + 1ns, 59min + 59s + 999999999ns, 100000h + 1ns, kMax, kMin, -3us}) {
    auto back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back.has_value()) << FormatDuration(d);
    EXPECT_EQ(*back, d) << FormatDuration(d);
  }
}

}  // namespace
}  // namespace zt::platform::gofmt
