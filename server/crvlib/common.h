// What the service's own wrappers share: the common object operations (commonOver) and the task
// wrapper (Task) of wrappers.h.
#pragma once

#include "server/crvlib/wrappers.h"

namespace zt::server::crvlib {

namespace tt = ::zt::trelkit::trel25::types;

// The task wrapper of a started task, as the interfaces hand it out.
inline std::shared_ptr<types::TaskIf> NewTaskIf(trelkit::object::Task t) {
  return std::make_shared<Task>(std::move(t));
}

}  // namespace zt::server::crvlib
