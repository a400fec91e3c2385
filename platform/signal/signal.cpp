#include "platform/signal/signal.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include <cstdio>

#include <fmt/core.h>

namespace zt::platform::signal {

namespace {

Status AddToSet(sigset_t& set, int sig) {
  if (sig == SIGKILL || sig == SIGSTOP) {
    return errors::Failf("signal: {} ({}) cannot be blocked or waited for", SignalName(sig), sig);
  }
  if (sig <= 0 || sigaddset(&set, sig) != 0) return errors::Failf("signal: {} is not a signal number", sig);
  return {};
}

Result<sigset_t> MakeSet(const std::vector<int>& signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : signals)
    ZT_CHECK(AddToSet(set, sig));
  return set;
}

}  // namespace

Status BlockSignals(const std::vector<int>& signals) {
  ZT_TRY(sigset_t set, MakeSet(signals));
  if (int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
    return errors::Failf("signal: pthread_sigmask: {}", std::strerror(rc));
  }
  return {};
}

std::string SignalName(int sig) {
  // Indexed by signal number (Linux numbering).
  static constexpr const char* kNames[] = {
      nullptr,
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  if (sig > 0 && sig < static_cast<int>(std::size(kNames))) return kNames[sig];
  return ::fmt::format("signal {}", sig);
}

Result<std::unique_ptr<SignalQueue>> SignalQueue::Subscribe(std::vector<int> signals) {
  if (signals.empty()) return errors::Failf("signal: no signals to wait for");
  ZT_CHECK(MakeSet(signals));
  // A signal left unblocked in some thread would get its default action (for SIGTERM: the end of
  // the process) instead of reaching the queue. The waiting thread inherits this thread's mask.
  sigset_t current;
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
  for (int sig : signals) {
    if (sigismember(&current, sig) != 1) {
      return errors::Failf("signal: {} ({}) is not blocked; block it with BlockSignals at the start of main",
                           SignalName(sig), sig);
    }
  }
  return std::unique_ptr<SignalQueue>(new SignalQueue(std::move(signals)));
}

SignalQueue::SignalQueue(std::vector<int> signals)
    : watched_(std::move(signals)), stop_(context::WithCancel(Context::Background())) {
  thread_ = std::jthread([this] { Run(); });
}

SignalQueue::~SignalQueue() {
  stop_.second();
  // Wake sigwaitinfo with one of its own signals, aimed at the waiting thread only; the thread sees
  // the stop before it would deliver anything.
  pthread_kill(thread_.native_handle(), watched_.front());
  thread_.join();
  signals_.Close();
}

void SignalQueue::Run() {
  sigset_t set = *MakeSet(watched_);
  const Context& ctx = stop_.first;
  while (!ctx.IsDone()) {
    siginfo_t info;
    int sig = sigwaitinfo(&set, &info);
    if (sig < 0) {
      if (errno == EINTR) continue;  // a handled signal outside the set
      ::fmt::print(stderr, "signal: sigwaitinfo: {}\n", std::strerror(errno));
      return;
    }
    if (ctx.IsDone()) return;
    // Blocks while the reader is behind; the kernel holds further signals meanwhile.
    if (!signals_.Push(ctx, sig)) return;
  }
}

}  // namespace zt::platform::signal
