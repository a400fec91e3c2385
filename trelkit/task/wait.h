// Waiting for a task of the management server to reach a final state, with optional progress
// reports.
//
//   ZT_TRY(types::TaskInfo info, task::Wait(ctx, ref, property::DefaultCollector(c), sinker));
//
// The wait watches the task's "info" on a private property collector (property::WaitForUpdates)
// in the caller's task. A sink's queue gets one report per running update that its reader is
// ready for (the others are dropped) and, always, the final report; it is closed when Wait
// returns, on every path.
#pragma once

#include <optional>
#include <string>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/property/collector.h"
#include "trelkit/trel25/progress/progress.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::trelkit::task {

namespace types = ::zt::trelkit::trel25::types;
namespace progress = ::zt::trelkit::trel25::progress;
using platform::context::Context;
using MOR = types::ManagedObjectReference;

// Payload of the error of a task that ended in state "error" (errors::As<task::Error>). The
// error's text is the fault's localized message (possibly empty).
struct Error {
  // The task info's error: the fault record (Fault) and its localized message.
  types::LocalizedMethodFault LocalizedMethodFault;
  // The task info's description, when it had one.
  std::optional<types::LocalizableMessage> Description;
  // The final task info.
  types::TaskInfo Info;

  // The fault record (a BaseMethodFault value), for telling which fault it is.
  const trel25::xml::Value& Fault() const { return LocalizedMethodFault.Fault; }
};

// The error of a failed task, as Wait gives it.
::zt::Error NewError(const types::TaskInfo& info);

// Waits on the collector pc (normally the client's default collector) until the task ref ends,
// reporting to s when it is not null. Gives the final task info when the task succeeded. A task
// that ended in "error" gives its task error (payload Error, holding the final info). A wait
// that fails gives that error: a task the server no longer has gives the missing object's fault
// error, a cancelled context the context's error (never the last info seen as a success), an
// expired deadline the wait call's error. A task info in a state other than "queued", "running",
// "success" and "error" ends the wait with "unknown state: " and the state.
Result<types::TaskInfo> Wait(const Context& ctx, const MOR& ref, const property::Collector& pc,
                             const progress::SinkerPtr& s = nullptr);

}  // namespace zt::trelkit::task
