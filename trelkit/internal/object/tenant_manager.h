// The tenant manager of the in-house extension: inventory entities marked as entities of the
// service provider.
#pragma once

#include <span>
#include <vector>

#include "trelkit/object/task.h"

namespace zt::trelkit::internal::object {

namespace object = ::zt::trelkit::object;
using object::Context;
using object::MOR;

// The service content's tenant manager.
class TenantManager : public object::Common {
 public:
  using object::Common::Common;

  // MarkServiceProviderEntities.
  Status MarkServiceProviderEntities(const Context& ctx, std::span<const MOR> entities) const;
  // UnmarkServiceProviderEntities.
  Status UnmarkServiceProviderEntities(const Context& ctx, std::span<const MOR> entities) const;
  // RetrieveServiceProviderEntities: the marked entities (empty when the answer holds none).
  Result<std::vector<MOR>> RetrieveServiceProviderEntities(const Context& ctx) const;
};

inline TenantManager NewTenantManager(const trel25::ClientPtr& c) {
  return TenantManager(c, object::ServiceContentRef(c->ServiceContent.TenantManager));
}

}  // namespace zt::trelkit::internal::object
