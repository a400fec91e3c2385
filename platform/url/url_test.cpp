#include "platform/url/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt::platform::url {
namespace {

struct ParseCase {
  std::string text;
  URL want;
};

URL Make(std::string scheme, std::string opaque, std::string host, bool has_authority, std::string path) {
  URL u;
  u.scheme = std::move(scheme);
  u.opaque = std::move(opaque);
  u.host = std::move(host);
  u.has_authority = has_authority;
  u.path = std::move(path);
  return u;
}

TEST(UriParseTest, ReferencesSplitIntoParts) {
  std::vector<ParseCase> cases;
  cases.push_back({"", URL{}});
  {
    URL u = Make("http", "", "example.com:8080", true, "/a b/c");
    u.user = "joe:pw@x";
    u.has_user = true;
    u.raw_query = "q=%20x&y";
    u.has_query = true;
    u.fragment = "frag ment";
    u.has_fragment = true;
    cases.push_back({"HTTP://joe:pw%40x@example.com:8080/a%20b/c?q=%20x&y#frag%20ment", u});
  }
  {
    URL u = Make("", "", "", false, "a/b");
    u.raw_query = "x=1";
    u.has_query = true;
    u.fragment = "f";
    u.has_fragment = true;
    cases.push_back({"a/b?x=1#f", u});
  }
  {
    URL u = Make("mailto", "joe@example.com", "", false, "");
    u.raw_query = "subject=hi";
    u.has_query = true;
    cases.push_back({"mailto:joe@example.com?subject=hi", u});
  }
  cases.push_back({"urn:isbn:0451450523", Make("urn", "isbn:0451450523", "", false, "")});
  cases.push_back({"file:///etc/hosts", Make("file", "", "", true, "/etc/hosts")});
  cases.push_back({"//host", Make("", "", "host", true, "")});
  cases.push_back({"/abs/path", Make("", "", "", false, "/abs/path")});
  cases.push_back({"./a:b", Make("", "", "", false, "./a:b")});
  cases.push_back({"a%3Ab", Make("", "", "", false, "a:b")});
  cases.push_back({"http://[fe80::1%25en0]:443/", Make("http", "", "[fe80::1%en0]:443", true, "/")});
  cases.push_back({"http://h:/", Make("http", "", "h:", true, "/")});
  cases.push_back({"http://h%C3%A9/", Make("http", "", "h\xC3\xA9", true, "/")});
  {
    URL u;
    u.has_query = true;
    cases.push_back({"?", u});
  }
  {
    URL u;
    u.has_fragment = true;
    u.fragment = "a#b";
    cases.push_back({"#a#b", u});
  }
  for (const ParseCase& c : cases) {
    auto got = Parse(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(UriParseTest, RefusesMalformedReferences) {
  struct Case {
    std::string text;
    std::string fault;  // a part of the fault description
  };
  std::vector<Case> cases = {
      {"http://a\nb/", "control character"},
      {std::string("a\x7f"), "control character"},
      {":foo", "no scheme"},
      {"a:b/c?x", ""},  // a scheme: accepted, checked below
      {"cache_object:foo/bar", "first path segment"},
      {"1a:b", "first path segment"},
      {"a%zzb", "malformed percent-escape"},
      {"a%2", "malformed percent-escape"},
      {"#%g0", "malformed percent-escape"},
      {"http://u%4@h/", "malformed percent-escape"},
      {"http://h:8x/", "port \"8x\""},
      {"http://[::1]x/", "after the host literal"},
      {"http://[::1/", "closing ']'"},
      {"http://a b/", "not allowed in a host"},
      {"http://a{b/", "not allowed in a host"},
      {"http://a%41/", "not allowed in a host"},
      {"http://u{@h/", "user information"},
  };
  for (const Case& c : cases) {
    auto got = Parse(c.text);
    if (c.fault.empty()) {
      EXPECT_TRUE(got.has_value()) << c.text;
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_NE(got.error().Message().find(c.fault), std::string::npos)
        << c.text << ": " << got.error().Message();
  }
}

TEST(UriStringTest, RecomposesAndReadsBackToTheSameParts) {
  const std::vector<std::string> texts = {
      "",
      "http://joe:pw%40x@example.com:8080/a%20b/c?q=%20x&y#frag%20ment",
      "a/b?x=1#f",
      "mailto:joe@example.com?subject=hi",
      "urn:isbn:0451450523",
      "file:///etc/hosts",
      "//host",
      "///x",
      "a%3Ab/c:d",
      "/%2F/x",
      "http:/%2Fx",
      "a%25b%3Fc%23d",
      "p%0Aq",
      "http://[fe80::1%25en0]:443/",
      "http://h%C3%A9/",
      "http:",
      "?",
      "#",
      "#a#b%20",
      "http://u%2Fv%3Fw@h",
  };
  for (const std::string& text : texts) {
    auto u = Parse(text);
    ASSERT_TRUE(u.has_value()) << text << ": " << u.error().Message();
    std::string s = String(*u);
    auto back = Parse(s);
    ASSERT_TRUE(back.has_value()) << text << " -> " << s << ": " << back.error().Message();
    EXPECT_EQ(*back, *u) << text << " -> " << s;
  }
}

TEST(UriStringTest, WritesTheUsualFormsUnchanged) {
  for (const std::string text : {"http://example.com:8080/a/b?x=1&y=%20#f", "mailto:joe@example.com",
                                 "a/b?x=1#f", "/abs", "//host/p", "https://u:p@h/"}) {
    auto u = Parse(text);
    ASSERT_TRUE(u.has_value()) << text;
    EXPECT_EQ(String(*u), text);
  }
  URL lower;
  lower.scheme = "http";
  lower.host = "h";
  lower.has_authority = true;
  lower.path = "/a b?";
  EXPECT_EQ(String(lower), "http://h/a%20b%3F");
}

TEST(RedactedUriTextTest, HidesOnlyThePassword) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://u:pw@h:1/p?q#f", "https://u:xxxxx@h:1/p?q#f"},
      {"https://u@h/p", "https://u@h/p"},
      {"https://h/p?x=a:b@c", "https://h/p?x=a:b@c"},
      {"mailto:a@b", "mailto:a@b"},
      {"//u:p:q@h", "//u:xxxxx@h"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MaskPassword(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zt::platform::url
