// The operations of the client that belong to the VM, host, cluster, task, event, folder and pool
// wrappers and to the network and guest helpers: each answers "not built yet: <operation>" (or no
// wrapper) until its own file replaces it here.
#include "server/crvlib/client.h"
#include "platform/errors/errors.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace zt::server::crvlib {

namespace {
std::unexpected<Error> notBuilt(const char* op) {
  return platform::errors::Failf("not built yet: {}", op);
}
}  // namespace



std::shared_ptr<quxamlib::QuxamClient> TrelxClient::GetQuxamClient() {
  return nullptr;
}

Result<std::string> TrelxClient::GetHostAuthenticationTicket(const Context& ctx, const std::string& hostID) {
  return notBuilt("GetHostAuthenticationTicket");
}



Result<std::shared_ptr<polmlib::PolmClient>> TrelxClient::GetPolmClient(const Context& ctx) {
  return notBuilt("GetPolmClient");
}



Result<std::shared_ptr<storage::dunmerelib::DunmereClient>> TrelxClient::GetDunmereClient(const Context& ctx) {
  return notBuilt("GetDunmereClient");
}


}  // namespace zt::server::crvlib
