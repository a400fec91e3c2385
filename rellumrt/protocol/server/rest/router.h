// The router interface the REST request handlers are registered on, implemented by the embedding
// program's HTTP router, and the path variables a router hands to the handlers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/http/server/server.h"

namespace zt::rellumrt::protocol::server::rest {

using HttpRequest = platform::http::server::Request;
using HttpResponseWriter = platform::http::server::ResponseWriter;
using HttpHandler = platform::http::server::Handler;

// The path variables of a matched route, by variable name.
using RouteVars = std::map<std::string, std::string, std::less<>>;

// A child context carrying the matched path variables; a router sets it on the request's context
// before it calls the route's handler.
Context WithRouteVars(const Context& ctx, RouteVars vars);
// The path variables the router matched for the request, or null when it set none.
const RouteVars* RouteVarsOf(const HttpRequest& request);

class Route;

struct RouteMatch {
  std::shared_ptr<Route> route;
  HttpHandler handler;
  RouteVars vars;
};

class Route {
 public:
  virtual ~Route() = default;
  virtual Route& Handler(HttpHandler h) = 0;
  virtual Route& Headers(std::vector<std::string> pairs) = 0;
  virtual Route& HeadersRegexp(std::vector<std::string> pairs) = 0;
  virtual Route& MatcherFunc(std::function<bool(const HttpRequest&, RouteMatch&)> f) = 0;
  virtual Route& Methods(std::vector<std::string> methods) = 0;
  // A URL template with {name} variables.
  virtual Route& Path(std::string url_template) = 0;
  virtual Route& Queries(std::vector<std::string> pairs) = 0;
};

class Router {
 public:
  virtual ~Router() = default;
  virtual void AddMethodNotAllowedHandler(HttpHandler h) = 0;
  virtual void AddNotFoundHandler(HttpHandler h) = 0;
  virtual Route& AddRoute() = 0;
};

}  // namespace zt::rellumrt::protocol::server::rest
