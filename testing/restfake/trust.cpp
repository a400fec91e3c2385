#include "testing/restfake/trust.h"

#include <mutex>

namespace zt::test::restfake {

void Trust::SetKeys(json::Value keys) {
  std::lock_guard l(mu_);
  keys_ = std::move(keys);
}
void Trust::SetIssuer(std::string issuer) {
  std::lock_guard l(mu_);
  issuer_ = std::move(issuer);
}
void Trust::SetDiscovery(std::optional<Reply> reply) {
  std::lock_guard l(mu_);
  discovery_ = std::move(reply);
}
void Trust::SetChains(std::vector<std::pair<std::string, std::vector<std::string>>> chains) {
  std::lock_guard l(mu_);
  chains_ = std::move(chains);
}
void Trust::SetRootCA(std::string pem) {
  std::lock_guard l(mu_);
  rootCA_ = std::move(pem);
}
void Trust::SetREVPX(std::string pem) {
  std::lock_guard l(mu_);
  revpx_ = std::move(pem);
}
void Trust::SetDeploymentType(std::string type) {
  std::lock_guard l(mu_);
  type_ = std::move(type);
}

void Trust::Register(Server& s) {
  {
    std::lock_guard l(mu_);
    url_ = s.URL();
  }
  s.Handle({"GET", "/openidconnect/.well-known/openid-configuration", "", false}, [this](Exchange&) {
    std::lock_guard l(mu_);
    if (discovery_) return *discovery_;
    json::Value v;
    v.Set("issuer", issuer_.empty() ? url_ + "/openidconnect/brannix.local" : issuer_);
    v.Set("jwks_uri", url_ + "/openidconnect/jwks");
    v.Set("response_types_supported", json::Value(json::Value::Array{json::Value("code")}));
    return JSON(v);
  });
  s.Handle({"GET", "/openidconnect/jwks", "", false}, [this](Exchange&) {
    std::lock_guard l(mu_);
    json::Value v;
    v.Set("keys", keys_);
    return JSON(v);
  });
  const std::string chains = "/rest/corvel/certificate-management/corvel/trusted-root-chains";
  s.Handle({"GET", chains}, [this](Exchange&) {
    std::lock_guard l(mu_);
    json::Value::Array items;
    for (const auto& [alias, certs] : chains_) {
      json::Value item;
      item.Set("chain", alias);
      items.push_back(std::move(item));
    }
    return Value(json::Value(std::move(items)));
  });
  s.Handle({"GET", chains + "/{alias}"}, [this](Exchange& x) {
    std::lock_guard l(mu_);
    for (const auto& [alias, certs] : chains_) {
      if (alias != x.params["alias"]) continue;
      json::Value::Array list;
      for (const std::string& c : certs)
        list.emplace_back(c);
      json::Value inner;
      inner.Set("cert_chain", json::Value(std::move(list)));
      json::Value outer;
      outer.Set("cert_chain", std::move(inner));
      return Value(outer);
    }
    return Status(404);
  });
  s.Handle({"GET", "/rest/corvel/certificate-authority/get-root"}, [this](Exchange&) {
    std::lock_guard l(mu_);
    return Value(json::Value(rootCA_));
  });
  s.Handle({"GET", "/rest/corvel/certificate-management/corvel/tls"}, [this](Exchange&) {
    std::lock_guard l(mu_);
    json::Value info;
    info.Set("version", 3);
    info.Set("is_CA", false);
    info.Set("cert", revpx_);
    return Value(info);
  });
  s.Handle({"GET", "/rest/corvel/identity/crv-identity"}, [this](Exchange&) {
    std::lock_guard l(mu_);
    json::Value info = json::Value(json::Value::Object{});
    if (!type_.empty()) info.Set("type", type_);
    return Value(info);
  });
}

}  // namespace zt::test::restfake
