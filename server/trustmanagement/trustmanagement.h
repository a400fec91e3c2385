// What kind of deployment the management server is ("CLOUD" for the cloud service), asked of its
// identity service ("/rest/corvel/identity/crv-identity") with the REST client of solution user
// "corveld-extension".
#pragma once

#include <functional>
#include <string>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/setting.h"
#include "trelkit/rellum/rest/json.h"
#include "trelkit/rellum/rest/rest.h"

namespace zt::server::trustmanagement {

using platform::context::Context;
namespace rest = ::zt::trelkit::rellum::rest;

inline constexpr std::string_view kIdentityPath = "/rest/corvel/identity/crv-identity";
inline constexpr std::string_view kDeploymentTypeCloud = "CLOUD";

struct Info {
  std::string Type{};  // left out when empty
  static constexpr auto JSONFields() {
    return rest::json::Fields("trustmanagement.Info",
                              rest::json::Field("type", &Info::Type, rest::json::kOmitEmpty));
  }
};

// The shared REST client of the management server logged in as "corveld-extension"; the daemon
// sets it at its metrics step (to rellum::rest::GetRestClientForCORVELDExtension), tests override
// it. Unset (a program that does not wire it): Get fails with "no REST client of solution user
// corveld-extension".
using RestClientGetter = std::function<Result<rest::ClientPtr>(const Context&)>;
platform::sync::Setting<RestClientGetter>& getRestClientForCORVELDExtension();

// The "value" of the identity service's reply.
Result<Info> Get(const Context& ctx);

}  // namespace zt::server::trustmanagement
