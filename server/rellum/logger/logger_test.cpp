#include "server/rellum/logger/logger.h"

#include <gtest/gtest.h>

#include "server/pkg/logger/memory_sink.h"
#include "server/pkg/opid/opid.h"

namespace zt::server::rellum::logger {
namespace {

TEST(FrameworkLoggerTest, WritesFrameworkLinesAtTheirLevelWithTheOperationId) {
  auto sink = std::make_shared<pkg::logger::MemorySink>();
  auto audit = pkg::logger::NewLoggerWith({.output = sink, .level = pkg::logger::Level::kInfo});
  auto ctx = pkg::opid::ContextWithNewOpID(Context::Background(), "rellum");
  auto framework = std::make_shared<FrameworkLogger>(pkg::logger::WithCtxOpID(ctx, audit));
  rellumrt::log::ScopedLogger guard(framework);

  rellumrt::log::Errorf("Output validation failed for method %s", "a.b.c");
  rellumrt::log::Info("Registered service ", "x");
  rellumrt::log::Debug("not shown at info level");

  std::string text = sink->Text();
  EXPECT_NE(text.find("Output validation failed for method a.b.c"), std::string::npos) << text;
  EXPECT_NE(text.find("Registered service x"), std::string::npos) << text;
  EXPECT_EQ(text.find("not shown"), std::string::npos) << text;
  EXPECT_NE(text.find("rellum"), std::string::npos) << text;

  // The framework skips rendering what the service logger would drop.
  EXPECT_FALSE(framework->Enabled(rellumrt::log::Level::kDebug));
  EXPECT_TRUE(framework->Enabled(rellumrt::log::Level::kInfo));
  audit.SetLevel(pkg::logger::Level::kDebug);
  EXPECT_TRUE(framework->Enabled(rellumrt::log::Level::kDebug));
  rellumrt::log::Debug("shown at debug level");
  EXPECT_NE(sink->Text().find("shown at debug level"), std::string::npos);
}

TEST(ApiLoggerTest, StandardLoggerUntilSet) {
  auto sink = std::make_shared<pkg::logger::MemorySink>();
  Set(pkg::logger::NewLoggerWith({.output = sink}));
  Get().Infof("api line");
  EXPECT_NE(sink->Text().find("api line"), std::string::npos);
}

}  // namespace
}  // namespace zt::server::rellum::logger
