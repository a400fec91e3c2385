#include "platform/timex/rfc3339.h"

#include <gtest/gtest.h>

namespace zt::platform::timex {
namespace rfc3339_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using namespace std::chrono_literals;

SysTime At(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0,
           std::chrono::nanoseconds ns = 0ns) {
  return SysTime(std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(mo) / std::chrono::day(d))) +
         std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s) + ns;
}

TEST(RFC3339Test, Formats) {
  const SysTime t = At(2024, 3, 5, 14, 7, 9, 123456789ns);
  EXPECT_EQ(FormatRFC3339(t), "2024-03-05T14:07:09Z");  // cut, not rounded
  EXPECT_EQ(FormatRFC3339Nano(t), "2024-03-05T14:07:09.123456789Z");
  EXPECT_EQ(FormatRFC3339Nano(At(2024, 3, 5, 14, 7, 9, 500ms)), "2024-03-05T14:07:09.5Z");
  EXPECT_EQ(FormatRFC3339Nano(At(2024, 3, 5, 14, 7, 9, 1us)), "2024-03-05T14:07:09.000001Z");
  EXPECT_EQ(FormatRFC3339Nano(At(2024, 3, 5, 14, 7, 9)), "2024-03-05T14:07:09Z");
  EXPECT_EQ(FormatRFC3339(SysTime{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339Nano(SysTime{} - 1ns), "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(FormatRFC3339(At(1999, 12, 31, 23, 59, 59)), "1999-12-31T23:59:59Z");

  // With a zone: the wall time of the zone and its offset.
  EXPECT_EQ(FormatRFC3339(ZonedTime{t, 5 * 3600 + 30 * 60}), "2024-03-05T19:37:09+05:30");
  EXPECT_EQ(FormatRFC3339Nano(ZonedTime{t, -5 * 3600}), "2024-03-05T09:07:09.123456789-05:00");
  EXPECT_EQ(FormatRFC3339(ZonedTime{t, -30 * 60}), "2024-03-05T13:37:09-00:30");
  EXPECT_EQ(FormatRFC3339(ZonedTime{At(2024, 1, 1), -3600}), "2023-12-31T23:00:00-01:00");
  EXPECT_EQ(FormatRFC3339(ZonedTime{t, 0}), "2024-03-05T14:07:09Z");
}

TEST(RFC3339Test, ParsesWhatGoAccepts) {
  const struct {
    std::string in;
    SysTime time;
    int offset;
  } cases[] = {
      {"2024-03-05T14:07:09Z", At(2024, 3, 5, 14, 7, 9), 0},
      {"2024-03-05T14:07:09.123456789Z", At(2024, 3, 5, 14, 7, 9, 123456789ns), 0},
      {"2024-03-05T14:07:09.5+05:30", At(2024, 3, 5, 8, 37, 9, 500ms), 19800},
      {"2024-03-05T14:07:09-08:00", At(2024, 3, 5, 22, 7, 9), -28800},
      {"2024-03-05T14:07:09-00:00", At(2024, 3, 5, 14, 7, 9), 0},
      {"2024-03-05T14:07:09,25Z", At(2024, 3, 5, 14, 7, 9, 250ms), 0},
      // Digits past the ninth are read and dropped.
      {"2024-03-05T14:07:09.1234567891234Z", At(2024, 3, 5, 14, 7, 9, 123456789ns), 0},
      {"2024-03-05T4:07:09Z", At(2024, 3, 5, 4, 7, 9), 0},  // one-digit hour
      {"2024-03-05T14:07:09+24:00", At(2024, 3, 4, 14, 7, 9), 86400},
      {"2024-02-29T00:00:00Z", At(2024, 2, 29), 0},
      {"1969-12-31T23:59:59.999999999Z", SysTime{} - 1ns, 0},
      {"2000-01-01T00:00:00+01:00", At(1999, 12, 31, 23), 3600},
  };
  for (const auto& c : cases) {
    auto got = ParseRFC3339(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, (ZonedTime{c.time, c.offset})) << c.in << " read as " << FormatRFC3339Nano(*got);
    EXPECT_EQ(got->offset_seconds, c.offset) << c.in;
    EXPECT_EQ(got->ToSysTime(), c.time) << c.in;
  }
}

TEST(RFC3339Test, ParseErrorsHaveGoTexts) {
  const std::string as = R"( as "2006-01-02T15:04:05Z07:00": cannot parse )";
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(parsing time "")" + as + R"("" as "2006")"},
      {"abc", R"(parsing time "abc")" + as + R"("abc" as "2006")"},
      {"24-03-05T14:07:09Z",
       R"(parsing time "24-03-05T14:07:09Z")" + as + R"("24-03-05T14:07:09Z" as "2006")"},
      {"2024/03/05T14:07:09Z",
       R"(parsing time "2024/03/05T14:07:09Z")" + as + R"("/03/05T14:07:09Z" as "-")"},
      {"2024-3-05T14:07:09Z", R"(parsing time "2024-3-05T14:07:09Z")" + as + R"("3-05T14:07:09Z" as "01")"},
      {"2024-03-5T14:07:09Z", R"(parsing time "2024-03-5T14:07:09Z")" + as + R"("5T14:07:09Z" as "02")"},
      {"2024-03-05 14:07:09Z", R"(parsing time "2024-03-05 14:07:09Z")" + as + R"(" 14:07:09Z" as "T")"},
      {"2024-03-05t14:07:09Z", R"(parsing time "2024-03-05t14:07:09Z")" + as + R"("t14:07:09Z" as "T")"},
      {"2024-03-05T14:7:09Z", R"(parsing time "2024-03-05T14:7:09Z")" + as + R"("7:09Z" as "04")"},
      {"2024-03-05T14:07:09", R"(parsing time "2024-03-05T14:07:09")" + as + R"("" as "Z07:00")"},
      {"2024-03-05T14:07:09z", R"(parsing time "2024-03-05T14:07:09z")" + as + R"("z" as "Z07:00")"},
      {"2024-03-05T14:07:09.Z", R"(parsing time "2024-03-05T14:07:09.Z")" + as + R"(".Z" as "Z07:00")"},
      {"2024-03-05T14:07:09+0530",
       R"(parsing time "2024-03-05T14:07:09+0530")" + as + R"("+0530" as "Z07:00")"},
      {"2024-03-05T14:07:09*05:30",
       R"(parsing time "2024-03-05T14:07:09*05:30")" + as + R"("*05:30" as "Z07:00")"},
      {"2024-03-05T14:07:09+05:3x",
       R"(parsing time "2024-03-05T14:07:09+05:3x")" + as + R"("+05:3x" as "Z07:00")"},
      {"2024-13-05T14:07:09Z", R"(parsing time "2024-13-05T14:07:09Z": month out of range)"},
      {"2024-00-05T14:07:09Z", R"(parsing time "2024-00-05T14:07:09Z": month out of range)"},
      {"2023-02-29T00:00:00Z", R"(parsing time "2023-02-29T00:00:00Z": day out of range)"},
      {"2024-04-31T00:00:00Z", R"(parsing time "2024-04-31T00:00:00Z": day out of range)"},
      {"2024-04-00T00:00:00Z", R"(parsing time "2024-04-00T00:00:00Z": day out of range)"},
      {"2024-03-05T24:00:00Z", R"(parsing time "2024-03-05T24:00:00Z": hour out of range)"},
      {"2024-03-05T14:60:00Z", R"(parsing time "2024-03-05T14:60:00Z": minute out of range)"},
      {"2024-03-05T14:07:60Z", R"(parsing time "2024-03-05T14:07:60Z": second out of range)"},
      {"2024-03-05T14:07:09+25:00",
       R"(parsing time "2024-03-05T14:07:09+25:00": time zone offset hour out of range)"},
      {"2024-03-05T14:07:09+01:61",
       R"(parsing time "2024-03-05T14:07:09+01:61": time zone offset minute out of range)"},
      {"2024-03-05T14:07:09Zjunk", R"(parsing time "2024-03-05T14:07:09Zjunk": extra text: "junk")"},
      {"2024-03-05T14:07:09Z\n", R"(parsing time "2024-03-05T14:07:09Z\x0a": extra text: "\x0a")"},
      // Valid text, but outside the years 0001 to 9999 once the offset is taken off.
      {"0000-12-31T23:59:59Z", R"(parsing time "0000-12-31T23:59:59Z": time outside the years 0001 to 9999 in UTC)"},
      {"0001-01-01T00:00:00+00:01",
       R"(parsing time "0001-01-01T00:00:00+00:01": time outside the years 0001 to 9999 in UTC)"},
      {"9999-12-31T23:59:59.999999999-00:01",
       R"(parsing time "9999-12-31T23:59:59.999999999-00:01": time outside the years 0001 to 9999 in UTC)"},
  };
  for (const auto& [in, want] : cases) {
    auto got = ParseRFC3339(in);
    ASSERT_FALSE(got.has_value()) << in;
    EXPECT_EQ(got.error().Message(), want);
  }
}

// The whole range of years, and offsets that carry the wall time across its ends, read and
// written back to the same text.
TEST(RFC3339Test, DateTimesFromYear1To9999) {
  using std::chrono::sys_days;
  using std::chrono::year;
  const auto secs = [](int y, unsigned mo, unsigned d, int64_t s = 0) {
    return sys_days(year(y) / std::chrono::month(mo) / std::chrono::day(d)) + std::chrono::seconds(s);
  };
  const struct {
    std::string text;
    ZonedTime want;
  } cases[] = {
      {"0001-01-01T00:00:00Z", kMinDateTime},
      {"9999-12-31T23:59:59.999999999Z", kMaxDateTime},
      {"9999-12-31T23:59:59Z", ZonedTime{secs(9999, 12, 31, 86399), 0, 0}},
      {"0000-12-31T23:00:00-01:00", ZonedTime{secs(1, 1, 1), 0, -3600}},  // year 0000 on the wall only
      {"9999-12-31T23:59:59-00:00", ZonedTime{secs(9999, 12, 31, 86399), 0, 0}},
      {"9999-12-31T23:59:59+14:00", ZonedTime{secs(9999, 12, 31, 86399 - 14 * 3600), 0, 14 * 3600}},
      {"0001-01-01T05:30:00.5+05:30", ZonedTime{secs(1, 1, 1), 500000000, 19800}},
      {"1970-01-01T00:00:00Z", ZonedTime{secs(1970, 1, 1), 0, 0}},
      {"1969-12-31T23:59:59.999999999Z", ZonedTime{secs(1969, 12, 31, 86399), 999999999, 0}},
      {"0004-02-29T12:00:00Z", ZonedTime{secs(4, 2, 29, 43200), 0, 0}},     // the first leap day
      {"2000-02-29T00:00:00Z", ZonedTime{secs(2000, 2, 29), 0, 0}},         // a 400-year leap day
      {"9996-02-29T23:59:59Z", ZonedTime{secs(9996, 2, 29, 86399), 0, 0}},  // the last leap day
      {"1600-03-01T00:00:00.000000001+01:00", ZonedTime{secs(1600, 2, 29, 23 * 3600), 1, 3600}},
  };
  for (const auto& c : cases) {
    auto got = ParseRFC3339(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text << " read as " << FormatRFC3339Nano(*got);
    EXPECT_EQ(FormatRFC3339Nano(c.want), c.text.ends_with("-00:00") ? c.text.substr(0, 19) + "Z" : c.text);
  }
  for (const char* bad : {"1900-02-29T00:00:00Z", "9999-02-29T00:00:00Z", "0001-02-29T00:00:00Z"}) {
    auto got = ParseRFC3339(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error().Message(), "parsing time \"" + std::string(bad) + "\": day out of range");
  }
  EXPECT_EQ(FormatRFC3339(kMaxDateTime), "9999-12-31T23:59:59Z");  // cut, not rounded into 10000
  EXPECT_EQ(FormatRFC3339(ZonedTime{kMaxDateTime.seconds, 0, -3600}), "9999-12-31T22:59:59-01:00");
}

// Only where a clock's time point is needed is the range the clock's.
TEST(RFC3339Test, ClockTimePointsKeepTheClocksRange) {
  EXPECT_EQ(kMinDateTime.ToSysTime(), std::nullopt);
  EXPECT_EQ(kMaxDateTime.ToSysTime(), std::nullopt);
  EXPECT_EQ((ZonedTime{At(2262, 1, 1, 0, 0, 0, 7ns), 3600}.ToSysTime()), At(2262, 1, 1, 0, 0, 0, 7ns));
  EXPECT_EQ((ZonedTime{SysTime::max(), 0}.ToSysTime()), SysTime::max());
  EXPECT_EQ((ZonedTime{SysTime::min(), 0}.ToSysTime()), SysTime::min());

  EXPECT_EQ(ParseRFC3339SysTime("2024-03-05T14:07:09.5+05:30").value(), At(2024, 3, 5, 8, 37, 9, 500ms));
  const std::pair<std::string, std::string> cases[] = {
      // Valid text, but outside what the clock's nanosecond count holds.
      {"0001-01-01T00:00:00Z", R"(parsing time "0001-01-01T00:00:00Z": time out of the clock's range)"},
      {"9999-12-31T23:59:59Z", R"(parsing time "9999-12-31T23:59:59Z": time out of the clock's range)"},
      {"2024-13-05T14:07:09Z", R"(parsing time "2024-13-05T14:07:09Z": month out of range)"},
  };
  for (const auto& [in, want] : cases) {
    auto got = ParseRFC3339SysTime(in);
    ASSERT_FALSE(got.has_value()) << in;
    EXPECT_EQ(got.error().Message(), want);
  }
}

TEST(RFC3339Test, FormatThenParseGivesTheSameTime) {
  for (const ZonedTime& z :
       {ZonedTime{At(2024, 3, 5, 14, 7, 9, 123456789ns), 0},
        ZonedTime{At(2024, 12, 31, 23, 59, 59, 1ns), 19800}, ZonedTime{At(1970, 1, 1) - 1ns, -12 * 3600},
        ZonedTime{At(2262, 1, 1, 0, 0, 0, 7ns), 0}, ZonedTime{At(1678, 1, 1), 14 * 3600}}) {
    auto back = ParseRFC3339(FormatRFC3339Nano(z));
    ASSERT_TRUE(back.has_value()) << FormatRFC3339Nano(z) << ": " << back.error().Message();
    EXPECT_EQ(*back, z) << FormatRFC3339Nano(z);
  }
}

TEST(RFC3339Test, MillisecondForm) {
  EXPECT_EQ(FormatRFC3339Milli(At(2026, 12, 17, 14, 30, 7, 123999999ns)), "2026-12-17T14:30:07.123Z");
  EXPECT_EQ(FormatRFC3339Milli(At(1970, 1, 1)), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(ParseRFC3339Milli("2026-12-17T14:30:07.123Z").value(), At(2026, 12, 17, 14, 30, 7, 123ms));
  for (std::string_view bad : {"2026-12-17T14:30:07.123456Z", "2026-12-17T14:30:07Z", "2026-12-17T14:30:07.123+00:00",
                               "2026-12-17 14:30:07.123Z", "", "2026-12-17T14:30:07.12Z"}) {
    auto r = ParseRFC3339Milli(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), "parsing time \"" + std::string(bad) + "\": not of the form 2006-01-02T15:04:05.000Z");
  }
  for (std::string_view bad : {"2026-02-30T00:00:00.000Z", "2026-12-17T24:00:00.000Z", "2026-13-01T00:00:00.000Z"}) {
    auto r = ParseRFC3339Milli(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), "parsing time \"" + std::string(bad) + "\": out of range");
  }
}

}  // namespace
}  // namespace rfc3339_test
}  // namespace zt::platform::timex
