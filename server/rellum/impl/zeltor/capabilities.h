// The service "example.brannix.corvel.namespace_management.capabilities". Its answer comes from the
// cluster information queries, which are not built yet: until then the operation fails with an
// error it does not declare (callers receive internal_server_error).
#pragma once

#include "server/rellum/corvel/namespace_management/capabilities_provider.h"

namespace zt::server::rellum::impl::zeltor {

class CapabilitiesProviderImpl final : public corvel::namespace_management::CapabilitiesProvider {
 public:
  Result<corvel::namespace_management::CapabilitiesInfo> Get(
      const std::shared_ptr<rellumrt::core::ExecutionContext>& exec) override;
};

}  // namespace zt::server::rellum::impl::zeltor
