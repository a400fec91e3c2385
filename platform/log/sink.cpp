#include "platform/log/sink.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/verify/verify.h"

namespace zt::platform::log {

namespace {
std::mutex& StderrMutex() {
  static std::mutex mu;
  return mu;
}

// The sinks that hold entries in memory. Never destroyed: it is used from std::atexit and by
// threads still logging while the process ends.
struct ExitRegistry {
  std::mutex mu;
  std::vector<Sink*> sinks;
};

ExitRegistry& Registry() {
  static auto* registry = new ExitRegistry;
  return *registry;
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

void RegisterForExit(Sink* sink) {
  static const bool registered = [] {
    std::atexit([] { FlushAllForExit(); });
    // A program fault ends the process by abort, past atexit: the lines before it are written first.
    verify::flush = [] { FlushAllForExit(); };
    return true;
  }();
  (void)registered;
  ExitRegistry& r = Registry();
  std::lock_guard lock(r.mu);
  r.sinks.push_back(sink);
}

void UnregisterForExit(Sink* sink) {
  ExitRegistry& r = Registry();
  std::lock_guard lock(r.mu);
  r.sinks.erase(std::remove(r.sinks.begin(), r.sinks.end(), sink), r.sinks.end());
}

void FlushAllOnTerminate() {
  static std::terminate_handler previous = nullptr;
  previous = std::set_terminate([] {
    FlushAllForExit();
    if (previous != nullptr) previous();
    std::abort();
  });
}

void FlushAllForExit() {
  // Under the lock, so that no sink is destroyed while it is written out (a sink unregisters
  // first thing in its destructor). A sink's flush never logs, nor takes this lock.
  ExitRegistry& r = Registry();
  std::lock_guard lock(r.mu);
  for (Sink* sink : r.sinks)
    sink->FlushForExit();
}

}  // namespace zt::platform::log
