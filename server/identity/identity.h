// Whether a supervisor runs the identity federation component: its Deployment "idfuse-supervisor"
// in namespace "brannix-system-idfuse", looked up among the Kubernetes objects the service mirrors
// from that supervisor.
//
//   auto svc = identity::NewServiceImpl(mirrorLookup);
//   ZT_TRY(bool ok, svc->IsIdfuseIntegrationSupported(ctx, clusterID));
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/context/context.h"
#include "platform/errors/errors.h"

namespace zt::server::identity {

using platform::context::Context;

inline constexpr std::string_view kIdfuseDeploymentName = "idfuse-supervisor";
inline constexpr std::string_view kIdfuseNamespace = "brannix-system-idfuse";

// (context, cluster identifier, namespace, deployment name) -> the mirrored Deployment object, or
// an error; a missing mirror, kind or object is the localized resource-not-found error.
using GetInfraDeploymentFn = std::function<Result<nlohmann::json>(const Context&, const std::string& cluster,
                                                                  const std::string& ns, const std::string& name)>;

struct identityContext {
  GetInfraDeploymentFn getInfraDeployment;
};

class ServiceIf {
 public:
  virtual ~ServiceIf() = default;
  // Not supported without error when the feature switch ZELTOR_Idfuse_Integration is off or the
  // deployment is not mirrored; any other failure of the lookup is not supported, with an error.
  virtual Result<bool> IsIdfuseIntegrationSupported(const Context& ctx, std::string_view clusterID) = 0;
};

class identityServiceImpl : public ServiceIf {
 public:
  explicit identityServiceImpl(identityContext imported) : importedFunctions(std::move(imported)) {}
  Result<bool> IsIdfuseIntegrationSupported(const Context& ctx, std::string_view clusterID) override;

  identityContext importedFunctions;
};

// The check over the given mirrored-object lookup (the mirror of the supervisors' Kubernetes objects).
std::unique_ptr<ServiceIf> NewServiceImpl(GetInfraDeploymentFn getInfraDeployment);

}  // namespace zt::server::identity
