#include "server/logger/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/log/rotating_file.h"
#include "platform/timex/fake_clock.h"
#include "server/logger/stdlog_fixture_test.h"
#include "server/pkg/logger/memory_sink.h"
#include "server/pkg/opid/opid.h"
#include "server/serviceconfig/serviceconfig.h"
#include "testing/support/support.h"

namespace zt::server::logger {
namespace {

using zt::test::ReadFile;
using zt::test::TempDir;

namespace fs = std::filesystem;
namespace timex = ::zt::platform::timex;
using namespace std::chrono_literals;
using pkg::logger::MemorySink;
using ::testing::ElementsAre;
using ::testing::Pair;

TEST(StdLogDefaultTest, IsTheStandardLoggerAtDebug) {
  Logger log = StdLog();
  EXPECT_EQ(log.GetLevel(), Level::kDebug);
  EXPECT_EQ(log.GetOutput(), pkg::logger::StandardLogger().GetOutput());
  EXPECT_NE(dynamic_cast<platform::log::StderrSink*>(log.GetOutput().get()), nullptr);
}

TEST(InitGlobalLoggingTest, MakesTheMainLogger) {
  TempDir dir;
  fs::path path = dir.path() / "log" / "zeltor.log";
  Logger before = StdLog();
  ASSERT_TRUE(InitGlobalLogging(path.string(), "info", 0, 0).has_value());
  Logger main_log = SetStdLogForTest(before);
  EXPECT_NE(main_log.GetOutput(), before.GetOutput());

  EXPECT_EQ(main_log.GetLevel(), Level::kInfo);
  auto* file = dynamic_cast<platform::log::RotatingFile*>(main_log.GetOutput().get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->options().max_size_bytes, 10 * 1024 * 1024);
  EXPECT_EQ(file->options().max_backups, 5);
  EXPECT_EQ(file->options().max_age, std::chrono::days(0));

  timex::FakeClock clock(std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + 10h + 20min + 30s + 120ms);
  main_log.SetClock(&clock);
  Context ctx = pkg::opid::ContextWithNewOpID(Context::Background(), "5f3a01c2");
  const int line = __LINE__ + 1;
  pkg::logger::WithCtxOpID(ctx, main_log).Infof("Started");
  main_log.Debugf("hidden");
  main_log.GetOutput()->Flush();  // gathered until then (or for tens of milliseconds)
  EXPECT_EQ(ReadFile(path), "2024-03-05T10:20:30.12Z info zeltor [logger/logger_test.cpp:" +
                                std::to_string(line) + "] [opID=5f3a01c2] Started\n");
}

TEST(InitGlobalLoggingTest, SetsLogDir) {
  TempDir dir;
  Logger before = StdLog();
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {{(dir.path() / "a" / "main.log").string(), (dir.path() / "a").string()}, {"", "."}};
  for (const auto& c : cases) {
    ASSERT_TRUE(InitGlobalLogging(c.path, "", 1, 1).has_value());
    EXPECT_EQ(LogDir(), c.want);
  }
  SetStdLogForTest(before);
}

TEST(InitGlobalLoggingTest, InvalidLevelChangesNothing) {
  Logger before = SetStdLogForTest(StdLog(), "/kept");
  auto st = InitGlobalLogging("", "chatty", 0, 0);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "Invalid log level chatty");
  EXPECT_EQ(StdLog().GetOutput(), before.GetOutput());
  EXPECT_EQ(LogDir(), "/kept");
  SetStdLogForTest(before);
}

TEST(InitGlobalLoggingDeathTest, OrExitOnInvalidLevel) {
  EXPECT_EXIT(InitGlobalLoggingOrExit("", "chatty", 0, 0), ::testing::ExitedWithCode(1),
              "^Invalid log level chatty\n$");
}

TEST_F(StdLogTest, CtxLogAndPutLoggerInContext) {
  Context ctx = pkg::opid::ContextWithNewOpID(Context::Background(), "5f3a01c2");
  EXPECT_TRUE(CtxLog(Context::Background()).GetFields().empty());
  CtxLog(ctx).Infof("x");
  EXPECT_THAT(sink_->Lines().back(), ::testing::HasSubstr("] [opID=5f3a01c2] x\n"));

  Context with_logger = PutLoggerInContext(ctx);
  ASSERT_NE(with_logger.Value(pkg::logger::kLoggerKey), nullptr);
  EXPECT_EQ(with_logger.Value(pkg::logger::kLoggerKey)->GetOutput(), sink_);
  EXPECT_EQ(ctx.Value(pkg::logger::kLoggerKey), nullptr);
}

TEST_F(StdLogTest, WithContext) {
  pkg::opid::SetOpIDCounterForTest(0x5f3a01c1);
  Context root = WithContext(Context::Background(), "");
  EXPECT_EQ(pkg::opid::OpID(root), "5f3a01c2");
  ASSERT_NE(root.Value(pkg::opid::SoapOpIDKey), nullptr);
  EXPECT_EQ(*root.Value(pkg::opid::SoapOpIDKey), "zeltor-5f3a01c2");
  ASSERT_NE(root.Value(pkg::logger::kLoggerKey), nullptr);
  EXPECT_EQ(root.Value(pkg::logger::kLoggerKey)->GetOutput(), sink_);

  // A logger already in the context stays; the id extends the parent's.
  auto other = std::make_shared<MemorySink>();
  Context mine = root.WithValue(pkg::logger::kLoggerKey, pkg::logger::NewLoggerWith({.output = other}));
  Context task = WithContext(mine, "SecretUploader-vm1");
  EXPECT_EQ(pkg::opid::OpID(task), "5f3a01c2-SecretUploader-vm1");
  EXPECT_EQ(*task.Value(pkg::opid::SoapOpIDKey), "zeltor-5f3a01c2-SecretUploader-vm1");
  EXPECT_EQ(task.Value(pkg::logger::kLoggerKey)->GetOutput(), other);
  pkg::logger::GetFromContext(task).Infof("in task");
  EXPECT_THAT(other->Text(), ::testing::HasSubstr("[opID=5f3a01c2-SecretUploader-vm1] in task"));

  // The parent is unchanged.
  EXPECT_EQ(*root.Value(pkg::opid::SoapOpIDKey), "zeltor-5f3a01c2");
}

TEST_F(StdLogTest, MarkerLoggingSwitch) {
  struct Case {
    bool on;
    const char* host;
    const char* port;
    bool want;
  };
  const Case cases[] = {{false, "", "", false},
                        {false, "es.local", "9200", false},
                        {true, "", "9200", false},
                        {true, "es.local", "", false},
                        {true, "es.local", "9200", true}};
  for (const auto& c : cases) {
    SetMarkerConfig(c.on, c.host, c.port);
    EXPECT_EQ(IsMarkerLoggingEnabled(), c.want) << c.on << " " << c.host << " " << c.port;
  }
}

TEST_F(StdLogTest, MarkersOff) {
  SetMarkerConfig(false, "es.local", "9200");
  Context ctx = pkg::opid::ContextWithNewOpID(Context::Background(), "1");
  Context same = WithMarker(ctx, "cluster", "domain-c8");
  EXPECT_EQ(same.Value(pkg::logger::kLogMarkersKey), nullptr);
  EXPECT_EQ(WithEnablementMarkers(ctx, "domain-c8").Value(pkg::logger::kLogMarkersKey), nullptr);
  // Even markers put there directly stay out of the line.
  Context marked = pkg::logger::WithMarkers(ctx, {{"cluster", "domain-c8"}});
  EXPECT_THAT(CtxLogWithMarkers(marked).GetFields(), ElementsAre(Pair("opID", "1")));
}

TEST_F(StdLogTest, MarkersOn) {
  SetMarkerConfig(true, "es.local", "9200");
  Context ctx = pkg::opid::ContextWithNewOpID(Context::Background(), "1");
  Context enabled = WithEnablementMarkers(ctx, "domain-c8");
  EXPECT_THAT(pkg::logger::GetMarkers(enabled),
              ElementsAre(Pair("cluster", "domain-c8"), Pair("operation", "corvel zeltor cluster enable")));
  EXPECT_TRUE(pkg::logger::GetMarkers(ctx).empty());
  Context changed = WithMarker(enabled, "cluster", "domain-c9");
  EXPECT_EQ(pkg::logger::GetMarkers(changed).at("cluster"), "domain-c9");
  EXPECT_EQ(pkg::logger::GetMarkers(enabled).at("cluster"), "domain-c8");

  CtxLogWithMarkers(enabled).Infof("enabling");
  EXPECT_THAT(
      sink_->Lines().back(),
      ::testing::HasSubstr("[opID=1 cluster=domain-c8 operation=corvel zeltor cluster enable] enabling\n"));
}

TEST_F(StdLogTest, LineWriterTurnsLinesIntoInfoEntries) {
  auto target_sink = std::make_shared<MemorySink>();
  Logger target = pkg::logger::NewLoggerWith({.output = target_sink, .level = Level::kInfo});
  {
    LineWriter w(target.WithField("ignored", "no"));
    w.Write("I0305 first line\nsecond");
    w.Write(" line\n");
    w.Write("\nthird");
    EXPECT_EQ(target_sink->Lines().size(), 3u);
  }  // the partial line is logged when the writer goes away
  auto lines = target_sink->Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0],
              ::testing::MatchesRegex(
                  ".*Z info  \\[logger/logger_test.cpp:[0-9]+\\] \\[ignored=no\\] I0305 first line\n"));
  EXPECT_THAT(lines[1], ::testing::EndsWith("] second line\n"));
  EXPECT_THAT(lines[2], ::testing::EndsWith("] \n"));
  EXPECT_THAT(lines[3], ::testing::EndsWith("] third\n"));
}

TEST_F(StdLogTest, DefaultLineWriterFollowsStdLog) {
  LineWriter w;
  auto later = std::make_shared<MemorySink>();
  Logger replaced = pkg::logger::NewLoggerWith({.output = later});
  SetStdLogForTest(replaced);
  w.Write("from the library\n");
  EXPECT_TRUE(sink_->Lines().empty());
  EXPECT_THAT(later->Text(), ::testing::HasSubstr(" info  [logger/logger_test.cpp:"));
  EXPECT_THAT(later->Text(), ::testing::EndsWith("] from the library\n"));
}

TEST_F(StdLogTest, LineWriterFromManyThreads) {
  LineWriter w;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&w, t] {
        for (int i = 0; i < 200; ++i)
          w.Write(::fmt::format("t{} i{}\n", t, i));
      });
  }
  auto lines = sink_->Lines();
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& l : lines)
    EXPECT_THAT(l, ::testing::MatchesRegex(".*\\] t[0-3] i[0-9]+\n"));
}

}  // namespace
}  // namespace zt::server::logger
