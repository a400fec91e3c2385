// The API layer's logger: the audit log, which the entry point installs at start-up, and the
// framework logger that writes the API framework's lines into it.
#pragma once

#include <memory>
#include <string_view>

#include "rellumrt/log/log.h"
#include "server/pkg/logger/logger.h"

namespace zt::server::rellum::logger {

// The API layer's logger; the standard logger until Set is called at start-up.
pkg::logger::Logger Get();
void Set(pkg::logger::Logger log);

// Writes the framework's lines through a service logger, at the matching level.
class FrameworkLogger final : public rellumrt::log::Logger {
 public:
  explicit FrameworkLogger(pkg::logger::Logger log) : log_(std::move(log)) {}
  void Write(rellumrt::log::Level level, std::string_view text) override;
  // Whether the service logger writes the matching level (lines it drops are not rendered).
  bool Enabled(rellumrt::log::Level level) const override;

 private:
  pkg::logger::Logger log_;
};

}  // namespace zt::server::rellum::logger
