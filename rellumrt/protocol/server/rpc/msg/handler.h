// The JSON-RPC endpoint handler: one HTTP POST carrying a JSON-RPC 2.0 request becomes one call of
// an API provider, answered with a single JSON reply or a stream of frames.
//
// Protocol failures are HTTP 200 replies holding a JSON-RPC error object; an operation's own
// failure is a successful reply whose result holds the error value, named in "rellum-error". A
// method other than POST gets 405 "Invalid request method"; a body above the handler's limit 413.
// Nothing a request carries makes the handler throw; many requests may run through one handler
// at once (its fields are only read while serving).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/http/server/server.h"
#include "rellumrt/core/method.h"
#include "rellumrt/protocol/server/rpc/msg/msg.h"
#include "rellumrt/protocol/server/server.h"
#include "rellumrt/protocol/server/tracing/tracing.h"

namespace zt::rellumrt::protocol::server::rpc::msg {

// Largest request body the handler reads by default.
inline constexpr std::size_t kDefaultMaxRequestBytes = 16 << 20;

class JsonRpcHandler {
 public:
  explicit JsonRpcHandler(core::APIProviderPtr provider);

  // All pre-processors are added before the first request is served.
  void AddRequestPreProcessor(RequestPreProcessorPtr processor) { request_processors_.push_back(std::move(processor)); }
  void SetTracer(tracing::StartSpan tracer) { tracer_ = std::move(tracer); }
  void SetMaxRequestBytes(std::size_t n) { max_request_bytes_ = n; }
  // Wire logging: inputs and outputs (secrets redacted) to the debug log. On when the environment
  // holds ENABLE_RELLUM_PROVIDER_WIRE_LOGGING (any value) at construction.
  void SetWireLogging(bool on) { wire_logging_ = on; }

  void ServeHTTP(const platform::http::server::Request& request, platform::http::server::ResponseWriter& w) const;

 private:
  void processJsonRpcRequest(const platform::http::server::Request& request, platform::http::server::ResponseWriter& w,
                             const json::Value& object, const JsonRpc20Request& envelope,
                             const RequestFindings& findings) const;
  void sendResponse(platform::http::server::ResponseWriter& w, const Result<std::string>& body,
                    const data::ErrorValuePtr& error) const;
  void sendError(platform::http::server::ResponseWriter& w, JsonRpcRequestError error) const;
  void sendStream(platform::http::server::ResponseWriter& w, const JsonRpc20Request& envelope,
                  const core::MethodResultPtr& result, tracing::ServerSpan& span, const Context& call_ctx) const;

  core::APIProviderPtr api_provider_;
  JsonRpcEncoder json_rpc_encoder_;
  JsonRpcDecoder json_rpc_decoder_;
  std::vector<RequestPreProcessorPtr> request_processors_;
  tracing::StartSpan tracer_;
  std::size_t max_request_bytes_ = kDefaultMaxRequestBytes;
  bool wire_logging_ = false;
};
using JsonRpcHandlerPtr = std::shared_ptr<JsonRpcHandler>;
using JsonRpcHandlerOption = std::function<void(JsonRpcHandler&)>;

// The handler over provider: redaction off, DefaultTracer, no pre-processors, then each option.
JsonRpcHandlerPtr NewJsonRpcHandler(core::APIProviderPtr provider, const std::vector<JsonRpcHandlerOption>& options = {});
// The HTTP handler serving through h.
platform::http::server::Handler AsHTTPHandler(JsonRpcHandlerPtr h);

}  // namespace zt::rellumrt::protocol::server::rpc::msg
