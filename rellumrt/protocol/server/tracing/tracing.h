// Server spans of API calls served over HTTP.
//
// A StartSpan starts the server span of one call and returns the context the call runs in (it
// carries the span) together with the span; the caller finishes the span on every way out.
// DefaultTracer starts spans that only record their name, tags and whether they were finished:
// no trace leaves the process.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/http/server/server.h"
#include "rellumrt/data/values.h"

namespace zt::rellumrt::protocol::server::tracing {

using HttpRequest = platform::http::server::Request;

class ServerSpan {
 public:
  virtual ~ServerSpan() = default;
  virtual void Finish() = 0;
  virtual void LogError(const Error& err) = 0;
  virtual void LogRellumError(const data::ErrorValuePtr& err) = 0;
};
using ServerSpanPtr = std::shared_ptr<ServerSpan>;

// (service id, operation id, request) -> the call's context and its span. Must be safe for
// concurrent calls.
using StartSpan = std::function<std::pair<Context, ServerSpanPtr>(
    std::string_view service_id, std::string_view operation_id, const HttpRequest& request)>;

// The span DefaultTracer starts.
class DefaultServerSpan final : public ServerSpan {
 public:
  using Tags = std::map<std::string, std::string, std::less<>>;
  DefaultServerSpan(std::string operation_name, Tags tags)
      : operation_name_(std::move(operation_name)), tags_(std::move(tags)) {}

  void Finish() override { finished_.store(true); }
  void LogError(const Error&) override {}
  void LogRellumError(const data::ErrorValuePtr&) override {}

  // "<service id>.<operation id>"
  const std::string& OperationName() const { return operation_name_; }
  // "span.kind", "component", "http.user_agent" and "peer.address".
  const Tags& GetTags() const { return tags_; }
  bool Finished() const { return finished_.load(); }

 private:
  std::string operation_name_;
  Tags tags_;
  std::atomic<bool> finished_{false};
};

// Starts a span named "<service id>.<operation id>", tagged "span.kind" = "server", "component" =
// "RELLUM", "http.user_agent" = the request's User-Agent header and "peer.address" = its
// X-Forwarded-For header; the context is a cancellable child of the request's context carrying
// the span. Finishing the span does not cancel the context.
const StartSpan& DefaultTracer();

// The span carried by a context made by DefaultTracer, or null.
ServerSpanPtr SpanFromContext(const Context& ctx);

}  // namespace zt::rellumrt::protocol::server::tracing
