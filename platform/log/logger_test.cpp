#include "platform/log/logger.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace zt::platform::log {
namespace {

// Records what reaches it; writes the levels up to its own.
class RecordingLogger final : public Logger {
 public:
  struct Line {
    Level level;
    std::string file;
    unsigned line;
    std::string message;
  };
  explicit RecordingLogger(Level level) : level_(level) {}
  bool Enabled(Level level) const override { return level <= level_; }
  void Log(Level level, const std::source_location& where, std::string_view message) const override {
    std::lock_guard lock(mu_);
    lines_.push_back({level, where.file_name(), static_cast<unsigned>(where.line()), std::string(message)});
  }
  std::vector<Line> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  Level level_;
  mutable std::mutex mu_;
  mutable std::vector<Line> lines_;
};

// Puts back the standard logger a test replaced.
class StandardLoggerTest : public ::testing::Test {
 protected:
  void TearDown() override { SetStandard(saved_); }
  std::shared_ptr<const Logger> saved_ = Standard();
};

TEST_F(StandardLoggerTest, InstalledLoggerGetsLevelCallSiteAndFormattedMessage) {
  auto rec = std::make_shared<RecordingLogger>(Level::kInfo);
  SetStandard(rec);
  const unsigned line = __LINE__ + 1;
  Standard()->Infof("lease progress: %s (%d%%)", "refused", 40);
  Standard()->Errorf("failed: %v", 3);
  Standard()->Debugf("not written");

  auto lines = rec->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, Level::kInfo);
  EXPECT_EQ(lines[0].message, "lease progress: refused (40%)");
  EXPECT_EQ(lines[0].line, line);
  EXPECT_NE(lines[0].file.find("platform/log/logger_test.cpp"), std::string::npos) << lines[0].file;
  EXPECT_EQ(lines[1].level, Level::kError);
  EXPECT_EQ(lines[1].message, "failed: 3");
}

TEST_F(StandardLoggerTest, SetStandardReturnsThePreviousAndNullRestoresStandardError) {
  auto first = std::make_shared<RecordingLogger>(Level::kDebug);
  auto second = std::make_shared<RecordingLogger>(Level::kDebug);
  SetStandard(first);
  EXPECT_EQ(SetStandard(second), first);
  EXPECT_EQ(Standard(), second);

  SetStandard(nullptr);
  ASSERT_NE(Standard(), nullptr);
  EXPECT_TRUE(Standard()->Enabled(Level::kInfo));
  EXPECT_FALSE(Standard()->Enabled(Level::kDebug));
  ::testing::internal::CaptureStderr();
  Standard()->Infof("markDiskAsDeletable(%s): %s", "[ds1] vm1/disk.plattimg", "<nil>");
  Standard()->Debugf("dropped");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "markDiskAsDeletable([ds1] vm1/disk.plattimg): <nil>\n");
  EXPECT_TRUE(first->Lines().empty());
  EXPECT_TRUE(second->Lines().empty());
}

}  // namespace
}  // namespace zt::platform::log
