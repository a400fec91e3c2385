#include "rellumrt/log/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace zt::rellumrt::log {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kError:
      return "error";
  }
  return "unknown";
}

void DefaultLogger::Write(Level, std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, n);
  line.append(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  // One write per line so that lines of different threads do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {

// Never destroyed: threads may log while the process ends, and the installed logger's output must
// not be torn down by a static destructor.
std::atomic<std::shared_ptr<Logger>>& Current() {
  static auto* current = new std::atomic<std::shared_ptr<Logger>>(std::make_shared<DefaultLogger>());
  return *current;
}

}  // namespace

std::shared_ptr<Logger> Log() {
  return Current().load();
}

void SetLogger(std::shared_ptr<Logger> logger) {
  if (!logger) logger = std::make_shared<DefaultLogger>();
  Current().store(std::move(logger));
}

void MemoryLogger::Write(Level level, std::string_view text) {
  std::lock_guard lock(mu_);
  lines_.push_back(Line{level, std::string(text)});
}

std::vector<MemoryLogger::Line> MemoryLogger::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> MemoryLogger::Texts(Level level) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const Line& l : lines_) {
    if (l.level == level) out.push_back(l.text);
  }
  return out;
}

bool MemoryLogger::Contains(Level level, std::string_view part) const {
  std::lock_guard lock(mu_);
  for (const Line& l : lines_) {
    if (l.level == level && l.text.find(part) != std::string::npos) return true;
  }
  return false;
}

void MemoryLogger::Clear() {
  std::lock_guard lock(mu_);
  lines_.clear();
}

ScopedLogger::ScopedLogger(std::shared_ptr<Logger> logger)
    : previous_(Current().exchange(std::move(logger))) {}

ScopedLogger::~ScopedLogger() {
  Current().store(std::move(previous_));
}

}  // namespace zt::rellumrt::log
