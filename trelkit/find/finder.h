// The inventory path finder: inventory paths, whose names may be shell-style patterns, turned into
// inventory elements and wrappers, walked with the lister one container per request.
//
//   find::Finder f = find::NewFinder(client, false);
//   f.SetDatacenter(dc);
//   ZT_TRY(std::vector<object::VirtualMachine> vms, f.VirtualMachineList(ctx, "web*"));
//   ZT_TRY(object::ResourcePool pool, f.ResourcePool(ctx, "/dc1/host/c1/Resources"));
//   if (errors::As<find::NotFoundError>(err)) { /* no such object */ }
//
// A path is absolute ("/dc1/vm/web*", walked from the root folder) or relative ("vm/web*",
// "web*", walked from the object each lookup starts at: the current datacenter or one of its
// folders). A path with a "/" is walked level by level (the list walk); a bare name or pattern is
// searched for in the whole subtree below the start (the search). The process-wide switch
// TRELKIT_FINDER_LIST_MODE=true makes every lookup a list walk. A list walk whose last name is
// "..." finds every wanted object below the named prefix, which the search index resolves in one
// request.
//
// A Finder serves one task at a time: it caches the datacenter's folders without a lock. It owns
// nothing on the server. Every lookup returns the first error of a request, of the lister or of a
// pattern unchanged (a cancelled context gives the cancellation error) and nothing in part.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/setting.h"
#include "trelkit/list/lister.h"
#include "trelkit/object/compute_resource.h"
#include "trelkit/object/datacenter.h"
#include "trelkit/object/datastore.h"
#include "trelkit/object/folder.h"
#include "trelkit/object/host_system.h"
#include "trelkit/object/network.h"
#include "trelkit/object/resource_pool.h"
#include "trelkit/object/search_index.h"
#include "trelkit/object/virtual_machine.h"
#include "trelkit/property/collector.h"
#include "trelkit/trel25/client.h"

namespace zt::trelkit::find {

using platform::context::Context;
using MOR = trel25::types::ManagedObjectReference;

// ---- errors (payloads of the returned Error; find them with errors::As) ----------------------

// "<kind> '<path>' not found": a lookup of the kind ("vm", "resource pool", ...) by the caller's
// path kept nothing.
struct NotFoundError {
  std::string kind;
  std::string path;
  std::string Text() const;
};
// "path '<path>' resolves to multiple <kind>s".
struct MultipleFoundError {
  std::string kind;
  std::string path;
  std::string Text() const;
};
// "no default <kind> found".
struct DefaultNotFoundError {
  std::string kind;
  std::string Text() const;
};
// "default <kind> resolves to multiple instances, please specify".
struct DefaultMultipleFoundError {
  std::string kind;
  std::string Text() const;
};

// The error carrying the record, with its text.
Error NewError(NotFoundError e);
Error NewError(MultipleFoundError e);
Error NewError(DefaultNotFoundError e);
Error NewError(DefaultMultipleFoundError e);

// ---- the process-wide list-mode switch -------------------------------------------------------

// Whether the value of TRELKIT_FINDER_LIST_MODE turns the switch on: exactly "true".
bool ParseListMode(const char* value);
// The switch: read from the environment once, on first use; when on, every lookup walks its path
// level by level. Tests override it.
platform::sync::Setting<bool>& ListModeSwitch();

// The inventory path of ref: "/" and the names of its ancestors below the root folder and its own,
// from one ancestor retrieval through the client's property collector.
Result<std::string> InventoryPath(const Context& ctx, const trel25::ClientPtr& c, const MOR& ref);

// What every network lookup answers: the wrapper of a network, port group or distributed switch.
using NetworkRef = std::shared_ptr<const object::NetworkReference>;

// The search specification of one lookup, built afresh for it and changed by the walk.
struct spec {
  // The starting object of a relative path; called only for one.
  std::function<Result<object::Reference>(const Context&)> Relative = {};
  // Forces the list walk (true) or the search (false); unset: the path decides.
  std::optional<bool> ListMode = {};
  // In a list walk, a traversable last element is replaced by its children.
  bool Contents = false;
  // Kinds, besides folders and datacenters, that are traversable.
  std::vector<std::string> Parents = {};
  // When not empty, only objects of these kinds are results of a search.
  std::vector<std::string> Include = {};
  // Kinds added to Parents when the lookup runs as a search.
  std::vector<std::string> Nested = {};

  // From the type of the element's reference: a folder always; a datacenter unless Include is
  // exactly "Datacenter"; another kind when Parents names it.
  bool traversable(const list::Element& e) const;
  // Every element when Include is empty, else those whose reference type it names.
  bool wanted(const list::Element& e) const;
};

// The walker.
struct recurser {
  // The collector every listing goes through.
  property::Collector Collector;
  // The last level of a list walk retrieves every property of the children.
  bool All = false;

  // The list walk of start with the remaining parts: one listing per container that matches.
  Result<std::vector<list::Element>> List(const Context& ctx, const spec& s, const list::Element& start,
                                          std::span<const std::string> parts) const;
  // The search below start (start included) for the one pattern of parts, depth first, each
  // object before its descendants; nothing without a pattern.
  Result<std::vector<list::Element>> Find(const Context& ctx, const spec& s, const list::Element& start,
                                          std::span<const std::string> parts) const;
};

class Finder {
 public:
  Finder(trel25::ClientPtr c, bool all);

  // Sets the current datacenter and forgets its folders; the same finder, for chaining.
  Finder& SetDatacenter(object::Datacenter dc);
  // The current datacenter, if any.
  const std::optional<object::Datacenter>& CurrentDatacenter() const { return dc; }

  // The element of ref: its inventory path and the bare reference.
  Result<list::Element> Element(const Context& ctx, const MOR& ref);
  // The wrapper of ref with its inventory path set (a datastore's DatacenterPath too, when the
  // finder has a datacenter). A kind without wrapper is NewReference's error, before any request.
  Result<object::Reference> ObjectReference(const Context& ctx, const MOR& ref);
  // The elements path names (an empty path is "."), walked from the current datacenter (the root
  // folder without one), descending into compute resources, clusters, hosts, virtual apps and
  // storage pods; only those of the include kinds when any are given. An empty list is an answer.
  Result<std::vector<list::Element>> ManagedObjectList(const Context& ctx, std::string_view path,
                                                       std::span<const std::string> include = {});
  // The same as a list walk whose last container gives its children instead of itself.
  Result<std::vector<list::Element>> ManagedObjectListChildren(const Context& ctx, std::string_view path,
                                                               std::span<const std::string> include = {});

  // ---- lookups by kind: list (every match, walk order; none is NotFoundError), single (more
  // than one is MultipleFoundError), default (the single lookup of "*", "*/Resources" for pools,
  // with DefaultNotFoundError and DefaultMultipleFoundError instead), or-default (the default for
  // an empty path, else the single lookup) ----

  Result<std::vector<object::Datacenter>> DatacenterList(const Context& ctx, std::string_view path);
  Result<object::Datacenter> Datacenter(const Context& ctx, std::string_view path);
  Result<object::Datacenter> DefaultDatacenter(const Context& ctx);
  Result<object::Datacenter> DatacenterOrDefault(const Context& ctx, std::string_view path);

  // Each with DatacenterPath: the current datacenter's inventory path, or without one the
  // datastore's own (from its ancestors).
  Result<std::vector<object::Datastore>> DatastoreList(const Context& ctx, std::string_view path);
  Result<object::Datastore> Datastore(const Context& ctx, std::string_view path);
  Result<object::Datastore> DefaultDatastore(const Context& ctx);
  Result<object::Datastore> DatastoreOrDefault(const Context& ctx, std::string_view path);

  Result<std::vector<object::StoragePod>> DatastoreClusterList(const Context& ctx, std::string_view path);
  Result<object::StoragePod> DatastoreCluster(const Context& ctx, std::string_view path);
  Result<object::StoragePod> DefaultDatastoreCluster(const Context& ctx);
  Result<object::StoragePod> DatastoreClusterOrDefault(const Context& ctx, std::string_view path);

  // Standalone compute resources and clusters alike.
  Result<std::vector<object::ComputeResource>> ComputeResourceList(const Context& ctx, std::string_view path);
  Result<object::ComputeResource> ComputeResource(const Context& ctx, std::string_view path);
  Result<object::ComputeResource> DefaultComputeResource(const Context& ctx);
  Result<object::ComputeResource> ComputeResourceOrDefault(const Context& ctx, std::string_view path);

  Result<std::vector<object::ClusterComputeResource>> ClusterComputeResourceList(const Context& ctx,
                                                                                 std::string_view path);
  Result<object::ClusterComputeResource> ClusterComputeResource(const Context& ctx, std::string_view path);
  Result<object::ClusterComputeResource> DefaultClusterComputeResource(const Context& ctx);
  Result<object::ClusterComputeResource> ClusterComputeResourceOrDefault(const Context& ctx,
                                                                         std::string_view path);

  // A compute resource or cluster that the path names stands for its hosts (Hosts).
  Result<std::vector<object::HostSystem>> HostSystemList(const Context& ctx, std::string_view path);
  Result<object::HostSystem> HostSystem(const Context& ctx, std::string_view path);
  Result<object::HostSystem> DefaultHostSystem(const Context& ctx);
  Result<object::HostSystem> HostSystemOrDefault(const Context& ctx, std::string_view path);

  // Networks, opaque networks, port groups and distributed switches.
  Result<std::vector<NetworkRef>> NetworkList(const Context& ctx, std::string_view path);
  // NetworkList; when it finds nothing, the text may also be a reference ("Type:value") of a
  // network or the logical-switch or segment identifier of one port group; otherwise the list's
  // NotFoundError.
  Result<NetworkRef> Network(const Context& ctx, std::string_view path);
  Result<NetworkRef> DefaultNetwork(const Context& ctx);
  Result<NetworkRef> NetworkOrDefault(const Context& ctx, std::string_view path);

  // Pools at any depth for a bare pattern, those inside virtual apps included; a compute
  // resource's or virtual app's path gives its child pools.
  Result<std::vector<object::ResourcePool>> ResourcePoolList(const Context& ctx, std::string_view path);
  // ResourcePoolList; when it finds none, the resource-pool part of the virtual apps the path
  // names, if any.
  Result<std::vector<object::ResourcePool>> ResourcePoolListAll(const Context& ctx, std::string_view path);
  Result<object::ResourcePool> ResourcePool(const Context& ctx, std::string_view path);
  Result<object::ResourcePool> DefaultResourcePool(const Context& ctx);
  Result<object::ResourcePool> ResourcePoolOrDefault(const Context& ctx, std::string_view path);

  // VMs, those inside virtual apps included.
  Result<std::vector<object::VirtualMachine>> VirtualMachineList(const Context& ctx, std::string_view path);
  Result<object::VirtualMachine> VirtualMachine(const Context& ctx, std::string_view path);

  Result<std::vector<object::VirtualApp>> VirtualAppList(const Context& ctx, std::string_view path);
  Result<object::VirtualApp> VirtualApp(const Context& ctx, std::string_view path);

  // Folders and storage pods as folders, through ManagedObjectList; the root folder keeps its "/".
  Result<std::vector<object::Folder>> FolderList(const Context& ctx, std::string_view path);
  Result<object::Folder> Folder(const Context& ctx, std::string_view path);
  // The current datacenter's vm folder, without a search; "please specify a datacenter" without
  // one.
  Result<object::Folder> DefaultFolder(const Context& ctx);
  Result<object::Folder> FolderOrDefault(const Context& ctx, std::string_view path);

 private:
  // Resolves path with s (changed by the walk).
  Result<std::vector<list::Element>> find(const Context& ctx, std::string_view path, spec& s);
  // The subtree shortcut of a list walk ending in "...": true when it applies, start then being
  // the object below which to search.
  bool findRoot(const Context& ctx, list::Element& start, std::span<const std::string> parts);
  // The current datacenter's folders, read once per datacenter.
  Result<object::DatacenterFolders> dcFolders(const Context& ctx);
  // "/" and the name of each entity from the root down to the datacenter above ref ("" when
  // there is none).
  Result<std::string> datacenterPath(const Context& ctx, const MOR& ref);
  // The network a reference text or a port group's logical-switch or segment identifier names.
  Result<NetworkRef> networkByID(const Context& ctx, std::string_view id);

  // The starting objects of relative paths.
  Result<object::Reference> rootFolder(const Context& ctx);
  Result<object::Reference> dcReference(const Context& ctx);
  Result<object::Reference> vmFolder(const Context& ctx);
  Result<object::Reference> hostFolder(const Context& ctx);
  Result<object::Reference> datastoreFolder(const Context& ctx);
  Result<object::Reference> networkFolder(const Context& ctx);
  // One of the current datacenter's folders.
  Result<object::Reference> dcFolder(const Context& ctx, object::Folder object::DatacenterFolders::*which);
  // spec::Relative of one of the above.
  std::function<Result<object::Reference>(const Context&)> relative(
      Result<object::Reference> (Finder::*start)(const Context&));

  // ManagedObjectList and ManagedObjectListChildren.
  Result<std::vector<list::Element>> managedObjects(const Context& ctx, std::string_view path,
                                                    std::span<const std::string> include, bool children);

  trel25::ClientPtr client;
  recurser r;
  std::optional<object::Datacenter> dc;
  object::SearchIndex si;
  std::optional<object::DatacenterFolders> folders;
};

// A finder over c. Without a flag it takes the default datacenter (DefaultDatacenter, on a
// context without deadline) as its current one, none when that fails; with one, all is the
// recurser's All and no datacenter is looked up.
Finder NewFinder(trel25::ClientPtr c);
Finder NewFinder(trel25::ClientPtr c, bool all);

}  // namespace zt::trelkit::find
