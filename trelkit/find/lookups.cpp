// The finder's lookups by kind: what each kind's walk starts at, descends into and keeps, and the
// wrapper it answers.
#include <functional>
#include <initializer_list>
#include <utility>

#include "platform/path/path.h"
#include "trelkit/find/finder.h"
#include "trelkit/property/filter.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/view/view.h"

namespace zt::trelkit::find {

namespace errors = ::zt::platform::errors;
namespace modesc = ::zt::trelkit::trel25::mo::desc;
namespace xml = ::zt::trelkit::trel25::xml;

namespace {

// Whether the element holds a record of type t that the lister loaded.
bool Loaded(const list::Element& e, const xml::TypeDescription& t) {
  return !e.Ref && e.Object.IsValid() && e.Object.Type() == &t;
}

// The wrapper W of the element's reference with the element's path.
template <class W>
W Wrap(const trel25::ClientPtr& c, const list::Element& e) {
  W w(c, e.Reference());
  w.SetInventoryPath(e.Path);
  return w;
}

// The wrappers that keep makes of the elements (none for an element it skips); NotFoundError of
// kind and path when none is kept.
template <class W, class Keep>
Result<std::vector<W>> Kept(Result<std::vector<list::Element>> els, std::string_view kind,
                            std::string_view path, Keep keep) {
  if (!els) return errors::Fail(std::move(els).error());
  std::vector<W> out;
  for (const list::Element& e : *els) {
    if (std::optional<W> w = keep(e)) out.push_back(std::move(*w));
  }
  if (out.empty()) return errors::Fail(NewError(NotFoundError{std::string(kind), std::string(path)}));
  return out;
}

// Kept with the wrapper W of every element that keep accepts.
template <class W>
Result<std::vector<W>> KeptAs(const trel25::ClientPtr& c, Result<std::vector<list::Element>> els,
                              std::string_view kind, std::string_view path,
                              const std::function<bool(const list::Element&)>& keep) {
  return Kept<W>(std::move(els), kind, path, [&](const list::Element& e) -> std::optional<W> {
    if (!keep(e)) return std::nullopt;
    return Wrap<W>(c, e);
  });
}

// Keeps the elements whose reference is of type t.
std::function<bool(const list::Element&)> OfType(std::string_view t) {
  return [t](const list::Element& e) { return e.Reference().Type == t; };
}
// Keeps the elements that hold a listed record of one of the types.
std::function<bool(const list::Element&)> Listed(std::initializer_list<const xml::TypeDescription*> types) {
  std::vector<const xml::TypeDescription*> ts(types);
  return [ts](const list::Element& e) {
    for (const xml::TypeDescription* t : ts) {
      if (Loaded(e, *t)) return true;
    }
    return false;
  };
}

// The one wrapper of a list; MultipleFoundError for more.
template <class W>
Result<W> One(Result<std::vector<W>> list, std::string_view kind, std::string_view path) {
  if (!list) return errors::Fail(std::move(list).error());
  if (list->size() > 1)
    return errors::Fail(NewError(MultipleFoundError{std::string(kind), std::string(path)}));
  return std::move(list->front());
}

// A single lookup's answer as a default lookup's.
template <class W>
Result<W> AsDefault(Result<W> one, std::string_view kind) {
  if (one) return one;
  if (errors::As<NotFoundError>(one.error()))
    return errors::Fail(NewError(DefaultNotFoundError{std::string(kind)}));
  if (errors::As<MultipleFoundError>(one.error())) {
    return errors::Fail(NewError(DefaultMultipleFoundError{std::string(kind)}));
  }
  return one;
}

constexpr std::string_view kDatacenter = "datacenter";
constexpr std::string_view kDatastore = "datastore";
constexpr std::string_view kDatastoreCluster = "datastore cluster";
constexpr std::string_view kComputeResource = "compute resource";
constexpr std::string_view kCluster = "cluster";
constexpr std::string_view kHost = "host";
constexpr std::string_view kNetwork = "network";
constexpr std::string_view kResourcePool = "resource pool";
constexpr std::string_view kVM = "vm";
constexpr std::string_view kApp = "app";
constexpr std::string_view kFolder = "folder";

}  // namespace

// ---- datacenters ----

Result<std::vector<object::Datacenter>> Finder::DatacenterList(const Context& ctx, std::string_view path) {
  spec s{.Relative = relative(&Finder::rootFolder), .Include = {"Datacenter"}};
  return KeptAs<object::Datacenter>(client, find(ctx, path, s), kDatacenter, path, OfType("Datacenter"));
}

Result<object::Datacenter> Finder::Datacenter(const Context& ctx, std::string_view path) {
  return One(DatacenterList(ctx, path), kDatacenter, path);
}

Result<object::Datacenter> Finder::DefaultDatacenter(const Context& ctx) {
  return AsDefault(Datacenter(ctx, "*"), kDatacenter);
}

Result<object::Datacenter> Finder::DatacenterOrDefault(const Context& ctx, std::string_view path) {
  return path.empty() ? DefaultDatacenter(ctx) : Datacenter(ctx, path);
}

// ---- datastores and datastore clusters ----

Result<std::vector<object::Datastore>> Finder::DatastoreList(const Context& ctx, std::string_view path) {
  spec s{.Relative = relative(&Finder::datastoreFolder), .Parents = {"StoragePod"}};
  ZT_TRY(std::vector<object::Datastore> list,
         KeptAs<object::Datastore>(client, find(ctx, path, s), kDatastore, path, OfType("Datastore")));
  for (object::Datastore& ds : list) {
    if (dc) {
      ds.DatacenterPath = dc->InventoryPath;
    } else {
      ZT_TRY(ds.DatacenterPath, datacenterPath(ctx, ds.Reference()));
    }
  }
  return list;
}

Result<object::Datastore> Finder::Datastore(const Context& ctx, std::string_view path) {
  return One(DatastoreList(ctx, path), kDatastore, path);
}

Result<object::Datastore> Finder::DefaultDatastore(const Context& ctx) {
  return AsDefault(Datastore(ctx, "*"), kDatastore);
}

Result<object::Datastore> Finder::DatastoreOrDefault(const Context& ctx, std::string_view path) {
  return path.empty() ? DefaultDatastore(ctx) : Datastore(ctx, path);
}

Result<std::vector<object::StoragePod>> Finder::DatastoreClusterList(const Context& ctx,
                                                                     std::string_view path) {
  spec s{.Relative = relative(&Finder::datastoreFolder)};
  return KeptAs<object::StoragePod>(client, find(ctx, path, s), kDatastoreCluster, path,
                                    OfType("StoragePod"));
}

Result<object::StoragePod> Finder::DatastoreCluster(const Context& ctx, std::string_view path) {
  return One(DatastoreClusterList(ctx, path), kDatastoreCluster, path);
}

Result<object::StoragePod> Finder::DefaultDatastoreCluster(const Context& ctx) {
  return AsDefault(DatastoreCluster(ctx, "*"), kDatastoreCluster);
}

Result<object::StoragePod> Finder::DatastoreClusterOrDefault(const Context& ctx, std::string_view path) {
  return path.empty() ? DefaultDatastoreCluster(ctx) : DatastoreCluster(ctx, path);
}

// ---- compute resources, clusters and hosts ----

Result<std::vector<object::ComputeResource>> Finder::ComputeResourceList(const Context& ctx,
                                                                         std::string_view path) {
  spec s{.Relative = relative(&Finder::hostFolder)};
  return KeptAs<object::ComputeResource>(client, find(ctx, path, s), kComputeResource, path,
                                         Listed({&modesc::ComputeResource, &modesc::ClusterComputeResource}));
}

Result<object::ComputeResource> Finder::ComputeResource(const Context& ctx, std::string_view path) {
  return One(ComputeResourceList(ctx, path), kComputeResource, path);
}

Result<object::ComputeResource> Finder::DefaultComputeResource(const Context& ctx) {
  return AsDefault(ComputeResource(ctx, "*"), kComputeResource);
}

Result<object::ComputeResource> Finder::ComputeResourceOrDefault(const Context& ctx, std::string_view path) {
  return path.empty() ? DefaultComputeResource(ctx) : ComputeResource(ctx, path);
}

Result<std::vector<object::ClusterComputeResource>> Finder::ClusterComputeResourceList(
    const Context& ctx, std::string_view path) {
  spec s{.Relative = relative(&Finder::hostFolder)};
  return KeptAs<object::ClusterComputeResource>(client, find(ctx, path, s), kCluster, path,
                                                Listed({&modesc::ClusterComputeResource}));
}

Result<object::ClusterComputeResource> Finder::ClusterComputeResource(const Context& ctx,
                                                                      std::string_view path) {
  return One(ClusterComputeResourceList(ctx, path), kCluster, path);
}

Result<object::ClusterComputeResource> Finder::DefaultClusterComputeResource(const Context& ctx) {
  return AsDefault(ClusterComputeResource(ctx, "*"), kCluster);
}

Result<object::ClusterComputeResource> Finder::ClusterComputeResourceOrDefault(const Context& ctx,
                                                                               std::string_view path) {
  return path.empty() ? DefaultClusterComputeResource(ctx) : ClusterComputeResource(ctx, path);
}

Result<std::vector<object::HostSystem>> Finder::HostSystemList(const Context& ctx, std::string_view path) {
  spec s{.Relative = relative(&Finder::hostFolder),
         .Parents = {"ComputeResource", "ClusterComputeResource"},
         .Include = {"HostSystem"}};
  ZT_TRY(std::vector<list::Element> els, find(ctx, path, s));
  std::vector<object::HostSystem> out;
  for (const list::Element& e : els) {
    if (Loaded(e, modesc::HostSystem)) {
      out.push_back(Wrap<object::HostSystem>(client, e));
    } else if (Loaded(e, modesc::ComputeResource) || Loaded(e, modesc::ClusterComputeResource)) {
      // A compute resource stands for its hosts.
      ZT_TRY(std::vector<object::HostSystem> hosts, Wrap<object::ComputeResource>(client, e).Hosts(ctx));
      for (object::HostSystem& h : hosts)
        out.push_back(std::move(h));
    }
  }
  if (out.empty()) return errors::Fail(NewError(NotFoundError{std::string(kHost), std::string(path)}));
  return out;
}

Result<object::HostSystem> Finder::HostSystem(const Context& ctx, std::string_view path) {
  return One(HostSystemList(ctx, path), kHost, path);
}

Result<object::HostSystem> Finder::DefaultHostSystem(const Context& ctx) {
  return AsDefault(HostSystem(ctx, "*"), kHost);
}

Result<object::HostSystem> Finder::HostSystemOrDefault(const Context& ctx, std::string_view path) {
  return path.empty() ? DefaultHostSystem(ctx) : HostSystem(ctx, path);
}

// ---- networks ----

namespace {

template <class W>
NetworkRef WrapNetwork(const trel25::ClientPtr& c, const list::Element& e) {
  return std::make_shared<const W>(Wrap<W>(c, e));
}

}  // namespace

Result<std::vector<NetworkRef>> Finder::NetworkList(const Context& ctx, std::string_view path) {
  spec s{.Relative = relative(&Finder::networkFolder)};
  return Kept<NetworkRef>(find(ctx, path, s), kNetwork, path,
                          [&](const list::Element& e) -> std::optional<NetworkRef> {
                            const std::string t = e.Reference().Type;
                            if (t == "Network") return WrapNetwork<object::Network>(client, e);
                            if (t == "OpaqueNetwork") return WrapNetwork<object::OpaqueNetwork>(client, e);
                            if (t == "DistributedVirtualPortgroup")
                              return WrapNetwork<object::DistributedVirtualPortgroup>(client, e);
                            if (t == "DistributedVirtualSwitch" || t == "BrannixDistributedVirtualSwitch") {
                              return WrapNetwork<object::DistributedVirtualSwitch>(client, e);
                            }
                            return std::nullopt;
                          });
}

Result<NetworkRef> Finder::networkByID(const Context& ctx, std::string_view id) {
  // An empty text names nothing (a port group without identifiers would match it).
  if (id.empty()) return errors::Fail(NewError(NotFoundError{std::string(kNetwork), std::string(id)}));
  auto asNetwork = [](const object::Reference& w) -> Result<NetworkRef> {
    NetworkRef n = std::dynamic_pointer_cast<const object::NetworkReference>(w);
    if (!n) return errors::Failf("{} is not a network", w->Reference().String());
    return n;
  };
  if (std::optional<MOR> ref = object::ReferenceFromString(id)) {
    ZT_TRY(object::Reference w, object::NewReference(client, *ref));
    return asNetwork(w);
  }

  const std::string kinds[] = {"DistributedVirtualPortgroup"};
  ZT_TRY(view::ContainerView v,
         view::NewManager(client).CreateContainerView(ctx, client->ServiceContent.RootFolder, kinds, true));
  property::Filter filter;
  filter.Set("config.logicalSwitchUuid", id).Set("config.segmentId", id);
  Result<std::vector<MOR>> found = v.FindAny(ctx, kinds, filter);
  (void)v.Destroy(Context::Background());
  if (!found) return errors::Fail(std::move(found).error());
  if (found->empty()) return errors::Fail(NewError(NotFoundError{std::string(kNetwork), std::string(id)}));
  if (found->size() > 1)
    return errors::Fail(NewError(MultipleFoundError{std::string(kNetwork), std::string(id)}));
  ZT_TRY(object::Reference w, object::NewReference(client, found->front()));
  return asNetwork(w);
}

Result<NetworkRef> Finder::Network(const Context& ctx, std::string_view path) {
  Result<std::vector<NetworkRef>> list = NetworkList(ctx, path);
  if (!list && errors::As<NotFoundError>(list.error())) {
    Result<NetworkRef> byID = networkByID(ctx, path);
    if (byID) return byID;
    return errors::Fail(std::move(list).error());
  }
  return One(std::move(list), kNetwork, path);
}

Result<NetworkRef> Finder::DefaultNetwork(const Context& ctx) {
  return AsDefault(Network(ctx, "*"), kNetwork);
}

Result<NetworkRef> Finder::NetworkOrDefault(const Context& ctx, std::string_view path) {
  return path.empty() ? DefaultNetwork(ctx) : Network(ctx, path);
}

// ---- resource pools and virtual apps ----

Result<std::vector<object::ResourcePool>> Finder::ResourcePoolList(const Context& ctx,
                                                                   std::string_view path) {
  spec s{.Relative = relative(&Finder::hostFolder),
         .Contents = true,
         .Parents = {"ComputeResource", "ClusterComputeResource", "VirtualApp"},
         .Nested = {"ResourcePool"}};
  return KeptAs<object::ResourcePool>(client, find(ctx, path, s), kResourcePool, path,
                                      Listed({&modesc::ResourcePool}));
}

Result<std::vector<object::ResourcePool>> Finder::ResourcePoolListAll(const Context& ctx,
                                                                      std::string_view path) {
  Result<std::vector<object::ResourcePool>> pools = ResourcePoolList(ctx, path);
  if (pools || !errors::As<NotFoundError>(pools.error())) return pools;
  Result<std::vector<object::VirtualApp>> apps = VirtualAppList(ctx, path);
  if (!apps) return pools;
  std::vector<object::ResourcePool> out;
  for (const object::VirtualApp& app : *apps)
    out.push_back(app);  // the app's resource-pool part
  return out;
}

Result<object::ResourcePool> Finder::ResourcePool(const Context& ctx, std::string_view path) {
  return One(ResourcePoolList(ctx, path), kResourcePool, path);
}

Result<object::ResourcePool> Finder::DefaultResourcePool(const Context& ctx) {
  return AsDefault(ResourcePool(ctx, "*/Resources"), kResourcePool);
}

Result<object::ResourcePool> Finder::ResourcePoolOrDefault(const Context& ctx, std::string_view path) {
  return path.empty() ? DefaultResourcePool(ctx) : ResourcePool(ctx, path);
}

Result<std::vector<object::VirtualMachine>> Finder::VirtualMachineList(const Context& ctx,
                                                                       std::string_view path) {
  spec s{.Relative = relative(&Finder::vmFolder), .Parents = {"VirtualApp"}};
  return KeptAs<object::VirtualMachine>(client, find(ctx, path, s), kVM, path,
                                        Listed({&modesc::VirtualMachine}));
}

Result<object::VirtualMachine> Finder::VirtualMachine(const Context& ctx, std::string_view path) {
  return One(VirtualMachineList(ctx, path), kVM, path);
}

Result<std::vector<object::VirtualApp>> Finder::VirtualAppList(const Context& ctx, std::string_view path) {
  spec s{.Relative = relative(&Finder::vmFolder)};
  return KeptAs<object::VirtualApp>(client, find(ctx, path, s), kApp, path, Listed({&modesc::VirtualApp}));
}

Result<object::VirtualApp> Finder::VirtualApp(const Context& ctx, std::string_view path) {
  return One(VirtualAppList(ctx, path), kApp, path);
}

// ---- folders ----

Result<std::vector<object::Folder>> Finder::FolderList(const Context& ctx, std::string_view path) {
  return Kept<object::Folder>(ManagedObjectList(ctx, path), kFolder, path,
                              [&](const list::Element& e) -> std::optional<object::Folder> {
                                if (Loaded(e, modesc::Folder) || Loaded(e, modesc::StoragePod)) {
                                  return Wrap<object::Folder>(client, e);
                                }
                                // The root folder, or a folder the search index found: the
                                // wrapper as it is, with the path it carries.
                                if (auto f = std::dynamic_pointer_cast<const object::Folder>(e.Ref))
                                  return *f;
                                return std::nullopt;
                              });
}

Result<object::Folder> Finder::Folder(const Context& ctx, std::string_view path) {
  return One(FolderList(ctx, path), kFolder, path);
}

Result<object::Folder> Finder::DefaultFolder(const Context& ctx) {
  ZT_TRY(object::DatacenterFolders f, dcFolders(ctx));
  object::Folder vm = object::NewFolder(client, f.VmFolder.Reference());
  vm.SetInventoryPath(platform::path::Join({dc->InventoryPath, "vm"}));
  return vm;
}

Result<object::Folder> Finder::FolderOrDefault(const Context& ctx, std::string_view path) {
  return path.empty() ? DefaultFolder(ctx) : Folder(ctx, path);
}

}  // namespace zt::trelkit::find
