// The introspection services of a local provider: which services it holds, which operations each
// has, how their input, output and errors are defined, and a checksum over all of it.
//
// The introspector keeps its own map of the provider's services; the provider writes it while it
// registers services (AddService) and the three services read it through APIIntrospection.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "rellumrt/core/method.h"
#include "rellumrt/core/method_result.h"
#include "rellumrt/data/data_type.h"
#include "rellumrt/data/definitions.h"
#include "rellumrt/data/values.h"

namespace zt::rellumrt::provider::introspection {

using ApiInterfacePtr = std::shared_ptr<core::ApiInterface>;

inline constexpr std::string_view PROVIDER_SERVICE_ID = "example.brannix.rellum.std.introspection.provider";
inline constexpr std::string_view SERVICE_SERVICE_ID = "example.brannix.rellum.std.introspection.service";
inline constexpr std::string_view OPERATION_SERVICE_ID = "example.brannix.rellum.std.introspection.operation";

// Structure names of the services' inputs and outputs. The provider info has no "rellum" part.
inline constexpr std::string_view OPERATION_INPUT = "operation-input";
inline constexpr std::string_view PROVIDER_INFO = "example.brannix.std.introspection.provider.info";
inline constexpr std::string_view SERVICE_INFO = "example.brannix.rellum.std.introspection.service.info";
inline constexpr std::string_view OPERATION_INFO = "example.brannix.rellum.std.introspection.operation.info";

// What the three services ask of their introspector.
class APIIntrospection {
 public:
  virtual ~APIIntrospection() = default;
  // SHA-512 over every service's identifier, operation names and definition texts: 128 lower-case
  // hex characters.
  virtual std::string GetCheckSum() const = 0;
  // The three services, in the order provider, service, operation.
  virtual std::vector<ApiInterfacePtr> GetIntrospectionServices() const = 0;
  virtual core::MethodResultPtr GetOperationInfo(std::string_view service_id,
                                                 std::string_view operation_id) const = 0;
  virtual core::MethodResultPtr GetOperations(std::string_view service_id) const = 0;
  virtual core::MethodResultPtr GetServiceInfo(std::string_view service_id) const = 0;
  // The registered identifiers, in no fixed order.
  virtual std::vector<std::string> GetServices() const = 0;
};

class LocalProviderIntrospector final : public APIIntrospection {
 public:
  // Use NewLocalProviderIntrospector: the services need the introspector to be shared.
  explicit LocalProviderIntrospector(std::string name) : name_(std::move(name)) {}

  // Stores the service under the id, replacing an earlier one of that id.
  void AddService(std::string id, ApiInterfacePtr service);

  std::string GetCheckSum() const override;
  std::vector<ApiInterfacePtr> GetIntrospectionServices() const override { return introspection_services_; }
  core::MethodResultPtr GetOperationInfo(std::string_view service_id,
                                         std::string_view operation_id) const override;
  core::MethodResultPtr GetOperations(std::string_view service_id) const override;
  core::MethodResultPtr GetServiceInfo(std::string_view service_id) const override;
  std::vector<std::string> GetServices() const override;

  core::MethodResultPtr GetServiceInfoDataValue(std::string_view service_id) const {
    return GetServiceInfo(service_id);
  }
  core::MethodResultPtr GetOperationsDataValue(std::string_view service_id) const {
    return GetOperations(service_id);
  }
  core::MethodResultPtr GetOperationInfoDataValue(std::string_view service_id,
                                                  std::string_view operation_id) const {
    return GetOperationInfo(service_id, operation_id);
  }

  const std::string& Name() const { return name_; }

 private:
  friend Result<std::shared_ptr<LocalProviderIntrospector>> NewLocalProviderIntrospector(std::string);
  // The service of that id, or null.
  ApiInterfacePtr Find(std::string_view id) const;

  std::vector<ApiInterfacePtr> introspection_services_;  // written once by the creator
  std::string name_;
  mutable std::shared_mutex mu_;  // guards service_data_
  std::map<std::string, ApiInterfacePtr, std::less<>> service_data_;
};
using LocalProviderIntrospectorPtr = std::shared_ptr<LocalProviderIntrospector>;

// The introspector with an empty service map and its three services already built. Never fails.
Result<LocalProviderIntrospectorPtr> NewLocalProviderIntrospector(std::string provider_name);

// The three services. Each holds the introspection weakly (the introspector owns its services);
// the caller keeps it alive. The provider name is not read. Never fail.
Result<ApiInterfacePtr> NewProviderApiInterface(std::string provider_name,
                                                const std::shared_ptr<APIIntrospection>& introspection);
Result<ApiInterfacePtr> NewServiceApiInterface(std::string provider_name,
                                               const std::shared_ptr<APIIntrospection>& introspection);
Result<ApiInterfacePtr> NewOperationApiInterface(std::string provider_name,
                                                 const std::shared_ptr<APIIntrospection>& introspection);

// The declared errors of the queries, appended to every described operation's errors:
// internal_server_error, invalid_argument, not_found and unexpected_input, in this order.
const std::vector<data::ErrorDefinitionPtr>& ErrorDefs();

// The introspection's name of a kind: "LONG" for INTEGER, "BINARY" for BLOB, else the kind's
// name; empty outside the known kinds.
std::string_view IntrospectionTypeName(data::DataType type);

// The definition of the data definition structure
// ("example.brannix.rellum.std.introspection.operation.data_definition"), whose references are
// resolved to itself. Built once, never released.
data::StructDefinitionPtr DataDefinitionStructDefinition();

// A definition described as a data definition structure; structure references are not followed.
data::StructValuePtr ConvertDataDefinition(const data::DataDefinitionPtr& def);

}  // namespace zt::rellumrt::provider::introspection
