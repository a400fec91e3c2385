// The host lifecycle ticket and the clients of the management server's side services (host agent
// manager, storage policy, distributed-storage health), all on the persistent session.
#include "server/crvlib/client.h"
#include "server/crvlib/internal.h"
#include "platform/errors/errors.h"
#include "trelkit-internal/trel25/methods/calls.h"
#include "trelkit-internal/trel25/types/desc.h"
#include "server/polmlib/polmlib.h"
#include "server/quxamlib/quxamlib.h"
#include "server/storage/dunmerelib/dunmerelib.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::server::crvlib {

namespace {

constexpr std::string_view kQuxamPath = "/quxam/sdk";
constexpr std::string_view kQuxamNamespace = "quxam";

}  // namespace

Result<std::string> TrelxClient::GetHostAuthenticationTicket(const Context& ctx, const std::string& hostID) {
  namespace xmethods = ::zt::trelkit_internal::trel25::methods;
  namespace xdesc = ::zt::trelkit_internal::trel25::types::desc;
  xml::Value req = xml::Value::Zero(xdesc::AcquireLifecycleRellumTicket);
  MOR{"HostSystem", hostID}.WriteSlots(*req.FieldByName("This"));
  auto res = xmethods::AcquireLifecycleRellumTicket(ctx, *Client(), req);
  if (!res) {
    internal::CtxLog(ctx).Errorf("Failed to acquire LifecycleRellumTicket hostname:%s, err:%+v", hostID, res.error());
    return std::unexpected(res.error());
  }
  const xml::Value* ret = *res ? (*res)->FieldByName("Returnval") : nullptr;
  const xml::Value* ticket = ret != nullptr ? internal::Held(ret) : nullptr;
  auto t = ticket != nullptr && ticket->IsValid() ? tt::HostServiceTicket::FromValue(*ticket)
                                                 : Result<tt::HostServiceTicket>(platform::errors::Failf(
                                                       "the answer holds no ticket"));
  if (!t) {
    internal::CtxLog(ctx).Errorf("Failed to acquire LifecycleRellumTicket hostname:%s, err:%+v", hostID, t.error());
    return std::unexpected(t.error());
  }
  return t->SessionId;
}

std::shared_ptr<quxamlib::QuxamClient> TrelxClient::GetQuxamClient() {
  // Only when the endpoint's URL can be made.
  auto c = Client()->Client->NewServiceClient(kQuxamPath, kQuxamNamespace);
  return c && *c ? quxamlib::NewClient(*Top()) : nullptr;
}

Result<std::shared_ptr<polmlib::PolmClient>> TrelxClient::GetPolmClient(const Context& ctx) {
  return polmlib::NewClient(ctx, *Top());
}

Result<std::shared_ptr<storage::dunmerelib::DunmereClient>> TrelxClient::GetDunmereClient(const Context& ctx) {
  return storage::dunmerelib::NewClient(ctx, *Top());
}

}  // namespace zt::server::crvlib
