#include "server/rellum/impl/zeltor/capabilities.h"

namespace zt::server::rellum::impl::zeltor {

Result<corvel::namespace_management::CapabilitiesInfo> CapabilitiesProviderImpl::Get(
    const std::shared_ptr<rellumrt::core::ExecutionContext>&) {
  return std::unexpected(platform::errors::New("capabilities get: not built yet"));
}

}  // namespace zt::server::rellum::impl::zeltor
