// The tenant manager of the in-house extension.
#pragma once

#include "trelkit/object/task.h"

namespace zt::trelkit::internal::object {

namespace object = ::zt::trelkit::object;

// The service content's tenant manager.
class TenantManager : public object::Common {
 public:
  using object::Common::Common;
};

inline TenantManager NewTenantManager(const trel25::ClientPtr& c) {
  return TenantManager(c, object::ServiceContentRef(c->ServiceContent.TenantManager));
}

}  // namespace zt::trelkit::internal::object
