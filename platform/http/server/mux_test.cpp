#include "platform/http/server/mux.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zt::platform::http::server {
namespace {

// Keeps what a handler wrote.
class Recorder : public ResponseWriter {
 public:
  Headers& Header() override { return headers; }
  void WriteHeader(int s) override {
    if (status == 0) status = s;
  }
  Status Write(std::string_view d) override {
    WriteHeader(200);
    body.append(d);
    return {};
  }
  Status Flush() override { return {}; }

  Headers headers;
  int status = 0;
  std::string body;
};

Request MakeRequest(std::string_view target, std::string method = "GET") {
  Request r;
  r.method = std::move(method);
  EXPECT_TRUE(ParseRequestTarget(target, r)) << target;
  return r;
}

Handler Named(std::string name) {
  return [name](const Request&, ResponseWriter& w) { (void)w.Write(name); };
}

TEST(Mux, ConnectToAnAuthorityGoesToTheRootHandler) {
  Mux mux;
  mux.Handle("/", Named("root"));
  mux.Handle("/a/", Named("a"));
  Request r = MakeRequest("example.test:443", "CONNECT");
  EXPECT_EQ(r.host, "example.test:443");
  EXPECT_EQ(r.path, "");
  Recorder w;
  mux(r, w);
  EXPECT_EQ(w.body, "root");
  EXPECT_EQ(w.status, 200);

  Mux without_root;
  without_root.Handle("/a/", Named("a"));
  Recorder nf;
  without_root(r, nf);
  EXPECT_EQ(nf.status, 404);
}

TEST(Mux, LongestPatternWins) {
  Mux mux;
  for (std::string p : {"/", "/a/", "/a/b", "/a/b/", "/a/b/c/d", "/exact"})
    mux.Handle(p, Named(p));
  struct Case {
    std::string target;
    std::string served_by;
  } cases[] = {
      {"/", "/"},
      {"/zzz", "/"},
      {"/a/", "/a/"},
      {"/a/x/y", "/a/"},
      {"/a/b", "/a/b"},  // exact beats the subtree "/a/"
      {"/a/b/", "/a/b/"},
      {"/a/b/c", "/a/b/"},
      {"/a/b/c/d", "/a/b/c/d"},
      {"/a/b/c/d/e", "/a/b/"},  // "/a/b/c/d" matches only itself
      {"/a/bc", "/a/"},
      {"/exact", "/exact"},
      {"/exact/more", "/"},
      {"/a/b?x=1", "/a/b"},
  };
  for (const auto& c : cases) {
    Recorder w;
    mux(MakeRequest(c.target), w);
    EXPECT_EQ(w.body, c.served_by) << c.target;
    EXPECT_EQ(mux.Match(MakeRequest(c.target).path), c.served_by) << c.target;
  }
}

TEST(Mux, NotFoundAndRedirects) {
  Mux mux;
  mux.Handle("/api/", Named("api"));
  mux.Handle("/exact", Named("exact"));

  Recorder nf;
  mux(MakeRequest("/other"), nf);
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(nf.body, "404 page not found\n");
  EXPECT_EQ(nf.headers.GetOr("Content-Type", ""), "text/plain; charset=utf-8");
  Recorder nf2;
  mux(MakeRequest("/exact/"), nf2);
  EXPECT_EQ(nf2.status, 404);

  struct Case {
    std::string target;
    std::string location;
  } redirects[] = {
      {"/api", "/api/"},                                   // subtree without its slash
      {"/api?q=1", "/api/?q=1"},   {"/api//x", "/api/x"},  // not clean
      {"/api/a/../b/", "/api/b/"}, {"/x/./exact", "/x/exact"}, {"/api/a%20b/..//c", "/api/c"},
      {"//exact", "/exact"},       {"/a%20b/./", "/a%20b/"},  // re-escaped
  };
  for (const auto& c : redirects) {
    Recorder w;
    mux(MakeRequest(c.target), w);
    EXPECT_EQ(w.status, 301) << c.target;
    EXPECT_EQ(w.headers.GetOr("Location", ""), c.location) << c.target;
  }
}

TEST(Mux, RegistrationFaults) {
  Mux mux;
  mux.Handle("/a", Named("a"));
  EXPECT_THROW(mux.Handle("/a", Named("again")), std::invalid_argument);
  EXPECT_THROW(mux.Handle("", Named("x")), std::invalid_argument);
  EXPECT_THROW(mux.Handle("a/", Named("x")), std::invalid_argument);
  EXPECT_THROW(mux.Handle("/b", Handler{}), std::invalid_argument);
  // A copy shares the table: later registrations are seen by a Handler made earlier.
  Handler h = mux;
  mux.Handle("/late", Named("late"));
  Recorder w;
  h(MakeRequest("/late"), w);
  EXPECT_EQ(w.body, "late");
}

TEST(Mux, CleanPath) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "/"},          {"/", "/"},          {"a", "/a"},          {"//", "/"},       {"/a/b", "/a/b"},
      {"/a/b/", "/a/b/"}, {"/a//b", "/a/b"},   {"/a/./b", "/a/b"},   {"/a/../b", "/b"}, {"/../a", "/a"},
      {"/a/b/..", "/a"},  {"/a/b/../", "/a/"}, {"/a/...", "/a/..."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

TEST(RequestTarget, Parse) {
  struct Case {
    std::string target;
    std::string path, query, host;
  } cases[] = {
      {"/a/b?x=1&y=2", "/a/b", "x=1&y=2", ""},
      {"/a%20b%2Fc", "/a b/c", "", ""},
      {"/?", "/", "", ""},
      {"*", "*", "", ""},
      {"http://example.test:8080/p?q", "/p", "q", "example.test:8080"},
      {"https://h", "/", "", "h"},
  };
  for (const auto& c : cases) {
    Request r;
    ASSERT_TRUE(ParseRequestTarget(c.target, r)) << c.target;
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.path, c.path) << c.target;
    EXPECT_EQ(r.raw_query, c.query) << c.target;
    EXPECT_EQ(r.host, c.host) << c.target;
  }
  for (std::string bad : {"a/b", "/a%2", "/a%zz", "/%"}) {
    Request r;
    EXPECT_FALSE(ParseRequestTarget(bad, r)) << bad;
  }
}

}  // namespace
}  // namespace zt::platform::http::server
