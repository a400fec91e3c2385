#include "platform/http/common/headers.h"

#include <gtest/gtest.h>

namespace zt::platform::http {
namespace {

TEST(Headers, CaseInsensitiveAndOrdered) {
  Headers h;
  h.Add("Set-Cookie", "a=1");
  h.Add("set-cookie", "b=2");
  h.Set("Content-Type", "text/plain");
  EXPECT_EQ(h.GetAll("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(*h.Get("content-type"), "text/plain");
  h.Set("CONTENT-TYPE", "application/json");
  EXPECT_EQ(h.GetAll("Content-Type").size(), 1u);
  EXPECT_EQ(h.GetOr("content-type", ""), "application/json");
  h.Del("Set-Cookie");
  EXPECT_FALSE(h.Has("set-cookie"));
  EXPECT_EQ(h.GetOr("X-Missing", "none"), "none");
}

TEST(Headers, WireValidity) {
  EXPECT_TRUE(ValidHeaderName("X-Request-Id"));
  for (std::string_view bad : {"", "Bad Name", "a:b", "x\r\ny", "caf\xc3\xa9"})
    EXPECT_FALSE(ValidHeaderName(bad)) << bad;
  EXPECT_TRUE(ValidHeaderValue("text/xml; charset=utf-8"));
  for (std::string_view bad :
       {std::string_view("a\r\nInjected: 1"), std::string_view("a\nb"), std::string_view("a\0b", 3)})
    EXPECT_FALSE(ValidHeaderValue(bad));
}

}  // namespace
}  // namespace zt::platform::http

#include "platform/http/common/escape.h"

namespace zt::platform::http {
namespace {

TEST(Escape, DecodesAndEncodes) {
  EXPECT_EQ(*PathUnescape("/a%20b+c%2F"), "/a b+c/");
  EXPECT_EQ(*QueryUnescape("a+b%3Dc"), "a b=c");
  for (std::string_view bad : {"%", "%4", "%zz", "a%g1"}) {
    EXPECT_FALSE(PathUnescape(bad)) << bad;
    EXPECT_FALSE(QueryUnescape(bad)) << bad;
  }
  EXPECT_EQ(QueryEscape("a b&c=d/é~"), "a+b%26c%3Dd%2F%C3%A9~");
  EXPECT_EQ(*QueryUnescape(QueryEscape("x y+z%")), "x y+z%");

  EXPECT_EQ(*QueryUnescapeStrict("a+b%3D"), "a b=");
  EXPECT_EQ(QueryUnescapeStrict("ab%zzc").error().Message(), "invalid URL escape \"%zz\"");
  EXPECT_EQ(QueryUnescapeStrict("ab%4").error().Message(), "invalid URL escape \"%4\"");
}

TEST(Escape, QueryValueTakesTheFirstValueOfAName) {
  struct Case {
    std::string_view raw, name, want;
  };
  const Case cases[] = {
      {"dcPath=dc1&dsName=ds%201", "dsName", "ds 1"}, {"a=1&a=2", "a", "1"},   {"a&b=2", "a", ""},
      {"x%3Dy=3", "x=y", "3"},                        {"a=%zz&a=2", "a", ""}, {"", "a", ""},
      {"b=1", "a", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(QueryValue(c.raw, c.name), c.want) << c.raw;
}

TEST(Headers, CanonicalKey) {
  EXPECT_EQ(CanonicalHeaderKey("www-authenticate"), "Www-Authenticate");
  EXPECT_EQ(CanonicalHeaderKey("X-REQUEST-ID"), "X-Request-Id");
  EXPECT_EQ(CanonicalHeaderKey("bad name"), "bad name");
}

}  // namespace
}  // namespace zt::platform::http
