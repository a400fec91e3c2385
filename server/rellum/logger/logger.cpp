#include "server/rellum/logger/logger.h"

#include <mutex>
#include <optional>
#include <source_location>

#include "platform/sync/setting.h"

namespace zt::server::rellum::logger {
namespace {

platform::sync::Setting<std::optional<pkg::logger::Logger>>& S() {
  static platform::sync::Setting<std::optional<pkg::logger::Logger>> log("rellum.logger");
  return log;
}

}  // namespace

pkg::logger::Logger Get() {
  std::optional<pkg::logger::Logger> log = S().Get();
  return log ? *std::move(log) : pkg::logger::StandardLogger();
}

void Set(pkg::logger::Logger log) {
  S().Set(std::move(log));
}

void FrameworkLogger::Write(rellumrt::log::Level level, std::string_view text) {
  pkg::logger::Level to = pkg::logger::Level::kInfo;
  switch (level) {
    case rellumrt::log::Level::kDebug:
      to = pkg::logger::Level::kDebug;
      break;
    case rellumrt::log::Level::kInfo:
      to = pkg::logger::Level::kInfo;
      break;
    case rellumrt::log::Level::kError:
      to = pkg::logger::Level::kError;
      break;
  }
  if (!log_.Enabled(to)) return;
  log_.Log(to, std::source_location::current(), text);
}

}  // namespace zt::server::rellum::logger
