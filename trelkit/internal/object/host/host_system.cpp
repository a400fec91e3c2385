#include "trelkit/internal/object/host/host_system.h"

#include "trelkit-internal/trel25/methods/calls.h"
#include "trelkit-internal/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::internal::object::host {
namespace {

namespace methods = ::zt::trelkit_internal::trel25::methods;
namespace xdesc = ::zt::trelkit_internal::trel25::types::desc;

}  // namespace

Result<std::optional<xtypes::HostInternalConfigManager>> HostSystem::RetrieveInternalConfigManager(
    const object::Context& ctx) const {
  ZT_TRY(std::optional<trel25::xml::Value> res,
         methods::RetrieveInternalConfigManager(ctx, *c, object::NewRequest(xdesc::RetrieveInternalConfigManager, r)));
  if (!res) return std::optional<xtypes::HostInternalConfigManager>();
  const trel25::xml::Value* f = res->FieldByName("Returnval");
  const trel25::xml::Value* rec = f == nullptr ? nullptr : trel25::types::HeldRecord(*f);
  if (rec == nullptr) return std::optional<xtypes::HostInternalConfigManager>();
  return std::optional<xtypes::HostInternalConfigManager>(xtypes::HostInternalConfigManager::ReadSlots(*rec));
}

}  // namespace zt::trelkit::internal::object::host
