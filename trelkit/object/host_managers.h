// The sub-managers of a host's configuration.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/timex/rfc3339.h"
#include "trelkit/object/datastore.h"
#include "trelkit/object/host_system.h"
#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// The local accounts of a host.
class HostAccountManager : public Common {
 public:
  using Common::Common;

  // CreateUser with the HostAccountSpec spec (sent with its record type).
  Status Create(const Context& ctx, const xml::Value& spec) const;
  // UpdateUser.
  Status Update(const Context& ctx, const xml::Value& spec) const;
  // RemoveUser.
  Status Remove(const Context& ctx, const std::string& userName) const;
};

inline HostAccountManager NewHostAccountManager(trel25::ClientPtr c, MOR ref) {
  return HostAccountManager(std::move(c), std::move(ref));
}

// The datastores of a host.
class HostDatastoreSystem : public Common {
 public:
  using Common::Common;

  // CreateLocalDatastore.
  Result<Datastore> CreateLocalDatastore(const Context& ctx, const std::string& name, const std::string& path) const;
  // CreateNasDatastore with the HostNasVolumeSpec spec.
  Result<Datastore> CreateNasDatastore(const Context& ctx, const xml::Value& spec) const;
  // CreateKoretDatastore with the KoretDatastoreCreateSpec spec.
  Result<Datastore> CreateKoretDatastore(const Context& ctx, const xml::Value& spec) const;
  // RemoveDatastore.
  Status Remove(const Context& ctx, const Datastore& ds) const;
  // QueryAvailableDisksForKoret (no datastore): HostScsiDisk records.
  Result<std::vector<xml::Value>> QueryAvailableDisksForKoret(const Context& ctx) const;
  // QueryKoretDatastoreCreateOptions of devicePath: KoretDatastoreOption records.
  Result<std::vector<xml::Value>> QueryKoretDatastoreCreateOptions(const Context& ctx,
                                                                   const std::string& devicePath) const;
  // ResignatureUnresolvedKoretVolume_Task of the extents' device paths.
  Result<Task> ResignatureUnresolvedKoretVolumes(const Context& ctx, std::span<const std::string> devicePaths) const;
};

inline HostDatastoreSystem NewHostDatastoreSystem(trel25::ClientPtr c, MOR ref) {
  return HostDatastoreSystem(std::move(c), std::move(ref));
}

// The clock and time service of a host.
class HostDateTimeSystem : public Common {
 public:
  using Common::Common;

  // UpdateDateTimeConfig with the HostDateTimeConfig config.
  Status UpdateConfig(const Context& ctx, const xml::Value& config) const;
  // UpdateDateTime.
  Status Update(const Context& ctx, const platform::timex::ZonedTime& t) const;
  // QueryDateTime (none for the zero date-time).
  Result<std::optional<platform::timex::ZonedTime>> Query(const Context& ctx) const;
};

inline HostDateTimeSystem NewHostDateTimeSystem(trel25::ClientPtr c, MOR ref) {
  return HostDateTimeSystem(std::move(c), std::move(ref));
}

// The firewall of a host.
class HostFirewallSystem : public Common {
 public:
  using Common::Common;

  Status DisableRuleset(const Context& ctx, const std::string& id) const;
  Status EnableRuleset(const Context& ctx, const std::string& id) const;
  // RefreshFirewall.
  Status Refresh(const Context& ctx) const;
  // The "firewallInfo" HostFirewallInfo record (no value when the host has none).
  Result<xml::Value> Info(const Context& ctx) const;
};

inline HostFirewallSystem NewHostFirewallSystem(trel25::ClientPtr c, MOR ref) {
  return HostFirewallSystem(std::move(c), std::move(ref));
}

// The network configuration of a host.
class HostNetworkSystem : public Common {
 public:
  using Common::Common;

  // Records are the management API's (HostPortGroupSpec, HostVirtualSwitchSpec, ...); an optional
  // one without value is left out.
  Status AddPortGroup(const Context& ctx, const xml::Value& portgrp) const;
  Status UpdatePortGroup(const Context& ctx, const std::string& pgName, const xml::Value& portgrp) const;
  Status RemovePortGroup(const Context& ctx, const std::string& pgName) const;
  Status AddVirtualSwitch(const Context& ctx, const std::string& name, const xml::Value& spec = {}) const;
  Status UpdateVirtualSwitch(const Context& ctx, const std::string& name, const xml::Value& spec) const;
  Status RemoveVirtualSwitch(const Context& ctx, const std::string& name) const;
  // The new virtual NIC's device name.
  Result<std::string> AddVirtualNic(const Context& ctx, const std::string& portgroup, const xml::Value& nic) const;
  Status UpdateVirtualNic(const Context& ctx, const std::string& device, const xml::Value& nic) const;
  Status RemoveVirtualNic(const Context& ctx, const std::string& device) const;
  Result<std::string> AddServiceConsoleVirtualNic(const Context& ctx, const std::string& portgroup,
                                                  const xml::Value& nic) const;
  Status UpdateServiceConsoleVirtualNic(const Context& ctx, const std::string& device, const xml::Value& nic) const;
  Status RemoveServiceConsoleVirtualNic(const Context& ctx, const std::string& device) const;
  Status RestartServiceConsoleVirtualNic(const Context& ctx, const std::string& device) const;
  // PhysicalNicHintInfo records of the devices (all when none given).
  Result<std::vector<xml::Value>> QueryNetworkHint(const Context& ctx, std::span<const std::string> devices = {}) const;
  Status RefreshNetworkSystem(const Context& ctx) const;
  // config: a record of the HostIpRouteConfig family, sent with its record type.
  Status UpdateConsoleIpRouteConfig(const Context& ctx, const xml::Value& config) const;
  Status UpdateIpRouteConfig(const Context& ctx, const xml::Value& config) const;
  // config: a record of the HostDnsConfig family, sent with its record type.
  Status UpdateDnsConfig(const Context& ctx, const xml::Value& config) const;
  Status UpdateIpRouteTableConfig(const Context& ctx, const xml::Value& config) const;
  // The HostNetworkConfigResult record.
  Result<xml::Value> UpdateNetworkConfig(const Context& ctx, const xml::Value& config,
                                         const std::string& changeMode) const;
  Status UpdatePhysicalNicLinkSpeed(const Context& ctx, const std::string& device,
                                    const xml::Value& linkSpeed = {}) const;
};

inline HostNetworkSystem NewHostNetworkSystem(trel25::ClientPtr c, MOR ref) {
  return HostNetworkSystem(std::move(c), std::move(ref));
}

// The services of a host.
class HostServiceSystem : public Common {
 public:
  using Common::Common;

  // The "serviceInfo.service" HostService records.
  Result<std::vector<xml::Value>> Service(const Context& ctx) const;
  // StartService; the SOAP error as it came (a NotFound fault for a service the host lacks).
  Status Start(const Context& ctx, const std::string& id) const;
  Status Stop(const Context& ctx, const std::string& id) const;
  Status Restart(const Context& ctx, const std::string& id) const;
  // UpdateServicePolicy.
  Status UpdatePolicy(const Context& ctx, const std::string& id, const std::string& policy) const;
};

inline HostServiceSystem NewHostServiceSystem(trel25::ClientPtr c, MOR ref) {
  return HostServiceSystem(std::move(c), std::move(ref));
}

// The storage configuration of a host.
class HostStorageSystem : public Common {
 public:
  using Common::Common;

  // The first HostDiskPartitionInfo of RetrieveDiskPartitionInfo of devicePath ("no partition
  // info" when the answer holds none).
  Result<xml::Value> RetrieveDiskPartitionInfo(const Context& ctx, const std::string& devicePath) const;
  // ComputeDiskPartitionInfo with the HostDiskPartitionLayout layout.
  Result<xml::Value> ComputeDiskPartitionInfo(const Context& ctx, const std::string& devicePath,
                                              const xml::Value& layout) const;
  // UpdateDiskPartitions with the HostDiskPartitionSpec spec.
  Status UpdateDiskPartitionInfo(const Context& ctx, const std::string& devicePath, const xml::Value& spec) const;
  Status RescanAllHba(const Context& ctx) const;
  // RefreshStorageSystem.
  Status Refresh(const Context& ctx) const;
  Status RescanKoret(const Context& ctx) const;
  Result<Task> MarkAsSsd(const Context& ctx, const std::string& uuid) const;
  Result<Task> MarkAsNonSsd(const Context& ctx, const std::string& uuid) const;
  Result<Task> MarkAsLocal(const Context& ctx, const std::string& uuid) const;
  Result<Task> MarkAsNonLocal(const Context& ctx, const std::string& uuid) const;
  Status AttachScsiLun(const Context& ctx, const std::string& lunUuid) const;
  // QueryUnresolvedKoretVolume: HostUnresolvedKoretVolume records.
  Result<std::vector<xml::Value>> QueryUnresolvedKoretVolumes(const Context& ctx) const;
  Status UnmountKoretVolume(const Context& ctx, const std::string& uuid) const;
};

inline HostStorageSystem NewHostStorageSystem(trel25::ClientPtr c, MOR ref) {
  return HostStorageSystem(std::move(c), std::move(ref));
}

// The distributed-storage configuration of a host.
class HostDunmereSystem : public Common {
 public:
  using Common::Common;

  // UpdateDunmere_Task with the DunmereHostConfigInfo config.
  Result<Task> Update(const Context& ctx, const xml::Value& config) const;

 private:
  friend class HostVirtualNicManager;
  // Rewrites "config.networkInfo.port" without device's port, appending a port of device without
  // IP configuration when enable is set, and waits for the update.
  Status updateVnic(const Context& ctx, const std::string& device, bool enable) const;
};

inline HostDunmereSystem NewHostDunmereSystem(trel25::ClientPtr c, MOR ref) {
  return HostDunmereSystem(std::move(c), std::move(ref));
}

// The extended attributes of one distributed-storage object.
struct DunmereObjExtAttrs {
  std::string Type;   // "Object type"
  std::string Class;  // "Object class"
  std::string Size;   // "Object size"
  std::string Path;   // "Object path"
  std::string Name;   // "User friendly name"

  // Path without as many leading bytes as dir has (the whole Path when it is shorter); Name when
  // nothing is left.
  std::string DatastorePath(std::string_view dir) const;
};

// The distributed-storage internals of a host.
class HostDunmereInternalSystem : public Common {
 public:
  using Common::Common;

  // QueryDunmereObjectUuidsByFilter: limit always sent, version only when not 0.
  Result<std::vector<std::string>> QueryDunmereObjectUuidsByFilter(const Context& ctx,
                                                                   std::span<const std::string> uuids,
                                                                   std::int32_t limit, std::int32_t version) const;
  // GetDunmereObjExtAttrs: the JSON answer decoded by object UUID, with the decoding error (the
  // map may then be partly filled).
  std::pair<std::map<std::string, DunmereObjExtAttrs>, Status> GetDunmereObjExtAttrs(
      const Context& ctx, std::span<const std::string> uuids) const;
  // DeleteDunmereObjects (force left out when none): the result records.
  Result<std::vector<xml::Value>> DeleteDunmereObjects(const Context& ctx, std::span<const std::string> uuids,
                                                       std::optional<bool> force = std::nullopt) const;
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

  // The "info" HostVirtualNicManagerInfo record.
  Result<xml::Value> Info(const Context& ctx) const;
  // SelectVnicForNicType; for nicType "dunmere" the device's port is set in the host's
  // distributed-storage configuration instead (ErrNotSupported() without such a system).
  Status SelectVnic(const Context& ctx, const std::string& nicType, const std::string& device) const;
  // DeselectVnicForNicType, or the port removed for "dunmere".
  Status DeselectVnic(const Context& ctx, const std::string& nicType, const std::string& device) const;
};

inline HostVirtualNicManager NewHostVirtualNicManager(trel25::ClientPtr c, MOR ref, MOR host) {
  return HostVirtualNicManager(std::move(c), std::move(ref), std::move(host));
}

}  // namespace zt::trelkit::object
