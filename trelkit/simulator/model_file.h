// Inventory models: a small JSON file that describes datacenters with their clusters, hosts,
// datastores, port groups and VMs, by count or by name, and the builder that makes that inventory
// at start-up through the simulator's own methods (CreateDatacenter, CreateClusterEx,
// AddHost_Task, AddStandaloneHost_Task, CreateLocalDatastore, AddPortGroup, CreateDVS_Task,
// ReconfigureDvs_Task, AddDVPortgroup_Task, CreateVM_Task, PowerOnVM_Task), called in process on
// the internal session, each task waited for, and the storage policies through the embedder's
// function. The format is described in the README's simulator section:
//
//   {"datacenters": [{"name": "DC0", "datastores": 2, "portgroups": ["Web"],
//                     "switches": [{"name": "DSwitch", "portgroups": ["Db", "LATTIX-seg"]}],
//                     "clusters": [{"name": "C0", "hosts": 8, "vms": 250}],
//                     "hosts": [{"name": "edge", "vms": ["web-1", {"name": "db", "cpus": 2}]}]}],
//    "storagePolicies": ["Gold"]}
//
// Every list may be given as a count (names are made from the parent's name) or as a list whose
// entries are names or objects. "poweredOn" on a cluster or standalone host powers its VMs on
// (a VM's own "poweredOn" wins). Errors name the entry they concern, as a path into the file
// ("datacenters[0].clusters[1].vms[17] \"DC0_C1_VM17\": ..."). A cluster's "ha" and "drs" turn its
// high availability and load balancing on or off (off and on by default).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace zt::trelkit::simulator {

class Service;

// The largest count or list length one entry of a model may give.
inline constexpr int64_t kModelMaxCount = 100000;

// One named entry of a model; Where is its path in the file ("datacenters[0].clusters[1]").
struct ModelEntry {
  std::string Where;
  std::string Name;
  // Where and the name, as errors name the entry: datacenters[0] "DC0".
  std::string Label() const;
};

struct ModelVM : ModelEntry {
  std::string GuestId;    // empty: the simulator's default
  int64_t CPUs = 0;       // 0: the default
  int64_t MemoryMB = 0;   // 0: the default
  std::string Datastore;  // empty: the datacenter's datastores in turn
  std::string Host;       // in a cluster; empty: the cluster's hosts in turn
  bool PoweredOn = false;  // powered on after creation (PowerOnVM_Task)
};

struct ModelCluster : ModelEntry {
  std::vector<ModelEntry> Hosts;
  std::vector<ModelVM> VMs;
  bool HA = false;   // high availability ("ha"), off by default
  bool DRS = true;   // load balancing ("drs"), on by default
};

// A standalone host (a compute resource of its own in the datacenter's host folder).
struct ModelHost : ModelEntry {
  std::vector<ModelVM> VMs;
};

struct ModelPortGroup : ModelEntry {
  std::string Switch = "vSwitch0";
  int64_t VlanId = 0;
};

// A port group of a distributed switch ("LATTIX-" names are overlay segments and may repeat).
struct ModelDVPortGroup : ModelEntry {
  int64_t Ports = 0;   // port keys "0" .. Ports-1
  int64_t VlanId = 0;  // the default port setting's VLAN
};

// A distributed switch in the datacenter's network folder, with its port groups; every host of
// the datacenter joins it unless Hosts is false.
struct ModelSwitch : ModelEntry {
  bool Hosts = true;
  std::vector<ModelDVPortGroup> PortGroups;
};

struct ModelDatacenter : ModelEntry {
  std::vector<ModelCluster> Clusters;
  std::vector<ModelHost> Hosts;
  std::vector<ModelEntry> Datastores;
  std::vector<ModelPortGroup> PortGroups;
  std::vector<ModelSwitch> Switches;
};

// A storage policy (a capability profile of the storage-policy endpoint), after the defaults.
struct ModelStoragePolicy : ModelEntry {
  std::string Description;
  std::string Category = "REQUIREMENT";
  std::string ResourceType = "STORAGE";
};

struct Model {
  std::vector<ModelDatacenter> Datacenters;
  std::vector<ModelStoragePolicy> StoragePolicies;
};

// Reads a model from its JSON text: unknown members, wrong types, counts outside
// 0..kModelMaxCount, names that are empty, longer than 80 bytes or hold "/", "\", "[", "]" or
// control characters (or are "." or ".."), a name used twice in one datacenter, a VM naming a
// datastore or host that is not there, and VMs in a datacenter without datastores are errors.
Result<Model> ParseModel(std::string_view json);
// ParseModel of a file's content; errors begin with the path.
Result<Model> ReadModelFile(const std::string& path);

struct ModelBuildOptions {
  // The service the calls are made for (may be null).
  Service* Svc = nullptr;
  // Makes one storage policy (the storage-policy endpoint's profile list); a model with storage
  // policies needs it.
  std::function<Status(const ModelStoragePolicy& policy)> StoragePolicy;
};

// What a build made.
struct ModelTotals {
  size_t Datacenters = 0, Clusters = 0, Hosts = 0, Datastores = 0, PortGroups = 0, VMs = 0;
  size_t Switches = 0, DVPortGroups = 0, StoragePolicies = 0;
  // "2 datacenters, 4 clusters, 32 hosts, 8 datastores, 0 port groups, 1000 VMs", followed by
  // ", 1 distributed switches, 3 distributed port groups, 2 storage policies" when the model has
  // any of those.
  std::string String() const;
};

// Builds the model into the default registry (an inventory made by BuildInventory), in file
// order: per datacenter its clusters with their hosts, its standalone hosts, its datastores
// (each the directory <datastore root>/<datacenter>/<datastore>, made 0700 when missing, mounted
// on every host of the datacenter), its port groups (on the datacenter's first host) and
// its distributed switches (CreateDVS_Task, then ReconfigureDvs_Task adding every host of the
// datacenter, then AddDVPortgroup_Task), its VMs (then powered on where asked); after every
// datacenter the storage policies (a model with some and no StoragePolicy function is refused).
// The first failure ends the build; its error names the model entry and the method
// ("datacenters[0].clusters[0] \"C0\": CreateClusterEx: DuplicateName (name \"C0\")").
Result<ModelTotals> BuildModel(const Model& model, const ModelBuildOptions& opts = {});

}  // namespace zt::trelkit::simulator
