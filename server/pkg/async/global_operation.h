// Process-wide named operations: at most one task in the whole process runs an operation of a given
// name at a time, however many requests or controllers ask for it.
//
//   auto& op = async::GetGlobalOperationHandle("refresh the JSON Web Key Set in store");
//   Status st = op.Run(ctx, 30s, [&](const Context& c) { return Refresh(c); });
//
// or, around a step that cannot be a function of its own:
//   ZT_CHECK(op.Begin(ctx));   // waits for the current holder
//   ...
//   op.End(ctx);               // on every way out
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/mutex.h"

namespace zt::server::pkg::async {

class ZELTORGlobalOperation {
 public:
  explicit ZELTORGlobalOperation(std::string op) : op_(std::move(op)) {}
  ZELTORGlobalOperation(const ZELTORGlobalOperation&) = delete;
  ZELTORGlobalOperation& operator=(const ZELTORGlobalOperation&) = delete;

  // Waits until no one holds the operation, then holds it and notes the start time. When the
  // context ends first, or has already ended, fails with "timed out waiting to <name>" without
  // holding it. Which of several waiting callers goes next is not defined.
  Status Begin(const Context& ctx);
  // Releases the operation and logs at debug level, with the context's operation id,
  // "Operation <name> took <duration>". Releasing an operation that is not held is a programming
  // fault: the process aborts with "end called before begin for op <name>".
  void End(const Context& ctx);
  // Begin with a child context that ends after timeout, fn with that context, then End and the
  // release of the child context on every way out (exceptions included). Returns Begin's error or
  // fn's result.
  Status Run(const Context& ctx, std::chrono::nanoseconds timeout,
             const std::function<Status(const Context&)>& fn);

  const std::string& Name() const { return op_; }

 private:
  const std::string op_;
  platform::sync::Mutex mu_{"global operation"};
  std::condition_variable_any cv_;
  // The slot: the start time while the operation is held.
  std::optional<std::chrono::steady_clock::time_point> opCh_;
};

// The process-wide handle of the operation name, made on first use. All callers giving the same
// name share one handle, which lives as long as the process.
ZELTORGlobalOperation& GetGlobalOperationHandle(std::string_view name);

}  // namespace zt::server::pkg::async
