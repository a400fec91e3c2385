// The sub-managers of a host's configuration.
#pragma once

#include "trelkit/object/host_system.h"
#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// The local accounts of a host.
class HostAccountManager : public Common {
 public:
  using Common::Common;
};

inline HostAccountManager NewHostAccountManager(trel25::ClientPtr c, MOR ref) {
  return HostAccountManager(std::move(c), std::move(ref));
}

// The datastores of a host.
class HostDatastoreSystem : public Common {
 public:
  using Common::Common;
};

inline HostDatastoreSystem NewHostDatastoreSystem(trel25::ClientPtr c, MOR ref) {
  return HostDatastoreSystem(std::move(c), std::move(ref));
}

// The clock and time service of a host.
class HostDateTimeSystem : public Common {
 public:
  using Common::Common;
};

inline HostDateTimeSystem NewHostDateTimeSystem(trel25::ClientPtr c, MOR ref) {
  return HostDateTimeSystem(std::move(c), std::move(ref));
}

// The firewall of a host.
class HostFirewallSystem : public Common {
 public:
  using Common::Common;
};

inline HostFirewallSystem NewHostFirewallSystem(trel25::ClientPtr c, MOR ref) {
  return HostFirewallSystem(std::move(c), std::move(ref));
}

// The network configuration of a host.
class HostNetworkSystem : public Common {
 public:
  using Common::Common;
};

inline HostNetworkSystem NewHostNetworkSystem(trel25::ClientPtr c, MOR ref) {
  return HostNetworkSystem(std::move(c), std::move(ref));
}

// The services of a host.
class HostServiceSystem : public Common {
 public:
  using Common::Common;
};

inline HostServiceSystem NewHostServiceSystem(trel25::ClientPtr c, MOR ref) {
  return HostServiceSystem(std::move(c), std::move(ref));
}

// The storage configuration of a host.
class HostStorageSystem : public Common {
 public:
  using Common::Common;
};

inline HostStorageSystem NewHostStorageSystem(trel25::ClientPtr c, MOR ref) {
  return HostStorageSystem(std::move(c), std::move(ref));
}

// The distributed-storage configuration of a host.
class HostDunmereSystem : public Common {
 public:
  using Common::Common;
};

inline HostDunmereSystem NewHostDunmereSystem(trel25::ClientPtr c, MOR ref) {
  return HostDunmereSystem(std::move(c), std::move(ref));
}

// The distributed-storage internals of a host.
class HostDunmereInternalSystem : public Common {
 public:
  using Common::Common;
};

inline HostDunmereInternalSystem NewHostDunmereInternalSystem(trel25::ClientPtr c, MOR ref) {
  return HostDunmereInternalSystem(std::move(c), std::move(ref));
}

// The virtual NIC manager of a host, with the host it belongs to.
class HostVirtualNicManager : public Common {
 public:
  HostVirtualNicManager() = default;
  HostVirtualNicManager(trel25::ClientPtr c, MOR ref, MOR host)
      : Common(c, std::move(ref)), Host(std::move(c), std::move(host)) {}

  HostSystem Host;
};

inline HostVirtualNicManager NewHostVirtualNicManager(trel25::ClientPtr c, MOR ref, MOR host) {
  return HostVirtualNicManager(std::move(c), std::move(ref), std::move(host));
}

}  // namespace zt::trelkit::object
