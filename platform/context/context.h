// Request- and task-scoped context: cancellation, deadline and typed values.
//
// A Context is an immutable handle. Deriving a child never changes the parent; cancelling a
// parent cancels all its children. Done() gives a waitable signal, and OnDone() runs a callback
// when the context ends (with std::stop_callback's guarantees on destruction).
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/errors/errors.h"

namespace zt::platform::context {

using Clock = std::chrono::steady_clock;

// The error of a context cancelled by its cancel function: "context canceled".
const Error& Canceled();
// The error of a context whose deadline passed: "context deadline exceeded".
const Error& DeadlineExceeded();

// Identity of a typed value. Declare keys as namespace-scope constants:
//   inline constexpr context::Key<std::string> kOperationId{"operationID"};
template <class T>
class Key {
 public:
  explicit constexpr Key(const char* name) : name_(name) {}
  constexpr const char* Name() const { return name_; }

 private:
  const char* name_;
};

namespace detail {
struct CancelState;
struct Node;
struct Access;
}  // namespace detail

using DoneCallback = std::stop_callback<std::function<void()>>;

class DoneSignal {
 public:
  bool IsDone() const;
  void Wait() const;
  // True when the context ended within the time.
  bool WaitFor(Clock::duration d) const;
  bool WaitUntil(Clock::time_point t) const;
  // Runs fn once when the context ends (at once, in this thread, if it already has).
  // Destroying the returned handle unregisters fn and waits for a running call to finish.
  [[nodiscard]] std::unique_ptr<DoneCallback> OnDone(std::function<void()> fn) const;
  std::stop_token StopToken() const;

 private:
  friend class Context;
  explicit DoneSignal(std::shared_ptr<detail::CancelState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::CancelState> state_;
};

class Context {
 public:
  // A context that is never cancelled, has no deadline and no values.
  static Context Background();

  DoneSignal Done() const;
  bool IsDone() const { return Done().IsDone(); }
  // nullopt while running; Canceled(), DeadlineExceeded() or the parent's error once ended.
  std::optional<Error> Err() const;
  // Status form of Err(): success while the context runs.
  Status Check() const;
  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline (never negative), nullopt without a deadline.
  std::optional<Clock::duration> Remaining() const;

  template <class T>
  const T* Value(const Key<T>& key) const {
    const std::any* v = FindValue(&key);
    return v ? std::any_cast<T>(v) : nullptr;
  }
  template <class T>
  Context WithValue(const Key<T>& key, T value) const {
    return WithAnyValue(&key, std::any(std::move(value)));
  }

 private:
  friend struct detail::Access;

  explicit Context(std::shared_ptr<const detail::Node> n) : node_(std::move(n)) {}
  const std::any* FindValue(const void* key) const;
  Context WithAnyValue(const void* key, std::any value) const;

  std::shared_ptr<const detail::Node> node_;
};

using CancelFunc = std::function<void()>;

// A child that ends when cancel() is called or the parent ends.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A child that also ends at the deadline (the earlier of its own and its parent's).
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);
// Keeps the parent's values but none of its cancellation or deadline.
Context WithoutCancel(const Context& parent);

// ---- Draining ----
// A server that stops gracefully lets the calls in progress finish, but a call that would wait with
// no end of its own (a long poll) should rather answer at once with what it has than hold the stop
// up. The server puts its drain signal into each request's context (WithDrain); such a wait runs
// under UntilDrained(ctx) and, once that has ended, tells by Draining(ctx) whether the drain ended
// it (then it answers) or ctx itself did (the caller is gone).
Context WithDrain(const Context& parent, DoneSignal drain);
// True once the drain signal that ctx carries has ended; false for a context without one.
bool Draining(const Context& ctx);
// A child of ctx that also ends when ctx's drain signal does (at once when it already has). The
// cancel function ends it as well; keep it (called or not) as long as the child is waited on.
std::pair<Context, CancelFunc> UntilDrained(const Context& ctx);

}  // namespace zt::platform::context

namespace zt {
using platform::context::Context;
}  // namespace zt
