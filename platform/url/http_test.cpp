#include "platform/url/url.h"

#include <gtest/gtest.h>

namespace zt::platform::url {
namespace {

TEST(ParseHTTPTest, Parts) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
    bool ip;
  } cases[] = {
      {"https://127.0.0.1:4443/sdk?x=1#f", "https", "127.0.0.1", 4443, "/sdk", true},
      {"HTTP://Example.COM", "http", "example.com", 80, "/", false},
      {"https://example.com", "https", "example.com", 443, "/", false},
      {"http://[::1]:8080/a/b", "http", "::1", 8080, "/a/b", true},
      {"https://user:pw@crv.local/api/", "https", "crv.local", 443, "/api/", false},
  };
  for (const auto& c : cases) {
    auto u = ParseHTTP(c.url);
    ASSERT_TRUE(u) << c.url << ": " << u.error().Message();
    EXPECT_EQ(u->scheme, c.scheme) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->path, c.path) << c.url;
    EXPECT_EQ(u->host_is_ip, c.ip) << c.url;
  }
}

TEST(ParseHTTPTest, Refused) {
  for (const char* url :
       {"", "/relative", "ftp://h/x", "file:///etc/passwd", "https://", "http://exa mple/"}) {
    EXPECT_FALSE(ParseHTTP(url)) << url;
  }
}

TEST(StripUserInfoAndQueryTest, DropsUserInfoQueryAndFragment) {
  EXPECT_EQ(StripUserInfoAndQuery("https://user:pw@127.0.0.1:4443/sdk?token=secret#x"),
            "https://127.0.0.1:4443/sdk");
  EXPECT_EQ(StripUserInfoAndQuery("http://h/p"), "http://h/p");
  EXPECT_EQ(StripUserInfoAndQuery("not a url?token=secret"), "not a url");
  EXPECT_EQ(StripUserInfoAndQuery("weird://user:pw@h/ p?x=1"), "weird://h/ p");
}

}  // namespace
}  // namespace zt::platform::url
