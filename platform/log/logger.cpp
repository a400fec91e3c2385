#include "platform/log/logger.h"

#include <mutex>
#include <utility>

#include "platform/log/sink.h"
#include "platform/sync/setting.h"

namespace zt::platform::log {
namespace {

// Until the service installs its own: the message and a line feed on standard error, info and
// more severe.
class StderrLogger final : public Logger {
 public:
  bool Enabled(Level level) const override { return level <= Level::kInfo; }
  void Log(Level level, const std::source_location&, std::string_view message) const override {
    if (!Enabled(level)) return;
    std::string line(message);
    line += '\n';
    WriteStderr(line);
  }
};

std::shared_ptr<const Logger> DefaultLogger() {
  static const auto* fallback = new std::shared_ptr<const Logger>(std::make_shared<const StderrLogger>());
  return *fallback;
}

sync::Setting<std::shared_ptr<const Logger>, std::mutex>& StandardValue() {
  static auto* value = new sync::Setting<std::shared_ptr<const Logger>, std::mutex>(DefaultLogger());
  return *value;
}

}  // namespace

std::shared_ptr<const Logger> Standard() {
  return StandardValue().Get();
}

std::shared_ptr<const Logger> SetStandard(std::shared_ptr<const Logger> logger) {
  return StandardValue().Exchange(logger ? std::move(logger) : DefaultLogger());
}

}  // namespace zt::platform::log
