#include "trelkit/object/task.h"

#include <stdexcept>

#include "trelkit/property/collector.h"
#include "trelkit/task/wait.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::object {
namespace {

namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

}  // namespace

Status Task::Wait(const Context& ctx) const {
  ZT_TRY(types::TaskInfo info, WaitForResult(ctx));
  (void)info;
  return {};
}

Result<types::TaskInfo> Task::WaitForResult(const Context& ctx,
                                            std::span<const progress::SinkerPtr> sinks) const {
  // Progress goes to a sink only when exactly one is given.
  progress::SinkerPtr sink = sinks.size() == 1 ? sinks.front() : nullptr;
  return task::Wait(ctx, r, property::DefaultCollector(c), sink);
}

Status Task::Cancel(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::CancelTask(ctx, *c, NewRequest(tdesc::CancelTask, r)));
  (void)res;
  return {};
}

Status Task::SetState(const Context& ctx, const std::string& state, const std::optional<xml::Value>& result,
                      const std::optional<types::LocalizedMethodFault>& fault) const {
  xml::Value req = NewRequest(tdesc::SetTaskState, r);
  RequestField(req, "State").SetStr(state);
  if (result && result->IsValid()) RequestField(req, "Result").SetElem(result->Clone());
  if (fault) RequestField(req, "Fault").SetElem(fault->ToValue());
  ZT_TRY(xml::Value res, methods::SetTaskState(ctx, *c, req));
  (void)res;
  return {};
}

Status Task::SetDescription(const Context& ctx, const types::LocalizableMessage& description) const {
  xml::Value req = NewRequest(tdesc::SetTaskDescription, r);
  ZT_CHECK(description.AssignTo(RequestField(req, "Description")));
  ZT_TRY(xml::Value res, methods::SetTaskDescription(ctx, *c, req));
  (void)res;
  return {};
}

Status Task::UpdateProgress(const Context& ctx, std::int64_t percent) const {
  xml::Value req = NewRequest(tdesc::UpdateProgress, r);
  RequestField(req, "PercentDone").SetInt(static_cast<std::int32_t>(static_cast<std::uint32_t>(percent)));
  ZT_TRY(xml::Value res, methods::UpdateProgress(ctx, *c, req));
  (void)res;
  return {};
}

}  // namespace zt::trelkit::object
