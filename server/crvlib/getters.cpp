// The accessor side of the persistent client: wrappers over references and the managers named in
// the service content. No getter sends a request.
#include "server/crvlib/wrappers.h"

#include "trelkit/object/extension_manager.h"
#include "trelkit/object/network.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/view/view.h"

namespace zt::server::crvlib {

namespace object = trelkit::object;
namespace errors = platform::errors;

// ---- Datastore ----

Result<std::vector<std::shared_ptr<object::HostSystem>>> Datastore::AttachedHosts(const Context& ctx) const {
  ZT_TRY(auto hosts, ds.AttachedHosts(ctx));
  std::vector<std::shared_ptr<object::HostSystem>> out;
  out.reserve(hosts.size());
  for (auto& h : hosts) out.push_back(std::make_shared<object::HostSystem>(std::move(h)));
  return out;
}

Context Datastore::HostContext(const Context& ctx, const object::HostSystem& host) const {
  return ds.HostContext(ctx, host);
}

Status Datastore::UploadFile(const Context& ctx, const std::string& file, const std::string& path,
                             const soap::Upload* param) const {
  return ds.UploadFile(ctx, file, path, param);
}

// ---- Task ----

Status Task::Wait(const Context& ctx) const {
  return t.Wait(ctx);
}

Result<trelkit::trel25::types::TaskInfo> Task::WaitForResult(
    const Context& ctx, const std::shared_ptr<trelkit::trel25::progress::Sinker>& sink) const {
  if (!sink) return t.WaitForResult(ctx);
  return t.WaitForResult(ctx, sink);
}

Status Task::Cancel(const Context& ctx) const {
  return t.Cancel(ctx);
}

Status Task::SetDescription(const Context& ctx, const trelkit::trel25::types::LocalizableMessage& d) const {
  return t.SetDescription(ctx, d);
}

Status Task::SetState(const Context& ctx, const std::string& state, const std::optional<xml::Value>& result,
                      const std::optional<trelkit::trel25::types::LocalizedMethodFault>& fault) const {
  return t.SetState(ctx, state, result, fault);
}

Status Task::UpdateProgress(const Context& ctx, std::int32_t percentDone) const {
  return t.UpdateProgress(ctx, percentDone);
}

// ---- managers ----

Status AuthorizationManagerInternal::DisableMethods(const Context& ctx, std::span<const MOR> entities,
                                                    std::span<const object::DisabledMethodRequest> methods,
                                                    const std::string& source) const {
  return m.DisableMethods(ctx, entities, methods, source);
}

Status AuthorizationManagerInternal::EnableMethods(const Context& ctx, std::span<const MOR> entities,
                                                   std::span<const std::string> methods,
                                                   const std::string& source) const {
  return m.EnableMethods(ctx, entities, methods, source);
}

Result<std::optional<trelkit::trel25::types::Extension>> ExtensionManager::Find(const Context& ctx,
                                                                                const std::string& key) const {
  return m.Find(ctx, key);
}

// ---- the getters ----

types::NetworkReferencePtr TrelxClient::GetNetworkReference(const MOR& ref) {
  if (ref.Type == "OpaqueNetwork") return std::make_shared<object::OpaqueNetwork>(Client(), ref);
  if (ref.Type == "DistributedVirtualPortgroup") {
    return std::make_shared<object::DistributedVirtualPortgroup>(Client(), ref);
  }
  return std::make_shared<object::Network>(Client(), ref);
}

std::shared_ptr<types::DatastoreIf> TrelxClient::GetNewDatastore(const MOR& ref) {
  return std::make_shared<Datastore>(object::Datastore(Client(), ref));
}

std::shared_ptr<types::TaskExtensionIf> TrelxClient::NewTask(const MOR& ref) {
  return std::make_shared<Task>(object::NewTask(Client(), ref));
}

std::optional<MOR> TrelxClient::GetTaskManagerMoref() {
  return Client()->ServiceContent.TaskManager;
}

std::shared_ptr<object::AuthorizationManager> TrelxClient::GetAuthorizationManager(const Context&) {
  return std::make_shared<object::AuthorizationManager>(object::NewAuthorizationManager(Client()));
}

std::shared_ptr<types::AuthorizationManagerInternalIf> TrelxClient::GetAuthorizationManagerInternal(const Context&) {
  return std::make_shared<AuthorizationManagerInternal>(object::NewAuthorizationManager(Client()));
}

Result<std::shared_ptr<pkg::crvhelper::types::ExtensionManagerIf>> TrelxClient::GetExtensionManager() {
  const auto& ref = Client()->ServiceContent.ExtensionManager;
  if (!ref) return errors::Fail(object::ErrNotSupported());
  return std::shared_ptr<pkg::crvhelper::types::ExtensionManagerIf>(
      std::make_shared<ExtensionManager>(object::ExtensionManager(Client(), *ref)));
}

std::shared_ptr<trelkit::view::Manager> TrelxClient::GetViewManager() {
  return std::make_shared<trelkit::view::Manager>(trelkit::view::NewManager(Client()));
}

const trelkit::trel25::types::ServiceContent& TrelxClient::GetServiceContent() {
  return Client()->ServiceContent;
}

std::string TrelxClient::GetCRVUUID() {
  return Client()->ServiceContent.About.InstanceUuid;
}

}  // namespace zt::server::crvlib
