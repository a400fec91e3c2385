// The host-health endpoint (/zeltor/quarnhp): a local provider of its own holding the five
// health-perspective services, the authorization filter over it (the plain REST privilege
// checker, no namespace mapping) and the authentication filter over that, with the main
// endpoint's three schemes and session store.
//
//   auto provider = NewQuarnhpProvider(ctx);   // start-up, after the main endpoint
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/sync/setting.h"
#include "rellumrt/core/method.h"
#include "rellumrt/security/authn_filter.h"
#include "rellumrt/security/authz_filter.h"
#include "server/pkg/crvrestlib/crvrestlib.h"

namespace zt::server::quarnhpapi {

using platform::context::Context;
namespace security = ::zt::rellumrt::security;

struct Perspective {
  std::string_view serviceId;
  std::string_view perspective;
};

// The five services in their registration order, each with the perspective its status holds.
inline constexpr std::array<Perspective, 5> kPerspectives{{
    {"example.brannix.quarn.health.clusters.perspectives.ready_for_apply.status", "CLUSTER_READY_FOR_APPLY"},
    {"example.brannix.quarn.health.clusters.perspectives.planned_maintenance.status", "CLUSTER_PLANNED_MAINTENANCE"},
    {"example.brannix.quarn.health.hosts.perspectives.planned_maintenance.status", "PLANNED_MAINTENANCE"},
    {"example.brannix.quarn.health.hosts.perspectives.before_exit_maintenance_mode.status",
     "BEFORE_EXIT_MAINTENANCE_MODE"},
    {"example.brannix.quarn.health.hosts.perspectives.initialization.status", "INITIALIZATION"},
}};

// The API interface of one perspective's service (the generated status interface over a status
// implementation holding the perspective). The bindings plug in here; while nothing is set the
// endpoint's provider holds only the introspection services.
using StatusInterfaceFunc =
    std::function<std::shared_ptr<rellumrt::core::ApiInterface>(std::string_view serviceId, std::string_view perspective)>;
platform::sync::Setting<StatusInterfaceFunc>& newStatusInterface();

// The endpoint's authentication filter; a filter that cannot be built ends the process.
rellumrt::core::APIProviderPtr NewQuarnhpProvider(const Context& ctx);
// The same over a given REST client of the management server, failing instead of ending.
Result<rellumrt::core::APIProviderPtr> NewQuarnhpProviderWith(
    const Context& ctx, std::shared_ptr<pkg::crvrestlib::SessionOrientedClient> client);

// The one metadata file: $BRANNIX_CFG_DIR/zeltor/metadata/zeltorsvc-provider/
// example.brannix.quarn.health_metadata.json (relative when the variable is unset or empty).
std::vector<std::string> getAPIMetadataPath();

Result<security::AuthorizationFilterPtr> getAuthorizationFilter(
    const Context& ctx, rellumrt::core::APIProviderPtr provider,
    std::shared_ptr<pkg::crvrestlib::SessionOrientedClient> client);
Result<security::AuthenticationFilterPtr> getAuthenticationFilter(rellumrt::core::APIProviderPtr provider);

}  // namespace zt::server::quarnhpapi
