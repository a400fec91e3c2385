#include "platform/http/client/url.h"

#include <gtest/gtest.h>

namespace zt::platform::http::client {
namespace {

TEST(ParseUrlTest, Parts) {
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
      {"https://user:pw@vc.local/api/", "https", "vc.local", 443, "/api/", false},
  };
  for (const auto& c : cases) {
    auto u = ParseUrl(c.url);
    ASSERT_TRUE(u) << c.url << ": " << u.error().Message();
    EXPECT_EQ(u->scheme, c.scheme) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->path, c.path) << c.url;
    EXPECT_EQ(u->host_is_ip, c.ip) << c.url;
  }
}

TEST(ParseUrlTest, Refused) {
  for (const char* url :
       {"", "/relative", "ftp://h/x", "file:///etc/passwd", "https://", "http://exa mple/"}) {
    EXPECT_FALSE(ParseUrl(url)) << url;
  }
}

TEST(RedactUrlTest, DropsUserInfoQueryAndFragment) {
  EXPECT_EQ(RedactUrl("https://user:pw@127.0.0.1:4443/sdk?token=secret#x"), "https://127.0.0.1:4443/sdk");
  EXPECT_EQ(RedactUrl("http://h/p"), "http://h/p");
  EXPECT_EQ(RedactUrl("not a url?token=secret"), "not a url");
  EXPECT_EQ(RedactUrl("weird://user:pw@h/ p?x=1"), "weird://h/ p");
}

}  // namespace
}  // namespace zt::platform::http::client
