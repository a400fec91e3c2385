// The read side of the persistent client: inventory lookups, property reads, paged retrieval and
// waits.
#include <algorithm>
#include <cctype>

#include "platform/fmt/gofmt.h"
#include "server/crvlib/client.h"
#include "server/crvlib/internal.h"
#include "server/crvlib/lookups.h"
#include "server/logger/logger.h"
#include "server/pkg/logger/logger.h"
#include "trelkit/find/finder.h"
#include "trelkit/object/folder.h"
#include "trelkit/object/host_config_manager.h"
#include "trelkit/object/host_managers.h"
#include "trelkit/object/search_index.h"
#include "trelkit/property/collector.h"
#include "trelkit/property/wait.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/view/view.h"

namespace zt::server::crvlib {

namespace errors = platform::errors;
namespace gofmt = platform::gofmt;
namespace mo = trelkit::trel25::mo;
namespace tt = trelkit::trel25::types;
namespace methods = trelkit::trel25::methods;
namespace property = trelkit::property;

namespace {

Status readOne(const trelkit::trel25::ClientPtr& c, const Context& ctx, const MOR& ref,
               std::initializer_list<std::string> ps, xml::Value& rec) {
  std::vector<std::string> paths(ps);
  return property::DefaultCollector(c).RetrieveOne(ctx, ref, paths, mo::Destination::Record(rec));
}

std::vector<MOR> refList(const xml::Value& rec, std::string_view field) {
  std::vector<MOR> out;
  if (const xml::Value* f = rec.FieldByName(field)) {
    for (const xml::Value& v : f->Items()) out.push_back(MOR::ReadSlots(*internal::Held(&v)));
  }
  return out;
}

bool isMissingObject(const Error& err) {
  return trelkit::trel25::soap::IsSoapFault(err) &&
         trelkit::trel25::soap::IsFault(err, tt::desc::ManagedObjectNotFound);
}

// A view destroyed on every way out, with a context that is never cancelled.
struct viewGuard {
  trelkit::view::ContainerView& v;
  const Context& ctx;
  ~viewGuard() {
    if (Status st = v.Destroy(Context::Background()); !st) {
      internal::CtxLog(ctx).Warningf("Failed to destroy cluster view %v. Err %v", v.Reference().String(), st.error());
    }
  }
};

}  // namespace

std::string EscapeFinderPattern(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    if (ch == '*' || ch == '?' || ch == '[' || ch == ']' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

bool DatastoreSpaceSorter::Less(size_t i, size_t j) const {
  auto free = [&](size_t k) -> std::int64_t {
    const xml::Value* s = internal::Held(Datastores[k].FieldByName("Summary"));
    if (s == nullptr) return 0;
    const xml::Value* f = s->FieldByName("FreeSpace");
    return f != nullptr ? f->Int() : 0;
  };
  return free(j) < free(i);
}

void DatastoreSpaceSorter::Sort() {
  std::vector<size_t> idx(Len());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return Less(a, b); });
  std::vector<xml::Value> sorted;
  sorted.reserve(idx.size());
  for (size_t i : idx) sorted.push_back(std::move(Datastores[i]));
  Datastores = std::move(sorted);
}

Result<xml::Value> TrelxClient::GetDatacenter(const Context& ctx, const MOR& ref) {
  const trelkit::trel25::ClientPtr& c = Client();
  MOR cur = ref;
  // Each level is one object further up: a walk that reaches an object without parent, or goes
  // on longer than any inventory is deep, has no datacenter above it.
  for (int depth = 0; depth < 256; ++depth) {
    std::vector<xml::Value> recs;
    std::vector<std::string> ps{"name", "parent"};
    ZT_CHECK(property::DefaultCollector(c).RetrieveOne(ctx, cur, ps, mo::Destination::List(recs)));
    if (recs.empty()) return errors::Failf("no object {}", cur.String());
    std::optional<xml::Value> me = mo::GetManagedEntity(recs.front());
    xml::Value entity = me ? std::move(*me) : std::move(recs.front());
    if (ref.Type == "Datacenter") return entity;
    const xml::Value* parent = internal::Held(entity.FieldByName("Parent"));
    if (parent == nullptr || MOR::ReadSlots(*parent).Value.empty()) {
      return errors::Fail(errors::New(gofmt::Sprintf("no datacenter above %s", ref.String())));
    }
    MOR p = MOR::ReadSlots(*parent);
    if (p.Type == "Datacenter") {
      xml::Value dc = xml::Value::Zero(mo::desc::Datacenter);
      ZT_CHECK(readOne(c, ctx, p, {"name"}, dc));
      std::optional<xml::Value> dme = mo::GetManagedEntity(dc);
      return dme ? std::move(*dme) : dc;
    }
    cur = p;
  }
  return errors::Fail(errors::New(gofmt::Sprintf("no datacenter above %s", ref.String())));
}

Result<std::string> TrelxClient::GetPathForObject(const Context& ctx, const MOR& ref) {
  trelkit::find::Finder f = trelkit::find::NewFinder(Client(), false);
  ZT_TRY(auto el, f.Element(ctx, ref));
  return el.Path;
}

Result<MOR> TrelxClient::FindFolder(const Context& ctx, const std::string& name, const MOR& parent) {
  ZT_TRY(std::string path, GetPathForObject(ctx, parent));
  trelkit::find::Finder f = trelkit::find::NewFinder(Client(), false);
  ZT_TRY(auto folder, f.Folder(ctx, EscapeFinderPattern(path) + "/" + EscapeFinderPattern(name)));
  return folder.Reference();
}

Result<MOR> TrelxClient::FindResourcePool(const Context& ctx, const std::string& name, const MOR& parent) {
  ZT_TRY(std::string path, GetPathForObject(ctx, parent));
  trelkit::find::Finder f = trelkit::find::NewFinder(Client(), false);
  ZT_TRY(auto pool, f.ResourcePool(ctx, EscapeFinderPattern(path) + "/" + EscapeFinderPattern(name)));
  return pool.Reference();
}

Result<MOR> TrelxClient::GetRootResourcePool(const Context& ctx, const std::string& clusterPath) {
  trelkit::find::Finder f = trelkit::find::NewFinder(Client(), false);
  ZT_TRY(auto pool, f.ResourcePool(ctx, EscapeFinderPattern(clusterPath) + "/Resources"));
  return pool.Reference();
}

Result<std::optional<MOR>> TrelxClient::FindVMWithInstanceID(const Context& ctx, const std::string& instanceUUID) {
  trelkit::object::SearchIndex si = trelkit::object::NewSearchIndex(Client());
  auto found = si.FindByUuid(ctx, nullptr, instanceUUID, true, true);
  if (found && *found) return std::optional<MOR>((*found)->Reference());
  // A miss is no error: the caller gets neither a reference nor an error.
  if (found) {
    internal::CtxLog(ctx).Errorf("Finding VM with instance UUID %s failed. Error: %v", instanceUUID, "<nil>");
    return std::optional<MOR>();
  }
  internal::CtxLog(ctx).Errorf("Finding VM with instance UUID %s failed. Error: %v", instanceUUID, found.error());
  return errors::Fail(found.error());
}

Result<bool> TrelxClient::EntityExists(const Context& ctx, const MOR& ref) {
  xml::Value rec = xml::Value::Zero(mo::desc::ManagedEntity);
  Status st = readOne(Client(), ctx, ref, {"name"}, rec);
  if (st) return true;
  if (isMissingObject(st.error())) return false;
  return errors::Fail(st.error());
}

Result<std::vector<std::shared_ptr<const trelkit::object::ReferenceIf>>> TrelxClient::GetAllEntitiesInFolder(
    const Context& ctx, const MOR& folder) {
  return trelkit::object::NewFolder(Client(), folder).Children(ctx);
}

Result<std::vector<MOR>> TrelxClient::ListAllClusters(const Context& ctx) {
  trelkit::view::Manager m = trelkit::view::NewManager(Client());
  std::vector<std::string> kinds{"ClusterComputeResource"};
  ZT_TRY(auto v, m.CreateContainerView(ctx, Client()->ServiceContent.RootFolder, kinds, true));
  viewGuard guard{v, ctx};
  xml::Value rec = xml::Value::Zero(mo::desc::ContainerView);
  ZT_CHECK(readOne(Client(), ctx, v.Reference(), {"view"}, rec));
  return refList(rec, "View");
}

Result<std::vector<xml::Value>> TrelxClient::GetAllClusterComputeMO(const Context& ctx,
                                                                    std::span<const std::string> ps) {
  trelkit::view::Manager m = trelkit::view::NewManager(Client());
  std::vector<std::string> kinds{"ClusterComputeResource"};
  ZT_TRY(auto v, m.CreateContainerView(ctx, Client()->ServiceContent.RootFolder, kinds, true));
  viewGuard guard{v, ctx};
  std::vector<xml::Value> out;
  ZT_CHECK(v.Retrieve(ctx, kinds, ps, mo::Destination::List(out, &mo::desc::ClusterComputeResource)));
  return out;
}

Result<std::vector<MOR>> TrelxClient::ListClusterDatastores(const Context& ctx, const MOR& cluster) {
  xml::Value rec = xml::Value::Zero(mo::desc::ClusterComputeResource);
  if (Status st = readOne(Client(), ctx, cluster, {"datastore"}, rec); !st) {
    internal::CtxLog(ctx).Errorf("Failed to get cluster %v properties. Err : %v", cluster.String(), st.error());
    return errors::Fail(CorveldApiError(ctx, st.error()));
  }
  return refList(rec, "Datastore");
}

Result<std::vector<MOR>> TrelxClient::ListClusterDatastoresByNamePrefix(const Context& ctx,
                                                                        const std::string& prefix,
                                                                        const MOR& cluster) {
  auto all = ListClusterDatastores(ctx, cluster);
  if (!all) {
    internal::CtxLog(ctx).Errorf("Failed to get cluster %v datastores. Err %v", cluster.String(), all.error());
    return errors::Fail(CorveldApiError(ctx, all.error()));
  }
  std::vector<MOR> out;
  for (const MOR& ds : *all) {
    ZT_TRY(xml::Value rec, GetDatastoreProperties(ctx, ds));
    const xml::Value* s = internal::Held(rec.FieldByName("Summary"));
    const xml::Value* n = s == nullptr ? nullptr : s->FieldByName("Name");
    if (n != nullptr && n->Str().starts_with(prefix)) out.push_back(ds);
  }
  return out;
}

Result<xml::Value> TrelxClient::GetDatastoreProperties(const Context& ctx, const MOR& ds) {
  xml::Value rec = xml::Value::Zero(mo::desc::Datastore);
  if (Status st = readOne(Client(), ctx, ds, {"summary"}, rec); !st) {
    internal::CtxLog(ctx).Errorf("Failed to get datastore %v summary. Error: %v", ds.String(), st.error());
    return errors::Fail(CorveldApiError(ctx, st.error()));
  }
  return rec;
}

Result<std::vector<MOR>> TrelxClient::GetDatastoresForHost(const Context& ctx, const MOR& host) {
  xml::Value rec = xml::Value::Zero(mo::desc::HostSystem);
  if (Status st = readOne(Client(), ctx, host, {"datastore"}, rec); !st) {
    internal::CtxLog(ctx).Errorf("Failed to get host %v properties. Error: %v", host.String(), st.error());
    return errors::Fail(CorveldApiError(ctx, st.error()));
  }
  return refList(rec, "Datastore");
}

Result<std::pair<std::vector<std::string>, std::string>> TrelxClient::GetHostNetworkInfo(const Context& ctx,
                                                                                          const MOR& host) {
  pkg::logger::Logger log = internal::CtxLog(ctx);
  auto ns = trelkit::object::NewHostConfigManager(Client(), host).NetworkSystem(ctx);
  if (!ns) {
    log.Errorf("Failed to get HostNetworkSystem: %v", ns.error());
    return errors::Fail(ns.error());
  }
  xml::Value rec = xml::Value::Zero(mo::desc::HostNetworkSystem);
  if (Status st = readOne(Client(), ctx, ns->Reference(), {"dnsConfig"}, rec); !st) {
    log.Errorf("Failed to get dnsConfig: %v", st.error());
    return errors::Fail(st.error());
  }
  const xml::Value* dns = internal::Held(rec.FieldByName("DnsConfig"));
  if (dns == nullptr) {
    log.Errorf("Host %v dnsConfig is nil", host.String());
    return errors::Fail(errors::New(gofmt::Sprintf("host %s dnsConfig nil", host.String())));
  }
  ZT_TRY(tt::HostDnsConfig cfg, tt::HostDnsConfig::FromValue(*dns));
  std::string fqdn = cfg.HostName + "." + cfg.DomainName;
  std::transform(fqdn.begin(), fqdn.end(), fqdn.begin(), [](unsigned char ch) { return std::tolower(ch); });
  if (!fqdn.empty() && fqdn.back() == '.') fqdn.pop_back();
  return std::make_pair(cfg.Address, fqdn);
}

Result<bool> TrelxClient::IsHostDisconnected(const Context& ctx, const MOR& host) {
  pkg::logger::Logger log = internal::CtxLog(ctx);
  log.Infof("Checking if host %v is in disconnected state", host.String());
  xml::Value rec = xml::Value::Zero(mo::desc::HostSystem);
  if (Status st = readOne(Client(), ctx, host, {"summary.runtime"}, rec); !st) {
    log.Errorf("Failed to get host %v summary.runtime: %v", host.String(), st.error());
    return errors::Fail(CorveldApiError(ctx, st.error()));
  }
  const xml::Value* summary = internal::Held(rec.FieldByName("Summary"));
  const xml::Value* runtime = summary == nullptr ? nullptr : internal::Held(summary->FieldByName("Runtime"));
  // A summary without runtime information reports no connection state: not disconnected.
  std::string state;
  if (runtime != nullptr) {
    if (const xml::Value* cs = runtime->FieldByName("ConnectionState")) state = cs->Str();
  }
  log.Infof("Found host connection state %v", state);
  return state == "disconnected";
}

Result<std::vector<tt::ObjectContent>> TrelxClient::RetrievePropertiesEx(const Context& ctx,
                                                                         tt::RetrievePropertiesEx& req) {
  pkg::logger::Logger log = internal::CtxLog(ctx);
  req.This = Client()->ServiceContent.PropertyCollector;
  ZT_TRY(xml::Value res, methods::RetrievePropertiesEx(ctx, *Client(), req.ToValue()));
  const xml::Value* rv = internal::Held(res.FieldByName("Returnval"));
  if (rv == nullptr) {
    log.Debugf("No objects matched filter spec passed in to retrieve properties call");
    return std::vector<tt::ObjectContent>{};
  }
  ZT_TRY(tt::RetrieveResult page, tt::RetrieveResult::FromValue(*rv));
  std::vector<tt::ObjectContent> out = std::move(page.Objects);
  std::string token = page.Token;
  while (!token.empty()) {
    log.Infof("Calling ContinueRetrievePropertiesEx to get remaining objects from corveld.");
    tt::ContinueRetrievePropertiesEx next{.This = req.This, .Token = token};
    ZT_TRY(xml::Value nres, methods::ContinueRetrievePropertiesEx(ctx, *Client(), next.ToValue()));
    const xml::Value* nrv = internal::Held(nres.FieldByName("Returnval"));
    if (nrv == nullptr) break;
    ZT_TRY(tt::RetrieveResult more, tt::RetrieveResult::FromValue(*nrv));
    for (auto& o : more.Objects) out.push_back(std::move(o));
    token = more.Token;
  }
  return out;
}

Status TrelxClient::WaitForProperty(const Context& ctx, const MOR& ref, std::span<const std::string> ps,
                                    const types::PropertyChangesFunc& f) {
  return property::Wait(ctx, property::DefaultCollector(Client()), ref, ps, f);
}

Status TrelxClient::WaitForUpdates(const Context& ctx, property::WaitFilter& filter,
                                   const types::ObjectUpdatesFunc& f) {
  return property::WaitForUpdates(ctx, property::DefaultCollector(Client()), filter, f);
}

// ---- served by the library client ----

Status TrelxClient::Retrieve(const Context& ctx, std::span<const MOR> refs, std::span<const std::string> ps,
                             const mo::Destination& dst) {
  return property::DefaultCollector(Client()).Retrieve(ctx, refs, ps, dst);
}

Status TrelxClient::RetrieveOne(const Context& ctx, const MOR& ref, std::span<const std::string> ps,
                                const mo::Destination& dst) {
  return property::DefaultCollector(Client()).RetrieveOne(ctx, ref, ps, dst);
}

Status TrelxClient::Wait(const Context& ctx, const MOR& ref, std::span<const std::string> ps,
                         const types::PropertyChangesFunc& f) {
  return property::Wait(ctx, property::DefaultCollector(Client()), ref, ps, f);
}

Result<soap::DownloadStream> TrelxClient::Download(const Context& ctx, const platform::url::URL& url,
                                                   const soap::Download& param) {
  return Client()->Client->Download(ctx, url, param);
}

Status TrelxClient::Upload(const Context& ctx, platform::io::Reader& source, const platform::url::URL& url,
                           const soap::Upload& param) {
  return Client()->Client->Upload(ctx, source, url, param);
}

}  // namespace zt::server::crvlib
