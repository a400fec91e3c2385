#include "server/pkg/http/handlers/handlers.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/logger/logger.h"
#include "server/pkg/logger/logger.h"
#include "server/pkg/logger/memory_sink.h"
#include "testing/httptest/httptest.h"
#include "testing/support/support.h"

namespace zt::server::pkg::http::handlers {
namespace {

using zt::test::ReadFile;
using zt::test::TempDir;

namespace fs = std::filesystem;
using platform::http::server::File;
using platform::http::server::FileSystem;
using platform::http::server::IsPermission;
using test::httptest::NewRequest;
using test::httptest::Recorder;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kAgentFilter = R"(/[^/]+\.(mf|ovf|plattimg)$)";
constexpr std::string_view kHolvaneletFilter = R"(/[^/]+\.(hostpak|json)$)";

Recorder Serve(const Handler& h, std::string method, std::string_view target,
               std::vector<std::pair<std::string, std::string>> headers = {}) {
  auto req = NewRequest(std::move(method), target);
  for (auto& [k, v] : headers)
    req.headers.Set(k, v);
  Recorder rec;
  h(req, rec);
  return rec;
}

class FileTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "tree";
    zt::test::Must(dir_.Write("tree/a.ovf", "<Envelope/>"));
    zt::test::Must(dir_.Write("tree/a.mf", "SHA256(a.ovf)= 00"));
    zt::test::Must(dir_.Write("tree/sub/deep/b.ovf", "<b/>"));
    zt::test::Must(dir_.Write("tree/c.txt", "text"));
    zt::test::Must(dir_.Write("tree/pkg.json", "{}"));
    zt::test::Must(dir_.Write("tree/agent.hostpak", "PK"));
    fs::create_directories(root_ / "d.ovf");
    zt::test::Must(dir_.Write("outside/secret.ovf", "secret"));
    fs::create_symlink(dir_.path() / "outside/secret.ovf", root_ / "out.ovf");
    fs::create_symlink(dir_.path() / "outside", root_ / "link");
    fs::create_symlink("a.ovf", root_ / "inner.ovf");
    ASSERT_EQ(::mkfifo((root_ / "f.ovf").c_str(), 0600), 0);
  }

  TempDir dir_;
  fs::path root_;
};

TEST_F(FileTreeTest, AgentTreeAnswers) {
  Handler h = FileTree("/zeltoragent/", root_.string(), std::string(kAgentFilter));
  struct Case {
    std::string method;
    std::string target;
    int code;
    std::string body;  // checked when not empty
  } cases[] = {
      {"GET", "/zeltoragent/a.ovf", 200, "<Envelope/>"},
      {"GET", "/zeltoragent/sub/deep/b.ovf", 200, "<b/>"},
      {"GET", "/zeltoragent/a.mf", 200, "SHA256(a.ovf)= 00"},
      {"GET", "/zeltoragent/a.ovf?x=1", 200, "<Envelope/>"},
      {"GET", "/zeltoragent/c.txt", 403, "403 Forbidden\n"},
      {"GET", "/zeltoragent/pkg.json", 403, "403 Forbidden\n"},
      {"GET", "/zeltoragent/", 403, "403 Forbidden\n"},
      {"GET", "/zeltoragent", 403, "403 Forbidden\n"},
      {"GET", "/zeltoragent/sub/", 403, "403 Forbidden\n"},
      {"GET", "/zeltoragent/d.ovf", 403, "403 Forbidden\n"},  // a directory that passes the filter
      {"GET", "/zeltoragent/missing.ovf", 404, "404 page not found\n"},
      {"GET", "/zeltoragent/nodir/x.ovf", 404, "404 page not found\n"},
      {"GET", "/zeltoragent/a.ovf/x.ovf", 404, "404 page not found\n"},
      {"POST", "/zeltoragent/a.ovf", 405, ""},
      {"GET", "/zeltoragentX/a.ovf", 404, ""},
      // Ways out of the root, and files that are not regular.
      {"GET", "/zeltoragent/sub/../a.ovf", 400, ""},
      {"GET", "/zeltoragent/../outside/secret.ovf", 400, ""},
      {"GET", "/zeltoragent/%2e%2e/outside/secret.ovf", 400, ""},
      {"GET", "/zeltoragent/%2E%2E/outside/secret.ovf", 400, ""},
      {"GET", "/zeltoragent/sub%2fdeep/b.ovf", 400, ""},
      {"GET", "/zeltoragent/..%5coutside/secret.ovf", 400, ""},
      {"GET", "/zeltoragent/a.ovf%00.ovf", 400, ""},
      {"GET", "/zeltoragent/out.ovf", 403, "403 Forbidden\n"},
      {"GET", "/zeltoragent/link/secret.ovf", 403, "403 Forbidden\n"},
      {"GET", "/zeltoragent/inner.ovf", 403, "403 Forbidden\n"},  // links are never followed
      {"GET", "/zeltoragent/f.ovf", 403, "403 Forbidden\n"},      // a FIFO: refused without blocking
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto rec = Serve(h, c.method, c.target);
    EXPECT_EQ(rec.Code(), c.code);
    if (!c.body.empty()) {
      EXPECT_EQ(rec.Body(), c.body);
    }
    EXPECT_THAT(rec.Body(), ::testing::Not(HasSubstr("secret")));
  }
}

TEST_F(FileTreeTest, ContentTypesAndHead) {
  Handler agent = FileTree("/zeltoragent/", root_.string(), std::string(kAgentFilter));
  Handler holv = FileTree("/zeltor/holvanelet/", root_.string(), std::string(kHolvaneletFilter));

  auto ovf = Serve(agent, "GET", "/zeltoragent/a.ovf");
  EXPECT_EQ(ovf.SentHeaders().GetOr("Content-Type", ""), "text/xml; charset=utf-8");
  EXPECT_EQ(ovf.SentHeaders().GetOr("Content-Length", ""), "11");
  EXPECT_TRUE(ovf.SentHeaders().Has("Last-Modified"));
  EXPECT_EQ(Serve(agent, "GET", "/zeltoragent/a.mf").SentHeaders().GetOr("Content-Type", ""),
            "application/octet-stream");

  auto json = Serve(holv, "GET", "/zeltor/holvanelet/pkg.json");
  EXPECT_EQ(json.Code(), 200);
  EXPECT_EQ(json.SentHeaders().GetOr("Content-Type", ""), "application/json");
  EXPECT_EQ(Serve(holv, "GET", "/zeltor/holvanelet/agent.hostpak").Body(), "PK");
  EXPECT_EQ(Serve(holv, "GET", "/zeltor/holvanelet/a.ovf").Code(), 403);

  auto head = Serve(agent, "HEAD", "/zeltoragent/a.ovf");
  EXPECT_EQ(head.Code(), 200);
  EXPECT_EQ(head.SentHeaders().GetOr("Content-Length", ""), "11");
  EXPECT_EQ(head.Body(), "");
}

TEST_F(FileTreeTest, DeviceIsNotServed) {
  // Creating a device node needs privileges; a link to one is refused in any case.
  fs::create_symlink("/dev/zero", root_ / "zero.ovf");
  bool made = ::mknod((root_ / "null.ovf").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  Handler h = FileTree("/zeltoragent/", root_.string(), std::string(kAgentFilter));
  EXPECT_EQ(Serve(h, "GET", "/zeltoragent/zero.ovf").Code(), 403);
  if (made) {
    EXPECT_EQ(Serve(h, "GET", "/zeltoragent/null.ovf").Code(), 403);
  }
}

// ---- Filter ----

class CountingFS : public FileSystem {
 public:
  Result<std::unique_ptr<File>> Open(std::string_view name) const override {
    ++opens;
    last = std::string(name);
    return platform::errors::Fail(platform::errors::New("backend failure"));
  }
  mutable std::atomic<int> opens{0};
  mutable std::string last;
};

TEST(RegexFilterFileSystem, RefusesWithoutTouchingAndPassesErrorsUnchanged) {
  auto backend = std::make_shared<CountingFS>();
  RegexFilterFileSystem filter(backend, kAgentFilter);
  for (std::string_view name : {"/", "/sub", "/a.ovf.txt", "/a.OVF", "/.ovf"}) {
    SCOPED_TRACE(name);
    auto r = filter.Open(name);
    ASSERT_FALSE(r);
    EXPECT_TRUE(IsPermission(r.error()));
  }
  EXPECT_EQ(backend->opens, 0);
  auto r = filter.Open("/x/y/disk.plattimg");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "backend failure");
  EXPECT_EQ(backend->last, "/x/y/disk.plattimg");
  EXPECT_THROW(RegexFilterFileSystem(backend, "(unclosed"), std::invalid_argument);
}

// ---- Panic guard ----

class PanicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<pkg::logger::MemorySink>();
    saved_ = server::logger::SetStdLogForTest(
        pkg::logger::NewLoggerWith({.output = sink_, .level = pkg::logger::Level::kDebug}));
  }
  void TearDown() override { server::logger::SetStdLogForTest(saved_); }
  std::shared_ptr<pkg::logger::MemorySink> sink_;
  pkg::logger::Logger saved_;
};

TEST_F(PanicTest, LogsAndAbortsOnEscapingException) {
  int aborts = 0;
  ExitOnPanicHandler guard(
      [](const Request&, ResponseWriter&) -> void { throw std::runtime_error("index out of range"); },
      [&] { ++aborts; });
  Recorder rec;
  EXPECT_NO_THROW(guard(NewRequest("GET", "/zeltor"), rec));
  EXPECT_EQ(aborts, 1);
  auto lines = sink_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("panic: index out of range\n\n"));
  EXPECT_THAT(lines[0], HasSubstr("error"));
  // The stack text follows the blank line.
  EXPECT_THAT(lines[0].substr(lines[0].find("\n\n")), HasSubstr("ExitOnPanicHandler"));

  ExitOnPanicHandler other([](const Request&, ResponseWriter&) -> void { throw 42; }, [&] { ++aborts; });
  other(NewRequest("GET", "/zeltor"), rec);
  EXPECT_EQ(aborts, 2);
  EXPECT_THAT(sink_->Text(), HasSubstr("panic: unknown exception"));
}

TEST_F(PanicTest, PassesThroughWithoutPanic) {
  int aborts = 0;
  ExitOnPanicHandler guard(
      [](const Request& r, ResponseWriter& w) {
        w.WriteHeader(201);
        (void)w.Write(r.path);
      },
      [&] { ++aborts; });
  Handler as_handler = guard;
  Recorder rec;
  as_handler(NewRequest("POST", "/zeltor/quarnhp"), rec);
  EXPECT_EQ(rec.Code(), 201);
  EXPECT_EQ(rec.Body(), "/zeltor/quarnhp");
  EXPECT_EQ(aborts, 0);
  EXPECT_TRUE(sink_->Lines().empty());
}

TEST(PanicDeathTest, DefaultAbortEndsProcessWithSIGABRT) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ExitOnPanicHandler guard([](const Request&, ResponseWriter&) -> void { throw std::logic_error("bad"); });
  EXPECT_EXIT(
      {
        Recorder rec;
        guard(NewRequest("GET", "/zeltor"), rec);
        // The signal may be delivered to another thread a moment later.
        for (;;)
          ::pause();
      },
      ::testing::KilledBySignal(SIGABRT), "panic: bad");
}

}  // namespace
}  // namespace zt::server::pkg::http::handlers
