// The authentication configuration that Kubernetes clusters inside a supervisor need to accept
// the JWTs of the management server's token exchange: the issuer, the audience and the key set,
// held as the ConfigMap "crv-public-keys" of namespace "brannix-system-capqw" and refreshed on
// request.
//
//   gcauth::Initialize(pnid, 443);                 // start-up: the first refresh, or the end
//   ZT_CHECK(gcauth::RefreshAuthServiceConfig(pnid, 443));
//   gcauth::ConfigMap cm = gcauth::AuthServiceConfig();
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "server/pkg/ssolib/keys.h"

namespace zt::server::pkg::gcauth {

namespace json = ::zt::platform::json;

inline constexpr std::string_view kConfigMapName = "crv-public-keys";
inline constexpr std::string_view kConfigMapNamespace = "brannix-system-capqw";
// The audience of the JWTs the guest clusters accept.
inline constexpr std::string_view kGuestClusterAudience = "brannix-swapt:crv:zor:k8s";
// The installation's default single sign-on domain: the data key is this name and ".json" on
// every installation.
inline constexpr std::string_view kDefaultSSODomain = "brannix.local";

// Members in this order.
struct GCAuthConfiguration {
  std::string IssuerURL{};
  std::string Audience{};
  ssolib::Jwks Keyset{};
  static constexpr auto JSONFields() {
    return json::Fields("gcauth.GCAuthConfiguration",
                        json::Field("issuer_url", &GCAuthConfiguration::IssuerURL),
                        json::Field("client_id", &GCAuthConfiguration::Audience),
                        json::Field("keyset", &GCAuthConfiguration::Keyset));
  }
};

struct ObjectMeta {
  std::string Name{};
  std::string Namespace{};
};

// A ConfigMap record; copies share the data map.
struct ConfigMap {
  ObjectMeta Meta{};
  std::shared_ptr<const std::map<std::string, std::string>> Data{};
};

// The first refresh, once per process; a failure ends the process ("Unable to get CRV public key
// configuration : ..."). Later calls do nothing.
void Initialize(std::string_view pnid, int port);
// Builds the configuration and replaces the kept ConfigMap; a failure keeps the previous one.
Status RefreshAuthServiceConfig(std::string_view pnid, int port);
// The kept ConfigMap; an empty record before the first successful refresh.
ConfigMap AuthServiceConfig();
// The configuration text of the management server's key set and issuer.
Result<std::string> getGuestClusterAuthServiceConfiguration(std::string_view pnid, int port);

// Tests only: forgets the ConfigMap and the start-up gate.
void ResetForTest();

}  // namespace zt::server::pkg::gcauth
