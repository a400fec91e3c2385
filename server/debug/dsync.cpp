#include "server/debug/dsync.h"

#include <memory>

#include "platform/sync/mutex.h"
#include "server/logger/logger.h"

namespace zt::server::debug {

void configureDsync(std::chrono::nanoseconds timeout, pkg::logger::Logger log) {
  auto writer = std::make_shared<logger::LineWriter>(std::move(log));
  platform::sync::DetectorOptions options;
  options.deadlock_timeout = timeout;
  options.sink = [writer](std::string_view report) {
    writer->Write(report);
    writer->Flush();
  };
  platform::sync::SetDetectorOptions(std::move(options));
}

void configureDsync(std::chrono::nanoseconds timeout) {
  configureDsync(timeout, logger::StdLog());
}

void Init() {
  configureDsync(std::chrono::seconds(300));
}

}  // namespace zt::server::debug
