#include "trelkit/simulator/model_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/file/file.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/in_process.h"
#include "trelkit/simulator/model.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace errors = ::zt::platform::errors;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using json = nlohmann::json;

std::string ModelEntry::Label() const { return fmt::format("{} \"{}\"", Where, Name); }

std::string ModelTotals::String() const {
  std::string out = fmt::format("{} datacenters, {} clusters, {} hosts, {} datastores, {} port groups, {} VMs",
                                Datacenters, Clusters, Hosts, Datastores, PortGroups, VMs);
  if (Switches + DVPortGroups + StoragePolicies != 0) {
    out += fmt::format(", {} distributed switches, {} distributed port groups, {} storage policies", Switches,
                       DVPortGroups, StoragePolicies);
  }
  return out;
}

// ---- Reading a model ----

namespace {

// What an entry of a list looks like: the members its object form may have.
using Members = std::set<std::string_view>;

Status checkMembers(const json& obj, const std::string& where, const Members& allowed) {
  for (const auto& [key, value] : obj.items()) {
    (void)value;
    if (!allowed.contains(key)) return errors::Failf("{}: unknown member \"{}\"", where, key);
  }
  return {};
}

Status checkName(const std::string& name, const std::string& where) {
  if (name.empty()) return errors::Failf("{}: empty name", where);
  if (name.size() > 80) return errors::Failf("{}: name longer than 80 bytes", where);
  if (name == "." || name == "..") return errors::Failf("{}: name \"{}\" is not allowed", where, name);
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '[' || c == ']') {
      return errors::Failf("{}: name \"{}\" holds a character that is not allowed (/ \\ [ ] or a control character)",
                           where, name);
    }
  }
  return {};
}

Result<std::string> textMember(const json& obj, std::string_view key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::string();
  if (!it->is_string()) return errors::Failf("{}: \"{}\" is not a text", where, key);
  return it->get<std::string>();
}

Result<int64_t> intMember(const json& obj, std::string_view key, const std::string& where, int64_t max) {
  auto it = obj.find(key);
  if (it == obj.end()) return int64_t{0};
  if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > max) {
    return errors::Failf("{}: \"{}\" is not a whole number from 0 to {}", where, key, max);
  }
  return it->get<int64_t>();
}

// The entries of a list member: a count (entries named prefix + index) or a list of names and
// objects (the object's "name", or the made name when it has none). fill reads an object entry.
template <class E>
Status readList(const json& parent, std::string_view key, const std::string& where, const std::string& prefix,
                std::vector<E>& out, const std::function<Status(const json& obj, E& entry)>& fill) {
  auto it = parent.find(key);
  if (it == parent.end()) return {};
  std::string listWhere = where.empty() ? std::string(key) : fmt::format("{}.{}", where, key);
  auto entry = [&](size_t i) {
    E e;
    e.Where = fmt::format("{}[{}]", listWhere, i);
    e.Name = fmt::format("{}{}", prefix, i);
    return e;
  };
  if (it->is_number_integer()) {
    int64_t n = it->get<int64_t>();
    if (n < 0 || n > kModelMaxCount) {
      return errors::Failf("{}: count {} is not from 0 to {}", listWhere, n, kModelMaxCount);
    }
    for (int64_t i = 0; i < n; ++i) out.push_back(entry(static_cast<size_t>(i)));
    return {};
  }
  if (!it->is_array()) return errors::Failf("{}: neither a count nor a list", listWhere);
  if (it->size() > static_cast<size_t>(kModelMaxCount)) {
    return errors::Failf("{}: more than {} entries", listWhere, kModelMaxCount);
  }
  for (size_t i = 0; i < it->size(); ++i) {
    const json& item = (*it)[i];
    E e = entry(i);
    if (item.is_string()) {
      e.Name = item.get<std::string>();
    } else if (item.is_object()) {
      ZT_TRY(std::string name, textMember(item, "name", e.Where));
      if (item.contains("name")) e.Name = std::move(name);
      if (fill) ZT_CHECK(fill(item, e));
    } else {
      return errors::Failf("{}: neither a name nor an object", e.Where);
    }
    ZT_CHECK(checkName(e.Name, e.Where));
    out.push_back(std::move(e));
  }
  return {};
}

Result<bool> boolMember(const json& obj, std::string_view key, const std::string& where, bool def) {
  auto it = obj.find(key);
  if (it == obj.end()) return def;
  if (!it->is_boolean()) return errors::Failf("{}: \"{}\" is not true or false", where, key);
  return it->get<bool>();
}

// The VMs of a cluster or standalone host (parent), whose "poweredOn" is their default.
Status readVMs(const json& parent, const std::string& where, const std::string& prefix, bool inCluster,
               std::vector<ModelVM>& out) {
  Members vmMembers{"name", "guestId", "cpus", "memoryMB", "datastore", "poweredOn"};
  if (inCluster) vmMembers.insert("host");
  ZT_TRY(bool powered, boolMember(parent, "poweredOn", where, false));
  size_t first = out.size();
  ZT_CHECK(readList<ModelVM>(parent, "vms", where, prefix, out, [&](const json& obj, ModelVM& vm) -> Status {
    ZT_CHECK(checkMembers(obj, vm.Where, vmMembers));
    ZT_TRY(vm.PoweredOn, boolMember(obj, "poweredOn", vm.Where, powered));
    ZT_TRY(vm.GuestId, textMember(obj, "guestId", vm.Where));
    ZT_TRY(vm.CPUs, intMember(obj, "cpus", vm.Where, 768));
    ZT_TRY(vm.MemoryMB, intMember(obj, "memoryMB", vm.Where, 24 * 1024 * 1024));
    ZT_TRY(vm.Datastore, textMember(obj, "datastore", vm.Where));
    ZT_TRY(vm.Host, textMember(obj, "host", vm.Where));
    return {};
  }));
  // Entries given by name or count take the parent's default (objects chose above).
  const json* list = parent.contains("vms") ? &parent.at("vms") : nullptr;
  for (size_t i = first; i < out.size(); ++i) {
    bool object = list != nullptr && list->is_array() && (*list)[i - first].is_object();
    if (!object) out[i].PoweredOn = powered;
  }
  return {};
}

// Names are unique per kind within a datacenter (clusters and standalone hosts share the host
// folder; every host, datastore, port group and VM name is the datacenter's).
class Names {
 public:
  Status Add(std::string_view kind, const ModelEntry& e) {
    auto [it, fresh] = seen_[kind].emplace(e.Name, e.Where);
    if (!fresh) return errors::Failf("{}: name \"{}\" is taken by {}", e.Where, e.Name, it->second);
    return {};
  }
  bool Has(std::string_view kind, const std::string& name) const {
    auto it = seen_.find(kind);
    return it != seen_.end() && it->second.contains(name);
  }

 private:
  std::map<std::string_view, std::map<std::string, std::string>, std::less<>> seen_;
};

Status readDatacenter(const json& obj, ModelDatacenter& dc) {
  ZT_CHECK(checkMembers(obj, dc.Where, {"name", "clusters", "hosts", "datastores", "portgroups", "switches"}));
  ZT_CHECK(readList<ModelCluster>(obj, "clusters", dc.Where, dc.Name + "_C", dc.Clusters,
                                  [](const json& c, ModelCluster& cl) -> Status {
                                    ZT_CHECK(checkMembers(c, cl.Where, {"name", "hosts", "vms", "poweredOn", "ha", "drs"}));
                                    ZT_TRY(cl.HA, boolMember(c, "ha", cl.Where, false));
                                    ZT_TRY(cl.DRS, boolMember(c, "drs", cl.Where, true));
                                    ZT_CHECK(readList<ModelEntry>(c, "hosts", cl.Where, cl.Name + "_H", cl.Hosts,
                                                                  [](const json& h, ModelEntry& e) {
                                                                    return checkMembers(h, e.Where, {"name"});
                                                                  }));
                                    return readVMs(c, cl.Where, cl.Name + "_VM", true, cl.VMs);
                                  }));
  ZT_CHECK(readList<ModelHost>(obj, "hosts", dc.Where, dc.Name + "_H", dc.Hosts,
                               [](const json& h, ModelHost& host) -> Status {
                                 ZT_CHECK(checkMembers(h, host.Where, {"name", "vms", "poweredOn"}));
                                 return readVMs(h, host.Where, host.Name + "_VM", false, host.VMs);
                               }));
  ZT_CHECK(readList<ModelEntry>(obj, "datastores", dc.Where, dc.Name + "_DS", dc.Datastores,
                                [](const json& d, ModelEntry& e) { return checkMembers(d, e.Where, {"name"}); }));
  ZT_CHECK(readList<ModelPortGroup>(obj, "portgroups", dc.Where, dc.Name + "_PG", dc.PortGroups,
                                    [](const json& p, ModelPortGroup& pg) -> Status {
                                      ZT_CHECK(checkMembers(p, pg.Where, {"name", "vswitch", "vlan"}));
                                      ZT_TRY(std::string sw, textMember(p, "vswitch", pg.Where));
                                      if (!sw.empty()) pg.Switch = std::move(sw);
                                      ZT_TRY(pg.VlanId, intMember(p, "vlan", pg.Where, 4095));
                                      return {};
                                    }));
  ZT_CHECK(readList<ModelSwitch>(
      obj, "switches", dc.Where, dc.Name + "_DVS", dc.Switches, [](const json& s, ModelSwitch& sw) -> Status {
        ZT_CHECK(checkMembers(s, sw.Where, {"name", "hosts", "portgroups"}));
        ZT_TRY(sw.Hosts, boolMember(s, "hosts", sw.Where, true));
        return readList<ModelDVPortGroup>(s, "portgroups", sw.Where, sw.Name + "_PG", sw.PortGroups,
                                          [](const json& p, ModelDVPortGroup& pg) -> Status {
                                            ZT_CHECK(checkMembers(p, pg.Where, {"name", "ports", "vlan"}));
                                            ZT_TRY(pg.Ports, intMember(p, "ports", pg.Where, 8192));
                                            ZT_TRY(pg.VlanId, intMember(p, "vlan", pg.Where, 4094));
                                            return {};
                                          });
      }));

  // Names and references between entries.
  Names names;
  size_t hosts = 0;
  for (const ModelCluster& cl : dc.Clusters) {
    ZT_CHECK(names.Add("compute resource", cl));
    std::set<std::string> own;
    for (const ModelEntry& h : cl.Hosts) {
      ZT_CHECK(names.Add("host", h));
      own.insert(h.Name);
    }
    hosts += cl.Hosts.size();
    for (const ModelVM& vm : cl.VMs) {
      if (!vm.Host.empty() && !own.contains(vm.Host)) {
        return errors::Failf("{}: host \"{}\" is not a host of {}", vm.Label(), vm.Host, cl.Label());
      }
      if (vm.Host.empty() && cl.Hosts.empty()) return errors::Failf("{}: the cluster has no host for it", vm.Label());
    }
  }
  for (const ModelHost& h : dc.Hosts) {
    ZT_CHECK(names.Add("compute resource", h));
    ZT_CHECK(names.Add("host", h));
  }
  hosts += dc.Hosts.size();
  for (const ModelEntry& ds : dc.Datastores) ZT_CHECK(names.Add("datastore", ds));
  for (const ModelPortGroup& pg : dc.PortGroups) ZT_CHECK(names.Add("port group", pg));
  // Switches and their port groups share the network folder with the hosts' port groups; overlay
  // segments ("LATTIX-") may share a name.
  for (const ModelSwitch& sw : dc.Switches) {
    ZT_CHECK(names.Add("port group", sw));
    for (const ModelDVPortGroup& pg : sw.PortGroups) {
      if (!pg.Name.starts_with("LATTIX-")) ZT_CHECK(names.Add("port group", pg));
    }
  }
  if (!dc.Datastores.empty() && hosts == 0) {
    return errors::Failf("{}: datastores need a host in the datacenter", dc.Label());
  }
  if (!dc.PortGroups.empty() && hosts == 0) {
    return errors::Failf("{}: port groups need a host in the datacenter", dc.Label());
  }
  auto checkVM = [&](const ModelVM& vm) -> Status {
    ZT_CHECK(names.Add("VM", vm));
    if (dc.Datastores.empty()) return errors::Failf("{}: the datacenter has no datastore for it", vm.Label());
    if (!vm.Datastore.empty() && !names.Has("datastore", vm.Datastore)) {
      return errors::Failf("{}: datastore \"{}\" is not a datastore of {}", vm.Label(), vm.Datastore, dc.Label());
    }
    return {};
  };
  for (const ModelCluster& cl : dc.Clusters) {
    for (const ModelVM& vm : cl.VMs) ZT_CHECK(checkVM(vm));
  }
  for (const ModelHost& h : dc.Hosts) {
    for (const ModelVM& vm : h.VMs) ZT_CHECK(checkVM(vm));
  }
  return {};
}

}  // namespace

Result<Model> ParseModel(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return errors::Failf("not JSON: {}", e.what());
  }
  if (!doc.is_object()) return errors::Failf("the model is not a JSON object");
  ZT_CHECK(checkMembers(doc, "the model", {"datacenters", "storagePolicies"}));
  Model m;
  ZT_CHECK(readList<ModelDatacenter>(doc, "datacenters", "", "DC", m.Datacenters, nullptr));
  ZT_CHECK(readList<ModelStoragePolicy>(doc, "storagePolicies", "", "Policy", m.StoragePolicies,
                                        [](const json& p, ModelStoragePolicy& sp) -> Status {
                                          ZT_CHECK(checkMembers(p, sp.Where, {"name", "description", "category",
                                                                              "resourceType"}));
                                          ZT_TRY(sp.Description, textMember(p, "description", sp.Where));
                                          ZT_TRY(std::string category, textMember(p, "category", sp.Where));
                                          if (!category.empty()) sp.Category = std::move(category);
                                          ZT_TRY(std::string type, textMember(p, "resourceType", sp.Where));
                                          if (!type.empty()) sp.ResourceType = std::move(type);
                                          return {};
                                        }));
  {
    Names policies;
    for (const ModelStoragePolicy& sp : m.StoragePolicies) ZT_CHECK(policies.Add("storage policy", sp));
  }
  // Datacenters share the root folder and the datastore root: their names are unique too.
  std::map<std::string, std::string> seen;
  auto it = doc.find("datacenters");
  for (ModelDatacenter& dc : m.Datacenters) {
    auto [at, fresh] = seen.emplace(dc.Name, dc.Where);
    if (!fresh) return errors::Failf("{}: name \"{}\" is taken by {}", dc.Where, dc.Name, at->second);
    static const json kEmpty = json::object();
    size_t i = &dc - m.Datacenters.data();
    const json& obj = it->is_array() && (*it)[i].is_object() ? (*it)[i] : kEmpty;
    ZT_CHECK(readDatacenter(obj, dc));
  }
  return m;
}

Result<Model> ReadModelFile(const std::string& path) {
  auto text = platform::file::ReadFile(path);
  if (!text) return errors::Failf("{}: {}", path, text.error().Message());
  auto m = ParseModel(*text);
  if (!m) return errors::Failf("{}: {}", path, m.error().Message());
  return m;
}

// ---- Building a model ----

namespace {

std::string lowerFirst(std::string_view name) {
  std::string out(name);
  if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

// Makes dir (0700) unless it is a directory already; a link or a file in its place is an error.
Status makeDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  int err = errno;
  struct stat st {};
  if (err == EEXIST && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  if (err == EEXIST) return errors::Failf("{}: exists and is not a directory", dir);
  return errors::Failf("{}: {}", dir, std::strerror(err));
}

class Builder {
 public:
  explicit Builder(const ModelBuildOptions& opts) : opts_(opts) {}

  Result<ModelTotals> Build(const Model& model) {
    for (const ModelDatacenter& dc : model.Datacenters) ZT_CHECK(datacenter(dc));
    for (const ModelStoragePolicy& sp : model.StoragePolicies) {
      if (!opts_.StoragePolicy) return errors::Failf("{}: the simulator serves no storage policies", sp.Label());
      ZT_CHECK(at(sp, opts_.StoragePolicy(sp)));
      ++totals_.StoragePolicies;
    }
    return totals_;
  }

 private:
  // A host made by the model: its name and reference.
  struct Host {
    std::string name;
    MOR ref;
  };

  InProcess sim() const { return InProcess{.Svc = opts_.Svc}; }

  // One call with a context of its own; the response record, or the fault as an error.
  Result<xml::Value> call(xml::Value req) const { return sim().Call(std::move(req)); }

  // A started task and the method that started it.
  struct Started {
    std::string method;
    std::shared_ptr<Task> task;
  };

  // A task method: the task it started.
  Result<Started> start(xml::Value req) const {
    std::string name(req.Type()->name);
    ZT_TRY(std::shared_ptr<Task> task, sim().StartTask(std::move(req)));
    return Started{std::move(name), std::move(task)};
  }

  // Waits for the task; the reference its result holds (required withResult), or its fault as
  // an error.
  static Result<MOR> finish(const Started& s, bool withResult) {
    return InProcess::FinishTask(s.method, *s.task, withResult);
  }

  // Tasks started one after the other. Every one is waited for, also when one fails or a later
  // start fails, so that no task of a build outlives it.
  class TaskBatch {
   public:
    TaskBatch() = default;
    TaskBatch(const TaskBatch&) = delete;
    TaskBatch& operator=(const TaskBatch&) = delete;
    ~TaskBatch() {
      for (auto& item : items_) item.second.task->Wait();
    }
    void Add(const ModelEntry& e, Started s) { items_.emplace_back(&e, std::move(s)); }
    // The tasks' results in the order they were added, or the first failure.
    Result<std::vector<MOR>> Finish() { return finishAll(true); }
    // The same for tasks without a result.
    Status FinishAll() {
      ZT_TRY(std::vector<MOR> none, finishAll(false));
      (void)none;
      return {};
    }

   private:
    Result<std::vector<MOR>> finishAll(bool withResult) {
      std::vector<MOR> out;
      std::optional<Error> first;
      for (auto& [entry, started] : items_) {
        auto r = at(*entry, finish(started, withResult));
        if (r) {
          out.push_back(*r);
        } else if (!first) {
          first = r.error();
        }
      }
      items_.clear();
      if (first) return std::unexpected(*first);
      return out;
    }

    std::vector<std::pair<const ModelEntry*, Started>> items_;
  };

  // Reads fn's value from obj's record under its lock.
  template <class T>
  Result<T> read(const MOR& ref, std::string_view what, const std::function<T(const xml::Value&)>& fn) const {
    if (!Map().Get(ref)) return errors::Failf("{} {} is not registered", what, ref.String());
    return sim().Read<T>(ref, fn);
  }

  Result<MOR> readRef(const MOR& ref, std::string_view field) const {
    ZT_TRY(MOR out, read<MOR>(ref, ref.Type, [&](const xml::Value& mo) { return RefField(mo, field); }));
    if (out.Value.empty()) return errors::Failf("{} has no {}", ref.String(), lowerFirst(field));
    return out;
  }

  // A manager of a host ("DatastoreSystem", "NetworkSystem" of its configManager).
  Result<MOR> hostManager(const MOR& host, std::string_view field) const {
    ZT_TRY(MOR out, read<MOR>(host, "host", [&](const xml::Value& mo) {
             const xml::Value* cm = Field(mo, "ConfigManager");
             const xml::Value* held = cm != nullptr ? Held(*cm) : nullptr;
             return held != nullptr ? RefField(*held, field) : MOR{};
           }));
    if (out.Value.empty()) return errors::Failf("host {} has no {}", host.String(), lowerFirst(field));
    return out;
  }

  static Status at(const ModelEntry& e, Status st) {
    if (!st) return errors::Failf("{}: {}", e.Label(), st.error().Message());
    return {};
  }
  template <class T>
  static Result<T> at(const ModelEntry& e, Result<T> r) {
    if (!r) return errors::Failf("{}: {}", e.Label(), r.error().Message());
    return r;
  }

  // Adds hosts by name, connected, with a task method each (AddHost_Task on a cluster,
  // AddStandaloneHost_Task on a host folder); their references in the entries' order. The tasks
  // run one after the other (each holds its target's lock); all are started before the first is
  // waited for.
  template <class E>
  Result<std::vector<MOR>> addHosts(const xml::TypeDescription& method, const MOR& target, std::string_view connected,
                                    const std::vector<E>& entries) const {
    TaskBatch tasks;
    for (const E& h : entries) {
      xml::Value req = Request(method, target);
      xml::Value* spec = req.FieldByName("Spec");
      spec->FieldByName("HostName")->SetStr(h.Name);
      spec->FieldByName("Force")->SetBool(true);
      req.FieldByName(connected)->SetBool(true);
      ZT_TRY(auto task, at(h, start(std::move(req))));
      tasks.Add(h, std::move(task));
    }
    return tasks.Finish();
  }

  Status datacenter(const ModelDatacenter& dc) {
    xml::Value req = Request(tdesc::CreateDatacenter, kRootFolderRef);
    req.FieldByName("Name")->SetStr(dc.Name);
    ZT_TRY(xml::Value res, at(dc, call(std::move(req))));
    MOR dcRef = RefField(res, "Returnval");
    ++totals_.Datacenters;
    ZT_TRY(MOR hostFolder, at(dc, readRef(dcRef, "HostFolder")));
    ZT_TRY(MOR vmFolder, at(dc, readRef(dcRef, "VmFolder")));

    std::vector<Host> all;                     // every host of the datacenter, in model order
    std::vector<std::vector<Host>> clusterHosts;  // per cluster
    std::vector<MOR> clusterPools;
    for (const ModelCluster& cl : dc.Clusters) {
      xml::Value creq = Request(tdesc::CreateClusterEx, hostFolder);
      creq.FieldByName("Name")->SetStr(cl.Name);
      ZT_TRY(xml::Value cres, at(cl, call(std::move(creq))));
      MOR cluster = RefField(cres, "Returnval");
      ++totals_.Clusters;
      ZT_CHECK(at(cl, clusterSettings(cl, cluster)));
      ZT_TRY(MOR pool, at(cl, readRef(cluster, "ResourcePool")));
      clusterPools.push_back(pool);
      ZT_TRY(std::vector<MOR> refs, addHosts(tdesc::AddHost_Task, cluster, "AsConnected", cl.Hosts));
      std::vector<Host> hosts;
      for (size_t i = 0; i < refs.size(); ++i) {
        hosts.push_back(Host{cl.Hosts[i].Name, refs[i]});
        ++totals_.Hosts;
      }
      all.insert(all.end(), hosts.begin(), hosts.end());
      clusterHosts.push_back(std::move(hosts));
    }

    std::vector<Host> standalone;
    std::vector<MOR> standalonePools;
    {
      ZT_TRY(std::vector<MOR> refs, addHosts(tdesc::AddStandaloneHost_Task, hostFolder, "AddConnected", dc.Hosts));
      for (size_t i = 0; i < refs.size(); ++i) {
        const ModelHost& h = dc.Hosts[i];
        const MOR& ref = refs[i];
        ZT_TRY(MOR compute, at(h, readRef(ref, "Parent")));
        ZT_TRY(MOR pool, at(h, readRef(compute, "ResourcePool")));
        standalone.push_back(Host{h.Name, ref});
        standalonePools.push_back(pool);
        ++totals_.Hosts;
      }
      all.insert(all.end(), standalone.begin(), standalone.end());
    }

    // Each datastore is a directory of its own below the root, mounted on every host.
    if (!dc.Datastores.empty()) {
      std::string dcDir = DatastoreRoot() + "/" + dc.Name;
      ZT_CHECK(at(dc, makeDir(dcDir)));
      for (const ModelEntry& ds : dc.Datastores) {
        std::string dir = dcDir + "/" + ds.Name;
        ZT_CHECK(at(ds, makeDir(dir)));
        for (const Host& h : all) {
          ZT_TRY(MOR system, at(ds, hostManager(h.ref, "DatastoreSystem")));
          xml::Value dreq = Request(tdesc::CreateLocalDatastore, system);
          dreq.FieldByName("Name")->SetStr(ds.Name);
          dreq.FieldByName("Path")->SetStr(dir);
          auto made = call(std::move(dreq));
          if (!made) return errors::Failf("{}: on host \"{}\": {}", ds.Label(), h.name, made.error().Message());
        }
        ++totals_.Datastores;
      }
    }

    // A port group's network belongs to the datacenter: it is made on the first host.
    for (const ModelPortGroup& pg : dc.PortGroups) {
      ZT_TRY(MOR system, at(pg, hostManager(all.front().ref, "NetworkSystem")));
      xml::Value preq = Request(tdesc::AddPortGroup, system);
      xml::Value* spec = preq.FieldByName("Portgrp");
      spec->FieldByName("Name")->SetStr(pg.Name);
      spec->FieldByName("VswitchName")->SetStr(pg.Switch);
      spec->FieldByName("VlanId")->SetInt(pg.VlanId);
      ZT_TRY(xml::Value added, at(pg, call(std::move(preq))));
      (void)added;
      ++totals_.PortGroups;
    }

    // Distributed switches: made, joined by the hosts, then given their port groups.
    if (!dc.Switches.empty()) {
      ZT_TRY(MOR netFolder, at(dc, readRef(dcRef, "NetworkFolder")));
      for (const ModelSwitch& sw : dc.Switches) ZT_CHECK(distributedSwitch(sw, netFolder, all));
    }

    // VMs, the datastores in turn unless one is named; in a cluster the hosts in turn unless one
    // is named.
    TaskBatch pending;
    size_t next = 0;
    auto create = [&](const ModelVM& vm, const MOR& pool, const MOR& host) -> Status {
      std::string ds = !vm.Datastore.empty() ? vm.Datastore : dc.Datastores[next++ % dc.Datastores.size()].Name;
      xml::Value vreq = Request(tdesc::CreateVM_Task, vmFolder);
      xml::Value spec = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
      spec.FieldByName("Name")->SetStr(vm.Name);
      if (!vm.GuestId.empty()) spec.FieldByName("GuestId")->SetStr(vm.GuestId);
      if (vm.CPUs != 0) spec.FieldByName("NumCPUs")->SetInt(vm.CPUs);
      if (vm.MemoryMB != 0) spec.FieldByName("MemoryMB")->SetInt(vm.MemoryMB);
      xml::Value files = xml::Value::Zero(tdesc::VirtualMachineFileInfo);
      files.FieldByName("VmPathName")->SetStr("[" + ds + "]");
      AssignValue(*spec.FieldByName("Files"), files);
      AssignValue(*vreq.FieldByName("Config"), spec);
      SetRefField(vreq, "Pool", pool);
      SetRefField(vreq, "Host", host);
      ZT_TRY(auto task, at(vm, start(std::move(vreq))));
      pending.Add(vm, std::move(task));
      return {};
    };
    for (size_t c = 0; c < dc.Clusters.size(); ++c) {
      const std::vector<Host>& hosts = clusterHosts[c];
      size_t turn = 0;
      for (const ModelVM& vm : dc.Clusters[c].VMs) {
        MOR host;
        if (vm.Host.empty()) {
          host = hosts[turn++ % hosts.size()].ref;
        } else {
          for (const Host& h : hosts) {
            if (h.name == vm.Host) host = h.ref;
          }
        }
        ZT_CHECK(create(vm, clusterPools[c], host));
      }
    }
    for (size_t i = 0; i < dc.Hosts.size(); ++i) {
      for (const ModelVM& vm : dc.Hosts[i].VMs) ZT_CHECK(create(vm, standalonePools[i], standalone[i].ref));
    }
    ZT_TRY(std::vector<MOR> made, pending.Finish());
    totals_.VMs += made.size();

    // Power-ons hold only their own VM's lock, so they run side by side, a bounded number at a
    // time.
    std::vector<std::pair<const ModelVM*, MOR>> toPower;
    {
      size_t i = 0;
      auto note = [&](const ModelVM& vm) {
        if (vm.PoweredOn) toPower.emplace_back(&vm, made[i]);
        ++i;
      };
      for (const ModelCluster& cl : dc.Clusters) {
        for (const ModelVM& vm : cl.VMs) note(vm);
      }
      for (const ModelHost& h : dc.Hosts) {
        for (const ModelVM& vm : h.VMs) note(vm);
      }
    }
    constexpr size_t kPowerBatch = 32;
    for (size_t from = 0; from < toPower.size(); from += kPowerBatch) {
      TaskBatch batch;
      for (size_t i = from; i < std::min(toPower.size(), from + kPowerBatch); ++i) {
        ZT_TRY(auto task, at(*toPower[i].first, start(Request(tdesc::PowerOnVM_Task, toPower[i].second))));
        batch.Add(*toPower[i].first, std::move(task));
      }
      ZT_CHECK(batch.FinishAll());
    }
    return {};
  }

  // High availability and load balancing (fully automated when on). CreateClusterEx gives every
  // cluster the simulator's defaults whatever its spec, so the model sets them on the cluster's
  // configuration, as a property change under the cluster's lock.
  Status clusterSettings(const ModelCluster& cl, const MOR& cluster) const {
    ObjectPtr obj = Map().Get(cluster);
    if (!obj) return errors::Failf("cluster {} is not registered", cluster.String());
    bool done = false;
    auto ctx = sim().NewContext();
    Map().WithLock(*ctx, *obj, [&] {
      const xml::Value* now = HeldField(obj->Mo(), "ConfigurationEx");
      if (now == nullptr) return;
      xml::Value cfg = now->Clone();
      cfg.FieldByName("WardisConfig")->FieldByName("Enabled")->Fill().SetBool(cl.HA);
      xml::Value& drs = *cfg.FieldByName("LoadwiseConfig");
      drs.FieldByName("Enabled")->Fill().SetBool(cl.DRS);
      drs.FieldByName("DefaultVmBehavior")->SetStr(cl.DRS ? "fullyAutomated" : "");
      Map().Update(ctx.get(), *obj, {types::PropertyChange{"configurationEx", "assign", std::move(cfg)}});
      done = true;
    });
    if (!done) return errors::Failf("cluster {} has no configuration", cluster.String());
    return {};
  }

  Status distributedSwitch(const ModelSwitch& sw, const MOR& netFolder, const std::vector<Host>& hosts) {
    xml::Value config = xml::Value::Zero(tdesc::DVSConfigSpec);
    config.FieldByName("Name")->SetStr(sw.Name);
    xml::Value spec = xml::Value::Zero(tdesc::DVSCreateSpec);
    AssignValue(*spec.FieldByName("ConfigSpec"), config);
    xml::Value req = Request(tdesc::CreateDVS_Task, netFolder);
    AssignValue(*req.FieldByName("Spec"), spec);
    ZT_TRY(Started made, at(sw, start(std::move(req))));
    ZT_TRY(MOR ref, at(sw, finish(made, true)));
    ++totals_.Switches;

    if (sw.Hosts && !hosts.empty()) {
      xml::Value dvs = xml::Value::Zero(tdesc::BrannixDVSConfigSpec);
      for (const Host& h : hosts) {
        xml::Value member = xml::Value::Zero(tdesc::DistributedVirtualSwitchHostMemberConfigSpec);
        member.FieldByName("Operation")->SetStr("add");
        SetRefField(member, "Host", h.ref);
        AssignValue(dvs.FieldByName("Host")->AppendZero(), member);
      }
      xml::Value rreq = Request(tdesc::ReconfigureDvs_Task, ref);
      AssignValue(*rreq.FieldByName("Spec"), dvs);
      ZT_TRY(Started joined, at(sw, start(std::move(rreq))));
      ZT_CHECK(at(sw, finish(joined, false)));
    }

    if (!sw.PortGroups.empty()) {
      xml::Value preq = Request(tdesc::AddDVPortgroup_Task, ref);
      for (const ModelDVPortGroup& pg : sw.PortGroups) {
        xml::Value p = xml::Value::Zero(tdesc::DVPortgroupConfigSpec);
        p.FieldByName("Name")->SetStr(pg.Name);
        p.FieldByName("NumPorts")->SetInt(pg.Ports);
        p.FieldByName("Type")->SetStr("earlyBinding");
        if (pg.VlanId != 0) {
          xml::Value setting = xml::Value::Zero(tdesc::BrannixDVSPortSetting);
          xml::Value vlan = xml::Value::Zero(tdesc::BrannixDistributedVirtualSwitchVlanIdSpec);
          vlan.FieldByName("VlanId")->SetInt(pg.VlanId);
          AssignValue(*setting.FieldByName("Vlan"), vlan);
          AssignValue(*p.FieldByName("DefaultPortConfig"), setting);
        }
        AssignValue(preq.FieldByName("Spec")->AppendZero(), p);
      }
      ZT_TRY(Started added, at(sw, start(std::move(preq))));
      ZT_CHECK(at(sw, finish(added, false)));
      totals_.DVPortGroups += sw.PortGroups.size();
    }
    return {};
  }

  const ModelBuildOptions& opts_;
  ModelTotals totals_;
};

}  // namespace

Result<ModelTotals> BuildModel(const Model& model, const ModelBuildOptions& opts) {
  Builder b(opts);
  return b.Build(model);
}

}  // namespace zt::trelkit::simulator
