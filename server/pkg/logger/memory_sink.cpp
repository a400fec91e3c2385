#include "server/pkg/logger/memory_sink.h"

namespace zt::server::pkg::logger {

void MemorySink::Write(std::string_view entry) {
  {
    std::lock_guard lock(mu_);
    lines_.emplace_back(entry);
  }
  cv_.notify_all();
}

std::vector<std::string> MemorySink::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::string MemorySink::Text() const {
  std::lock_guard lock(mu_);
  std::string out;
  for (const auto& l : lines_)
    out += l;
  return out;
}

void MemorySink::Clear() {
  std::lock_guard lock(mu_);
  lines_.clear();
}

bool MemorySink::WaitFor(std::string_view text, std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  });
}

}  // namespace zt::server::pkg::logger
