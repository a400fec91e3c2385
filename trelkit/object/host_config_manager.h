// The configuration manager of a host: the way to its sub-managers.
#pragma once

#include <string>
#include <string_view>

#include "trelkit/object/host_certificate_manager.h"
#include "trelkit/object/host_managers.h"
#include "trelkit/object/host_system.h"
#include "trelkit/object/option_manager.h"
#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// The configuration manager of a host: holds the host's own reference. Each accessor reads the
// host's "configManager.<name>" anew and wraps the sub-manager it names (empty inventory path).
// A sub-manager the host lacks is the error "<host> configManager.<name> is nil", or
// ErrNotSupported() for the product/version specific ones (account, certificate and the two
// distributed-storage systems).
class HostConfigManager : public Common {
 public:
  using Common::Common;

  // The host's local account manager; for a host that names none, the server's account manager
  // from the service content when it has one, else ErrNotSupported().
  Result<HostAccountManager> AccountManager(const Context& ctx) const;
  Result<HostCertificateManager> CertificateManager(const Context& ctx) const;
  Result<HostDatastoreSystem> DatastoreSystem(const Context& ctx) const;
  Result<HostDateTimeSystem> DateTimeSystem(const Context& ctx) const;
  Result<HostFirewallSystem> FirewallSystem(const Context& ctx) const;
  Result<HostNetworkSystem> NetworkSystem(const Context& ctx) const;
  // "configManager.advancedOption".
  Result<object::OptionManager> OptionManager(const Context& ctx) const;
  Result<HostServiceSystem> ServiceSystem(const Context& ctx) const;
  Result<HostStorageSystem> StorageSystem(const Context& ctx) const;
  Result<HostVirtualNicManager> VirtualNicManager(const Context& ctx) const;
  Result<HostDunmereSystem> DunmereSystem(const Context& ctx) const;
  Result<HostDunmereInternalSystem> DunmereInternalSystem(const Context& ctx) const;

 private:
  Result<MOR> reference(const Context& ctx, std::string_view name, bool versionSpecific = false) const;
};

inline HostConfigManager NewHostConfigManager(trel25::ClientPtr c, MOR host) {
  return HostConfigManager(std::move(c), std::move(host));
}

}  // namespace zt::trelkit::object
