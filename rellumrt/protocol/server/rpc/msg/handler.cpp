#include "rellumrt/protocol/server/rpc/msg/handler.h"

#include <cstdlib>

#include "platform/http/server/mux.h"
#include "platform/json/writer.h"
#include "rellumrt/bindings/error_values.h"
#include "rellumrt/log/log.h"
#include "rellumrt/protocol/http/internal/frames.h"

namespace zt::rellumrt::protocol::server::rpc::msg {
namespace errors = platform::errors;
namespace {

namespace hs = platform::http::server;

constexpr std::string_view kDeserializeError = "Error deserializing jsonrpc request";

// The first non-empty value of a header.
std::optional<std::string> HeaderValue(const hs::Request& r, std::string_view name) {
  auto v = r.headers.Get(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

JsonRpcRequestError RequestError(std::int64_t code, const JsonRpc20Request& envelope,
                                 std::optional<json::Value> data = std::nullopt) {
  return JsonRpcRequestError{JsonRpc20Error(code, std::move(data)), envelope};
}

}  // namespace

JsonRpcHandler::JsonRpcHandler(core::APIProviderPtr provider)
    : api_provider_(std::move(provider)),
      tracer_(DefaultTracer()),
      wire_logging_(std::getenv("ENABLE_RELLUM_PROVIDER_WIRE_LOGGING") != nullptr) {}

JsonRpcHandlerPtr NewJsonRpcHandler(core::APIProviderPtr provider, const std::vector<JsonRpcHandlerOption>& options) {
  auto h = std::make_shared<JsonRpcHandler>(std::move(provider));
  for (const auto& opt : options) opt(*h);
  return h;
}

hs::Handler AsHTTPHandler(JsonRpcHandlerPtr h) {
  return [h = std::move(h)](const hs::Request& r, hs::ResponseWriter& w) { h->ServeHTTP(r, w); };
}

void JsonRpcHandler::ServeHTTP(const hs::Request& request, hs::ResponseWriter& w) const {
  if (request.method != "POST") {
    hs::WriteError(w, "Invalid request method", 405);
    return;
  }
  if (request.body.size() > max_request_bytes_) {
    hs::WriteError(w, "Request body too large", 413);
    return;
  }
  auto decoded = DeSerializeJson(request.body, max_request_bytes_);
  if (!decoded) {
    log::Error(kDeserializeError, decoded.error().Message());
    sendError(w, JsonRpcRequestError{JsonRpc20Error(JSONRPC_INVALID_REQUEST, json::Value(kDeserializeError)), {}});
    return;
  }
  auto envelope = getJsonRpc20Request(*decoded);
  if (!envelope) {
    log::Error(kDeserializeError);
    sendError(w, JsonRpcRequestError{JsonRpc20Error(JSONRPC_INVALID_REQUEST, json::Value(kDeserializeError)), {}});
    return;
  }
  RequestFindings findings;
  for (const auto& p : request_processors_) {
    if (auto st = p->Process(*decoded, findings); !st) {
      log::Error("Encountered error during preprocessing of json request", st.error().Message());
      // An error has no public members: its JSON form is the empty object.
      sendError(w, RequestError(JSONRPC_INVALID_REQUEST, *envelope, json::Value(json::Value::Object{})));
      return;
    }
  }
  processJsonRpcRequest(request, w, *decoded, *envelope, findings);
}

void JsonRpcHandler::processJsonRpcRequest(const hs::Request& request, hs::ResponseWriter& w,
                                           const json::Value& object, const JsonRpc20Request& envelope,
                                           const RequestFindings& findings) const {
  const json::Value* params = object.Find("params");
  if (params != nullptr && !params->IsObject()) params = nullptr;
  auto param = [&](std::string_view key) -> const json::Value* { return params ? params->Find(key) : nullptr; };

  const json::Value* service = param("serviceId");
  if (service == nullptr) {
    sendError(w, RequestError(JSONRPC_INVALID_PARAMS, envelope, json::Value("params does not have key: serviceId")));
    return;
  }
  if (!service->IsString()) {
    sendError(w, RequestError(JSONRPC_INVALID_PARAMS, envelope, json::Value("params key serviceId must be a string")));
    return;
  }
  const json::Value* operation = param("operationId");
  if (operation == nullptr) {
    sendError(w, RequestError(JSONRPC_INVALID_PARAMS, envelope, json::Value("params does not have key: operationId")));
    return;
  }
  if (!operation->IsString()) {
    sendError(w, RequestError(JSONRPC_INVALID_PARAMS, envelope, json::Value("params key operationId must be a string")));
    return;
  }
  const std::string& service_id = *service->GetString();
  const std::string& operation_id = *operation->GetString();

  auto h_service = HeaderValue(request, "rellum-service");
  auto h_operation = HeaderValue(request, "rellum-operation");
  if (h_service || h_operation) {
    std::optional<std::string> data;
    if (h_service && !h_operation) {
      data = "operation identifier missing in HTTP header";
      log::Error(*data);
    } else if (h_operation && !h_service) {
      data = "service identifier missing in HTTP header";
      log::Error(*data);
    } else if (*h_service != service_id || *h_operation != operation_id) {
      log::Error("Mismatching operation identifier in HTTP header and payload");
      sendError(w, RequestError(JSONRPC_OPERATION_ID_MISMATCH, envelope));
      return;
    }
    if (data) {
      sendError(w, RequestError(JSONRPC_OPERATION_ID_MISMATCH, envelope, json::Value(*data)));
      return;
    }
  }

  const json::Value* ctx_json = param("ctx");
  if (ctx_json == nullptr) {
    sendError(w, RequestError(JSONRPC_INVALID_REQUEST, envelope, json::Value("params does not have key: ctx")));
    return;
  }
  auto ec_read = json_rpc_decoder_.DeSerializeExecutionContext(*ctx_json);
  if (!ec_read) {
    sendError(w, RequestError(JSONRPC_INVALID_REQUEST, envelope, json::Value("error de-serializing execution context")));
    return;
  }
  core::ExecutionContextPtr ec = std::move(*ec_read);
  ec->SecurityContext()->authenticated = findings.authenticated;

  auto [call_ctx, span_ptr] = tracer_(service_id, operation_id, request);
  tracing::SpanGuard span(span_ptr);
  ec->WithContext(call_ctx);

  bool stream = false;
  bool mono = false;
  for (const auto& accept : request.headers.GetAll("Accept")) {
    if (accept == kStreamJsonContentType || accept == kCleanStreamJsonContentType) stream = true;
    if (accept == kJsonContentType) mono = true;
  }
  if (stream && mono) {
    ec->SetConnectionMetadata(core::kResponseTypeMetadata, core::MonoAndStreamRespose());
  } else if (mono) {
    ec->SetConnectionMetadata(core::kResponseTypeMetadata, core::OnlyMonoResponse());
  } else if (stream) {
    ec->SetConnectionMetadata(core::kResponseTypeMetadata, core::OnlyStreamResponse());
  }

  CopyHeadersToContexts(*ec, request);

  if (auto op_id = ec->ApplicationContext()->GetProperty("opId")) {
    log::Debugf("Processing operation with opId %s", *op_id);
  } else {
    log::Debug("opId was not present for the request");
  }

  const json::Value* input_json = param("input");
  if (input_json == nullptr) {
    sendError(w, RequestError(JSONRPC_INVALID_REQUEST, envelope, json::Value("params does not have key: input")));
    return;
  }
  auto input = json_rpc_decoder_.GetDataValue(*input_json);
  if (!input) {
    sendError(w, RequestError(JSONRPC_INVALID_REQUEST, envelope, json::Value(input.error().Message())));
    return;
  }
  // The wire log renders whole inputs and outputs: only when its lines are written.
  const bool wire_log = wire_logging_ && log::Log()->Enabled(log::Level::kDebug);
  if (wire_log) {
    auto text = dispatcher(*input, true);
    if (!text) {
      sendError(w, RequestError(JSONRPC_INVALID_REQUEST, envelope, json::Value(text.error().Message())));
      return;
    }
    log::Debugf("Handling new request with input %+v", *text);
  }

  core::MethodResultPtr result = api_provider_->Invoke(service_id, operation_id, *input, ec);
  if (result == nullptr) result = core::NewErrorResult(bindings::GetRELLUMError(errors::New("operation returned no result")));

  if (result->IsResponseStream()) {
    sendStream(w, envelope, result, *span, ec->GetContext());
    return;
  }
  data::ErrorValuePtr error;
  if (!result->IsSuccess()) {
    error = result->Error();
    (*span).LogRellumError(error);
  }
  JsonRpc20Response reply{envelope.version, envelope.id, ReplyResult(result), std::nullopt};
  if (wire_log) {
    if (auto text = dispatcher(result, true)) log::Debugf("Sending response with output %+v", *text);
  }
  sendResponse(w, dispatcher(reply, json_rpc_encoder_.RedactSecretFields()), error);
}

void JsonRpcHandler::sendResponse(hs::ResponseWriter& w, const Result<std::string>& body,
                                  const data::ErrorValuePtr& error) const {
  if (!body) log::Error(body.error().Message());
  w.Header().Set("Content-Type", std::string(kJsonContentType));
  if (error != nullptr) w.Header().Set("rellum-error", error->Name());
  if (auto st = w.Write(body ? *body : std::string()); !st) log::Error(st.error().Message());
}

void JsonRpcHandler::sendError(hs::ResponseWriter& w, JsonRpcRequestError error) const {
  sendResponse(w, dispatcher(error), nullptr);
}

void JsonRpcHandler::sendStream(hs::ResponseWriter& w, const JsonRpc20Request& envelope,
                                const core::MethodResultPtr& result, tracing::ServerSpan& span,
                                const Context& call_ctx) const {
  w.Header().Set("Content-Type", std::string(kStreamJsonContentType));
  auto write = [&w](std::string_view part) { return w.Write(part); };
  auto fail = [&](const Error& err) {
    log::Errorf("Sending stream response failed with: %v", err.Message());
    span.LogError(err);
  };
  core::ResultStreamPtr stream = result->ResponseStream();
  while (stream != nullptr) {
    // The call's context ends when the client goes away: then nothing more is sent.
    auto next = stream->Pop(call_ctx);
    if (!next) {
      if (errors::Is(next.error(), platform::chan::Closed())) break;  // closed by the producer
      fail(next.error());
      return;
    }
    const core::MonoResultPtr& mono = *next;
    JsonRpc20Response reply{envelope.version, envelope.id, ReplyResult(mono), std::nullopt};
    if (wire_logging_ && log::Log()->Enabled(log::Level::kDebug)) {
      if (auto text = dispatcher(mono, true)) log::Debugf("Sending response with output %+v", *text);
    }
    auto body = dispatcher(reply, json_rpc_encoder_.RedactSecretFields());
    if (!body) {
      fail(body.error());
      return;
    }
    data::ErrorValuePtr error = mono != nullptr && !mono->IsSuccess() ? mono->Error() : nullptr;
    if (error != nullptr) w.Header().Set("rellum-error", error->Name());
    if (auto st = http::internal::WriteFrame(write, *body); !st) {
      fail(st.error());
      return;
    }
    if (auto st = w.Flush(); !st) {
      fail(st.error());
      return;
    }
    if (error != nullptr) {
      span.LogRellumError(error);
      break;
    }
  }
  log::Debug("Sending terminal frame");
  JsonRpc20Response terminal{envelope.version, envelope.id, ReplyResult(EmptyResult{}), std::nullopt};
  auto body = dispatcher(terminal, false);
  if (!body) {
    log::Error(body.error().Message());
  } else if (auto st = http::internal::WriteFrame(write, *body); !st) {
    log::Error(st.error().Message());
  }
  if (auto st = w.Flush(); !st) log::Error(st.error().Message());
}

}  // namespace zt::rellumrt::protocol::server::rpc::msg
