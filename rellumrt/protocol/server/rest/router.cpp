#include "rellumrt/protocol/server/rest/router.h"

namespace zt::rellumrt::protocol::server::rest {
namespace {

constexpr platform::context::Key<RouteVars> kRouteVarsKey{"rellum.rest.routeVars"};

}  // namespace

Context WithRouteVars(const Context& ctx, RouteVars vars) {
  return ctx.WithValue(kRouteVarsKey, std::move(vars));
}

const RouteVars* RouteVarsOf(const HttpRequest& request) {
  return request.context.Value(kRouteVarsKey);
}

}  // namespace zt::rellumrt::protocol::server::rest
