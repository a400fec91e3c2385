// Distributed switches, their port groups and the switch manager. A switch is made by a folder's
// CreateDVS_Task, with an uplink port group; port groups are children of the switch's folder and
// carry port keys "0" .. numPorts-1 of their own. Member hosts (ReconfigureDvs_Task) list every port
// group of the switch in their networks, and so do their compute resources. Port groups whose name
// begins with "LATTIX-" (or whose backing type is "lattix") are segments of the overlay network:
// they get a logical switch UUID and a segment path "/infra/segments/vnet_<uuid>", and may share a
// name.
//
// Opaque networks (AddOpaqueNetwork) are put into a network folder in process.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class DistributedVirtualSwitch : public Object {
 public:
  explicit DistributedVirtualSwitch(xml::Value mo) : Object(std::move(mo)) {}

  const Operations& Ops() const override;

  xml::Value AddDVPortgroupTask(Context& ctx, const xml::Value& req);
  xml::Value ReconfigureDvsTask(Context& ctx, const xml::Value& req);
  xml::Value FetchDVPorts(Context& ctx, const xml::Value& req);
  xml::Value DestroyTask(Context& ctx, const xml::Value& req);

  // The stored ports FetchDVPorts answers when there are any (DistributedVirtualPort records).
  std::vector<xml::Value> Ports;

  // The ports of the port groups: each port group's key, then its port keys.
  std::vector<xml::Value> dvPortgroups() const;
};

class DistributedVirtualPortgroup : public Object {
 public:
  explicit DistributedVirtualPortgroup(xml::Value mo) : Object(std::move(mo)) {}

  const Operations& Ops() const override;

  xml::Value RenameTask(Context& ctx, const xml::Value& req);
  xml::Value ReconfigureDVPortgroupTask(Context& ctx, const xml::Value& req);
  xml::Value DestroyTask(Context& ctx, const xml::Value& req);
};

class DistributedVirtualSwitchManager : public Object {
 public:
  explicit DistributedVirtualSwitchManager(xml::Value mo) : Object(std::move(mo)) {}
  // A new, unregistered manager ("DistributedVirtualSwitchManager", "DVSManager").
  static std::shared_ptr<DistributedVirtualSwitchManager> New();

  const Operations& Ops() const override;

  xml::Value DVSManagerLookupDvPortGroup(Context& ctx, const xml::Value& req);
};

inline const MOR kDVSManagerRef{"DistributedVirtualSwitchManager", "DVSManager"};

// CreateDVS_Task on folder: a task "createDVS" whose result is the new switch's reference.
xml::Value CreateDVSTask(Context& ctx, Folder& folder, const xml::Value& req);

// Adds an opaque network described by summary (an OpaqueNetworkSummary) to folder, which must take
// networks ("not a network folder"); empty id, type and name are made up.
Status AddOpaqueNetwork(Context& ctx, Folder& folder, const xml::Value& summary);

}  // namespace zt::trelkit::simulator
