// The guest-cluster fragment of collector KELVO: one record per namespace of the mirrored pods and
// guest clusters of every supervisor, names hashed except in system namespaces.
#include <cmath>
#include <map>
#include <regex>

#include "platform/json/reader.h"
#include "platform/json/record.h"
#include "platform/json/writer.h"
#include "platform/timex/rfc3339.h"
#include "platform/uuid/uuid.h"
#include "server/brannix/build.h"
#include "server/database/database.h"
#include "server/logger/logger.h"
#include "server/stats/kelvo.h"
#include "server/stats/stats.h"
#include "server/stats/telemetry.h"

namespace zt::server::stats {

namespace json = ::zt::platform::json;
namespace timex = ::zt::platform::timex;
namespace errors = ::zt::platform::errors;
namespace pg = ::zt::platform::pg;

namespace {

bool IsSystemNamespace(std::string_view ns) {
  return ns.starts_with("brannix-system") || ns == "kube-system" || ns.starts_with("svc-skyward");
}

std::string CutClusterID(const std::string& id) {
  const auto colon = id.rfind(':');
  if (colon != std::string::npos && colon > 0) return id.substr(0, colon);
  return id;
}

const json::Value* Path(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* cur = &v;
  for (auto k : keys) {
    if (cur == nullptr || !cur->IsObject()) return nullptr;
    cur = cur->Find(k);
  }
  return cur;
}

std::string Text(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* x = Path(v, keys);
  return x && x->IsString() ? *x->GetString() : std::string();
}

std::int64_t Count(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* x = Path(v, keys);
  if (x == nullptr || !x->IsNumber()) return 0;
  auto d = x->GetNumber()->Double();
  if (!d || !std::isfinite(*d)) return 0;
  return static_cast<std::int64_t>(std::trunc(*d));
}

// The date-time forms of a guest cluster's creationTimestamp (empty: 1970-01-01T00:00:00Z).
Result<timex::ZonedTime> ParseCreation(const std::string& text) {
  if (text.empty()) return timex::ZonedTime{};
  if (auto z = timex::ParseRFC3339(text)) return *z;
  static const std::regex kNoZone(R"((\d{4}-\d\d-\d\dT\d\d:\d\d)(:\d\d)?(Z)?)");
  std::smatch m;
  if (std::regex_match(text, m, kNoZone) && !(m[2].matched && m[3].matched)) {
    std::string t = m[1].str() + (m[2].matched ? m[2].str() : std::string(":00")) + "Z";
    if (auto z = timex::ParseRFC3339(t)) return *z;
  }
  return errors::Failf("parsing time \"{}\": not a date-time", text);
}

std::string Milli(const timex::ZonedTime& z) {
  // RFC 3339 with exactly three fraction digits, in the zone of the text.
  std::string s = timex::FormatRFC3339(z);
  const std::size_t at = 19;  // after "YYYY-MM-DDTHH:MM:SS"
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03d", z.nanos / 1000000);
  s.insert(at, frac);
  return s;
}

// The records of the fragment, members in wire order. collected_at (and the management server's
// id) are set on the whole list when it is written; the other fixed members keep their values.
struct ContainerRec {
  std::string image, system_image, collected_at;
  static constexpr auto JSONFields() {
    return json::Fields("kelvo.container", json::Field("image", &ContainerRec::image),
                        json::Field("system_image", &ContainerRec::system_image),
                        json::Field("collected_at", &ContainerRec::collected_at));
  }
};

struct PodRec {
  std::string uid, name, ns, system_name, system_ns, status, phase, reason, collected_at;
  std::vector<ContainerRec> containers;  // image hash, clear image
  static constexpr auto JSONFields() {
    return json::Fields(
        "kelvo.pod", json::Field("uid", &PodRec::uid), json::Field("name", &PodRec::name),
        json::Field("namespace", &PodRec::ns), json::Field("system_name", &PodRec::system_name),
        json::Field("system_namespace", &PodRec::system_ns), json::Field("status", &PodRec::status),
        json::Field("phase", &PodRec::phase), json::Field("reason", &PodRec::reason),
        json::Field("collected_at", &PodRec::collected_at), json::Field("containers", &PodRec::containers));
  }
};

struct ClusterRec {
  std::string uid, cluster_id, name, ns, system_name, system_ns, creation,
      kind = "MerrowKubernetesCluster", distro, full, k8s, owner_uid, master_class;
  std::int64_t master_cnt = 0;
  std::string worker_class;
  std::int64_t worker_cnt = 0;
  std::string cni, collected_at, status;
  static constexpr auto JSONFields() {
    return json::Fields(
        "kelvo.cluster", json::Field("uid", &ClusterRec::uid),
        json::Field("cluster_id", &ClusterRec::cluster_id), json::Field("name", &ClusterRec::name),
        json::Field("namespace", &ClusterRec::ns), json::Field("system_name", &ClusterRec::system_name),
        json::Field("system_namespace", &ClusterRec::system_ns),
        json::Field("creation_timestamp", &ClusterRec::creation), json::Field("kind", &ClusterRec::kind),
        json::Field("distro_version", &ClusterRec::distro), json::Field("full_version", &ClusterRec::full),
        json::Field("k8s_version", &ClusterRec::k8s), json::Field("owner_uid", &ClusterRec::owner_uid),
        json::Field("master_class", &ClusterRec::master_class),
        json::Field("master_cnt", &ClusterRec::master_cnt),
        json::Field("worker_class", &ClusterRec::worker_class),
        json::Field("worker_cnt", &ClusterRec::worker_cnt), json::Field("cniconfig_name", &ClusterRec::cni),
        json::Field("collected_at", &ClusterRec::collected_at), json::Field("status", &ClusterRec::status));
  }
};

struct NamespaceInfo {
  std::string id, type = "zeltor_namespaces", corvel_id, zeltor_version, gcm_version = "1.0.0", capqw_version,
                  guestwright_version, cluster_id, ns_hash;
  std::vector<PodRec> pods;
  std::string system_ns;
  std::int64_t running = 0, pending = 0, succeeded = 0, unknown = 0, failed = 0;
  std::string collected_at;
  std::vector<ClusterRec> clusters;
  static constexpr auto JSONFields() {
    return json::Fields(
        "kelvo.namespace", json::Field("@id", &NamespaceInfo::id), json::Field("@type", &NamespaceInfo::type),
        json::Field("corvel_id", &NamespaceInfo::corvel_id),
        json::Field("zeltor_version", &NamespaceInfo::zeltor_version),
        json::Field("gcm_version", &NamespaceInfo::gcm_version),
        json::Field("capqw_version", &NamespaceInfo::capqw_version),
        json::Field("guestwright_version", &NamespaceInfo::guestwright_version),
        json::Field("cluster_id", &NamespaceInfo::cluster_id),
        json::Field("namespace", &NamespaceInfo::ns_hash), json::Field("pods", &NamespaceInfo::pods),
        json::Field("system_namespace", &NamespaceInfo::system_ns),
        json::Field("running_pods_cnt", &NamespaceInfo::running),
        json::Field("pending_pods_cnt", &NamespaceInfo::pending),
        json::Field("succeeded_pods_cnt", &NamespaceInfo::succeeded),
        json::Field("unknown_pods_cnt", &NamespaceInfo::unknown),
        json::Field("failed_pods_cnt", &NamespaceInfo::failed),
        json::Field("collected_at", &NamespaceInfo::collected_at),
        json::Field("clusters", &NamespaceInfo::clusters));
  }
};

// The list with the collection time and the management server's id set throughout.
Result<std::string> Encode(std::vector<NamespaceInfo> list, const std::string& corvel,
                           const std::string& at) {
  for (NamespaceInfo& n : list) {
    n.corvel_id = corvel;
    n.zeltor_version = brannix::ZELTORVersion();
    n.collected_at = at;
    for (PodRec& p : n.pods) {
      p.collected_at = at;
      for (ContainerRec& c : p.containers)
        c.collected_at = at;
    }
    for (ClusterRec& c : n.clusters)
      c.collected_at = at;
  }
  return json::EncodeText(list);
}

// One row of a mirror table: cluster_id, name, namespace and the object's JSON text.
struct MirrorRow {
  std::string cluster_id, name, ns, data;
};
Result<MirrorRow> scanMirrorRow(const pg::Row& row) {
  auto cid = row.GetString(0);
  auto name = row.GetString(1);
  auto ns = row.GetString(2);
  auto data = row.GetJSON(3);
  if (!cid || !name || !ns || !data)
    return std::unexpected(!cid ? cid.error() : !name ? name.error() : !ns ? ns.error() : data.error());
  return MirrorRow{std::move(*cid), std::move(*name), std::move(*ns), std::move(*data)};
}

}  // namespace

tClusterMetricsSrv::tClusterMetricsSrv(Context ctx) : ctx_(std::move(ctx)) {}

Result<std::string> tClusterMetricsSrv::GetMetrics() {
  auto log = logger::CtxLog(ctx_);
  const std::string corvel = GetCRVInstanceUUID().Get()();
  // Both queries run under the database layer's statement deadline (120 s unless ctx has one).
  auto pods = database::QueryContext(ctx_, "SELECT cluster_id, name, namespace, data from kube_pods");
  if (!pods) {
    log.Errorf("Failed to query DB for pods info. Err %v", pods.error());
    return std::unexpected(pods.error());
  }
  const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(GetClock().Now());
  const std::string at = timex::FormatRFC3339Milli(now);

  std::map<std::string, NamespaceInfo> nsmap;
  std::vector<std::string> order;
  auto addNamespace = [&](const std::string& name, const std::string& cluster_id) -> NamespaceInfo& {
    auto [it, inserted] = nsmap.try_emplace(name);
    if (inserted) {
      NamespaceInfo& n = it->second;
      n.id = platform::uuid::New();
      n.ns_hash = SHA256StrBase64(name);
      n.cluster_id = CutClusterID(cluster_id);
      if (IsSystemNamespace(name)) n.system_ns = name;
      order.push_back(name);
    }
    return it->second;
  };

  while (pods->Next()) {
    auto r = scanMirrorRow(pods->Current());
    if (!r) {
      log.Errorf("Failed to scan %v", r.error());
      return std::unexpected(r.error());
    }
    const std::string *cid = &r->cluster_id, *name = &r->name, *ns = &r->ns;
    auto pod = json::Parse(r->data);
    if (!pod || !pod->IsObject()) {
      Error e = pod ? errors::New("pod data is not a JSON object") : pod.error();
      log.Errorf("Failed to unmarshall pod data, err \"%v\"", e);
      return std::unexpected(e);
    }
    NamespaceInfo& rec = addNamespace(*ns, *cid);
    const bool sys = !rec.system_ns.empty();
    PodRec p;
    p.uid = Text(*pod, {"metadata", "uid"});
    p.name = SHA256StrBase64(*name);
    p.ns = SHA256StrBase64(*ns);
    if (sys) {
      p.system_name = *name;
      p.system_ns = *ns;
    }
    p.phase = Text(*pod, {"status", "phase"});
    p.reason = Text(*pod, {"status", "reason"});
    if (const json::Value* cs = Path(*pod, {"spec", "containers"}); cs && cs->IsArray()) {
      for (const json::Value& c : *cs->GetArray()) {
        const std::string image = Text(c, {"image"});
        p.containers.push_back({SHA256StrBase64(image), sys ? image : std::string(), {}});
      }
    }
    if (p.phase == "Pending") {
      rec.pending++;
    } else if (p.phase == "Running") {
      rec.running++;
    } else if (p.phase == "Succeeded") {
      rec.succeeded++;
    } else if (p.phase == "Failed") {
      rec.failed++;
    } else if (p.phase == "Unknown") {
      rec.unknown++;
    } else {
      rec.unknown++;
      log.Errorf("A pod in a really unknown phase was found");
    }
    rec.pods.push_back(std::move(p));
  }
  (void)pods->Close();

  // Guest clusters.
  auto rows = database::QueryContext(
      ctx_, "SELECT cluster_id, name, namespace, data from kube_merrow_kubernetes_clusters");
  if (!rows) {
    log.Errorf("Failed to query DB for merrow clusters info. Err \"%v\"", rows.error());
    log.Errorf("Error adding merrow cluster info, err \"%v\"", rows.error());
    return std::unexpected(rows.error());
  }
  while (rows->Next()) {
    auto r = scanMirrorRow(rows->Current());
    if (!r) {
      log.Errorf("Failed to scan \"%v\"", r.error());
      log.Errorf("Error adding merrow cluster info, err \"%v\"", r.error());
      return std::unexpected(r.error());
    }
    const std::string *cid = &r->cluster_id, *name = &r->name, *ns = &r->ns;
    auto obj = json::Parse(r->data);
    if (!obj || !obj->IsObject()) {
      Error e = obj ? errors::New("merrow cluster data is not a JSON object") : obj.error();
      log.Errorf("Failed to unmarshall merrow cluster data, err \"%v\"", e);
      log.Errorf("Error adding merrow cluster info, err \"%v\"", e);
      return std::unexpected(e);
    }
    ClusterRec c;
    c.uid = Text(*obj, {"metadata", "uid"});
    c.cluster_id = CutClusterID(*cid);
    c.name = SHA256StrBase64(*name);
    c.ns = SHA256StrBase64(*ns);
    c.distro = Text(*obj, {"spec", "distribution", "version"});
    c.full = Text(*obj, {"spec", "distribution", "fullVersion"});
    c.k8s = Text(*obj, {"apiVersion"});
    c.master_class = Text(*obj, {"spec", "topology", "controlPlane", "class"});
    c.master_cnt = Count(*obj, {"spec", "topology", "controlPlane", "count"});
    c.worker_class = Text(*obj, {"spec", "topology", "workers", "class"});
    c.worker_cnt = Count(*obj, {"spec", "topology", "workers", "count"});
    c.cni = Text(*obj, {"spec", "settings", "network", "cni", "name"});
    c.status = Text(*obj, {"status", "phase"});
    NamespaceInfo& rec = addNamespace(*ns, *cid);
    if (!rec.system_ns.empty()) {
      c.system_ns = rec.system_ns;
      c.system_name = *name;
    }
    auto created = ParseCreation(Text(*obj, {"metadata", "creationTimestamp"}));
    if (!created) {
      log.Debugf("Failed to parse creationtimestamp for merrow cluster \"%v\"", created.error());
      log.Errorf("Error adding merrow cluster info, err \"%v\"", created.error());
      return std::unexpected(created.error());
    }
    c.creation = Milli(*created);
    rec.clusters.push_back(std::move(c));
  }
  (void)rows->Close();

  std::vector<NamespaceInfo> list;
  for (const auto& name : order)
    list.push_back(std::move(nsmap.at(name)));
  return Encode(std::move(list), corvel, at);
}

std::pair<std::string, bool> KelvoJSONCallback() {
  tClusterMetricsSrv srv(database::EnsureContext(logger::WithContext(Context::Background(), "")));
  auto r = srv.GetMetrics();
  if (!r) {
    logger::StdLog().Errorf("error retrieving the cluster metrics. Err %v", r.error());
    return {"", false};
  }
  return {*r, true};
}

}  // namespace zt::server::stats
