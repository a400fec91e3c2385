// The serialised retrier: runs one operation on a background task of its own, on demand, never
// twice at once, and repeats it after a fixed delay for as long as it asks to be retried.
//
//   auto uploader = retry::NewSeralizedOPRetrier(30s);
//   uploader->Run(ctx, [](const Context& c, const std::any& request) {
//     return !Upload(c, std::any_cast<const Secret&>(request));   // true: try again later
//   });
//   uploader->DoOp(secret);   // runs the operation now with this value
//   ...
//   uploader->Stop();
//
// A request that arrives while the task waits to retry runs the operation at once with the new
// value and starts the delay again, so a retry always uses the most recent request value.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/context/context.h"

namespace zt::server::pkg::retry {

// Given the task's context and the latest request value; true when it should be tried again.
using RetriableOperation = std::function<bool(const Context& ctx, const std::any& request)>;

class SeralizedOPRetrier {
 public:
  virtual ~SeralizedOPRetrier() = default;

  // Hands a request value to the task, waiting while an earlier request is still pending (not
  // yet taken by the task). Not to be called after Stop (the value is then dropped).
  virtual void DoOp(std::any request) = 0;
  // Starts the background task with a cancellable child of ctx; called once. The task logs
  // through the logger of ctx (pkg::logger::GetFromContext) at debug level.
  virtual void Run(const Context& ctx, RetriableOperation op) = 0;
  // Cancels the task's context and waits until the task has ended (after a run in progress has
  // finished).
  virtual void Stop() = 0;
};

// A retrier that waits retry_duration between attempts. Destroying it stops it.
std::unique_ptr<SeralizedOPRetrier> NewSeralizedOPRetrier(std::chrono::nanoseconds retry_duration);

}  // namespace zt::server::pkg::retry
