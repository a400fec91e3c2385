#include "server/restapi/restapi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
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

// A ticket store as the support-bundle operations keep it: one ticket per cluster, claimed once.
class FakeTickets : public SupportBundleTickets {
 public:
  TicketClaim ClaimTicket(const Context&, std::string_view token, std::string_view cluster) override {
    std::lock_guard lock(mu_);
    auto it = tickets_.find(std::string(cluster));
    if (it == tickets_.end()) {
      return {401, "No download ticket was found for cluster with identifier " + std::string(cluster) + "."};
    }
    if (it->second.token != token) return {401, "Invalid token value."};
    if (it->second.claimed) return {401, "Another support bundle download operation is already in progress for this cluster."};
    it->second.claimed = true;
    return {};
  }
  void DeleteTicket(std::string_view cluster) override {
    std::lock_guard lock(mu_);
    tickets_.erase(std::string(cluster));
    ++deleted_;
  }
  void Add(const std::string& cluster, const std::string& token) {
    std::lock_guard lock(mu_);
    tickets_[cluster] = {token, false};
  }
  int Deleted() const { return deleted_; }

 private:
  struct Ticket {
    std::string token;
    bool claimed;
  };
  std::mutex mu_;
  std::map<std::string, Ticket> tickets_;
  int deleted_ = 0;
};

class FakeBundler : public SupportBundler {
 public:
  explicit FakeBundler(bool fail) : fail_(fail) {}
  void GenerateSupportBundle(const Context&, const Supervisor& supervisor, ResponseWriter& w) override {
    if (fail_) throw std::runtime_error("bundle broke");
    w.Header().Set("Content-Type", "application/x-gzip");
    (void)w.Write("bundle of " + std::any_cast<std::string>(supervisor));
  }

 private:
  bool fail_;
};

class SupportBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<pkg::logger::MemorySink>();
    saved_log_ = logger::SetStdLogForTest(
        pkg::logger::NewLoggerWith({.output = sink_, .level = pkg::logger::Level::kDebug}));
    tickets_->Add("domain-c8", "tok-1");
  }
  void TearDown() override { logger::SetStdLogForTest(saved_log_); }

  SupportBundleHandler Handler() {
    return SupportBundleHandler({
        .find_supervisor = [](std::string_view cluster) -> std::optional<Supervisor> {
          if (cluster == "domain-c8") return Supervisor(std::string("supervisor-8"));
          return std::nullopt;
        },
        .tickets = tickets_,
        .new_support_bundler = [this] { return std::make_unique<FakeBundler>(fail_); },
    });
  }
  Recorder Post(std::string method, std::string_view target, std::string body) {
    auto req = NewRequest(std::move(method), target, std::move(body));
    req.host = "127.0.0.1:8080";
    Recorder rec;
    Handler()(req, rec);
    return rec;
  }

  std::shared_ptr<FakeTickets> tickets_ = std::make_shared<FakeTickets>();
  bool fail_ = false;
  std::shared_ptr<pkg::logger::MemorySink> sink_;
  pkg::logger::Logger saved_log_;
};

const std::string kSupportPath = "/zeltor/namespace_management/rest/kubeInstances/domain-c8/support-bundle";

TEST_F(SupportBundleTest, RefusalsInTheirOrder) {
  const std::string base = "/zeltor/namespace_management/rest/kubeInstances/";
  const std::string bad_body =
      "Invalid request body. API expects a json-encoded request body containing a single field called "
      "`zeltor-support-bundle-token`\n";
  struct Case {
    std::string method, target, body;
    int code;
    std::string text;  // the whole body, or its start when it ends in "..."
  } cases[] = {
      {"POST", base + "domain.c8/support-bundle", "{}", 404,
       "Request &{POST " + base + "domain.c8/support-bundle HTTP/1.1 host:127.0.0.1:8080 remote:192.0.2.1:1234} "
       "was routed to Support Bundle Handler, but its url path cannot be successfully parsed\n"},
      {"POST", base + "domain-c8/support-bundle/x", "{}", 404, "Request &{POST..."},
      {"GET", kSupportPath, "", 405,
       "Request &{GET " + kSupportPath + " HTTP/1.1 host:127.0.0.1:8080 remote:192.0.2.1:1234} was routed to "
       "Support Bundle Handler, which only supports POSTs\n"},
      {"POST", base + "domain-c9/support-bundle", R"({"zeltor-support-bundle-token":"tok-1"})", 404,
       "KubeInstance by clusterMoid: domain-c9 not found in catalog\n"},
      {"POST", kSupportPath, "not json", 400, bad_body},
      {"POST", kSupportPath, "", 400, bad_body},
      {"POST", kSupportPath, "[]", 400, bad_body},
      {"POST", kSupportPath, R"({"zeltor-support-bundle-token":5})", 400, bad_body},
      {"POST", kSupportPath, R"({"zeltor-support-bundle-token":")" + std::string(kMaxSupportBundleBody, 'a') + "\"}",
       400, bad_body},
      {"POST", kSupportPath, "{}", 401, "zeltor-support-bundle-token required in request body but not specified\n"},
      {"POST", kSupportPath, R"({"other":"x","zeltor-support-bundle-token":""})", 401,
       "zeltor-support-bundle-token required in request body but not specified\n"},
      {"POST", kSupportPath, R"({"zeltor-support-bundle-token":"wrong"})", 401, "Invalid token value.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body.substr(0, 60));
    auto rec = Post(c.method, c.target, c.body);
    EXPECT_EQ(rec.Code(), c.code);
    if (c.text.ends_with("...")) {
      EXPECT_THAT(rec.Body(), ::testing::StartsWith(c.text.substr(0, c.text.size() - 3)));
    } else {
      EXPECT_EQ(rec.Body(), c.text);
    }
    EXPECT_THAT(sink_->Text(), HasSubstr(rec.Body().substr(0, rec.Body().size() - 1)));
  }
  EXPECT_EQ(tickets_->Deleted(), 0);  // no refusal touched the ticket
}

TEST_F(SupportBundleTest, OneDownloadPerTicket) {
  auto rec = Post("POST", kSupportPath, R"({"Zeltor-Support-Bundle-Token":"tok-1"})");
  EXPECT_EQ(rec.Code(), 200);
  EXPECT_EQ(rec.Body(), "bundle of supervisor-8");
  EXPECT_EQ(tickets_->Deleted(), 1);
  rec = Post("POST", kSupportPath, R"({"zeltor-support-bundle-token":"tok-1"})");
  EXPECT_EQ(rec.Code(), 401);
  EXPECT_EQ(rec.Body(), "No download ticket was found for cluster with identifier domain-c8.\n");

  // A bundler that fails still uses the ticket up; the failure goes on to the panic guard.
  tickets_->Add("domain-c8", "tok-2");
  fail_ = true;
  EXPECT_THROW(Post("POST", kSupportPath, R"({"zeltor-support-bundle-token":"tok-2"})"), std::runtime_error);
  EXPECT_EQ(tickets_->Deleted(), 2);
  fail_ = false;
  rec = Post("POST", kSupportPath, R"({"zeltor-support-bundle-token":"tok-2"})");
  EXPECT_EQ(rec.Code(), 401);
}

}  // namespace
}  // namespace zt::server::restapi
