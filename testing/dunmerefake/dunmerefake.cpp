#include "testing/dunmerefake/dunmerefake.h"

#include <map>
#include <mutex>
#include <variant>

#include "trelkit/dunmere/methods/desc.h"
#include "trelkit/dunmere/types/desc.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/object.h"
#include "trelkit/simulator/registry.h"
#include "trelkit/simulator/service.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::test::dunmerefake {

namespace sim = ::zt::trelkit::simulator;
namespace xml = ::zt::trelkit::trel25::xml;
namespace ddesc = ::zt::trelkit::dunmere::types::desc;
namespace dmdesc = ::zt::trelkit::dunmere::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using MOR = sim::MOR;

extern const xml::TypeDescription ConfigSystemObjPtr;

namespace {
constexpr xml::FieldDescription kSelfOnly[] = {
    {.name = "Self", .type = &tdesc::ManagedObjectReference, .tag = "-"},
};
}  // namespace

const xml::TypeDescription ConfigSystemObj{.kind = xml::Kind::kStruct,
                                           .name = "DunmereCrvClusterConfigSystem",
                                           .display = "dunmerefake.DunmereCrvClusterConfigSystem",
                                           .fields = kSelfOnly,
                                           .pointer = &ConfigSystemObjPtr};
const xml::TypeDescription ConfigSystemObjPtr{.kind = xml::Kind::kPtr,
                                              .name = "",
                                              .display = "*dunmerefake.DunmereCrvClusterConfigSystem",
                                              .elem = &ConfigSystemObj};

namespace {

struct Fail {
  std::string text;
};
using Entry = std::variant<std::optional<bool>, Fail>;

struct Table {
  std::mutex mu;
  std::map<std::string, Entry> clusters;
};
Table& table() {
  static Table t;
  return t;
}

class ConfigSystem : public sim::Object {
 public:
  ConfigSystem() : Object(record()) {}
  const sim::Operations& Ops() const override {
    static const sim::Operations ops = [] {
      sim::Operations o;
      o.Add("DunmereClusterGetConfig", sim::Op(&ConfigSystem::DunmereClusterGetConfig));
      return o;
    }();
    return ops;
  }

  xml::Value DunmereClusterGetConfig(sim::Context&, const xml::Value& req) {
    MOR cluster = MOR::ReadSlots(*req.FieldByName("Cluster"));
    std::optional<Entry> e;
    {
      Table& t = table();
      std::lock_guard lk(t.mu);
      if (auto it = t.clusters.find(cluster.Value); it != t.clusters.end()) e = it->second;
    }
    if (!e) {
      xml::Value nf = sim::NewFault(tdesc::ManagedObjectNotFound);
      sim::SetRefField(nf, "Obj", cluster);
      return sim::FaultBody(dmdesc::DunmereClusterGetConfigBody,
                            "managed object not found: " + cluster.String(), std::move(nf));
    }
    if (const Fail* f = std::get_if<Fail>(&*e)) {
      return sim::FaultBody(dmdesc::DunmereClusterGetConfigBody, f->text, sim::NewFault(tdesc::SystemError));
    }
    xml::Value cfg = xml::Value::Zero(ddesc::DunmereConfigInfoEx);
    xml::Value& enabled = *cfg.FieldByName("Enabled");
    enabled = xml::Value::NewPtr(*enabled.Type());
    enabled.Elem()->SetBool(true);
    if (const auto& fs = std::get<std::optional<bool>>(*e)) {
      xml::Value& part = *cfg.FieldByName("FileServiceConfig");
      part = xml::Value::NewPtr(*part.Type());
      part.Elem()->FieldByName("Enabled")->SetBool(*fs);
    }
    xml::Value res = xml::Value::Zero(dmdesc::DunmereClusterGetConfigResponse);
    *res.FieldByName("Returnval") = std::move(cfg);
    return sim::ResponseBody(dmdesc::DunmereClusterGetConfigBody, std::move(res));
  }

 private:
  static xml::Value record() {
    xml::Value v = xml::Value::Zero(ConfigSystemObj);
    MOR{"DunmereCrvClusterConfigSystem", "dunmere-cluster-config-system"}.WriteSlots(v.Field(0));
    return v;
  }
};

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    sim::RegisterEndpoint([](sim::Service& svc, sim::Registry&) {
      auto r = std::make_shared<sim::Registry>();
      r->Namespace = "dunmere";
      r->Path = kPath;
      r->Put(std::make_shared<ConfigSystem>());
      svc.RegisterSDK(std::move(r));
    });
  });
}

void Reset() {
  Table& t = table();
  std::lock_guard lk(t.mu);
  t.clusters.clear();
}

void SetFileService(const std::string& clusterId, std::optional<bool> fileServiceEnabled) {
  Table& t = table();
  std::lock_guard lk(t.mu);
  t.clusters[clusterId] = fileServiceEnabled;
}

void FailCluster(const std::string& clusterId, const std::string& faultString) {
  Table& t = table();
  std::lock_guard lk(t.mu);
  t.clusters[clusterId] = Fail{faultString};
}

}  // namespace zt::test::dunmerefake
