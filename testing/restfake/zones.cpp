#include "testing/restfake/zones.h"

#include <algorithm>
#include <mutex>

namespace zt::test::restfake {

namespace {

constexpr std::string_view kZoneBase = "/api/corvel/consumption-domains";

json::Value exception(std::string_view type, std::string_view message) {
  json::Value m;
  m.Set("id", std::string("com.brannix.corvel.consumptiondomains.") + std::string(type));
  m.Set("default_message", message);
  m.Set("args", json::Value(json::Value::Array{}));
  json::Value e;
  e.Set("error_type", type);
  e.Set("messages", json::Value(json::Value::Array{std::move(m)}));
  return e;
}

bool wanted(const std::vector<std::string>& filter, const std::string& v) {
  return filter.empty() || std::find(filter.begin(), filter.end(), v) != filter.end();
}

}  // namespace

std::map<std::string, std::string> Zones::Memberships() const {
  std::lock_guard l(mu_);
  return members_;
}

void Zones::Register(Server& s) {
  const std::string zones = std::string(kZoneBase) + "/zones";
  s.Handle({"POST", zones}, [this](Exchange& x) {
    auto body = x.Body();
    std::string id = body ? Text(*body, "zone") : "";
    if (id.empty() || id.find('/') != std::string::npos)
      return Error(400, "{\"error_type\":\"INVALID_ARGUMENT\"}");
    std::lock_guard l(mu_);
    if (zones_.contains(id)) return Error(400, "{\"error_type\":\"ALREADY_EXISTS\"}");
    zones_[id] = Text(*body, "description");
    order_.push_back(id);
    return JSON(json::Value(id));
  });
  s.Handle({"GET", zones}, [this](Exchange& x) {
    std::vector<std::string> filter = x.QueryAll("zones");
    std::lock_guard l(mu_);
    json::Value::Array items;
    for (const std::string& id : order_) {
      if (!wanted(filter, id)) continue;
      json::Value info;
      info.Set("description", zones_[id]);
      json::Value item;
      item.Set("zone", id);
      item.Set("info", std::move(info));
      items.push_back(std::move(item));
    }
    json::Value v;
    v.Set("items", json::Value(std::move(items)));
    return JSON(v);
  });
  s.Handle({"GET", zones + "/{zone}"}, [this](Exchange& x) {
    std::lock_guard l(mu_);
    auto it = zones_.find(x.params["zone"]);
    if (it == zones_.end()) return Status(404);
    json::Value v;
    v.Set("description", it->second);
    return JSON(v);
  });
  s.Handle({"DELETE", zones + "/{zone}"}, [this](Exchange& x) {
    std::lock_guard l(mu_);
    if (zones_.erase(x.params["zone"]) == 0) return Status(404);
    std::erase(order_, x.params["zone"]);
    std::erase_if(members_, [&](const auto& m) { return m.second == x.params["zone"]; });
    return Status(204);
  });

  const std::string members = zones + "/cluster/{zone}/associations";
  for (std::string action : {"add", "remove"}) {
    s.Handle({"POST", members, action}, [this, action](Exchange& x) {
      auto body = x.Body();
      if (!body || !(body->IsArray() || body->IsNull()))
        return Error(400, "{\"error_type\":\"INVALID_ARGUMENT\"}");
      std::string zone = x.params["zone"];
      std::lock_guard l(mu_);
      if (!zones_.contains(zone)) return Status(404);
      json::Value failed;
      if (body->IsArray()) {
        for (const json::Value& c : *body->GetArray()) {
          if (!c.IsString()) continue;
          const std::string& id = *c.GetString();
          auto it = members_.find(id);
          if (action == "add") {
            if (it != members_.end() && it->second != zone) {
              failed.Set(id, exception("ALREADY_EXISTS", "Cluster " + id + " belongs to zone " + it->second));
            } else if (it == members_.end()) {
              members_[id] = zone;
              memberOrder_.push_back(id);
            }
          } else if (it == members_.end() || it->second != zone) {
            failed.Set(id, exception("NOT_FOUND", "Cluster " + id + " is not in zone " + zone));
          } else {
            members_.erase(it);
            std::erase(memberOrder_, id);
          }
        }
      }
      json::Value v;
      v.Set("success", failed.IsNull());
      if (!failed.IsNull()) v.Set("failed_clusters", std::move(failed));
      return JSON(v);
    });
  }
  s.Handle({"GET", members}, [this](Exchange& x) {
    std::lock_guard l(mu_);
    if (!zones_.contains(x.params["zone"])) return Status(404);
    json::Value::Array ids;
    for (const std::string& c : memberOrder_) {
      if (members_[c] == x.params["zone"]) ids.emplace_back(c);
    }
    return JSON(json::Value(std::move(ids)));
  });

  s.Handle({"GET", std::string(kZoneBase) + "/zone-associations/cluster"}, [this](Exchange& x) {
    std::vector<std::string> zf = x.QueryAll("zones");
    std::vector<std::string> cf = x.QueryAll("clusters");
    std::lock_guard l(mu_);
    json::Value::Array out;
    for (const std::string& c : memberOrder_) {
      const std::string& z = members_[c];
      if (!wanted(zf, z) || !wanted(cf, c)) continue;
      json::Value e;
      e.Set("zone", z);
      e.Set("cluster", c);
      out.push_back(std::move(e));
    }
    json::Value v;
    v.Set("associations", json::Value(std::move(out)));
    return JSON(v);
  });
}

void LogForwarding::Register(Server& s) {
  s.Handle({"GET", "/rest/appliance/logging/forwarding"}, [this](Exchange&) {
    std::lock_guard l(mu_);
    json::Value::Array out;
    for (const Target& t : targets_) {
      json::Value e;
      e.Set("hostname", t.hostname);
      e.Set("port", t.port);
      e.Set("protocol", t.protocol);
      out.push_back(std::move(e));
    }
    return Value(json::Value(std::move(out)));
  });
}

void LogForwarding::SetTargets(std::vector<Target> targets) {
  std::lock_guard l(mu_);
  targets_ = std::move(targets);
}

}  // namespace zt::test::restfake
