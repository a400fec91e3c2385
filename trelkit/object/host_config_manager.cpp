#include "trelkit/object/host_config_manager.h"

#include <vector>

#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::trelkit::object {
namespace {

namespace errors = ::zt::platform::errors;

// The reference an interface or reference value holds, when it holds one.
std::optional<MOR> HeldReference(const xml::Value& v) {
  const xml::Value* rec = types::HeldRecord(v);
  if (rec == nullptr || rec->Type() == nullptr || rec->Type()->name != "ManagedObjectReference") return std::nullopt;
  return MOR::ReadSlots(*rec);
}

}  // namespace

Result<MOR> HostConfigManager::reference(const Context& ctx, std::string_view name, bool versionSpecific) const {
  const std::string path = "configManager." + std::string(name);
  std::vector<xml::Value> contents;
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&path, 1), mo::Destination::Contents(contents)));
  for (const xml::Value& v : contents) {
    types::ObjectContent oc = types::ObjectContent::ReadSlots(v);
    for (const types::DynamicProperty& p : oc.PropSet) {
      if (p.Name != path) continue;
      if (std::optional<MOR> ref = HeldReference(p.Val)) return *ref;
    }
  }
  if (versionSpecific) return std::unexpected(ErrNotSupported());
  return errors::Failf("{} {} is nil", r.String(), path);
}

Result<HostAccountManager> HostConfigManager::AccountManager(const Context& ctx) const {
  Result<MOR> ref = reference(ctx, "accountManager", true);
  if (!ref) {
    if (!errors::Is(ref.error(), ErrNotSupported())) return std::unexpected(ref.error());
    const std::optional<MOR>& server = c->ServiceContent.AccountManager;
    if (!server) return std::unexpected(ref.error());
    return NewHostAccountManager(c, *server);
  }
  return NewHostAccountManager(c, *ref);
}

Result<HostCertificateManager> HostConfigManager::CertificateManager(const Context& ctx) const {
  ZT_TRY(MOR ref, reference(ctx, "certificateManager", true));
  return NewHostCertificateManager(c, ref, r);
}

Result<HostDatastoreSystem> HostConfigManager::DatastoreSystem(const Context& ctx) const {
  ZT_TRY(MOR ref, reference(ctx, "datastoreSystem"));
  return NewHostDatastoreSystem(c, ref);
}

Result<HostDateTimeSystem> HostConfigManager::DateTimeSystem(const Context& ctx) const {
  ZT_TRY(MOR ref, reference(ctx, "dateTimeSystem"));
  return NewHostDateTimeSystem(c, ref);
}

Result<HostFirewallSystem> HostConfigManager::FirewallSystem(const Context& ctx) const {
  ZT_TRY(MOR ref, reference(ctx, "firewallSystem"));
  return NewHostFirewallSystem(c, ref);
}

Result<HostNetworkSystem> HostConfigManager::NetworkSystem(const Context& ctx) const {
  ZT_TRY(MOR ref, reference(ctx, "networkSystem"));
  return NewHostNetworkSystem(c, ref);
}

Result<object::OptionManager> HostConfigManager::OptionManager(const Context& ctx) const {
  ZT_TRY(MOR ref, reference(ctx, "advancedOption"));
  return NewOptionManager(c, ref);
}

Result<HostServiceSystem> HostConfigManager::ServiceSystem(const Context& ctx) const {
  ZT_TRY(MOR ref, reference(ctx, "serviceSystem"));
  return NewHostServiceSystem(c, ref);
}

Result<HostStorageSystem> HostConfigManager::StorageSystem(const Context& ctx) const {
  ZT_TRY(MOR ref, reference(ctx, "storageSystem"));
  return NewHostStorageSystem(c, ref);
}

Result<HostVirtualNicManager> HostConfigManager::VirtualNicManager(const Context& ctx) const {
  ZT_TRY(MOR ref, reference(ctx, "virtualNicManager"));
  return NewHostVirtualNicManager(c, ref, r);
}

Result<HostDunmereSystem> HostConfigManager::DunmereSystem(const Context& ctx) const {
  ZT_TRY(MOR ref, reference(ctx, "dunmereSystem", true));
  return NewHostDunmereSystem(c, ref);
}

Result<HostDunmereInternalSystem> HostConfigManager::DunmereInternalSystem(const Context& ctx) const {
  ZT_TRY(MOR ref, reference(ctx, "dunmereInternalSystem", true));
  return NewHostDunmereInternalSystem(c, ref);
}

}  // namespace zt::trelkit::object
