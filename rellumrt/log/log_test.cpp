#include "rellumrt/log/log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zt::rellumrt::log {
namespace {

TEST(LoggerTest, RendersLikeGoPrintPrintlnAndPrintf) {
  auto mem = std::make_shared<MemoryLogger>();
  ScopedLogger guard(mem);
  std::string name = "svc";
  Debug("count", 3, 4, name, 5);
  Info(1, 2, "x", std::vector<std::string>{"a", "b"}, std::optional<int>{});
  Error("cannot load", name, 3, true);
  Errorf("Error constructing message %s: Invalid parameter %s", "id", name);
  Infof("%v, %v", 2, std::optional<std::string>{});
  Debugf("%d%%", 50);
  EXPECT_EQ(mem->Lines(), (std::vector<MemoryLogger::Line>{
                              {Level::kDebug, "count3 4svc5"},
                              {Level::kInfo, "1 2x[a b] <nil>"},
                              {Level::kError, "cannot load svc 3 true"},
                              {Level::kError, "Error constructing message id: Invalid parameter svc"},
                              {Level::kInfo, "2, <nil>"},
                              {Level::kDebug, "50%"},
                          }));
  EXPECT_TRUE(mem->Contains(Level::kError, "Invalid parameter"));
  EXPECT_FALSE(mem->Contains(Level::kInfo, "Invalid parameter"));
  EXPECT_EQ(mem->Texts(Level::kInfo), (std::vector<std::string>{"1 2x[a b] <nil>", "2, <nil>"}));
}

// Counts how often it is rendered, to show that refused levels are never formatted.
struct Counted {
  int* renders;
  std::string String() const {
    ++*renders;
    return "counted";
  }
};

TEST(LoggerTest, RefusedLevelsAreNeitherRenderedNorWritten) {
  class InfoAndUp final : public MemoryLogger {
   public:
    bool Enabled(Level level) const override { return level != Level::kDebug; }
  };
  auto mem = std::make_shared<InfoAndUp>();
  ScopedLogger guard(mem);
  int renders = 0;
  Counted c{&renders};
  Debug("d", c);
  Debugf("d %v", c);
  Info("i ", c);
  Errorf("e %v", c);
  EXPECT_EQ(mem->Lines(), (std::vector<MemoryLogger::Line>{{Level::kInfo, "i counted"},
                                                          {Level::kError, "e counted"}}));
  EXPECT_EQ(renders, 2);
}

TEST(LoggerTest, ScopedLoggerRestoresThePreviousOneAndNullRestoresDefault) {
  auto before = Log();
  auto outer = std::make_shared<MemoryLogger>();
  {
    ScopedLogger a(outer);
    {
      auto inner = std::make_shared<MemoryLogger>();
      ScopedLogger b(inner);
      Info("inner");
      EXPECT_EQ(inner->Lines().size(), 1u);
    }
    Info("outer");
    EXPECT_EQ(outer->Texts(Level::kInfo), std::vector<std::string>{"outer"});
  }
  EXPECT_EQ(Log(), before);
  {
    ScopedLogger a(outer);
    SetLogger(nullptr);
    EXPECT_NE(dynamic_cast<DefaultLogger*>(Log().get()), nullptr);
  }
  EXPECT_EQ(Log(), before);
}

TEST(LoggerTest, ConcurrentWritersAndSwapsLoseNoLine) {
  auto mem = std::make_shared<MemoryLogger>();
  ScopedLogger guard(mem);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        Infof("%d-%d", t, i);
    });
  }
  threads.emplace_back([mem] {
    for (int i = 0; i < 50; ++i)
      SetLogger(mem);
  });
  threads.clear();
  EXPECT_EQ(mem->Lines().size(), 800u);
}

TEST(DefaultLoggerTest, WritesOneStampedLineToStandardError) {
  DefaultLogger logger;
  testing::internal::CaptureStderr();
  logger.Info("hello", 1, 2);
  logger.Errorf("bad %q", "x");
  std::string out = testing::internal::GetCapturedStderr();
  // "2006/01/02 15:04:05 " then the text, no level marker.
  ASSERT_EQ(out.size(), 20 + 8 + 1 + 20 + 7 + 1) << out;
  EXPECT_EQ(out.substr(4, 1), "/");
  EXPECT_EQ(out.substr(10, 1), " ");
  EXPECT_EQ(out.substr(13, 1), ":");
  EXPECT_EQ(out.substr(20, 8), "hello1 2");
  EXPECT_EQ(out.substr(29 + 20), "bad \"x\"\n");
}

}  // namespace
}  // namespace zt::rellumrt::log
