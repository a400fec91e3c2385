#include "trelkit/object/datastore_file.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/httptest/httptest.h"
#include "testing/support/support.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::object {
namespace datastore_file_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace errors = ::zt::platform::errors;
namespace io = ::zt::platform::io;
namespace httptest = ::zt::test::httptest;
namespace testpeer = ::zt::trelkit::trel25::testpeer;

// A file service of one file "/folder/f.txt" whose content the test changes: GET with ranges,
// HEAD, 404 once the file is gone. Every request is recorded ("GET bytes=50-", "HEAD").
class FileService {
 public:
  FileService() {
    srv = std::make_unique<httptest::Server>(test::Must(httptest::Server::StartTLS(
        [this](const httptest::Request& r, httptest::ResponseWriter& w) { Serve(r, w); })));
  }

  void Set(std::optional<std::string> content) {
    std::lock_guard l(mu);
    file = std::move(content);
  }
  // Answers the next GET with this status and Content-Range instead.
  void Override(int status, std::string contentRange) {
    std::lock_guard l(mu);
    override_ = {status, std::move(contentRange)};
  }
  std::vector<std::string> Log() {
    std::lock_guard l(mu);
    return log;
  }
  void ClearLog() {
    std::lock_guard l(mu);
    log.clear();
  }

  std::unique_ptr<httptest::Server> srv;

 private:
  void Serve(const httptest::Request& r, httptest::ResponseWriter& w) {
    std::lock_guard l(mu);
    std::string range = r.headers.GetOr("Range", "");
    log.push_back(range.empty() ? r.method : r.method + " " + range);
    if (r.path != "/folder/f.txt" || !file) {
      w.WriteHeader(404);
      return;
    }
    if (r.method == "HEAD") {
      w.Header().Set("Content-Length", std::to_string(file->size()));
      w.WriteHeader(200);
      return;
    }
    if (override_) {
      w.Header().Set("Content-Range", override_->second);
      w.WriteHeader(override_->first);
      (void)w.Write(file->substr(0, 10));
      override_.reset();
      return;
    }
    size_t from = 0;
    if (!range.empty()) from = std::stoul(range.substr(6));
    if (from >= file->size() && !range.empty()) {
      w.Header().Set("Content-Range", fmt::format("bytes */{}", file->size()));
      w.WriteHeader(416);
      (void)w.Write("range not satisfiable");
      return;
    }
    w.Header().Set("Content-Length", std::to_string(file->size() - from));
    if (!range.empty()) {
      w.Header().Set("Content-Range", fmt::format("bytes {}-{}/{}", from, file->size() - 1, file->size()));
      w.WriteHeader(206);
    } else {
      w.WriteHeader(200);
    }
    (void)w.Write(file->substr(from));
  }

  std::mutex mu;
  std::optional<std::string> file;
  std::optional<std::pair<int, std::string>> override_;
  std::vector<std::string> log;
};

class DatastoreFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(typereg::InitTypeRegistry());
    c = std::make_shared<trel25::Client>();
    c->Client = trel25::soap::NewClient(testpeer::MustURL(fs.srv->URL() + "/sdk"), false);
    test::MustOk(c->Client->SetRootCAs(test::Must(dir.Write("ca.pem", fs.srv->CAPem()))));
    c->RoundTripper = c->Client;
    ds = NewDatastore(c, {"Datastore", "datastore-1"});
    ds.SetInventoryPath("/dc1/datastore/ds1");
  }

  static std::string ReadAll(io::Reader& r) {
    std::string out;
    char buf[1000];
    for (;;) {
      io::ReadResult rr = r.Read(buf);
      out.append(buf, rr.n);
      if (rr.err) {
        EXPECT_TRUE(io::IsEndOfInput(*rr.err)) << rr.err->Message();
        return out;
      }
    }
  }

  test::TempDir dir;
  FileService fs;
  trel25::ClientPtr c;
  Datastore ds;
};

std::string Numbered(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i)
    s += static_cast<char>('0' + i % 10);
  return s.substr(0, n);
}

TEST_F(DatastoreFileTest, ReadsSeeksAndStats) {
  std::string content = Numbered(100);
  fs.Set(content);
  DatastoreFile f = ds.Open(Context::Background(), "f.txt");
  EXPECT_TRUE(fs.Log().empty());  // nothing sent before the first read

  // Seek errors change nothing.
  auto badOffset = f.Seek(-1, 0);
  ASSERT_FALSE(badOffset.has_value());
  EXPECT_EQ(badOffset.error().Message(), "Seek: invalid offset");
  auto badWhence = f.Seek(0, 3);
  ASSERT_FALSE(badWhence.has_value());
  EXPECT_EQ(badWhence.error().Message(), "Seek: invalid whence");

  // From the end with the size unknown: one HEAD.
  EXPECT_EQ(test::Must(f.Seek(-10, 2)), 90);
  EXPECT_EQ(fs.Log(), std::vector<std::string>{"HEAD"});
  EXPECT_EQ(ReadAll(f), content.substr(90));
  EXPECT_EQ(test::Must(f.Seek(0, 1)), 100);

  // A read after a seek drops the open body and asks for the range.
  fs.ClearLog();
  EXPECT_EQ(test::Must(f.Seek(50, 0)), 50);
  char buf[5];
  io::ReadResult rr = f.Read(buf);
  EXPECT_EQ(std::string(buf, rr.n), content.substr(50, rr.n));
  EXPECT_EQ(fs.Log(), std::vector<std::string>{"GET bytes=50-"});
  FileStat st = test::Must(f.Stat());
  EXPECT_EQ(st.Size(), 100);
  EXPECT_EQ(st.Name(), "f.txt");
  EXPECT_FALSE(st.IsDir());
  EXPECT_EQ(st.Sys().GetOr("Content-Length", ""), "100");
  test::MustOk(f.Close());

  // Past the end: the server's 416 is the end of the file, not its error page.
  EXPECT_EQ(test::Must(f.Seek(200, 0)), 200);
  EXPECT_EQ(ReadAll(f), "");

  // Content-Range without a total, a missing file, another status.
  fs.Override(206, "bytes 0-9/*");
  DatastoreFile g = ds.Open(Context::Background(), "f.txt");
  (void)test::Must(g.Seek(1, 0));
  io::ReadResult unknown = g.Read(buf);
  ASSERT_TRUE(unknown.err.has_value());
  EXPECT_EQ(unknown.err->Message(), "unable to determine file size");
  fs.Override(500, "");
  DatastoreFile h = ds.Open(Context::Background(), "f.txt");
  io::ReadResult failed = h.Read(buf);
  ASSERT_TRUE(failed.err.has_value());
  EXPECT_EQ(failed.err->Message(), "500 Internal Server Error");
  DatastoreFile missing = ds.Open(Context::Background(), "gone.txt");
  io::ReadResult nf = missing.Read(buf);
  ASSERT_TRUE(nf.err.has_value());
  EXPECT_TRUE(errors::Is(*nf.err, ErrNotExist()));
  auto nst = missing.Stat();
  ASSERT_FALSE(nst.has_value());
  EXPECT_TRUE(errors::Is(nst.error(), ErrNotExist()));
}

TEST_F(DatastoreFileTest, TailPositionsAtTheLastLines) {
  struct Case {
    std::string content;
    int n;
    std::string want;
  } cases[] = {
      {"a\nb\nc\n", 1, "c\n"},
      {"a\nb\nc\n", 2, "a\nb\nc\n"},  // the first line is never offered: the file is read whole
      {"a\nb\nc\n", 5, "a\nb\nc\n"},
      {"a\nb\nc\n", 0, ""},
      {"a\nb\nc", 1, "c"},  // an unterminated last line counts
      {"", 3, ""},
  };
  for (const Case& tc : cases) {
    fs.Set(tc.content);
    DatastoreFile f = ds.Open(Context::Background(), "f.txt");
    test::MustOk(f.Tail(tc.n));
    EXPECT_EQ(ReadAll(f), tc.want) << tc.n << " of " << tc.content;
  }

  // The last two lines within the last 16 KiB of 40000 bytes: one HEAD, one GET of that block,
  // then the lines come from what the GET brought.
  std::string big = std::string(40000 - 15, 'x');
  big[100] = '\n';
  big += "\nzz\nline-1\nl-2\n";
  ASSERT_EQ(big.size(), 40000u);
  fs.Set(big);
  fs.ClearLog();
  DatastoreFile f = ds.Open(Context::Background(), "f.txt");
  test::MustOk(f.Tail(2));
  EXPECT_EQ(fs.Log(), (std::vector<std::string>{"HEAD", "GET bytes=23616-"}));
  char buf[64];
  io::ReadResult rr = f.Read(buf);
  EXPECT_EQ(std::string(buf, rr.n), "line-1\nl-2\n");
  EXPECT_EQ(fs.Log().size(), 2u);

  // Lines further back than one block: the position is set to the first line kept.
  std::string tall;
  for (int i = 0; i < 5000; ++i)
    tall += fmt::format("line {:04}\n", i);
  fs.Set(tall);
  DatastoreFile t = ds.Open(Context::Background(), "f.txt");
  test::MustOk(t.Tail(3000));
  std::string rest = ReadAll(t);
  EXPECT_EQ(rest.substr(0, 10), "line 2000\n");
  EXPECT_EQ(rest.size(), 3000u * 10);
}

TEST_F(DatastoreFileTest, FollowReadsWhatIsAppendedUntilClosed) {
  fs.Set("one\n");
  DatastoreFile f = ds.Open(Context::Background(), "f.txt");
  std::unique_ptr<FollowDatastoreFile> follow = f.Follow(std::chrono::milliseconds(20));
  char buf[64];
  io::ReadResult first = follow->Read(buf);
  ASSERT_FALSE(first.err.has_value());
  EXPECT_EQ(std::string(buf, first.n), "one\n");

  // Growth is read; a file cut short is read again from its start.
  fs.Set("one\ntwo\n");
  io::ReadResult grown = follow->Read(buf);
  EXPECT_EQ(std::string(buf, grown.n), "two\n");
  fs.Set("x\n");
  io::ReadResult restarted = follow->Read(buf);
  EXPECT_EQ(std::string(buf, restarted.n), "x\n");

  // Close wakes a waiting read, which drains the file and ends.
  std::string rest;
  std::thread reader([&] { rest = ReadAll(*follow); });
  fs.Set("x\ny\n");
  test::MustOk(follow->Close());
  test::MustOk(follow->Close());
  reader.join();
  EXPECT_EQ(rest, "y\n");

  // A file that is gone ends the follower.
  DatastoreFile g = ds.Open(Context::Background(), "f.txt");
  std::unique_ptr<FollowDatastoreFile> gone = g.Follow(std::chrono::milliseconds(20));
  io::ReadResult last = gone->Read(buf);
  EXPECT_EQ(std::string(buf, last.n), "x\ny\n");
  fs.Set(std::nullopt);
  EXPECT_EQ(ReadAll(*gone), "");
}

}  // namespace
}  // namespace datastore_file_test
}  // namespace zt::trelkit::object
