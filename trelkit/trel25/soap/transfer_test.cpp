// Uploads and downloads against a loopback HTTPS server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "testing/httptest/httptest.h"
#include "testing/support/support.h"
#include "trelkit/trel25/soap/client.h"

namespace zt::trelkit::trel25::soap {
namespace transfer_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using ::testing::HasSubstr;
using test::Must;
using test::MustOk;
namespace httptest = test::httptest;
namespace progress = trelkit::trel25::progress;
namespace errors = platform::errors;
using namespace std::chrono_literals;

URL MustURL(std::string_view text) {
  return Must(platform::url::Parse(text));
}

struct Seen {
  std::string method, path, content_type, content_length, transfer_encoding, cookie, custom;
  size_t bytes = 0;
};

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<httptest::Server>(
        Must(httptest::Server::StartTLS([this](const httptest::Request& r, httptest::ResponseWriter& w) {
          {
            std::lock_guard l(mu_);
            seen_.push_back({r.method, r.path, r.headers.GetOr("Content-Type", ""),
                             r.headers.GetOr("Content-Length", ""), r.headers.GetOr("Transfer-Encoding", ""),
                             r.headers.GetOr("Cookie", ""), r.headers.GetOr("X-Custom", ""), r.body.size()});
          }
          if (r.path == "/upload/201") return w.WriteHeader(201);
          if (r.path == "/upload/204") return w.WriteHeader(204);
          if (r.path == "/upload/200") return w.WriteHeader(200);
          if (r.path == "/file") {
            w.Header().Set("Content-Length", std::to_string(content_.size()));
            (void)w.Write(content_);
            return;
          }
          w.WriteHeader(404);
          (void)w.Write("no such file");
        })));
    client_ = NewClient(MustURL(server_->URL() + "/sdk"), false);
    MustOk(client_->SetRootCAs(Must(dir_.Write("ca.pem", server_->CAPem()))));
    content_.reserve(300 * 1024);
    for (size_t i = 0; i < 300 * 1024; i++) content_.push_back(static_cast<char>('a' + i % 26));
  }

  URL At(std::string_view path) { return MustURL(server_->URL() + std::string(path)); }

  std::vector<Seen> SeenRequests() {
    std::lock_guard l(mu_);
    return seen_;
  }

  // Collects the reports of one producer until its queue closes.
  struct Collector {
    progress::SinkerPtr sinker;
    std::shared_ptr<std::vector<progress::ReportPtr>> reports = std::make_shared<std::vector<progress::ReportPtr>>();
    std::jthread reader;
  };
  static std::unique_ptr<Collector> Collect() {
    auto c = std::make_unique<Collector>();
    auto q = progress::NewQueue();
    c->sinker = std::make_shared<progress::SinkFunc>([q] { return q; });
    c->reader = std::jthread([q, reports = c->reports] {
      for (;;) {
        auto r = q->Pop(Context::Background());
        if (!r) return;
        reports->push_back(*r);
      }
    });
    return c;
  }

  test::TempDir dir_;
  std::string content_;
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::unique_ptr<httptest::Server> server_;
  ClientPtr client_;
};

TEST_F(TransferTest, UploadStatuses) {
  std::string path = Must(dir_.Write("disk.img", std::string(1000, 'x')));
  MustOk(client_->UploadFile(Context::Background(), path, At("/upload/201"), nullptr));
  MustOk(client_->UploadFile(Context::Background(), path, At("/upload/200"), nullptr));
  Status st = client_->UploadFile(Context::Background(), path, At("/upload/204"), nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "204 No Content");

  auto seen = SeenRequests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].content_type, "application/octet-stream");
  EXPECT_EQ(seen[0].content_length, "1000");
  EXPECT_EQ(seen[0].bytes, 1000u);

  // A missing file: its error, nothing sent.
  Status missing = client_->UploadFile(Context::Background(), (dir_.path() / "none").string(), At("/upload/201"), nullptr);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), HasSubstr("none"));
  EXPECT_EQ(SeenRequests().size(), 3u);
}

TEST_F(TransferTest, UploadParametersAndProgress) {
  std::string path = Must(dir_.Write("data.bin", content_));
  auto collected = Collect();
  Upload up = DefaultUpload();
  up.Method = "POST";
  up.Type = "application/x-vnd";
  up.Headers = {{"x-custom", "yes"}};
  up.Ticket = Cookie{.name = "service_ticket", .value = "t-1"};
  up.Progress = collected->sinker;
  MustOk(client_->UploadFile(Context::Background(), path, At("/upload/201"), &up));
  EXPECT_EQ(up.ContentLength, static_cast<int64_t>(content_.size()));
  collected->reader.join();
  auto seen = SeenRequests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].content_type, "application/x-vnd");
  EXPECT_EQ(seen[0].custom, "yes");
  EXPECT_EQ(seen[0].cookie, "service_ticket=t-1");
  EXPECT_EQ(seen[0].bytes, content_.size());
  ASSERT_FALSE(collected->reports->empty());
  EXPECT_FLOAT_EQ(collected->reports->back()->Percentage(), 100.0f);
  EXPECT_FALSE(collected->reports->back()->Error());
}

class chunkReader final : public platform::io::Reader {
 public:
  chunkReader(size_t total) : left_(total) {}
  platform::io::ReadResult Read(std::span<char> buf) override {
    if (left_ == 0) return {0, platform::io::EndOfInput()};
    size_t n = std::min({buf.size(), left_, size_t{1000}});
    std::fill_n(buf.data(), n, 'z');
    left_ -= n;
    return {n, std::nullopt};
  }

 private:
  size_t left_;
};

TEST_F(TransferTest, UploadOfUnknownLengthIsChunked) {
  chunkReader src(50 * 1000);
  Upload up = DefaultUpload();
  MustOk(client_->Upload(Context::Background(), src, At("/upload/201"), up));
  auto seen = SeenRequests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].transfer_encoding, "chunked");
  EXPECT_EQ(seen[0].content_length, "");
  EXPECT_EQ(seen[0].bytes, 50u * 1000);
}

TEST_F(TransferTest, DownloadFileIsPrivateAndTheSinkComesFirst) {
  std::string file = (dir_.path() / "out.bin").string();
  std::string copy;
  bool sink_before_file = true;
  Download dl = DefaultDownload();
  dl.Writer = [&](std::string_view chunk) -> Status {
    // The file holds only what the sink got before this chunk.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) != copy.size()) sink_before_file = false;
    copy.append(chunk);
    return {};
  };
  auto collected = Collect();
  dl.Progress = collected->sinker;
  MustOk(client_->DownloadFile(Context::Background(), file, At("/file"), &dl));
  collected->reader.join();
  EXPECT_EQ(copy, content_);
  EXPECT_TRUE(sink_before_file);
  EXPECT_EQ(test::ReadFile(file), content_);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_FALSE(collected->reports->empty());
  EXPECT_FLOAT_EQ(collected->reports->back()->Percentage(), 100.0f);
}

TEST_F(TransferTest, DownloadStatusesAndStreams) {
  Status st = client_->DownloadFile(Context::Background(), (dir_.path() / "x").string(), At("/missing"), nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "download(" + server_->URL() + "/missing): 404 Not Found");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "x"));

  // The response of any status belongs to the caller.
  Response r = Must(client_->DownloadRequest(Context::Background(), At("/missing"), DefaultDownload()));
  EXPECT_EQ(r.StatusCode, 404);
  EXPECT_EQ(r.Status, "404 Not Found");
  MustOk(r.Body->Close());

  DownloadStream ds = Must(client_->Download(Context::Background(), At("/file"), DefaultDownload()));
  EXPECT_EQ(ds.ContentLength, static_cast<int64_t>(content_.size()));
  // Read a little and stop: closing ends the transfer.
  std::vector<char> buf(1000);
  auto rr = ds.Body->Read(buf);
  EXPECT_GT(rr.n, 0u);
  EXPECT_EQ(std::string(buf.data(), rr.n), content_.substr(0, rr.n));
  MustOk(ds.Body->Close());

  // A file that cannot be created: nothing is read.
  Status bad = client_->DownloadFile(Context::Background(), (dir_.path() / "no/such/dir").string(), At("/file"), nullptr);
  ASSERT_FALSE(bad);
}

TEST_F(TransferTest, WriteFileFailuresEndTheCopy) {
  std::string file = (dir_.path() / "w.bin").string();
  DownloadStream ds = Must(client_->Download(Context::Background(), At("/file"), DefaultDownload()));
  size_t calls = 0;
  Status st = client_->WriteFile(Context::Background(), file, *ds.Body, ds.ContentLength, nullptr,
                                 [&](std::string_view) -> Status {
                                   if (++calls == 2) return errors::Fail(errors::New("sink full"));
                                   return {};
                                 });
  MustOk(ds.Body->Close());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "sink full");
  EXPECT_LT(test::ReadFile(file).size(), content_.size());
}

}  // namespace
}  // namespace transfer_test
}  // namespace zt::trelkit::trel25::soap
