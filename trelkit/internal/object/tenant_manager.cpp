#include "trelkit/internal/object/tenant_manager.h"

#include "trelkit/object/request_args.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::internal::object {
namespace {

namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace xml = ::zt::trelkit::trel25::xml;

}  // namespace

Status TenantManager::MarkServiceProviderEntities(const Context& ctx, std::span<const MOR> entities) const {
  xml::Value req = object::NewRequest(tdesc::MarkServiceProviderEntities, r);
  object::SetRefListArg(req, "Entity", entities);
  ZT_TRY(xml::Value res, methods::MarkServiceProviderEntities(ctx, *c, req));
  (void)res;
  return {};
}

Status TenantManager::UnmarkServiceProviderEntities(const Context& ctx, std::span<const MOR> entities) const {
  xml::Value req = object::NewRequest(tdesc::UnmarkServiceProviderEntities, r);
  object::SetRefListArg(req, "Entity", entities);
  ZT_TRY(xml::Value res, methods::UnmarkServiceProviderEntities(ctx, *c, req));
  (void)res;
  return {};
}

Result<std::vector<MOR>> TenantManager::RetrieveServiceProviderEntities(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::RetrieveServiceProviderEntities(
                             ctx, *c, object::NewRequest(tdesc::RetrieveServiceProviderEntities, r)));
  return object::FieldRefs(res, "Returnval");
}

}  // namespace zt::trelkit::internal::object
