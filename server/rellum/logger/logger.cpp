#include "server/rellum/logger/logger.h"

#include <mutex>
#include <optional>
#include <source_location>

#include "platform/sync/setting.h"

namespace zt::server::rellum::logger {
namespace {

// Never destroyed, as the other process-wide loggers: threads may log while the process ends, and
// the audit log's file must not be torn down by a static destructor (its flush timer's task would
// be stopped after the statics of the task machinery are gone).
platform::sync::Setting<std::optional<pkg::logger::Logger>>& S() {
  static auto* log = new platform::sync::Setting<std::optional<pkg::logger::Logger>>("rellum.logger");
  return *log;
}

}  // namespace

pkg::logger::Logger Get() {
  std::optional<pkg::logger::Logger> log = S().Get();
  return log ? *std::move(log) : pkg::logger::StandardLogger();
}

void Set(pkg::logger::Logger log) {
  S().Set(std::move(log));
}

namespace {

pkg::logger::Level serviceLevel(rellumrt::log::Level level) {
  switch (level) {
    case rellumrt::log::Level::kDebug:
      return pkg::logger::Level::kDebug;
    case rellumrt::log::Level::kInfo:
      return pkg::logger::Level::kInfo;
    case rellumrt::log::Level::kError:
      return pkg::logger::Level::kError;
  }
  return pkg::logger::Level::kInfo;
}

}  // namespace

bool FrameworkLogger::Enabled(rellumrt::log::Level level) const { return log_.Enabled(serviceLevel(level)); }

void FrameworkLogger::Write(rellumrt::log::Level level, std::string_view text) {
  const pkg::logger::Level to = serviceLevel(level);
  if (!log_.Enabled(to)) return;
  log_.Log(to, std::source_location::current(), text);
}

}  // namespace zt::server::rellum::logger
