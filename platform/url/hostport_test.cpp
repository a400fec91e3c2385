#include "platform/url/hostport.h"

#include <gtest/gtest.h>

namespace zt::platform::url {
namespace {

TEST(SplitHostPortTest, Table) {
  struct Case {
    std::string_view in;
    std::string_view host, port;
    std::string_view err;  // empty: split
  };
  const Case cases[] = {
      {"127.0.0.1:443", "127.0.0.1", "443", ""},
      {"zeltor.test:80", "zeltor.test", "80", ""},
      {"[::1]:8443", "::1", "8443", ""},
      {"[fe80::1%lo]:80", "fe80::1%lo", "80", ""},
      {"host:", "host", "", ""},
      {":80", "", "80", ""},
      {"[]:1", "", "1", ""},
      {"host", "", "", "missing port in address"},
      {"[::1]", "", "", "missing port in address"},
      {"[::1]x", "", "", "missing port in address"},
      {"[::1]:80:90", "", "", "too many colons in address"},
      {"[::1]::80", "", "", "too many colons in address"},
      {"::1", "", "", "too many colons in address"},
      {"a:b:80", "", "", "too many colons in address"},
      {"[::1:80", "", "", "missing ']' in address"},
      {"a[b]:80", "", "", "unexpected '[' in address"},
      {"[a[b]:80", "", "", "unexpected '[' in address"},
      {"ab]:80", "", "", "unexpected ']' in address"},
      {"[a]:8]0", "", "", "unexpected ']' in address"},
  };
  for (const Case& c : cases) {
    auto got = SplitHostPort(c.in);
    if (!c.err.empty()) {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_EQ(got.error().Message(), c.err) << c.in;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, (HostPort{c.host, c.port})) << c.in;
  }
}

TEST(SplitHostPortTest, OptionalPortTakesTheWholeTextAsHost) {
  struct Case {
    std::string_view in, host, port;
  };
  const Case cases[] = {
      {"zeltor.test", "zeltor.test", ""},        {"zeltor.test:8080", "zeltor.test", "8080"},
      {"[2001:db8::1]", "2001:db8::1", ""},      {"[2001:db8::1]:443", "2001:db8::1", "443"},
      {"2001:db8::1", "2001:db8::1", ""},        {"", "", ""},
      {"*", "*", ""},                            {"*:443", "*", "443"},
      {"[::1", "[::1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitHostOptionalPort(c.in), (HostPort{c.host, c.port})) << c.in;
}

TEST(JoinHostPortTest, BracketsIPv6AndUndoesTheSplit) {
  EXPECT_EQ(JoinHostPort("127.0.0.1", "80"), "127.0.0.1:80");
  EXPECT_EQ(JoinHostPort("::1", "443"), "[::1]:443");
  EXPECT_EQ(JoinHostPort("fe80::1%lo", "0"), "[fe80::1%lo]:0");
  EXPECT_EQ(JoinHostPort("", "80"), ":80");
  for (std::string_view a : {"10.0.0.1:1", "[::1]:2", "h:"}) {
    auto hp = SplitHostPort(a);
    ASSERT_TRUE(hp.has_value()) << a;
    EXPECT_EQ(JoinHostPort(hp->host, hp->port), a);
  }
}

}  // namespace
}  // namespace zt::platform::url
