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

HostTicketFn& GetHostAuthenticationTicketFn() {
  static HostTicketFn fn = PersistentClientTicket;
  return fn;
}

Result<RellumSecurityContext> GetSecurityContext(const Context& ctx, const std::string& host_id) {
  ZT_TRY(std::string ticket, GetHostAuthenticationTicketFn()(ctx, host_id));
  return RellumSecurityContext{std::string(kUserPassScheme), ticket, ticket};
}

}  // namespace zt::server::pkg::hostJrpcInvoker::securityContext
