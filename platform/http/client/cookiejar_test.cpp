#include "platform/http/client/cookiejar.h"

#include "platform/timex/fake_clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace zt::platform::http::client {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;
using timex::SysTime;

SysTime At(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  return SysTime(sys_days(std::chrono::year(y) / m / d) + std::chrono::hours(hh) + std::chrono::minutes(mm) +
                 std::chrono::seconds(ss));
}

std::vector<std::string> Names(const std::vector<Cookie>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs)
    out.push_back(c.name);
  return out;
}

TEST(CookieDateTest, Formats) {
  struct Case {
    const char* text;
    std::optional<SysTime> want;
  } cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", At(2015, 10, 21, 7, 28)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", At(1994, 11, 6, 8, 49, 37)},
      {"Sun Nov  6 08:49:37 1994", At(1994, 11, 6, 8, 49, 37)},
      {"Thu, 01-Jan-70 00:00:01 GMT", At(1970, 1, 1, 0, 0, 1)},
      {"1 january 2030 1:2:3", At(2030, 1, 1, 1, 2, 3)},
      {"Tue, 10 Jun 25 10:00:00 GMT", At(2025, 6, 10, 10)},
      {"Fri, 31 Dec 9999 23:59:59 GMT", At(2200, 1, 1)},  // clamped to the clock's range
      {"Wed, 21 Oct 2015 GMT", std::nullopt},             // no time
      {"Wed, 31 Feb 2015 07:28:00 GMT", std::nullopt},    // no such day
      {"Wed, 21 Foo 2015 07:28:00 GMT", std::nullopt},
      {"Wed, 21 Oct 2015 24:00:00 GMT", std::nullopt},
      {"Wed, 21 Oct 1600 07:28:00 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseCookieDate(c.text), c.want) << c.text;
}

TEST(ParseSetCookieTest, Attributes) {
  SysTime now = At(2024, 5, 1, 12);
  auto c = ParseSetCookie(
      "brannix_soap_session=\"52a3\"; Domain=.Example.com; Path=/sdk; Secure; HttpOnly; "
      "Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=60; SameSite=Lax",
      now);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "brannix_soap_session");
  EXPECT_EQ(c->value, "\"52a3\"");  // quotes are part of the value
  EXPECT_EQ(c->domain, "example.com");
  EXPECT_EQ(c->path, "/sdk");
  EXPECT_TRUE(c->secure);
  EXPECT_TRUE(c->http_only);
  EXPECT_FALSE(c->host_only);
  EXPECT_EQ(c->expires, now + 60s);  // Max-Age wins over Expires

  auto plain = ParseSetCookie(" a = b ", now);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->name, "a");
  EXPECT_EQ(plain->value, "b");
  EXPECT_TRUE(plain->host_only);
  EXPECT_EQ(plain->path, "");
  EXPECT_FALSE(plain->expires);

  EXPECT_EQ(ParseSetCookie("a=b; Path=relative", now)->path, "");
  EXPECT_EQ(ParseSetCookie("a=b; Max-Age=abc; Expires=Wed, 21 Oct 2015 07:28:00 GMT", now)->expires,
            At(2015, 10, 21, 7, 28));
  EXPECT_LE(*ParseSetCookie("a=b; Max-Age=0", now)->expires, now);
  EXPECT_LE(*ParseSetCookie("a=b; Max-Age=-5", now)->expires, now);
  EXPECT_EQ(ParseSetCookie("a=b; Max-Age=99999999999999999999", now)->expires, now + std::chrono::days(400));
  EXPECT_EQ(ParseSetCookie("a=b; Expires=Fri, 31 Dec 9999 23:59:59 GMT", now)->expires,
            now + std::chrono::days(400));

  for (const char* bad : {"novalue", "=v", "; a=b", "a=b\rc", ""})
    EXPECT_FALSE(ParseSetCookie(bad, now)) << bad;
  EXPECT_FALSE(ParseSetCookie("a=" + std::string(CookieJar::kMaxCookieBytes, 'x'), now));
}

class CookieJarTest : public ::testing::Test {
 protected:
  timex::FakeClock clock_{At(2024, 5, 1, 12)};
  CookieJar jar_{clock_};
};

TEST_F(CookieJarTest, DomainAndHostOnlyMatching) {
  jar_.SetCookieHeaders("https://www.example.com/", {"host=1", "dom=2; Domain=example.com"});
  struct Case {
    const char* url;
    std::vector<std::string> want;
  } cases[] = {
      {"https://www.example.com/", {"host", "dom"}},
      {"https://WWW.EXAMPLE.COM/x", {"host", "dom"}},
      {"https://example.com/", {"dom"}},
      {"https://a.b.example.com/", {"dom"}},
      {"https://badexample.com/", {}},
      {"https://other.org/", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Names(jar_.Cookies(c.url)), c.want) << c.url;
}

TEST_F(CookieJarTest, RefusesDomainsTheHostMayNotSet) {
  jar_.SetCookieHeaders("https://www.example.com/",
                        {"a=1; Domain=other.com", "b=1; Domain=com", "c=1; Domain=sub.www.example.com"});
  jar_.SetCookieHeaders("https://127.0.0.1/", {"d=1; Domain=0.0.1", "e=1; Domain=127.0.0.1"});
  EXPECT_THAT(Names(jar_.All()), ::testing::ElementsAre("e"));
  EXPECT_EQ(Names(jar_.Cookies("https://127.0.0.1/")), std::vector<std::string>{"e"});
  EXPECT_TRUE(jar_.Cookies("https://1.127.0.0.1/").empty());
}

TEST_F(CookieJarTest, PathMatchingAndOrder) {
  jar_.SetCookieHeaders("https://h/sdk/trel/service",
                        {"def=1", "root=1; Path=/", "sdk=1; Path=/sdk", "slash=1; Path=/sdk/"});
  struct Case {
    const char* url;
    std::vector<std::string> want;
  } cases[] = {
      {"https://h/sdk/trel/x", {"def", "slash", "sdk", "root"}},  // "/sdk/trel" is the default path
      {"https://h/sdk/trel", {"def", "slash", "sdk", "root"}},
      {"https://h/sdk/", {"slash", "sdk", "root"}},
      {"https://h/sdk", {"sdk", "root"}},
      {"https://h/sdkx", {"root"}},
      {"https://h/", {"root"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Names(jar_.Cookies(c.url)), c.want) << c.url;
}

TEST_F(CookieJarTest, SameLengthPathsGoOldestFirstAndReplacementKeepsPlace) {
  jar_.SetCookieHeaders("https://h/", {"b=1", "a=1"});
  clock_.Advance(1s);
  jar_.SetCookieHeaders("https://h/", {"c=1", "b=2"});
  EXPECT_EQ(jar_.CookieHeader("https://h/"), "b=2; a=1; c=1");
}

TEST_F(CookieJarTest, SecureCookies) {
  jar_.SetCookieHeaders("https://h/", {"s=1; Secure", "p=1"});
  jar_.SetCookieHeaders("http://h/",
                        {"t=1; Secure", "s=evil"});  // http may not set or replace Secure cookies
  EXPECT_EQ(jar_.CookieHeader("https://h/"), "s=1; p=1");
  EXPECT_EQ(jar_.CookieHeader("http://h/"), "p=1");
}

TEST_F(CookieJarTest, ExpiryFollowsTheClock) {
  jar_.SetCookieHeaders("https://h/", {"short=1; Max-Age=10", "session=1",
                                       "abs=1; Expires=Wed, 01 May 2024 12:00:30 GMT", "gone=1; Max-Age=0"});
  EXPECT_EQ(jar_.CookieHeader("https://h/"), "short=1; session=1; abs=1");
  clock_.Advance(10s);
  EXPECT_EQ(jar_.CookieHeader("https://h/"), "session=1; abs=1");
  clock_.Advance(20s);
  EXPECT_EQ(jar_.CookieHeader("https://h/"), "session=1");
  jar_.SetCookieHeaders("https://h/", {"session=; Expires=Thu, 01 Jan 1970 00:00:00 GMT"});
  EXPECT_TRUE(jar_.All().empty());
}

TEST_F(CookieJarTest, SetCookiesFromRecords) {
  Cookie host{.name = "h", .value = "1"};
  Cookie dom{.name = "d", .value = "2", .domain = ".Example.com", .path = "/api"};
  Cookie foreign{.name = "f", .value = "3", .domain = "other.org"};
  Cookie old{.name = "o", .value = "4", .expires = clock_.Now() - 1s};
  jar_.SetCookies("https://www.example.com/sdk/x", {host, dom, foreign, old});
  auto all = jar_.All();
  ASSERT_EQ(Names(all), (std::vector<std::string>{"h", "d"}));
  EXPECT_EQ(all[0].domain, "www.example.com");
  EXPECT_TRUE(all[0].host_only);
  EXPECT_EQ(all[0].path, "/sdk");
  EXPECT_EQ(all[1].domain, "example.com");
  EXPECT_FALSE(all[1].host_only);
  EXPECT_EQ(jar_.CookieHeader("https://api.example.com/api/v1"), "d=2");
  jar_.Clear();
  EXPECT_TRUE(jar_.All().empty());
}

TEST_F(CookieJarTest, LimitsDropTheOldest) {
  for (size_t i = 0; i < CookieJar::kMaxPerDomain + 5; i++) {
    jar_.SetCookieHeaders("https://h/", {"c" + std::to_string(i) + "=v"});
  }
  auto all = jar_.All();
  ASSERT_EQ(all.size(), CookieJar::kMaxPerDomain);
  EXPECT_EQ(all.front().name, "c5");
  EXPECT_TRUE(jar_.Cookies("https://nowhere/").empty());
  EXPECT_TRUE(jar_.Cookies("not a url").empty());
}

TEST_F(CookieJarTest, ConcurrentUse) {
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; i++) {
        std::string host = "https://h" + std::to_string(t) + "/";
        jar_.SetCookieHeaders(host, {"k" + std::to_string(i % 10) + "=" + std::to_string(i)});
        EXPECT_FALSE(jar_.CookieHeader(host).empty());
        (void)jar_.All();
      }
    });
  }
  threads.clear();
  EXPECT_EQ(jar_.All().size(), 40u);
}

}  // namespace
}  // namespace zt::platform::http::client
