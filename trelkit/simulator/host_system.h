// Simulated host systems. Every host is a copy of the default host of the fixed host data with its
// own boot time, hardware identity and configuration, and nine managers of its own (datastore
// system, network system, advanced options, firewall system, storage system, and the agent's
// service system, virtual-NIC manager, certificate manager and distributed-storage system). A host enters the
// inventory standalone, wrapped in a compute resource of its own with a root resource pool and an
// environment browser (CreateStandaloneHost, the folder's AddStandaloneHost_Task), or as a
// cluster member (the cluster's add-host task calls NewHostSystem and configure itself).
//
// A host's summary.runtime is its runtime record: writers change runtime through the host's
// setters (or call syncRuntime after a change) so that both properties read alike; the methods
// publish what they change (runtime and summary.runtime, name), so that collectors and views
// see maintenance mode, connection state and renames.
#pragma once

#include <expected>
#include <memory>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class HostSystem : public Object {
 public:
  explicit HostSystem(xml::Value mo) : Object(std::move(mo)) {}

  const Operations& Ops() const override;

  // Connection state from connected, and the host's name and identity from spec.hostName (a
  // HostConnectSpec; nothing else of it is read): an IP address also becomes the address of the
  // first virtual NIC; the uuid is the name-based UUID of the name. The caller holds the host's
  // lock or has not shared the host yet.
  void configure(const xml::Value& spec, bool connected);
  // runtime.connectionState "connected" or "disconnected" (summary.runtime alike).
  void setConnected(bool connected);
  // Copies runtime into summary.runtime after a change of runtime made in place.
  void syncRuntime();

  // The base of a host event (a HostEvent record): the datacenter above the host, the compute
  // resource holding it and the host itself.
  xml::Value event() const;

  // Destroy_Task: refused with ResourceInUse while the host has VMs. The host leaves every list
  // that names it (its cluster's hosts, its datastores' mounts, its networks' hosts, the
  // distributed switches' members; views and the search index through the registry), and a
  // standalone host takes its compute resource, pool and browser with it. The host's managers
  // stay registered.
  xml::Value DestroyTask(Context& ctx, const xml::Value& req);
  // The lists part of that, under the locks of the objects changed, for ctx.
  void leaveInventory(Context& ctx);
  xml::Value EnterMaintenanceModeTask(Context& ctx, const xml::Value& req);
  xml::Value ExitMaintenanceModeTask(Context& ctx, const xml::Value& req);
  // DisconnectHost_Task, ReconnectHost_Task: the connection state (the specs are not read).
  xml::Value DisconnectHostTask(Context& ctx, const xml::Value& req);
  xml::Value ReconnectHostTask(Context& ctx, const xml::Value& req);
  // Rename_Task: the host's name, summary.config.name alike.
  xml::Value RenameTask(Context& ctx, const xml::Value& req);
  // The in-house lifecycle ticket: a host service ticket for the host's own API, with a fresh
  // session id each time.
  xml::Value AcquireLifecycleRellumTicket(Context& ctx, const xml::Value& req);
};

// A new host from tmpl (the default host record of the fixed host data): its own copies of the
// record, hardware and configuration, its boot time, and its nine managers, registered. With
// unique ports on (HostPortUnique) the template's port counter advances and the host takes the new
// value. The host itself is neither given a new reference nor registered: it still carries the
// template's reference until its caller enters it.
std::shared_ptr<HostSystem> NewHostSystem(xml::Value tmpl);

// The compute resource (standalone or cluster) that holds the host whose mirror record is host;
// null when its parent is no compute resource.
ObjectPtr hostParent(const xml::Value& host);

// The host mirror record of obj, or null when obj is no host.
xml::Value* asHostSystemMO(Object* obj);
const xml::Value* asHostSystemMO(const Object* obj);

// A standalone host for spec (a HostConnectSpec) in folder: the host (disconnected), its compute
// resource (a child of folder, with the datacenter's first network), its root resource pool and
// the compute resource's environment browser. A fault record (NoHost for an empty host name, with
// nothing made) instead of a host when refused.
std::expected<std::shared_ptr<HostSystem>, xml::Value> CreateStandaloneHost(Context& ctx, Folder& folder,
                                                                            const xml::Value& spec);

// The folder method AddStandaloneHost_Task: the child types "ComputeResource" and "Folder" are
// checked before any task is made; the task "addStandaloneHost" makes the host, connects it when
// addConnected is set and gives its reference.
xml::Value AddStandaloneHostTask(Context& ctx, Folder& folder, const xml::Value& req);

}  // namespace zt::trelkit::simulator
