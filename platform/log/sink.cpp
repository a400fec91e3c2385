#include "platform/log/sink.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace zt::platform::log {

namespace {
std::mutex& StderrMutex() {
  static std::mutex mu;
  return mu;
}
}  // namespace

void WriteStderr(std::string_view text) {
  std::lock_guard lock(StderrMutex());
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report to
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void StderrSink::Write(std::string_view entry) {
  WriteStderr(entry);
}

}  // namespace zt::platform::log
