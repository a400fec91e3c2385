#include "testing/restfake/modules.h"

#include <algorithm>
#include <mutex>

namespace zt::test::restfake {

std::vector<std::string> ClusterModules::Members(const std::string& module) const {
  std::lock_guard l(mu_);
  auto it = modules_.find(module);
  return it == modules_.end() ? std::vector<std::string>{} : it->second.vms;
}

void ClusterModules::Register(Server& s) {
  const std::string base = "/rest/corvel/cluster/modules";
  s.Handle({"POST", base}, [this](Exchange& x) {
    auto body = x.Body();
    const json::Value* spec = body ? Find(*body, "spec") : nullptr;
    if (spec == nullptr || Text(*spec, "cluster").empty())
      return Error(400, "{\"messages\":[\"spec.cluster\"]}");
    std::string id = RandomID();
    std::lock_guard l(mu_);
    modules_[id] = Module{Text(*spec, "cluster"), {}};
    order_.push_back(id);
    return Value(json::Value(id));
  });
  s.Handle({"GET", base}, [this](Exchange&) {
    std::lock_guard l(mu_);
    json::Value::Array summaries;
    for (const std::string& id : order_) {
      json::Value e;
      e.Set("cluster", modules_[id].cluster);
      e.Set("module", id);
      summaries.push_back(std::move(e));
    }
    json::Value v;
    v.Set("summaries", json::Value(std::move(summaries)));
    return Value(v);
  });
  s.Handle({"DELETE", base + "/{module}"}, [this](Exchange& x) {
    std::lock_guard l(mu_);
    if (modules_.erase(x.params["module"]) == 0) return Status(404);
    std::erase(order_, x.params["module"]);
    return Status(200);
  });
  s.Handle({"GET", base + "/vm/{module}/members"}, [this](Exchange& x) {
    std::lock_guard l(mu_);
    auto it = modules_.find(x.params["module"]);
    if (it == modules_.end()) return Status(404);
    json::Value::Array vms;
    for (const std::string& vm : it->second.vms)
      vms.emplace_back(vm);
    json::Value v;
    v.Set("vms", json::Value(std::move(vms)));
    return Value(v);
  });
  for (std::string action : {"add", "remove"}) {
    s.Handle({"POST", base + "/vm/{module}/members", action}, [this, action](Exchange& x) {
      auto body = x.Body();
      if (!body || !body->IsObject()) return Error(400, "{\"messages\":[\"vms\"]}");
      std::lock_guard l(mu_);
      auto it = modules_.find(x.params["module"]);
      if (it == modules_.end()) return Status(404);
      std::vector<std::string>& vms = it->second.vms;
      bool ok = true;
      for (const std::string& vm : Texts(*body, "vms")) {
        bool member = std::find(vms.begin(), vms.end(), vm) != vms.end();
        if (action == "add") {
          if (member)
            ok = false;
          else
            vms.push_back(vm);
        } else {
          if (!member)
            ok = false;
          else
            std::erase(vms, vm);
        }
      }
      json::Value v;
      v.Set("success", ok);
      return Value(v);
    });
  }
}

}  // namespace zt::test::restfake
