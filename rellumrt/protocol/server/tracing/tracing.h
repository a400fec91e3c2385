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
#include <optional>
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

// Finishes a span once on every way out of a scope, also when something in it throws.
class SpanGuard {
 public:
  explicit SpanGuard(ServerSpanPtr span) : span_(std::move(span)) {}
  ~SpanGuard() {
    if (span_) span_->Finish();
  }
  SpanGuard(const SpanGuard&) = delete;
  SpanGuard& operator=(const SpanGuard&) = delete;
  ServerSpan& operator*() const { return *span_; }

 private:
  ServerSpanPtr span_;
};

// ---- the distributed-tracing interface the endpoint's spans are made with ----

// What a caller propagated in its headers (opaque to this package).
struct SpanContext {
  std::map<std::string, std::string, std::less<>> baggage;
};

class Span {
 public:
  virtual ~Span() = default;
  virtual void SetTag(std::string_view key, std::string value) = 0;
  virtual void SetBoolTag(std::string_view key, bool value) = 0;
  virtual void LogField(std::string_view key, std::string value) = 0;
  virtual void Finish() = 0;
};
using SpanPtr = std::shared_ptr<Span>;

class Tracer {
 public:
  virtual ~Tracer() = default;
  // The caller's span context from the HTTP headers; an error when the headers carry none.
  virtual Result<SpanContext> Extract(const platform::http::Headers& headers) = 0;
  // Starts an RPC-server span, a child of parent when given.
  virtual SpanPtr StartSpan(std::string_view operation_name, const std::optional<SpanContext>& parent) = 0;
};
using TracerPtr = std::shared_ptr<Tracer>;

// The process-wide tracer: a no-op one that records nothing, unless SetGlobalTracer installed
// another (nothing in the service does).
TracerPtr GlobalTracer();
void SetGlobalTracer(TracerPtr tracer);

// The text of "error.type" for an error that is not an API error.
inline constexpr std::string_view kPlainErrorType = "plain error";
inline constexpr std::string_view OperationDelimiter = ".";

// The span starter over tracer: spans named "<service>.<operation>", continuing the caller's
// trace, tagged "span.kind" = "server", "component" = "RELLUM", "http.user_agent" and
// "peer.address" (X-Forwarded-For). The call's context is an error context over the request's:
// LogError records its error there and cancels it, so the call's context then reports that error.
// LogRellumError sets "error" = true, "error.type" = the value's name and logs "error.what" = the
// default messages of its "messages" concatenated.
StartSpan NewWithTracer(TracerPtr tracer);

// The error of a call's context made by NewWithTracer: the error its span's LogError recorded,
// else the context's own (absent while it runs).
std::optional<Error> CallError(const Context& ctx);

}  // namespace zt::rellumrt::protocol::server::tracing
