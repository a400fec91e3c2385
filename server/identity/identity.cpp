#include "server/identity/identity.h"

#include <nlohmann/json.hpp>

#include "rellumlib/rellum/std/errors/errors.h"
#include "server/locerrors/locerrors.h"
#include "server/pkg/locerror/locmsg.h"
#include "server/serviceconfig/serviceconfig.h"

namespace zt::server::identity {

namespace stderrors = ::zt::rellumlib::rellum::std_::errors;

Result<bool> identityServiceImpl::IsIdfuseIntegrationSupported(const Context& ctx, std::string_view clusterID) {
  if (!serviceconfig::GetServiceConfig().IsIdfuseIntegrationEnabled()) return false;
  std::string cluster(clusterID);
  if (std::size_t colon = cluster.rfind(':'); colon != std::string::npos && colon != 0) cluster.resize(colon);
  if (!importedFunctions.getInfraDeployment) {
    return std::unexpected(platform::errors::New("no mirrored-object lookup"));
  }
  auto found = importedFunctions.getInfraDeployment(ctx, cluster, std::string(kIdfuseNamespace),
                                                    std::string(kIdfuseDeploymentName));
  if (found) return true;
  const locerrors::LocErrorPtr* loc = platform::errors::As<locerrors::LocErrorPtr>(found.error());
  if (loc != nullptr && dynamic_cast<const locerrors::ResourceNotFoundError*>(loc->get()) != nullptr) return false;
  stderrors::Error e;  // the generic error, no error type
  e.Messages.push_back(pkg::locerror::CreateSingleLocMsgCtx(ctx, *locerrors::ErrMsgMap(),
                                                       "corvel.zeltor.identity.get.deployment.error", cluster,
                                                       found.error().Message()));
  return std::unexpected(stderrors::ToError(e));
}

std::unique_ptr<ServiceIf> NewServiceImpl(GetInfraDeploymentFn getInfraDeployment) {
  return std::make_unique<identityServiceImpl>(identityContext{std::move(getInfraDeployment)});
}

}  // namespace zt::server::identity
