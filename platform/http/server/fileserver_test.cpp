#include "platform/http/server/fileserver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/server/mux.h"
#include "testing/httptest/httptest.h"
#include "testing/httptest/wire_client.h"
#include "testing/support/support.h"

namespace zt::platform::http::server {
namespace {

namespace fs = std::filesystem;
namespace httptest = test::httptest;
using test::httptest::NewRequest;
using test::httptest::WireClient;
using ::testing::HasSubstr;

httptest::Recorder Call(const Handler& h, std::string method, std::string_view target,
               std::vector<std::pair<std::string, std::string>> headers = {}) {
  auto req = NewRequest(std::move(method), target);
  for (auto& [k, v] : headers)
    req.headers.Set(k, v);
  httptest::Recorder rec;
  h(req, rec);
  return rec;
}

// A served root with a secret beside it, links out of it and in it, a FIFO and a directory.
class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "root";
    test::Must(dir_.Write("secret.txt", "do not serve"));
    test::Must(dir_.Write("root/a.txt", "hello\n"));
    test::Must(dir_.Write("root/sub/b.json", "{}"));
    test::Must(dir_.Write("root/blob", std::string("\x00\x01\x02", 3)));
    test::Must(dir_.Write("root/<odd> & name", "x"));
    test::Must(dir_.Write("root/big.txt", big_));
    fs::create_symlink(dir_.path() / "secret.txt", root_ / "out.txt");
    fs::create_symlink(dir_.path(), root_ / "up");
    fs::create_symlink("a.txt", root_ / "inner.txt");
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  }

  test::TempDir dir_;
  fs::path root_;
  const std::string big_ = std::string(100000, 'q');
};

TEST_F(FileServerTest, ContentsListingsAndMissingOverTheWire) {
  Mux mux;
  mux.Handle("/", FileServer(Dir(root_.string()), {.list_directories = true}));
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
      // Links are listed as names, never followed (not even "up", which leads to a directory).
      {"/", 200,
       "<pre>\n<a href=\"%3Codd%3E%20&amp;%20name\">&lt;odd&gt; &amp; name</a>\n<a href=\"a.txt\">a.txt</a>\n"
       "<a href=\"big.txt\">big.txt</a>\n<a href=\"blob\">blob</a>\n<a href=\"fifo\">fifo</a>\n"
       "<a href=\"inner.txt\">inner.txt</a>\n<a href=\"out.txt\">out.txt</a>\n<a href=\"sub/\">sub/</a>\n"
       "<a href=\"up\">up</a>\n</pre>\n",
       "text/html; charset=utf-8"},
      {"/big.txt", 200, big_, "text/plain; charset=utf-8"},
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
  EXPECT_EQ(head->headers.GetOr("Content-Length", ""), std::to_string(big_.size()));
  EXPECT_EQ(head->body, "");
}

// Every way out of the root is refused, over the wire (no router in front to clean the path
// first) and called directly.
TEST_F(FileServerTest, NothingOutsideTheRootIsReached) {
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {"/%2e%2e/secret.txt", 400},
      {"/%2E%2E/secret.txt", 400},
      {"/sub/%2e%2e/%2e%2e/secret.txt", 400},
      {"/..%2f..%2fsecret.txt", 400},
      {"/sub%2fb.json", 400},
      {"/..%5csecret.txt", 400},
      {"/a.txt%00.txt", 400},
      {"/%252e%252e/secret.txt", 404},  // decoded once: a name "%2e%2e", which is not there
      {"/out.txt", 403},                // a link to a file outside
      {"/up/secret.txt", 403},          // a link to a directory outside
      {"/inner.txt", 403},              // links are never followed, inside neither
      {"/fifo", 403},                   // refused without blocking on it
  };
  Handler h = FileServer(Dir(root_.string()), {.list_directories = true});
  Server srv(h);
  ASSERT_TRUE(srv.Start());
  auto c = WireClient::Connect(srv.Addresses()[0]);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target);
    auto res = c.Get(k.target);
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->status, k.status);
    EXPECT_THAT(res->body, ::testing::Not(HasSubstr("do not serve")));
    auto direct = Call(h, "GET", k.target);
    EXPECT_EQ(direct.Code(), k.status);
    EXPECT_THAT(direct.Body(), ::testing::Not(HasSubstr("do not serve")));
  }

  // Names a caller hands over without a request target's checks.
  const std::vector<std::string> names = {"/../secret.txt", "../secret.txt",          "/a/../../secret.txt",
                                          "/./../../secret.txt", "..", "/sub/..//../secret.txt",
                                          std::string("a.txt\0x", 7)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    httptest::Recorder rec;
    ServeFile(*Dir(root_.string()), name, NewRequest("GET", "/"), rec);
    EXPECT_EQ(rec.Code(), 400);
  }
  httptest::Recorder inside;
  ServeFile(*Dir(root_.string()), "sub//b.json", NewRequest("GET", "/"), inside);
  EXPECT_EQ(inside.Code(), 200);
  EXPECT_EQ(inside.Body(), "{}");

  // Unreadable files are refused, not served.
  if (::geteuid() != 0) {
    auto locked = test::Must(dir_.Write("root/locked.txt", "locked"));
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(Call(h, "GET", "/locked.txt").Code(), 403);
  }
}

TEST_F(FileServerTest, NoListingUnlessAskedFor) {
  Handler h = FileServer(Dir(root_.string()));
  for (std::string_view target : {"/", "/sub/", "/sub"}) {
    SCOPED_TRACE(target);
    auto rec = Call(h, "GET", target);
    EXPECT_EQ(rec.Code(), 403);
    EXPECT_EQ(rec.Body(), "403 Forbidden\n");
  }
  EXPECT_EQ(Call(h, "GET", "/sub/b.json").Body(), "{}");
  EXPECT_EQ(Call(h, "POST", "/a.txt").Code(), 405);
  EXPECT_EQ(Call(h, "POST", "/a.txt").SentHeaders().GetOr("Allow", ""), "GET, HEAD");
}

TEST_F(FileServerTest, DeviceIsNotServed) {
  // Creating a device node needs privileges; a link to one is refused in any case.
  fs::create_symlink("/dev/zero", root_ / "zero");
  bool made = ::mknod((root_ / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  Handler h = FileServer(Dir(root_.string()));
  EXPECT_EQ(Call(h, "GET", "/zero").Code(), 403);
  if (made) {
    EXPECT_EQ(Call(h, "GET", "/null").Code(), 403);
  }
}

TEST(ContentType, ByExtension) {
  struct Case {
    std::string_view name, type;
  } cases[] = {
      {"/a.ovf", "text/xml; charset=utf-8"}, {"/A.OVF", "text/xml; charset=utf-8"},
      {"/x.json", "application/json"},       {"/p.zip", "application/zip"},
      {"/n.txt", "text/plain; charset=utf-8"}, {"/a.mf", "application/octet-stream"},
      {"/disk.plattimg", "application/octet-stream"}, {"/dir.txt/noext", "application/octet-stream"},
      {"/noext", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContentTypeByName(c.name), c.type) << c.name;
  }
}

// ---- content ----

class ContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::Must(dir_.Write("f.ovf", "0123456789"));
    struct timespec times[2] = {{1'700'000'000, 500'000'000}, {1'700'000'000, 500'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_.path() / "f.ovf").c_str(), times, 0), 0);
    h_ = FileServer(Dir(dir_.path().string()));
  }
  test::TempDir dir_;
  Handler h_;
};

TEST_F(ContentTest, Ranges) {
  struct Case {
    std::string range;
    int code;
    std::string body;
    std::string content_range;
  } cases[] = {
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=0-0", 206, "0", "bytes 0-0/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"bytes= 1-2 ", 206, "12", "bytes 1-2/10"},
      {"bytes=0-1,3-4", 200, "0123456789", ""},
      {"bytes=10-", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=-0", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=4-2", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=x-2", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"items=0-1", 416, "invalid range: failed to overlap\n", "bytes */10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto rec = Call(h_, "GET", "/f.ovf", {{"Range", c.range}});
    EXPECT_EQ(rec.Code(), c.code);
    EXPECT_EQ(rec.Body(), c.body);
    EXPECT_EQ(rec.SentHeaders().GetOr("Content-Range", ""), c.content_range);
    if (c.code != 416) {
      EXPECT_EQ(rec.SentHeaders().GetOr("Content-Length", ""), std::to_string(c.body.size()));
    }
  }
}

TEST_F(ContentTest, ConditionalRequests) {
  const std::string lm = "Tue, 14 Nov 2023 22:13:20 GMT";
  auto plain = Call(h_, "GET", "/f.ovf");
  EXPECT_EQ(plain.SentHeaders().GetOr("Last-Modified", ""), lm);
  EXPECT_EQ(plain.SentHeaders().GetOr("Accept-Ranges", ""), "bytes");

  auto same = Call(h_, "GET", "/f.ovf", {{"If-Modified-Since", lm}});
  EXPECT_EQ(same.Code(), 304);
  EXPECT_EQ(same.Body(), "");
  EXPECT_FALSE(same.SentHeaders().Has("Content-Type"));
  EXPECT_EQ(Call(h_, "HEAD", "/f.ovf", {{"If-Modified-Since", "Wed, 15 Nov 2023 00:00:00 GMT"}}).Code(), 304);
  EXPECT_EQ(Call(h_, "GET", "/f.ovf", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}).Code(), 200);
  EXPECT_EQ(Call(h_, "GET", "/f.ovf", {{"If-Modified-Since", "garbage"}}).Code(), 200);
  EXPECT_EQ(Call(h_, "GET", "/f.ovf", {{"If-Modified-Since", lm}, {"If-None-Match", "\"x\""}}).Code(), 200);
  EXPECT_EQ(Call(h_, "GET", "/f.ovf", {{"If-Unmodified-Since", "Mon, 13 Nov 2023 00:00:00 GMT"}}).Code(), 412);
  EXPECT_EQ(Call(h_, "GET", "/f.ovf", {{"If-Unmodified-Since", lm}}).Code(), 200);

  // If-Range: the range only while the file is unchanged.
  EXPECT_EQ(Call(h_, "GET", "/f.ovf", {{"Range", "bytes=0-1"}, {"If-Range", lm}}).Code(), 206);
  auto changed = Call(h_, "GET", "/f.ovf", {{"Range", "bytes=0-1"}, {"If-Range", "Mon, 13 Nov 2023 00:00:00 GMT"}});
  EXPECT_EQ(changed.Code(), 200);
  EXPECT_EQ(changed.Body(), "0123456789");
  EXPECT_EQ(Call(h_, "GET", "/f.ovf", {{"Range", "bytes=0-1"}, {"If-Range", "\"etag\""}}).Code(), 200);
}

TEST(HTTPDate, FormatsAndParsesAllThreeForms) {
  auto t = std::chrono::system_clock::from_time_t(784111777);
  EXPECT_EQ(FormatHTTPDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
  for (std::string_view s :
       {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(ParseHTTPDate(s), t);
  }
  EXPECT_EQ(ParseHTTPDate("Sun, 06 Nov 1994 08:49:37"), std::nullopt);
  EXPECT_EQ(ParseHTTPDate(""), std::nullopt);
}

// A large file that counts its reads, to see it is served in chunks.
class BigFile : public File {
 public:
  static constexpr uint64_t kSize = 3 * 1024 * 1024 + 7;
  Result<FileInfo> Stat() const override { return FileInfo{.size = kSize, .is_regular = true}; }
  Result<size_t> ReadAt(std::span<char> buf, uint64_t offset) override {
    max_read = std::max(max_read, buf.size());
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), kSize - offset));
    for (size_t i = 0; i < n; ++i)
      buf[i] = static_cast<char>('a' + (offset + i) % 26);
    return n;
  }
  size_t max_read = 0;
};

TEST(ServeContent, StreamsInChunks) {
  BigFile file;
  httptest::Recorder rec;
  ServeContent(rec, NewRequest("GET", "/disk.plattimg"), "disk.plattimg", std::nullopt, file);
  EXPECT_EQ(rec.Code(), 200);
  ASSERT_EQ(rec.Body().size(), BigFile::kSize);
  EXPECT_EQ(rec.Body()[BigFile::kSize - 1], static_cast<char>('a' + (BigFile::kSize - 1) % 26));
  EXPECT_LE(file.max_read, size_t{64} * 1024);
  EXPECT_FALSE(rec.SentHeaders().Has("Last-Modified"));
  EXPECT_EQ(rec.SentHeaders().GetOr("Content-Type", ""), "application/octet-stream");
}

}  // namespace
}  // namespace zt::platform::http::server
