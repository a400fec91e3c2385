// For tests of generated skeletons: a router that records what RegisterRoutesHandlers adds, an
// execution context that accepts only streamed results, and the texts of error values.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rellumrt/core/context.h"
#include "rellumrt/core/method.h"
#include "rellumrt/data/serializers/cleanjson/encoder.h"
#include "rellumrt/protocol/server/rest/router.h"

namespace zt::rellumrt::skeleton::testing {

namespace rest = protocol::server::rest;

class RecordingRoute final : public rest::Route {
 public:
  rest::Route& Handler(rest::HttpHandler h) override {
    handler = std::move(h);
    calls.push_back("Handler");
    return *this;
  }
  rest::Route& Headers(std::vector<std::string>) override { return *this; }
  rest::Route& HeadersRegexp(std::vector<std::string>) override { return *this; }
  rest::Route& MatcherFunc(std::function<bool(const rest::HttpRequest&, rest::RouteMatch&)> f) override {
    matcher = std::move(f);
    calls.push_back("MatcherFunc");
    return *this;
  }
  rest::Route& Methods(std::vector<std::string> m) override {
    methods = std::move(m);
    calls.push_back("Methods");
    return *this;
  }
  rest::Route& Path(std::string t) override {
    path = std::move(t);
    calls.push_back("Path");
    return *this;
  }
  rest::Route& Queries(std::vector<std::string>) override { return *this; }

  std::vector<std::string> calls;  // the setters in call order
  std::vector<std::string> methods;
  std::string path;
  std::function<bool(const rest::HttpRequest&, rest::RouteMatch&)> matcher;
  rest::HttpHandler handler;
};

class RecordingRouter final : public rest::Router {
 public:
  void AddMethodNotAllowedHandler(rest::HttpHandler h) override { method_not_allowed = std::move(h); }
  void AddNotFoundHandler(rest::HttpHandler h) override { not_found = std::move(h); }
  rest::Route& AddRoute() override { return *routes.emplace_back(std::make_unique<RecordingRoute>()); }

  // "GET /path" per route, "+" after the method for a route with a matcher.
  std::vector<std::string> Summary() const {
    std::vector<std::string> out;
    for (const auto& r : routes) {
      std::string m;
      for (const auto& x : r->methods) m += x;
      out.push_back(m + (r->matcher ? "+ " : " ") + r->path);
    }
    return out;
  }

  std::vector<std::unique_ptr<RecordingRoute>> routes;
  rest::HttpHandler not_found;
  rest::HttpHandler method_not_allowed;
};

inline core::ExecutionContextPtr Ctx() {
  return core::NewExecutionContext(nullptr, nullptr);
}

inline core::ExecutionContextPtr StreamOnlyCtx() {
  auto ec = core::NewExecutionContext(nullptr, nullptr);
  ec->SetConnectionMetadata(core::kResponseTypeMetadata, core::OnlyStreamResponse());
  return ec;
}

// The clean JSON of a value, or "<error>".
inline std::string Json(const data::DataValuePtr& v) {
  auto text = data::serializers::cleanjson::NewDataValueToJsonEncoder().Encode(v);
  return text ? *text : "<error>";
}

}  // namespace zt::rellumrt::skeleton::testing
