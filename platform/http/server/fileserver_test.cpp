#include "platform/http/server/fileserver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/http/server/mux.h"
#include "testing/httptest/wire_client.h"
#include "testing/support/support.h"

namespace zt::platform::http::server {
namespace {

using test::httptest::WireClient;

TEST(FileServer, ContentsListingsAndMissing) {
  test::TempDir outside;  // holds the served root and a secret beside it
  ASSERT_TRUE(outside.Write("secret.txt", "do not serve"));
  const std::string root = (outside.path() / "root").string();
  ASSERT_TRUE(outside.Write("root/a.txt", "hello\n"));
  ASSERT_TRUE(outside.Write("root/sub/b.json", "{}"));
  ASSERT_TRUE(outside.Write("root/blob", std::string("\x00\x01\x02", 3)));
  ASSERT_TRUE(outside.Write("root/<odd> & name", "x"));
  const std::string big(100000, 'q');
  ASSERT_TRUE(outside.Write("root/big.txt", big));

  Mux mux;
  mux.Handle("/", FileServer(root));
  Server srv(mux);
  ASSERT_TRUE(srv.Start());
  auto c = WireClient::Connect(srv.Addresses()[0]);

  struct Case {
    std::string target;
    int status;
    std::string body;  // exact; empty: not checked
    std::string type;
  } cases[] = {
      {"/a.txt", 200, "hello\n", "text/plain; charset=utf-8"},
      {"/sub/b.json", 200, "{}", "application/json"},
      {"/blob", 200, std::string("\x00\x01\x02", 3), "application/octet-stream"},
      {"/missing", 404, "404 page not found\n", "text/plain; charset=utf-8"},
      {"/a.txt/deeper", 404, "404 page not found\n", ""},
      {"/sub/", 200, "<pre>\n<a href=\"b.json\">b.json</a>\n</pre>\n", "text/html; charset=utf-8"},
      {"/", 200,
       "<pre>\n<a href=\"%3Codd%3E%20&amp;%20name\">&lt;odd&gt; &amp; name</a>\n<a href=\"a.txt\">a.txt</a>\n"
       "<a href=\"big.txt\">big.txt</a>\n<a href=\"blob\">blob</a>\n<a href=\"sub/\">sub/</a>\n</pre>\n",
       "text/html; charset=utf-8"},
      {"/big.txt", 200, big, "text/plain; charset=utf-8"},
  };
  for (const auto& k : cases) {
    auto res = c.Get(k.target);
    ASSERT_TRUE(res) << k.target << ": " << res.error().Message();
    EXPECT_EQ(res->status, k.status) << k.target;
    if (!k.body.empty()) {
      EXPECT_EQ(res->body, k.body) << k.target;
    }
    if (!k.type.empty()) {
      EXPECT_EQ(res->headers.GetOr("Content-Type", ""), k.type) << k.target;
    }
  }

  // A directory without its slash is redirected to the name with one, query kept.
  auto redirect = c.Get("/sub?x=1");
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 301);
  EXPECT_EQ(redirect->headers.GetOr("Location", ""), "sub/?x=1");

  // HEAD answers the length without the body.
  auto head = c.Do("HEAD", "/big.txt");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->headers.GetOr("Content-Length", ""), std::to_string(big.size()));
  EXPECT_EQ(head->body, "");
}

TEST(FileServer, FilePathBelowStaysInTheRoot) {
  struct Case {
    std::string root, path, want;
  } cases[] = {
      {"/data/ds1", "a/b.txt", "/data/ds1/a/b.txt"},
      {"/data/ds1/", "/a//b.txt", "/data/ds1/a/b.txt"},
      {"/data/ds1", "../../etc/passwd", "/data/ds1/etc/passwd"},
      {"/data/ds1", "/x/../../y", "/data/ds1/y"},
      {"/data/ds1", "", "/data/ds1"},
      {"/data/ds1", "dir/", "/data/ds1/dir"},
      {"/", "../a", "/a"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(FilePathBelow(k.root, k.path), k.want) << k.root << " " << k.path;
  }
}

TEST(FileServer, NoEscapeFromTheRoot) {
  test::TempDir outside;
  ASSERT_TRUE(outside.Write("secret.txt", "do not serve"));
  const std::string root = (outside.path() / "root").string();
  ASSERT_TRUE(outside.Write("root/a.txt", "inside"));

  // Called directly, so that no router cleans the path first.
  const std::string paths[] = {"/../secret.txt", "../secret.txt", "/a/../../secret.txt", "/./../../secret.txt",
                               "..", "/sub/..//../secret.txt"};
  for (const auto& p : paths) {
    Server srv([&](const Request& r, ResponseWriter& w) { ServeFile(root, p, r, w); });
    ASSERT_TRUE(srv.Start());
    auto c = WireClient::Connect(srv.Addresses()[0]);
    auto res = c.Get("/");
    ASSERT_TRUE(res) << p;
    EXPECT_EQ(res->body.find("do not serve"), std::string::npos) << p;
  }
  // What the ".." stops at is the root itself.
  Server srv([&](const Request& r, ResponseWriter& w) { ServeFile(root, "/../a.txt", r, w); });
  ASSERT_TRUE(srv.Start());
  auto c = WireClient::Connect(srv.Addresses()[0]);
  auto res = c.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "inside");

  // An escape encoded in the request target is cleaned by the router and stays inside too.
  Mux mux;
  mux.Handle("/", FileServer(root));
  Server routed(mux);
  ASSERT_TRUE(routed.Start());
  auto rc = WireClient::Connect(routed.Addresses()[0]);
  auto enc = rc.Get("/%2e%2e/secret.txt");
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->body.find("do not serve"), std::string::npos);

  // Unreadable files are refused, not served.
  if (::geteuid() != 0) {
    auto locked = outside.Write("root/locked.txt", "locked");
    ASSERT_TRUE(locked);
    ::chmod(locked->c_str(), 0);
    auto lr = rc.Get("/locked.txt");
    ASSERT_TRUE(lr);
    EXPECT_EQ(lr->status, 403);
  }
}

}  // namespace
}  // namespace zt::platform::http::server
