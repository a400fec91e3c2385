// The local provider: the in-process registry of API services and the dispatcher of every API
// call. It finds the service and the operation, checks that the input is a structure, calls the
// service and checks the result against the operation's definition.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "rellumrt/core/context.h"
#include "rellumrt/core/method.h"
#include "rellumrt/core/method_result.h"
#include "rellumrt/data/values.h"
#include "rellumrt/protocol/server/rest/handler.h"
#include "rellumrt/protocol/server/rest/router.h"
#include "rellumrt/provider/introspection/introspection.h"

namespace zt::rellumrt::provider::local {

using ApiInterfacePtr = std::shared_ptr<core::ApiInterface>;

// A service that also offers REST routes. The provider registers it as an ApiInterface and does not
// use the extra operation.
class DualInterface : public core::ApiInterface {
 public:
  // Attaches one REST request handler per operation to the router, each invoking provider.
  virtual void RegisterRoutesHandlers(
      protocol::server::rest::Router& router, const core::APIProviderPtr& provider,
      const std::vector<protocol::server::rest::RequestHandlerOption>& options) = 0;
};
using DualInterfacePtr = std::shared_ptr<DualInterface>;

class LocalProvider final : public core::APIProvider {
 public:
  // Use NewLocalProvider.
  LocalProvider(std::string name, introspection::LocalProviderIntrospectorPtr introspector)
      : name_(std::move(name)), introspector_(std::move(introspector)) {}

  // Registers the service under its identifier's interface name, in both the provider's and the
  // introspector's map. Fails with "interface cannot be nil" or, for an identifier already present,
  // "Duplicate interface <id> found. Registration failed " (the maps are then unchanged).
  Status AddInterface(ApiInterfacePtr service);
  // In list order, stopping at the first failure (earlier ones stay registered); a missing list
  // fails with "interfaces cannot be nil".
  Status AddInterfaces(const std::vector<ApiInterfacePtr>* services);
  Status AddInterfaces(const std::vector<ApiInterfacePtr>& services) { return AddInterfaces(&services); }
  Status RegisterInterfaces(const std::vector<DualInterfacePtr>* services);
  Status RegisterInterfaces(const std::vector<DualInterfacePtr>& services) {
    return RegisterInterfaces(&services);
  }

  // The introspector's checksum of every registered service.
  std::string ComputeCheckSum() const;

  // Dispatches one call. Every failure comes back in band: a result carrying operation_not_found,
  // invalid_argument or internal_server_error.
  core::MethodResultPtr Invoke(std::string_view service_id, std::string_view operation_id,
                               const data::DataValuePtr& input,
                               const core::ExecutionContextPtr& ctx) override;

  const std::string& Name() const { return name_; }
  const introspection::LocalProviderIntrospectorPtr& Introspector() const { return introspector_; }

 private:
  ApiInterfacePtr Find(std::string_view id) const;

  std::string name_;
  // Written while services are registered at start-up, read by every call afterwards.
  mutable std::shared_mutex mu_;
  std::map<std::string, ApiInterfacePtr, std::less<>> service_map_;
  introspection::LocalProviderIntrospectorPtr introspector_;
};
using LocalProviderPtr = std::shared_ptr<LocalProvider>;

// The provider named name ("LocalProvider" when empty); with load_introspection the three
// introspection services are registered on it (provider, service, operation).
Result<LocalProviderPtr> NewLocalProvider(std::string name, bool load_introspection);

}  // namespace zt::rellumrt::provider::local
