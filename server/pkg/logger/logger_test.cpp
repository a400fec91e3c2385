#include "server/pkg/logger/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/log/rotating_file.h"
#include "platform/timex/fake_clock.h"
#include "server/pkg/logger/memory_sink.h"
#include "server/pkg/opid/opid.h"
#include "testing/support/support.h"

namespace zt::server::pkg::logger {
namespace {

using zt::test::ReadFile;
using zt::test::TempDir;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;

// Source locations with chosen file names (defined at the end of this file under #line).
std::source_location LocationInDeepPath();
std::source_location LocationWithoutDirectory();
std::source_location LocationAtRoot();

timex::SysTime At(int h, int m, int s, int ms) {
  using namespace std::chrono;
  return sys_days{year{2024} / 3 / 5} + hours(h) + minutes(m) + seconds(s) + milliseconds(ms);
}

// The "[dir/file:line] " piece of a line of this file.
std::string Here(int line) {
  return "[logger/logger_test.cpp:" + std::to_string(line) + "] ";
}

// A logger writing into memory at a fixed time.
struct Capture {
  explicit Capture(Level level = Level::kTrace, std::string module = "zeltor") : clock(At(10, 20, 30, 120)) {
    log = NewLoggerWith({.output = sink,
                         .formatter = std::make_shared<LogTextLineFormatter>(std::move(module)),
                         .level = level,
                         .clock = &clock});
  }
  timex::FakeClock clock;
  std::shared_ptr<MemorySink> sink = std::make_shared<MemorySink>();
  Logger log;
};

TEST(FormatTest, EntryTime) {
  using namespace std::chrono;
  struct Case {
    timex::SysTime t;
    const char* want;
  };
  const Case cases[] = {
      {At(10, 20, 30, 120), "2024-03-05T10:20:30.12Z"},
      {At(10, 20, 30, 0), "2024-03-05T10:20:30Z"},
      {At(10, 20, 30, 100), "2024-03-05T10:20:30.1Z"},
      {At(10, 20, 30, 1), "2024-03-05T10:20:30.001Z"},
      {At(10, 20, 30, 999) + 999us, "2024-03-05T10:20:30.999Z"},  // cut, not rounded
      {At(0, 0, 0, 0) + 500us, "2024-03-05T00:00:00Z"},           // below a millisecond
      {sys_days{year{1969} / 12 / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59.5Z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatEntryTime(c.t), c.want);
}

TEST(FormatTest, WholeLines) {
  LogTextLineFormatter f("zeltor");
  Entry e;
  e.time = At(10, 20, 30, 120);
  e.level = Level::kInfo;
  e.caller = LocationInDeepPath();
  e.message = "Started 5 workers";
  EXPECT_EQ(f.Format(e), "2024-03-05T10:20:30.12Z info zeltor [b/c.cpp:7] Started 5 workers\n");

  e.fields = {{"opID", "5f3a01c2"}};
  EXPECT_EQ(f.Format(e),
            "2024-03-05T10:20:30.12Z info zeltor [b/c.cpp:7] [opID=5f3a01c2] Started 5 workers\n");

  e.fields = {{"opID", "5f3a01c2"}, {"cluster", "domain-c8"}};
  e.level = Level::kWarning;
  e.time = At(10, 20, 30, 0);
  EXPECT_EQ(f.Format(e),
            "2024-03-05T10:20:30Z warning zeltor [b/c.cpp:7] [opID=5f3a01c2 cluster=domain-c8] Started 5 "
            "workers\n");
}

TEST(FormatTest, Caller) {
  EXPECT_EQ(FormatCaller(LocationInDeepPath()), "[b/c.cpp:7] ");
  EXPECT_EQ(FormatCaller(LocationWithoutDirectory()), "[./c.cpp:8] ");
  EXPECT_EQ(FormatCaller(LocationAtRoot()), "[//c.cpp:9] ");
}

TEST(LevelTest, Words) {
  struct Case {
    Level level;
    const char* word;
  };
  const Case cases[] = {{Level::kPanic, "panic"}, {Level::kFatal, "fatal"},
                        {Level::kError, "error"}, {Level::kWarning, "warning"},
                        {Level::kInfo, "info"},   {Level::kDebug, "debug"},
                        {Level::kTrace, "trace"}, {static_cast<Level>(42), "unknown"}};
  for (const auto& c : cases) {
    EXPECT_EQ(LevelText(c.level), c.word);
    if (c.word != std::string_view("unknown")) {
      auto parsed = ParseLevel(c.word);
      ASSERT_TRUE(parsed.has_value()) << c.word;
      EXPECT_EQ(*parsed, c.level);
    }
  }
}

TEST(LevelTest, ParseAnyCaseAndWarn) {
  EXPECT_EQ(ParseLevel("DEBUG").value(), Level::kDebug);
  EXPECT_EQ(ParseLevel("Warn").value(), Level::kWarning);
  EXPECT_EQ(ParseLevel("WARNING").value(), Level::kWarning);
  EXPECT_EQ(ParseLevel("tRaCe").value(), Level::kTrace);
  for (const char* bad : {"", "verbose", "warn ", "inf"}) {
    auto r = ParseLevel(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().Message(), std::string("not a valid log level: \"") + bad + "\"");
  }
}

TEST(LoggerTest, LineCarriesCallSiteAndFields) {
  Capture c;
  const int line = __LINE__ + 1;
  c.log.Infof("Caught signal: %+v", "terminated");
  c.log.WithField("opID", "5f3a01c2").Warningf("%d of %d done", 3, 5);
  ASSERT_EQ(c.sink->Lines().size(), 2u);
  EXPECT_EQ(c.sink->Lines()[0],
            "2024-03-05T10:20:30.12Z info zeltor " + Here(line) + "Caught signal: terminated\n");
  EXPECT_EQ(c.sink->Lines()[1],
            "2024-03-05T10:20:30.12Z warning zeltor " + Here(line + 1) + "[opID=5f3a01c2] 3 of 5 done\n");
}

// The lower packages write through platform/log: their lines are the logger's own lines, with the
// call site of the lower package's call and the logger's level.
TEST(LoggerTest, AsPlatformLoggerWritesTheLinesOfTheLowerPackages) {
  Capture c(Level::kInfo);
  std::shared_ptr<const platform::log::Logger> lower = AsPlatformLogger(c.log.WithField("k", "v"));
  const int line = __LINE__ + 1;
  lower->Infof("XFERLINK lease progress: %s", "refused");
  lower->Debugf("not at info");
  ASSERT_EQ(c.sink->Lines().size(), 1u);
  EXPECT_EQ(c.sink->Lines()[0],
            "2024-03-05T10:20:30.12Z info zeltor " + Here(line) + "[k=v] XFERLINK lease progress: refused\n");
  EXPECT_FALSE(lower->Enabled(Level::kDebug));
  c.log.SetLevel(Level::kDebug);
  EXPECT_TRUE(lower->Enabled(Level::kDebug));
}

TEST(LoggerTest, InitStandardLoggerInstallsTheStandardLogger) {
  auto saved = platform::log::Standard();
  Logger standard = StandardLogger();
  auto sink = std::make_shared<MemorySink>();
  auto output = standard.GetOutput();
  standard.SetOutput(sink);
  InitStandardLogger();
  const int line = __LINE__ + 1;
  platform::log::Standard()->Infof("markDiskAsDeletable(%s): %s", "[ds1] a.plattimg", "<nil>");
  standard.SetOutput(output);
  platform::log::SetStandard(saved);
  ASSERT_EQ(sink->Lines().size(), 1u);
  EXPECT_THAT(sink->Lines()[0], ::testing::EndsWith(" info  " + Here(line) +
                                                    "markDiskAsDeletable([ds1] a.plattimg): <nil>\n"));
}

TEST(LoggerTest, LevelFilters) {
  Capture c(Level::kInfo);
  c.log.Tracef("t");
  c.log.Debugf("d");
  c.log.Infof("i");
  c.log.Warnf("w");
  c.log.Errorf("e");
  c.log.Log(Level::kFatal, std::source_location::current(), "f");  // Log never ends the process
  auto lines = c.sink->Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr(" info zeltor "));
  EXPECT_THAT(lines[3], ::testing::HasSubstr(" fatal zeltor "));
  EXPECT_TRUE(c.log.Enabled(Level::kInfo));
  EXPECT_FALSE(c.log.Enabled(Level::kDebug));

  // The level belongs to the shared core: a derived handle sees the change.
  Logger child = c.log.WithField("a", "1");
  c.log.SetLevel(Level::kDebug);
  EXPECT_TRUE(child.Enabled(Level::kDebug));
  EXPECT_EQ(child.GetLevel(), Level::kDebug);
}

struct CountedStringer {
  std::atomic<int>* calls;
  std::string String() const {
    ++*calls;
    return "x";
  }
};

TEST(LoggerTest, FormattingSkippedWhenLevelOff) {
  Capture c(Level::kInfo);
  std::atomic<int> calls{0};
  c.log.Debugf("%v", CountedStringer{&calls});
  EXPECT_EQ(calls.load(), 0);
  c.log.Infof("%v", CountedStringer{&calls});
  EXPECT_EQ(calls.load(), 1);
}

TEST(LoggerTest, FieldsAreCopiedAndReplaced) {
  Capture c;
  Logger base = c.log.WithField("a", "1");
  Logger more = base.WithField("b", "2").WithField("a", "3");
  EXPECT_THAT(base.GetFields(), ElementsAre(Pair("a", "1")));
  EXPECT_THAT(more.GetFields(), ElementsAre(Pair("a", "3"), Pair("b", "2")));
  EXPECT_TRUE(c.log.GetFields().empty());

  Logger typed =
      c.log.WithField("n", 42).WithError(platform::errors::New("disk full")).WithField("d", 1500ms);
  EXPECT_THAT(typed.GetFields(), ElementsAre(Pair("n", "42"), Pair("error", "disk full"), Pair("d", "1.5s")));
  typed.Infof("x");
  EXPECT_THAT(c.sink->Lines().back(), ::testing::HasSubstr("[n=42 error=disk full d=1.5s] x\n"));
}

TEST(LoggerTest, FormatWithoutArgumentsIsStillAFormat) {
  Capture c;
  c.log.Infof("100%% done");
  std::string text = "50%";
  c.log.Infof(text);  // a std::string format records the call site too
  auto lines = c.sink->Lines();
  EXPECT_THAT(lines[0], ::testing::EndsWith("] 100% done\n"));
  EXPECT_THAT(lines[1], ::testing::EndsWith("] 50%!(NOVERB)\n"));
}

class RecordingHook : public Hook {
 public:
  explicit RecordingHook(std::vector<Level> levels, bool fail = false)
      : levels_(std::move(levels)), fail_(fail) {}
  std::vector<Level> Levels() const override { return levels_; }
  Status Fire(const Entry& e) override {
    entries.push_back(e);
    if (fail_) return platform::errors::Fail(platform::errors::New("hook down"));
    return {};
  }
  std::vector<Entry> entries;

 private:
  std::vector<Level> levels_;
  bool fail_;
};

TEST(LoggerTest, HooksSeeTheirLevels) {
  Capture c;
  auto hook = std::make_shared<RecordingHook>(std::vector<Level>{Level::kError, Level::kDebug});
  auto failing = std::make_shared<RecordingHook>(std::vector<Level>{Level::kError}, true);
  c.log.AddHook(hook);
  c.log.AddHook(failing);
  c.log.WithField("k", "v").Errorf("bad %s", "thing");
  c.log.Infof("not hooked");
  c.log.Tracef("not hooked either");
  c.log.Debugf("hooked");
  ASSERT_EQ(hook->entries.size(), 2u);
  EXPECT_EQ(hook->entries[0].message, "bad thing");
  EXPECT_EQ(hook->entries[0].level, Level::kError);
  EXPECT_THAT(hook->entries[0].fields, ElementsAre(Pair("k", "v")));
  EXPECT_EQ(hook->entries[0].time, c.clock.Now());
  EXPECT_EQ(hook->entries[1].message, "hooked");
  // A failing hook does not stop the entry.
  EXPECT_EQ(failing->entries.size(), 1u);
  EXPECT_EQ(c.sink->Lines().size(), 4u);
}

TEST(NewLoggerTest, InvalidLevel) {
  for (const char* bad : {"verbose", "inf", "warn "}) {
    auto r = NewLogger("", "zeltor", bad, 0, 0, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), std::string("Invalid log level ") + bad);
  }
}

TEST(NewLoggerTest, Levels) {
  struct Case {
    const char* text;
    Level want;
  };
  const Case cases[] = {
      {"", Level::kInfo}, {"debug", Level::kDebug}, {"WARN", Level::kWarning}, {"Error", Level::kError}};
  for (const auto& c : cases) {
    auto r = NewLogger("", "zeltor", c.text, 0, 0, 0);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(r->GetLevel(), c.want) << c.text;
  }
}

TEST(NewLoggerTest, OutputAndRotationSettings) {
  TempDir dir;
  auto std_err = NewLogger("", "zeltor", "", 0, 0, 0);
  ASSERT_TRUE(std_err.has_value());
  EXPECT_NE(dynamic_cast<platform::log::StderrSink*>(std_err->GetOutput().get()), nullptr);

  struct Case {
    int mb, backups, days;
    std::int64_t want_bytes;
    int want_backups;
    std::chrono::days want_age;
  };
  const Case cases[] = {
      {0, 0, 0, 10 * 1024 * 1024, 5, std::chrono::days(0)},
      {-1, -3, -2, 10 * 1024 * 1024, 5, std::chrono::days(0)},
      {1, 100, 365, 1024 * 1024, 100, std::chrono::days(365)},
  };
  for (const auto& c : cases) {
    auto r = NewLogger((dir.path() / "audit.log").string(), "audit", "info", c.mb, c.backups, c.days);
    ASSERT_TRUE(r.has_value());
    auto* file = dynamic_cast<platform::log::RotatingFile*>(r->GetOutput().get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->options().path, (dir.path() / "audit.log").string());
    EXPECT_EQ(file->options().max_size_bytes, c.want_bytes);
    EXPECT_EQ(file->options().max_backups, c.want_backups);
    EXPECT_EQ(file->options().max_age, c.want_age);
    EXPECT_TRUE(file->options().compress);
  }
}

TEST(NewLoggerTest, FileLoggerWritesExactLine) {
  TempDir dir;
  fs::path path = dir.path() / "logs" / "zeltor.log";
  timex::FakeClock clock(At(10, 20, 30, 0));
  {
    auto r = NewLogger(path.string(), "zeltor", "info", 0, 0, 0);
    ASSERT_TRUE(r.has_value());
    r->SetClock(&clock);
    Context ctx = opid::ContextWithNewOpID(Context::Background(), "5f3a01c2");
    const int line = __LINE__ + 1;
    WithCtxOpID(ctx, *r).Infof("Service started on %s", "127.0.0.1:8080");
    r->Debugf("not written");
    // Gathered for tens of milliseconds, or until the output is flushed.
    r->GetOutput()->Flush();
    EXPECT_EQ(ReadFile(path), "2024-03-05T10:20:30Z info zeltor " + Here(line) +
                                  "[opID=5f3a01c2] Service started on 127.0.0.1:8080\n");
  }
}

TEST(NewLoggerTest, ConcurrentLoggingGivesWholeLines) {
  TempDir dir;
  fs::path path = dir.path() / "main.log";
  constexpr int kThreads = 8;
  constexpr int kPerThread = 400;
  {
    auto r = NewLogger(path.string(), "zeltor", "debug", 0, 0, 0);
    ASSERT_TRUE(r.has_value());
    Logger log = *r;
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([log, t] {
        Logger mine = log.WithField("worker", t);
        for (int i = 0; i < kPerThread; ++i)
          mine.Debugf("entry %d of worker %d %s", i, t, std::string(100, 'x'));
      });
    }
  }
  std::string text = ReadFile(path);
  std::istringstream in(text);
  std::regex shape(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,3})?Z debug zeltor \[logger/logger_test\.cpp:\d+\] \[worker=(\d)\] entry (\d+) of worker (\d) x{100})");
  std::vector<int> per_worker(kThreads, 0);
  std::string l;
  int count = 0;
  while (std::getline(in, l)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, shape)) << l;
    ASSERT_EQ(m[2], m[4]);
    // Each worker's entries arrive in its own order.
    EXPECT_EQ(std::stoi(m[3]), per_worker[std::stoi(m[2])]++);
    ++count;
  }
  EXPECT_EQ(count, kThreads * kPerThread);
  EXPECT_EQ(text.back(), '\n');
}

TEST(NewLoggerDeathTest, OrExitOnInvalidLevel) {
  EXPECT_EXIT(NewLoggerOrExit("", "zeltor", "loud", 0, 0, 0), ::testing::ExitedWithCode(1),
              "^Invalid log level loud\n$");
}

TEST(LoggerDeathTest, FatalWritesLineThenExitsWithOne) {
  Logger log = NewLoggerWith({.formatter = std::make_shared<LogTextLineFormatter>("zeltor")});
  EXPECT_EXIT(
      log.WithField("opID", "1")
          .Fatalf("Failed to start %s: %v", "API", platform::errors::New("port in use")),
      ::testing::ExitedWithCode(1),
      R"(Z fatal zeltor \[logger/logger_test\.cpp:[0-9]+\] \[opID=1\] Failed to start API: port in use)");

  // Into a file: the line is there although nothing runs on the way out.
  TempDir dir;
  fs::path path = dir.path() / "main.log";
  auto r = NewLogger(path.string(), "zeltor", "info", 0, 0, 0);
  ASSERT_TRUE(r.has_value());
  EXPECT_EXIT(r->Fatalf("Bye"), ::testing::ExitedWithCode(1), "");
  EXPECT_THAT(ReadFile(path), ::testing::MatchesRegex(".* fatal zeltor .*\\] Bye\n"));
}

// The service's log files gather entries; the roads that end the process without std::atexit write
// out every log first, not only the one of the last line.
TEST(LoggerDeathTest, EndingTheProcessWritesOutTheOtherLogs) {
  TempDir dir;
  struct Case {
    std::string name;
    std::function<void(const Logger&)> end;
    std::function<bool(int)> status;
  };
  const Case cases[] = {
      {"Fatalf", [](const Logger& main) { main.Fatalf("bye"); }, ::testing::ExitedWithCode(1)},
      {"Panicf", [](const Logger& main) { main.Panicf("bye"); }, ::testing::KilledBySignal(SIGABRT)},
      {"NewLoggerOrExit", [](const Logger&) { NewLoggerOrExit("", "zeltor", "loud", 0, 0, 0); },
       ::testing::ExitedWithCode(1)},
  };
  auto main_log = NewLogger((dir.path() / "main.log").string(), "zeltor", "info", 0, 0, 0);
  ASSERT_TRUE(main_log.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path audit_path = dir.path() / (c.name + "-audit.log");
    auto audit = NewLogger(audit_path.string(), "zeltor", "info", 0, 0, 0);
    ASSERT_TRUE(audit.has_value());
    // Only the child logs the audit line: nothing in this process writes it out.
    EXPECT_EXIT(
        {
          audit->Infof("audited %s", "call");
          c.end(*main_log);
        },
        c.status, "");
    EXPECT_THAT(ReadFile(audit_path), ::testing::MatchesRegex(".* info zeltor .*\\] audited call\n"));
  }
}

// An output that gathers entries is flushed after each entry of level error or more severe, so
// that errors are on disk, with the entries before them, when the call returns.
TEST(LoggerTest, ErrorsAreFlushedAtOnce) {
  class Calls final : public platform::log::Sink {
   public:
    void Write(std::string_view) override { calls += "write "; }
    void Flush() override { calls += "flush "; }
    std::string calls;
  };
  struct Case {
    Level level;
    std::string want;
  };
  const Case cases[] = {{Level::kError, "write flush "},
                        {Level::kWarning, "write "},
                        {Level::kInfo, "write "},
                        {Level::kDebug, "write "}};
  for (const Case& c : cases) {
    auto sink = std::make_shared<Calls>();
    Logger log = NewLoggerWith({.output = sink, .level = Level::kTrace});
    log.Log(c.level, std::source_location::current(), "entry");
    EXPECT_EQ(sink->calls, c.want) << LevelText(c.level);
  }
}

TEST(LoggerDeathTest, PanicAborts) {
  Logger log = NewLoggerWith({.formatter = std::make_shared<LogTextLineFormatter>("zeltor")});
  EXPECT_DEATH(log.Panicf("impossible state %q", "x"), R"(panic zeltor .*impossible state "x")");
}

// ---- Contexts ----

TEST(ContextTest, WithCtxOpID) {
  Capture c;
  Context none = Context::Background();
  Context empty = opid::ContextWithNewOpID(none, "");
  Context with = opid::ContextWithNewOpID(none, "5f3a01c2");
  EXPECT_TRUE(WithCtxOpID(none, c.log).GetFields().empty());
  EXPECT_TRUE(WithCtxOpID(empty, c.log).GetFields().empty());
  EXPECT_THAT(WithCtxOpID(with, c.log).GetFields(), ElementsAre(Pair("opID", "5f3a01c2")));
  EXPECT_THAT(WithCtxOpID(with, c.log.WithField("a", "b")).GetFields(),
              ElementsAre(Pair("a", "b"), Pair("opID", "5f3a01c2")));
}

TEST(ContextTest, GetFromContext) {
  Capture c;
  Context ctx = opid::ContextWithNewOpID(Context::Background(), "abc");

  // No logger: the standard logger, without operation id.
  Logger fallback = GetFromContext(ctx);
  EXPECT_TRUE(fallback.GetFields().empty());
  EXPECT_EQ(fallback.GetOutput(), StandardLogger().GetOutput());

  Logger got = GetFromContext(ctx.WithValue(kLoggerKey, c.log.WithField("k", "v")));
  EXPECT_THAT(got.GetFields(), ElementsAre(Pair("k", "v"), Pair("opID", "abc")));
  got.Infof("hello");
  EXPECT_THAT(c.sink->Lines().back(), ::testing::HasSubstr("[k=v opID=abc] hello"));
}

TEST(ContextTest, MarkersAreCopied) {
  Context parent = WithMarkers(Context::Background(), {{"a", "1"}});
  Context child = WithMarkers(parent, {{"a", "2"}, {"b", "3"}});
  EXPECT_THAT(GetMarkers(child), ElementsAre(Pair("a", "2"), Pair("b", "3")));
  EXPECT_THAT(GetMarkers(parent), ElementsAre(Pair("a", "1")));
  EXPECT_TRUE(GetMarkers(Context::Background()).empty());
}

TEST(ContextTest, WithCtxMarkers) {
  Capture c;
  EXPECT_TRUE(WithCtxMarkers(Context::Background(), c.log).GetFields().empty());
  Context ctx = WithMarkers(Context::Background(), {{"cluster", "domain-c8"}, {"operation", "enable"}});
  Logger log = WithCtxMarkers(ctx, c.log.WithField("opID", "1"));
  EXPECT_THAT(log.GetFields(),
              ElementsAre(Pair("opID", "1"), Pair("cluster", "domain-c8"), Pair("operation", "enable")));
}

TEST(MemorySinkTest, WaitForSeesWritesOfOtherThreads) {
  MemorySink sink;
  std::jthread writer([&] { sink.Write("ready\n"); });
  EXPECT_TRUE(sink.WaitFor("ready", 5s));
  EXPECT_FALSE(sink.WaitFor("never", 1ms));
  EXPECT_EQ(sink.Text(), "ready\n");
}

}  // namespace
}  // namespace zt::server::pkg::logger

// Keep these last: #line changes the file name and lines of everything below.
namespace zt::server::pkg::logger {
namespace {
// clang-format off
#line 7 "/a/b/c.cpp"
std::source_location LocationInDeepPath() { return std::source_location::current(); }
#line 8 "c.cpp"
std::source_location LocationWithoutDirectory() { return std::source_location::current(); }
#line 9 "/c.cpp"
std::source_location LocationAtRoot() { return std::source_location::current(); }
// clang-format on
}  // namespace
}  // namespace zt::server::pkg::logger
