#include "server/pkg/hostJrpcInvoker/securityContext/securityContext.h"

#include "server/crvlib/client.h"

namespace zt::server::pkg::hostJrpcInvoker::securityContext {

namespace {

Result<std::string> PersistentClientTicket(const Context& ctx, const std::string& host_id) {
  auto client = crvlib::PersistentCRVClient();
  if (client == nullptr)
    return std::unexpected(platform::errors::New("the management server client is not initialised"));
  return client->GetHostAuthenticationTicket(ctx, host_id);
}

}  // namespace

platform::sync::Setting<HostTicketFn>& GetHostAuthenticationTicketFn() {
  static auto* s = new platform::sync::Setting<HostTicketFn>("securityContext.hostTicket", PersistentClientTicket);
  return *s;
}

Result<RellumSecurityContext> GetSecurityContext(const Context& ctx, const std::string& host_id) {
  ZT_TRY(std::string ticket, GetHostAuthenticationTicketFn().Get()(ctx, host_id));
  return RellumSecurityContext{std::string(kUserPassScheme), ticket, ticket};
}

}  // namespace zt::server::pkg::hostJrpcInvoker::securityContext
