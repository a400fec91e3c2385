#include "server/crvlib/common.h"

#include "trelkit/trel25/progress/progress.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::server::crvlib {

Result<tt::TaskInfo> Task::WaitForResult(const Context& ctx,
                                         const std::shared_ptr<trelkit::trel25::progress::Sinker>& sink) const {
  if (sink == nullptr) return Object.WaitForResult(ctx);
  return Object.WaitForResult(ctx, sink);
}

Status Task::SetDescription(const Context& ctx, const tt::LocalizableMessage& description) const {
  return Object.SetDescription(ctx, description);
}

Status Task::SetState(const Context& ctx, const std::string& state, const std::optional<xml::Value>& result,
                      const std::optional<tt::LocalizedMethodFault>& fault) const {
  return Object.SetState(ctx, state, result, fault);
}

}  // namespace zt::server::crvlib
