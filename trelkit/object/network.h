// Networks: standard, opaque and distributed port groups and distributed switches, and how a
// virtual network card attaches to each (EthernetCardBackingInfo).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "trelkit/object/task.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::trelkit::object {

// Anything a network card can be attached to. Wrappers that implement it are also Common
// wrappers; from a Reference made by NewReference reach it with
// std::dynamic_pointer_cast<const NetworkReference>.
class NetworkReference {
 public:
  virtual ~NetworkReference() = default;
  // The backing record (of the VirtualDeviceBackingInfo family) of a card on this network.
  virtual Result<xml::Value> EthernetCardBackingInfo(const Context& ctx) const = 0;
  // The wrapper's inventory path ("" when not set).
  virtual std::string GetInventoryPath() const = 0;
  virtual MOR Reference() const = 0;
};

// A standard network.
class Network : public Common, public NetworkReference {
 public:
  using Common::Common;

  MOR Reference() const override { return Common::Reference(); }
  std::string GetInventoryPath() const override { return InventoryPath; }
  // A VirtualEthernetCardNetworkBackingInfo whose deviceName is the network's name.
  Result<xml::Value> EthernetCardBackingInfo(const Context& ctx) const override;
};

inline Network NewNetwork(trel25::ClientPtr c, MOR ref) {
  return Network(std::move(c), std::move(ref));
}

// A network managed outside the server.
class OpaqueNetwork : public Common, public NetworkReference {
 public:
  using Common::Common;

  MOR Reference() const override { return Common::Reference(); }
  std::string GetInventoryPath() const override { return InventoryPath; }
  // A VirtualEthernetCardOpaqueNetworkBackingInfo with the summary's opaqueNetworkId and
  // opaqueNetworkType.
  Result<xml::Value> EthernetCardBackingInfo(const Context& ctx) const override;
  // The network's summary, an OpaqueNetworkSummary record; a summary of another kind is the
  // error "<String()> unsupported network summary type: <kind>".
  Result<xml::Value> Summary(const Context& ctx) const;
};

inline OpaqueNetwork NewOpaqueNetwork(trel25::ClientPtr c, MOR ref) {
  return OpaqueNetwork(std::move(c), std::move(ref));
}

// A port group of a distributed switch.
class DistributedVirtualPortgroup : public Common, public NetworkReference {
 public:
  using Common::Common;

  MOR Reference() const override { return Common::Reference(); }
  std::string GetInventoryPath() const override { return InventoryPath; }
  // A VirtualEthernetCardDistributedVirtualPortBackingInfo whose port names the switch's uuid and
  // the port group's key (no port key). The port group's key and switch are read in one
  // retrieval, the switch's uuid in a second; a port group whose configuration names no switch
  // (what a caller without System.Read on the switch sees) is an error.
  Result<xml::Value> EthernetCardBackingInfo(const Context& ctx) const override;
  // ReconfigureDVPortgroup_Task with the DVPortgroupConfigSpec spec.
  Result<Task> Reconfigure(const Context& ctx, const xml::Value& spec) const;
};

inline DistributedVirtualPortgroup NewDistributedVirtualPortgroup(trel25::ClientPtr c, MOR ref) {
  return DistributedVirtualPortgroup(std::move(c), std::move(ref));
}

// A distributed virtual switch.
class DistributedVirtualSwitch : public Common, public NetworkReference {
 public:
  using Common::Common;

  MOR Reference() const override { return Common::Reference(); }
  std::string GetInventoryPath() const override { return InventoryPath; }
  // A whole switch backs no card: always an error, without a call.
  Result<xml::Value> EthernetCardBackingInfo(const Context& ctx) const override;
  // ReconfigureDvs_Task with spec (a record of the DVSConfigSpec family).
  Result<Task> Reconfigure(const Context& ctx, const xml::Value& spec) const;
  // AddDVPortgroup_Task with the DVPortgroupConfigSpec records.
  Result<Task> AddPortgroup(const Context& ctx, std::span<const xml::Value> specs) const;
  // FetchDVPorts, with criteria when given; the answer's ports.
  Result<std::vector<types::DistributedVirtualPort>> FetchDVPorts(
      const Context& ctx, const std::optional<types::DistributedVirtualSwitchPortCriteria>& criteria = std::nullopt) const;
  // ReconfigureDVPort_Task with the DVPortConfigSpec records.
  Result<Task> ReconfigureDVPort(const Context& ctx, std::span<const xml::Value> specs) const;
};

inline DistributedVirtualSwitch NewDistributedVirtualSwitch(trel25::ClientPtr c, MOR ref) {
  return DistributedVirtualSwitch(std::move(c), std::move(ref));
}

// The product's own distributed switch (made by NewReference).
class BrannixDistributedVirtualSwitch : public DistributedVirtualSwitch {
 public:
  using DistributedVirtualSwitch::DistributedVirtualSwitch;

  std::string GetInventoryPath() const override { return InventoryPath; }
};

}  // namespace zt::trelkit::object
