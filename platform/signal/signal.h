// Process signals delivered as values on a queue.
//
// Signals are handled synchronously: main blocks them with BlockSignals() before it starts any
// thread (every thread created later inherits the mask, so no thread ever runs a handler for them),
// and one SignalQueue thread takes them with sigwaitinfo and pushes their numbers onto a channel.
// Only process-directed signals (kill(2), a terminal, a supervisor) reach the queue; a signal
// raised by one thread for itself (raise(3)) stays pending on that thread.
//
//   int main() {
//     if (auto st = signal::BlockSignals({SIGTERM, SIGINT}); !st) ...   // before any thread
//     auto q = signal::SignalQueue::Subscribe({SIGTERM, SIGINT});
//     ...
//     if (auto sig = (*q)->Signals().Pop(ctx)) log("Caught signal: " + signal::SignalName(*sig));
//   }
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/chan/chan.h"
#include "platform/errors/errors.h"

namespace zt::platform::signal {

// Blocks the signals in the calling thread (pthread_sigmask). Call it first thing in main.
// Fails for numbers that are not signals and for SIGKILL and SIGSTOP, which cannot be blocked.
Status BlockSignals(const std::vector<int>& signals);

// The conventional lower-case text of a signal: "terminated" for SIGTERM, "interrupt" for SIGINT;
// "signal N" for numbers without one.
std::string SignalName(int sig);

class SignalQueue {
 public:
  // Capacity of the queue. While it is full the waiting thread stops taking signals, and the kernel
  // keeps at most one more of each number pending.
  static constexpr std::size_t kCapacity = 64;

  // Starts the waiting thread for signals, which must already be blocked in the calling thread
  // (see BlockSignals). Only one queue should wait for a given signal at a time.
  static Result<std::unique_ptr<SignalQueue>> Subscribe(std::vector<int> signals);

  // Stops and joins the waiting thread, then closes Signals().
  ~SignalQueue();
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;

  // Signal numbers in the order they were taken.
  chan::Chan<int>& Signals() { return signals_; }

 private:
  explicit SignalQueue(std::vector<int> signals);
  void Run();

  std::vector<int> watched_;
  chan::Chan<int> signals_{kCapacity};
  std::pair<Context, context::CancelFunc> stop_;
  std::jthread thread_;
};

}  // namespace zt::platform::signal
