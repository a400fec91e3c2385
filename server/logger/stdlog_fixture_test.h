// Test fixture: a memory logger in place of StdLog for one test (debug level, the "zeltor" line
// format, a fake clock); StdLog and the service configuration are restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/timex/fake_clock.h"
#include "server/logger/logger.h"
#include "server/pkg/logger/memory_sink.h"
#include "server/serviceconfig/serviceconfig.h"

namespace zt::server::logger {

class StdLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = pkg::logger::NewLoggerWith(
        {.output = sink_,
         .formatter = std::make_shared<pkg::logger::LogTextLineFormatter>("zeltor"),
         .level = Level::kDebug,
         .clock = &clock_});
    previous_ = SetStdLogForTest(log_);
  }
  void TearDown() override {
    SetStdLogForTest(previous_);
    serviceconfig::SetServiceConfigForTest(serviceconfig::DefaultServiceConfig());
  }

  static void SetMarkerConfig(bool on, std::string host, std::string port) {
    auto config = serviceconfig::DefaultServiceConfig();
    config.ZeltorFeatures.ZELTOR_Observability_Logging = on;
    config.ClusterConfig.LoggingElasticConfig.Host = std::move(host);
    config.ClusterConfig.LoggingElasticConfig.Port = std::move(port);
    serviceconfig::SetServiceConfigForTest(std::move(config));
  }

  platform::timex::FakeClock clock_;
  std::shared_ptr<pkg::logger::MemorySink> sink_ = std::make_shared<pkg::logger::MemorySink>();
  Logger log_;
  Logger previous_;
};

}  // namespace zt::server::logger
