// A task of the management server: the result of every method whose name ends in "_Task", with
// the waits for its end and the calls that drive a task the caller created itself.
//
//   ZT_TRY(object::Task t, vm.PowerOn(ctx));
//   ZT_TRY(types::TaskInfo info, t.WaitForResult(ctx, sinker));
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/errors/errors.h"
#include "trelkit/object/common.h"
#include "trelkit/trel25/progress/progress.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::object {

namespace progress = ::zt::trelkit::trel25::progress;

class Task : public Common {
 public:
  using Common::Common;

  // WaitForResult without a sink, keeping only the error.
  Status Wait(const Context& ctx) const;
  // Follows the task's "info" until the state is "success" or "error" (trelkit/task's Wait on the
  // client's default collector). Exactly one sink gets the progress reports; with none or with
  // several nothing is reported. A task that ended in "error" gives its task error, whose payload
  // (errors::As<task::Error>) holds the fault and the final info. A failed wait
  // (context ended before a final state, SOAP or collector error) gives that error.
  Result<types::TaskInfo> WaitForResult(const Context& ctx,
                                        std::span<const progress::SinkerPtr> sinks = {}) const;
  Result<types::TaskInfo> WaitForResult(const Context& ctx, const progress::SinkerPtr& sink) const {
    return WaitForResult(ctx, std::span<const progress::SinkerPtr>(&sink, 1));
  }
  // CancelTask.
  Status Cancel(const Context& ctx) const;
  // SetTaskState with state ("queued", "running", "success", "error"), the result value and the
  // fault; an absent result or fault is left out of the request.
  Status SetState(const Context& ctx, const std::string& state, const std::optional<xml::Value>& result,
                  const std::optional<types::LocalizedMethodFault>& fault) const;
  // SetTaskDescription.
  Status SetDescription(const Context& ctx, const types::LocalizableMessage& description) const;
  // UpdateProgress with percentDone as a signed 32-bit number (the low 32 bits of percent).
  Status UpdateProgress(const Context& ctx, std::int64_t percent) const;
};

// A Task of c and the task reference ref, with an empty inventory path.
inline Task NewTask(trel25::ClientPtr c, MOR ref) {
  return Task(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::object
