#include "server/restapi/restapi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/constant/paths.h"
#include "server/logger/logger.h"
#include "server/pkg/logger/logger.h"
#include "server/pkg/logger/memory_sink.h"
#include "testing/httptest/httptest.h"

namespace zt::server::restapi {
namespace {

namespace fs = std::filesystem;
using test::httptest::NewRequest;
using test::httptest::Recorder;
using ::testing::HasSubstr;

const std::string kBundlePath = "/zeltor/resourcebundle/zeltorsvcResourceBundle.zip";

TEST(Health, AnswersEmpty200ForAnyMethod) {
  for (std::string method : {"GET", "POST", "HEAD", "DELETE"}) {
    SCOPED_TRACE(method);
    Recorder rec;
    Health{}(NewRequest(method, "/zeltor/health", method == "POST" ? "{}" : ""), rec);
    EXPECT_EQ(rec.Code(), 200);
    EXPECT_TRUE(rec.HeaderWritten());
    EXPECT_EQ(rec.Body(), "");
  }
}

TEST(DescribeRequest, OneLine) {
  auto req = NewRequest("HEAD", "/zeltor/x?a=1");
  req.host = "localhost:8080";
  EXPECT_EQ(DescribeRequest(req), "&{HEAD /zeltor/x?a=1 HTTP/1.1 host:localhost:8080 remote:192.0.2.1:1234}");
}

// An appliance root with the message catalog archive in place, and StdLog() in memory.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "restapi_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    saved_root_ = constant::PathRoot();
    constant::SetPathRoot(root_.string());
    archive_ = constant::AppliancePath(constant::kMessageCatalogArchive);
    fs::create_directories(fs::path(archive_).parent_path());
    std::ofstream(archive_, std::ios::binary) << "PK\x03\x04-bundle-bytes";
    struct timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, archive_.c_str(), times, 0), 0);

    sink_ = std::make_shared<pkg::logger::MemorySink>();
    saved_log_ = logger::SetStdLogForTest(
        pkg::logger::NewLoggerWith({.output = sink_, .level = pkg::logger::Level::kDebug}));
  }
  void TearDown() override {
    logger::SetStdLogForTest(saved_log_);
    constant::SetPathRoot(saved_root_);
    fs::remove_all(root_);
  }

  Recorder Get(std::string method, std::string_view target,
               std::vector<std::pair<std::string, std::string>> headers = {}) {
    auto req = NewRequest(std::move(method), target);
    req.host = "127.0.0.1:8080";
    for (auto& [k, v] : headers)
      req.headers.Set(k, v);
    Recorder rec;
    ResourceBundleHandler{}(req, rec);
    return rec;
  }

  fs::path root_;
  std::string saved_root_;
  std::string archive_;
  std::shared_ptr<pkg::logger::MemorySink> sink_;
  pkg::logger::Logger saved_log_;
};

TEST_F(BundleTest, ServesTheArchive) {
  auto rec = Get("GET", kBundlePath);
  EXPECT_EQ(rec.Code(), 200);
  EXPECT_EQ(rec.Body(), "PK\x03\x04-bundle-bytes");
  EXPECT_EQ(rec.SentHeaders().GetOr("Content-Type", ""), "application/zip");
  EXPECT_EQ(rec.SentHeaders().GetOr("Last-Modified", ""), "Tue, 14 Nov 2023 22:13:20 GMT");

  auto ranged = Get("GET", kBundlePath + "?lang=en", {{"Range", "bytes=4-9"}});
  EXPECT_EQ(ranged.Code(), 206);
  EXPECT_EQ(ranged.Body(), "-bundl");
  EXPECT_EQ(ranged.SentHeaders().GetOr("Content-Range", ""), "bytes 4-9/17");

  EXPECT_EQ(Get("GET", kBundlePath, {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}}).Code(), 304);
  EXPECT_EQ(Get("GET", kBundlePath, {{"Range", "bytes=17-"}}).Code(), 416);
}

TEST_F(BundleTest, RefusesOtherMethodsAndNames) {
  for (std::string method : {"HEAD", "POST", "PUT"}) {
    SCOPED_TRACE(method);
    auto rec = Get(method, kBundlePath);
    EXPECT_EQ(rec.Code(), 405);
    EXPECT_EQ(rec.Body(), "Request &{" + method + " " + kBundlePath +
                              " HTTP/1.1 host:127.0.0.1:8080 remote:192.0.2.1:1234} was routed to Resource "
                              "Bundle Handler, which only supports GETs.\n");
    EXPECT_EQ(rec.SentHeaders().GetOr("Content-Type", ""), "text/plain; charset=utf-8");
  }
  for (std::string_view target :
       {"/zeltor/resourcebundle/other.zip", "/zeltor/resourcebundle/ZeltorsvcResourceBundle.zip",
        "/zeltor/resourcebundle/", "/zeltor/resourcebundle/sub/zeltorsvcResourceBundle.zip"}) {
    SCOPED_TRACE(target);
    auto rec = Get("GET", target);
    EXPECT_EQ(rec.Code(), 404);
    EXPECT_EQ(rec.Body(), "This request is not allowed.\n");
  }
  EXPECT_THAT(sink_->Text(), HasSubstr("Request was routed to Resource Bundle Handler, and attempted to "
                                       "request a bogus file. Request was: &{GET /zeltor/resourcebundle/"
                                       "other.zip HTTP/1.1"));
}

TEST_F(BundleTest, MissingArchive) {
  fs::remove(archive_);
  auto rec = Get("GET", kBundlePath);
  EXPECT_EQ(rec.Code(), 404);
  EXPECT_EQ(rec.Body(), "Bundle not found.\n");
  EXPECT_THAT(sink_->Text(), HasSubstr("zeltorsvc may not be installed properly. Open error was open " +
                                       archive_ + ": no such file or directory"));
}

}  // namespace
}  // namespace zt::server::restapi
