// The management server's trust services in the REST fake: OpenID Connect discovery
// ("/openidconnect/.well-known/openid-configuration") and the key set it names
// ("/openidconnect/jwks"), both without a session; and, behind a session, the trusted root chains
// ("/rest/corvel/certificate-management/corvel/trusted-root-chains" and ".../{alias}"), the
// certificate authority's root ("/rest/corvel/certificate-authority/get-root"), the reverse
// proxy's TLS certificate ("/rest/corvel/certificate-management/corvel/tls") and the server's
// identity ("/rest/corvel/identity/crv-identity").
//
//   auto trust = std::make_shared<restfake::Trust>();
//   trust->SetKeys(keysJSON);                                 // the "keys" array served
//   trust->SetChains({{"root-1", {pemA, pemB}}});
//   srv->Install(trust);
//
// The discovery document names "<server URL>/openidconnect/jwks" unless SetDiscovery replaces it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/sync/mutex.h"
#include "testing/restfake/restfake.h"

namespace zt::test::restfake {

class Trust : public Service {
 public:
  void Register(Server& s) override;

  // The "keys" member of the key set (an array of JSON web keys).
  void SetKeys(json::Value keys);
  // The discovery document's issuer (default "<server URL>/openidconnect/brannix.local").
  void SetIssuer(std::string issuer);
  // Replaces the whole discovery reply (status and body as they are).
  void SetDiscovery(std::optional<Reply> reply);
  void SetChains(std::vector<std::pair<std::string, std::vector<std::string>>> chains);
  void SetRootCA(std::string pem);
  void SetREVPX(std::string pem);
  // The "type" of the identity reply; empty: left out.
  void SetDeploymentType(std::string type);

 private:
  mutable platform::sync::Mutex mu_{"restfake.Trust"};
  std::string url_;
  json::Value keys_{json::Value::Array{}};
  std::string issuer_;
  std::optional<Reply> discovery_;
  std::vector<std::pair<std::string, std::vector<std::string>>> chains_;
  std::string rootCA_;
  std::string revpx_;
  std::string type_;
};

}  // namespace zt::test::restfake
