// The inventory lister: the immediate children of one inventory object (a folder, a storage pod, a
// datacenter, a compute resource or cluster, a resource pool, a host, a distributed switch or a
// virtual app), read with one RetrieveProperties call that carries both the one-level traversal
// and the property selection, each child named by an inventory path under the lister's prefix.
//
//   list::Lister l{.Collector = property::DefaultCollector(c), .Reference = dc, .Prefix = "/dc1"};
//   ZT_TRY(std::vector<list::Element> kids, l.List(ctx));  // /dc1/vm, /dc1/host, ...
//
// A Lister is a plain value without state of its own; several tasks may list at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/object/reference.h"
#include "trelkit/property/collector.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::list {

namespace xml = ::zt::trelkit::trel25::xml;
namespace types = ::zt::trelkit::trel25::types;
using platform::context::Context;
using MOR = types::ManagedObjectReference;

// One inventory element: a path and the object at that path. A listed child holds its loaded
// mirror record; the elements that are not listed (the inventory path finder's starting objects:
// the root folder, a lookup's starting object, what the search index found) hold a wrapper or a
// bare reference instead.
struct Element {
  // The prefix and the child's name joined by one slash and lexically cleaned; absolute when the
  // prefix is.
  std::string Path;
  // The child's mirror record, in value form (the record itself), of one of the kinds ToElement
  // accepts, holding the properties requested for its kind. No value when Ref holds the object.
  xml::Value Object;
  // The object when it is no loaded record: a wrapper, or a bare reference (object::ReferenceOf).
  // Null for every element the lister makes.
  object::Reference Ref;

  // The object's reference: Ref's when set, else the record's `Self`.
  MOR Reference() const;
  // "Type:value @ path" ("Folder:group-1 @ /dc1/vm").
  std::string String() const;
};

struct Lister {
  // The collector that sends the request (shared, not owned).
  property::Collector Collector;
  // The object whose children are listed; its type name chooses the listing operation.
  MOR Reference;
  // The object's inventory path: every child's path begins with it.
  std::string Prefix;
  // Every property of each child instead of the few the lister needs.
  bool All = false;

  // The children of Reference by the operation its exact type name selects:
  //   Folder, StoragePod -> ListFolder; Datacenter -> ListDatacenter; ComputeResource,
  //   ClusterComputeResource -> ListComputeResource; ResourcePool -> ListResourcePool;
  //   HostSystem -> ListHostSystem; DistributedVirtualSwitch, BrannixDistributedVirtualSwitch ->
  //   ListDistributedVirtualSwitch; VirtualApp -> ListVirtualApp.
  // Any other type: "cannot traverse type X", and nothing is sent.
  Result<std::vector<Element>> List(const Context& ctx) const;

  // The listing operations, one request each, elements in the server's order. A child that
  // vanished while its properties were read (ManagedObjectNotFound among its missing properties)
  // is left out; any other missing property fails the listing with its fault error; an object of
  // a kind that ToElement does not accept is the error "not implemented for type X"; the call's
  // own failure comes back unchanged. No elements on failure.
  //
  // childEntity of a folder: Folder (name, childType), Datacenter, VirtualApp, VirtualMachine,
  // Network, ComputeResource (name, resourcePool), ClusterComputeResource (name, resourcePool),
  // Datastore, DistributedVirtualSwitch (name).
  Result<std::vector<Element>> ListFolder(const Context& ctx) const;
  // vmFolder, hostFolder, datastoreFolder, networkFolder: Folder (name, childType).
  Result<std::vector<Element>> ListDatacenter(const Context& ctx) const;
  // host, resourcePool: HostSystem, ResourcePool (name).
  Result<std::vector<Element>> ListComputeResource(const Context& ctx) const;
  // resourcePool: ResourcePool (name).
  Result<std::vector<Element>> ListResourcePool(const Context& ctx) const;
  // datastore, network, vm: Datastore, Network, VirtualMachine (name).
  Result<std::vector<Element>> ListHostSystem(const Context& ctx) const;
  // portgroup: DistributedVirtualPortgroup (name).
  Result<std::vector<Element>> ListDistributedVirtualSwitch(const Context& ctx) const;
  // resourcePool, vm: ResourcePool, VirtualMachine (name).
  Result<std::vector<Element>> ListVirtualApp(const Context& ctx) const;

  struct Listing;  // one row of the table of listing operations (lister.cpp)

 private:
  Result<std::vector<Element>> list(const Context& ctx, const Listing& op) const;
  // Sends req (a RetrieveProperties request) through the collector and appends the converted
  // mirror records to dst, leaving out the objects that vanished.
  Status retrieveProperties(const Context& ctx, xml::Value req, std::vector<xml::Value>& dst) const;
};

// The element of one mirror record: the path is prefix and the record's name joined (an empty
// prefix or name is left out of the join; both empty give an empty path). Accepts the value form
// of Folder, StoragePod, Datacenter, VirtualMachine, VirtualApp, ComputeResource,
// ClusterComputeResource, HostSystem, ResourcePool, Datastore, DistributedVirtualSwitch and
// BrannixDistributedVirtualSwitch (named by the entity part's Name) and of Network, OpaqueNetwork
// and DistributedVirtualPortgroup (named by the network's own NetworkName). Any other value,
// the pointer form included, is a programming fault: std::invalid_argument "not implemented for
// type X".
Element ToElement(const xml::Value& record, std::string_view prefix);

// The parts of an inventory path: the path is cleaned lexically; the root gives no parts; a
// relative path that does not begin with "." gets "." as its first part; an absolute one gives its
// names alone. "/dc1/vm" -> dc1, vm; "dc1//vm/" -> ".", dc1, vm; "../vm" -> "..", vm; "" -> ".";
// ".hidden/x" -> .hidden, x.
std::vector<std::string> ToParts(std::string_view path);

}  // namespace zt::trelkit::list
