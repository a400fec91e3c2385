#include "rellumrt/protocol/client/client.h"

#include <fmt/format.h>

#include <array>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

#include "platform/json/reader.h"
#include "platform/strings/strings.h"
#include "platform/uuid/uuid.h"
#include "rellumrt/bindings/error_values.h"
#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/data/serializers/cleanjson/decoder.h"
#include "rellumrt/l10n/error.h"
#include "rellumrt/log/log.h"
#include "rellumrt/protocol/http/internal/frames.h"
#include "rellumrt/protocol/server/rpc/msg/msg.h"

namespace zt::rellumrt::protocol::client {
namespace errors = platform::errors;
namespace {

namespace msg = server::rpc::msg;
namespace json = platform::json;
using data::ErrorDefinitionPtr;

constexpr std::string_view kSessionScheme = "example.brannix.rellum.std.security.session_id";

core::MethodResultPtr ErrorResult(const ErrorDefinitionPtr& def, std::string id,
                                  std::map<std::string, std::string> args = {}) {
  // The runtime error logs its text at error level when it is made.
  Error e = l10n::NewRuntimeError(id, args);
  log::Error(e.Message());
  return core::NewErrorResult(bindings::CreateErrorValueFromMessageId(def, std::move(id), std::move(args)));
}

core::MethodResultPtr RequestError(std::string_view text) {
  return ErrorResult(bindings::INVALID_REQUEST_ERROR_DEF(), "rellum.protocol.client.request.error",
                     {{"errMsg", std::string(text)}});
}

// The response error of a failure's text.
core::MethodResultPtr ResponseError(std::string_view text) {
  return ErrorResult(bindings::INTERNAL_SERVER_ERROR_DEF(), "rellum.protocol.client.response.error",
                     {{"errMsg", std::string(text)}});
}

core::MonoResultPtr ResponseErrorMono(std::string_view text) {
  auto r = ResponseError(text);
  return core::NewMonoResult(nullptr, r->Error());
}

// The transport failure mapping.
core::MethodResultPtr TransportError(const Error& err) {
  const bool timeout = errors::Is(err, platform::context::DeadlineExceeded()) ||
                       errors::As<hc::ReadIdleTimeout>(err) != nullptr ||
                       errors::As<hc::TlsHandshakeTimeout>(err) != nullptr;
  if (timeout)
    return ErrorResult(bindings::TIMEDOUT_ERROR_DEF(), "rellum.server.timedout", {{"errMsg", err.Message()}});
  return ErrorResult(bindings::SERVICE_UNAVAILABLE_ERROR_DEF(), "rellum.protocol.client.request.error",
                     {{"errMsg", err.Message()}});
}

bool HasContentType(const HttpResponse& r, std::string_view type) {
  for (const auto& v : r.headers.GetAll("Content-Type"))
    if (v == type) return true;
  return false;
}

// ---- the body of a response as the transfer delivers it ----

class TransferBody final : public ResponseBody {
 public:
  using Item = std::variant<std::string, Error>;

  static Result<HttpResponse> Start(const hc::Client& client, const Context& ctx, hc::Request req) {
    auto body = std::shared_ptr<TransferBody>(new TransferBody(ctx));
    auto head = body->head_.get_future();
    body->thread_ = std::jthread([b = body.get(), client, req = std::move(req)] { b->Run(client, req); });
    auto r = head.get();
    if (!r) return std::unexpected(r.error());
    return HttpResponse{r->status, std::move(r->headers), body};
  }

  ~TransferBody() override {
    Close();
    if (thread_.joinable()) thread_.join();
  }

  platform::io::ReadResult Read(std::span<char> buf) override {
    while (pending_at_ >= pending_.size()) {
      auto item = chunks_.Pop(Context::Background());
      if (!item) return {0, platform::io::EndOfInput()};
      if (auto* e = std::get_if<Error>(&*item)) return {0, *e};
      pending_ = std::move(std::get<std::string>(*item));
      pending_at_ = 0;
    }
    std::size_t n = std::min(buf.size(), pending_.size() - pending_at_);
    std::copy_n(pending_.data() + pending_at_, n, buf.data());
    pending_at_ += n;
    return {n, std::nullopt};
  }

  void Close() override {
    cancel_();
    chunks_.Close();
  }

 private:
  explicit TransferBody(const Context& parent) : chunks_(4) {
    auto [ctx, cancel] = platform::context::WithCancel(parent);
    ctx_ = ctx;
    cancel_ = cancel;
  }

  void Run(const hc::Client& client, const hc::Request& req) {
    bool head_sent = false;
    auto sink = [&](const hc::Response& head, std::string_view chunk) -> Status {
      if (!head_sent) {
        head_sent = true;
        head_.set_value(head);
      }
      if (chunk.empty()) return {};
      return chunks_.Push(ctx_, std::string(chunk));
    };
    auto r = client.Stream(ctx_, req, sink);
    if (!head_sent) {
      head_.set_value(r);
    } else if (!r && !ctx_.IsDone()) {
      (void)chunks_.TryPush(r.error());
    }
    chunks_.Close();
  }

  Context ctx_ = Context::Background();
  platform::context::CancelFunc cancel_;
  platform::chan::Chan<Item> chunks_;
  std::promise<Result<hc::Response>> head_;
  std::string pending_;
  std::size_t pending_at_ = 0;
  std::jthread thread_;
};

// ---- response handlers ----

// The whole body of a single reply, refused beyond limit bytes.
Status ReadLimited(platform::io::Reader& r, std::string& out, std::size_t limit) {
  Status st = platform::io::ReadAll(r, out, limit);
  if (!st && errors::Is(st.error(), platform::io::LimitExceeded()))
    return errors::Fail(errors::New(fmt::format("response body larger than {} bytes", limit)));
  return st;
}

class RegularResponseHandler final : public ClientResponseHandler {
 public:
  void SetMaxBytes(std::size_t n) { max_bytes_ = n; }
  Result<core::MethodResultPtr> HandleResponse(const Context&, HttpResponse& response) override {
    if (!HasContentType(response, msg::kJsonContentType)) return core::MethodResultPtr{};
    std::string body;
    auto st = ReadLimited(*response.body, body, max_bytes_);
    response.body->Close();
    if (!st) return std::unexpected(st.error());
    auto decoded = msg::DeSerializeJson(body);
    if (!decoded) return ResponseError(msg::ErrorMessage(msg::JSONRPC_PARSE_ERROR));
    auto envelope = msg::GetJsonRpc20Response(*decoded);
    if (!envelope) return ResponseError(envelope.error().Message());
    if (const json::Value* result = decoded->Find("result"); result != nullptr && result->IsObject()) {
      return decoder_.DeserializeMethodResult(*result->GetObject());
    }
    if (const json::Value* err = decoded->Find("error"); err != nullptr && err->IsObject()) {
      return decoder_.DeserializeMethodResult(*err->GetObject());
    }
    return errors::Fail(l10n::NewRuntimeErrorNoParam("rellum.protocol.client.response.error.invalidResponse"));
  }

 private:
  msg::JsonRpcDecoder decoder_;
  std::size_t max_bytes_ = kMaxReplyBytes;
};

// What one streamed call runs beside its caller: the frame reader and the frame deserializer.
struct StreamCall {
  core::ErrorContext ctx;
  std::shared_ptr<ResponseBody> body;
  std::shared_ptr<FrameQueue> frames = std::make_shared<FrameQueue>(1);
  core::ResultStreamPtr results;
  std::jthread reader;
  std::jthread deserializer;

  explicit StreamCall(const Context& parent) : ctx(core::WithErrorContext(parent)) {}
  void Stop() {
    ctx.Cancel(platform::context::Canceled());
    if (body) body->Close();
    frames->Close();
    if (results) results->Close();
  }
  ~StreamCall() {
    Stop();
    if (reader.joinable()) reader.join();
    if (deserializer.joinable()) deserializer.join();
  }
};

void getFrames(core::ErrorContext ctx, std::shared_ptr<ResponseBody> body, std::shared_ptr<FrameQueue> frames) {
  http::internal::RellumFrameReader reader(*body);
  while (true) {
    if (ctx.GetContext().IsDone()) {
      log::Info("Client canceled request");
      break;
    }
    auto frame = reader.ReadFrame();
    if (!frame) {
      if (!platform::io::IsEndOfInput(frame.error()) && !ctx.GetContext().IsDone()) {
        ctx.Cancel(l10n::NewRuntimeError("rellum.protocol.client.response.error", {{"errMsg", frame.error().Message()}}));
      }
      break;
    }
    if (!frames->Push(ctx, std::move(*frame))) break;
  }
  body->Close();
  frames->Close();
}

class FramesHandler final : public ClientFramesResponseHandler {
 public:
  FramesHandler(std::string_view content_type, ClientFrameDeserializerPtr d)
      : content_type_(content_type), deserializer_(std::move(d)) {}
  void SetClientFrameDeserializer(ClientFrameDeserializerPtr d) override { deserializer_ = std::move(d); }

  Result<core::MethodResultPtr> HandleResponse(const Context& ctx, HttpResponse& response) override {
    if (!HasContentType(response, content_type_)) return core::MethodResultPtr{};
    auto call = std::make_shared<StreamCall>(ctx);
    call->body = response.body;
    call->reader = std::jthread(getFrames, call->ctx, call->body, call->frames);
    auto results = deserializer_->DeserializeFrames(call->ctx, call->frames);
    if (!results) return std::unexpected(results.error());
    call->deserializer = std::move(results->task);
    call->results = results->stream;
    // The closer ends both tasks; dropping the result does too (and waits for them).
    return core::NewStreamMethodResult(results->stream, [call] { call->Stop(); });
  }

 private:
  std::string content_type_;
  ClientFrameDeserializerPtr deserializer_;
};

}  // namespace

// ---- frames into results ----

Result<FrameResults> JsonFrameDeserializer::DeserializeFrames(const core::ErrorContext& ctx,
                                                             std::shared_ptr<FrameQueue> frames) {
  auto results = std::make_shared<core::ResultStream>(1);
  auto decoder = decoder_;
  // The task holds what it uses; it ends at the terminal frame, its first error or cancellation,
  // and closes the result stream and the frame queue on every way out.
  std::jthread task([ctx, frames, results, decoder] {
    // An error result goes out even to a slow consumer; the call's Stop closes the stream to end
    // that wait. A recorded failure (not a plain cancellation) is reported once before the end.
    auto deliver_error = [&](const std::string& text) {
      (void)results->Push(Context::Background(), ResponseErrorMono(text));
    };
    auto on_cancel = [&] {
      auto err = ctx.Err();
      if (err && !errors::Is(*err, platform::context::Canceled())) deliver_error(err->Message());
    };
    while (true) {
      auto next = frames->Pop(ctx);
      std::string frame;
      if (!next) {
        if (!errors::Is(next.error(), platform::chan::Closed())) {
          on_cancel();
          break;
        }
      } else {
        frame = std::move(*next);
      }
      // deserializeFrame
      std::optional<std::string> failure;
      core::MethodResultPtr result;
      bool terminal = false;
      auto decoded = frame.empty() ? Result<json::Value>(errors::Fail(platform::io::EndOfInput()))
                                   : msg::DeSerializeJson(frame);
      if (!decoded) {
        failure = decoded.error().Message();
      } else {
        auto envelope = msg::GetJsonRpc20Response(*decoded);
        const json::Value* res = decoded->Find("result");
        const json::Value* err = decoded->Find("error");
        if (!envelope) {
          failure = envelope.error().Message();
        } else if (res != nullptr && res->IsObject() && !res->GetObject()->empty()) {
          auto r = decoder->DeserializeMethodResult(*res->GetObject());
          if (r) result = *r; else failure = r.error().Message();
        } else if (res != nullptr && res->IsObject()) {
          log::Debug("Received terminal frame");
          terminal = true;
        } else if (err != nullptr && err->IsObject()) {
          auto r = decoder->DeserializeMethodResult(*err->GetObject());
          if (r) result = *r; else failure = r.error().Message();
        } else {
          failure = l10n::NewRuntimeErrorNoParam("rellum.protocol.client.response.error.invalidFrame").Message();
        }
      }
      if (terminal) break;
      if (failure) {
        deliver_error(*failure);
        break;
      }
      if (!results->Push(ctx, core::NewMonoResult(result->IsSuccess() ? result->Output() : nullptr,
                                                  result->IsSuccess() ? nullptr : result->Error()))) {
        on_cancel();
        break;
      }
    }
    results->Close();
    frames->Close();
  });
  return FrameResults{results, std::move(task)};
}

// ---- connector ----

std::string FrameworkUserAgent() {
  return fmt::format("Rellum/{} gcc/{}.{}.{} (linux; amd64)", kFrameworkVersion, __GNUC__, __GNUC_MINOR__,
                     __GNUC_PATCHLEVEL__);
}

core::ExecutionContextPtr ConnectorImpl::NewExecutionContext() {
  if (app_context_ == nullptr) app_context_ = core::NewApplicationContext();
  auto app = app_context_->Copy();
  app->SetProperty("opId", platform::uuid::New());
  auto ec = std::make_shared<core::ExecutionContext>(security_context_, app, core::NewRuntimeData(), Context::Background());
  ec->SetConnectionMetadata(core::kResponseTypeMetadata, core::OnlyMonoResponse());
  return ec;
}

core::MethodResultPtr ConnectorImpl::Invoke(std::string_view service_id, std::string_view operation_id,
                                            const data::DataValuePtr& input, const core::ExecutionContextPtr& ctx) {
  return protocol_->Invoke(service_id, operation_id, input, ctx);
}

ConnectorPtr NewConnector(std::string address, const std::vector<ConnectorOption>& options) {
  auto c = std::make_shared<ConnectorImpl>(std::move(address));
  c->protocol_ = std::make_shared<JsonRpcHttpProtocol>(c.get());
  for (const auto& opt : options) opt(*c);
  // The chain starts at the connector; it must not own itself, so the first link is a forwarder.
  struct Self final : core::APIProvider {
    explicit Self(std::shared_ptr<JsonRpcHttpProtocol> p) : p_(std::move(p)) {}
    core::MethodResultPtr Invoke(std::string_view s, std::string_view o, const data::DataValuePtr& in,
                                 const core::ExecutionContextPtr& ec) override {
      return p_->Invoke(s, o, in, ec);
    }
    std::shared_ptr<JsonRpcHttpProtocol> p_;
  };
  core::APIProviderPtr provider = std::make_shared<Self>(c->protocol_);
  for (const auto& d : c->decorators_) provider = d(provider);
  c->provider_ = provider;
  return c;
}

ConnectorOption WithHttpClient(hc::Client client) {
  return [client](ConnectorImpl& c) { c.Protocol()->SetHttpClient(client); };
}

ConnectorOption WithDecorator(core::APIProviderDecorator decorator) {
  return [decorator](ConnectorImpl& c) { c.AddDecorator(decorator); };
}

ConnectorPtr NewJsonRpcConnector(std::string url, hc::Client client, std::vector<ConnectorOption> options) {
  options.push_back(WithHttpClient(std::move(client)));
  return NewConnector(std::move(url), options);
}

// ---- protocol ----

JsonRpcHttpProtocol::JsonRpcHttpProtocol(const Connector* owner) : owner_(owner) {
  response_handlers_.push_back(std::make_shared<FramesHandler>(
      msg::kStreamJsonContentType, std::make_shared<JsonFrameDeserializer>(std::make_shared<msg::JsonRpcDecoder>())));
  response_handlers_.push_back(std::make_shared<FramesHandler>(
      msg::kCleanStreamJsonContentType,
      std::make_shared<JsonFrameDeserializer>(std::make_shared<data::serializers::cleanjson::JsonToDataValueDecoder>())));
  response_handlers_.push_back(std::make_shared<RegularResponseHandler>());
}

void JsonRpcHttpProtocol::SetMaxReplyBytes(std::size_t n) {
  for (const auto& h : response_handlers_)
    if (auto* r = dynamic_cast<RegularResponseHandler*>(h.get())) r->SetMaxBytes(n);
}

void JsonRpcHttpProtocol::SetClientFrameDeserializer(const ClientFrameDeserializerPtr& d) {
  for (const auto& h : response_handlers_)
    if (auto* f = dynamic_cast<ClientFramesResponseHandler*>(h.get())) f->SetClientFrameDeserializer(d);
}

Result<hc::Request> JsonRpcHttpProtocol::buildRequest(std::string_view service_id, std::string_view operation_id,
                                                      const data::DataValuePtr& input,
                                                      const core::ExecutionContextPtr& ec) const {
  if (ec == nullptr) throw std::logic_error("execution context can't be nil");
  auto& app = *ec->ApplicationContext();
  if (!app.HasProperty("opId")) app.SetProperty("opId", platform::uuid::New());
  std::string op_id = app.GetProperty("opId").value_or("");

  json::Value input_json;
  if (input != nullptr) {
    ZT_TRY(auto text, msg::dispatcher(input, false));
    ZT_TRY(input_json, json::Parse(text));
    if (!input_json.IsObject() && !input_json.IsNull()) return errors::Fail(errors::New("input is not a JSON object"));
    if (auto redacted = msg::dispatcher(input, true)) log::Debugf("Invoking with input %+v", *redacted);
  }
  ZT_TRY(auto ctx_text, msg::dispatcher(*ec));
  ZT_TRY(auto ctx_json, json::Parse(ctx_text));
  json::Value params(json::Value::Object{});
  params.Set("serviceId", std::string(service_id));
  params.Set("operationId", std::string(operation_id));
  params.Set("input", std::move(input_json));
  params.Set("ctx", std::move(ctx_json));
  ZT_TRY(auto body, msg::dispatcher(msg::JsonRpc20Request{"2.0", "invoke", std::move(params), msg::Id{op_id}, false}));

  hc::Request req;
  req.method = "POST";
  req.url = owner_->Address();
  req.body = std::move(body);
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("Rellum-Service", std::string(service_id));
  req.headers.Set("Rellum-Operation", std::string(operation_id));
  req.headers.Set("User-Agent", FrameworkUserAgent());
  req.headers.Set("Accept", "application/json");
  if (core::ClientAcceptsStream(ec->GetContext())) req.headers.Add("Accept", streaming_accept_header_);
  // copyContextsToHeaders
  for (const auto& [key, value] : app.GetAllProperties()) {
    const std::string lower = platform::strings::ToLower(key);
    const std::string v = value.value_or("");
    if (lower == "user-agent") {
      req.headers.Set("User-Agent", v + " " + req.headers.GetOr("User-Agent", ""));
    } else if (lower == "accept-language") {
      req.headers.Set("Accept-Language", v);
    } else {
      req.headers.Set(platform::http::CanonicalHeaderKey("rellum-ctx-" + lower), v);
    }
  }
  if (const auto& sec = ec->SecurityContext()) {
    const std::any* scheme = sec->Property("schemeId");
    const auto* scheme_text = scheme ? std::any_cast<std::string>(scheme) : nullptr;
    if (scheme_text != nullptr && *scheme_text == kSessionScheme) {
      const std::any* session = sec->Property("sessionId");
      const auto* session_text = session ? std::any_cast<std::string>(session) : nullptr;
      if (session_text != nullptr) {
        req.headers.Set("Brannix-Api-Session-Id", *session_text);
      } else {
        log::Errorf("Invalid session ID in security context. Skipping setting request header. Expected string but was %s",
                    session ? platform::gofmt::detail::Demangle(session->type().name()) : std::string("<nil>"));
      }
    }
  }
  return req;
}

Result<HttpResponse> JsonRpcHttpProtocol::executeRequest(hc::Request request, const core::ExecutionContextPtr& ec) const {
  if (ec == nullptr) throw std::logic_error("execution context must not be nil");
  for (const auto& p : core::GetRequestProcessors(ec->RuntimeData(ec).get())) ZT_CHECK(p(request));
  for (const auto& p : request_processors_) ZT_CHECK(p(request));
  static const hc::Client default_client = [] {
    auto c = hc::Client::Create();
    if (!c) throw std::runtime_error("default HTTP client: " + c.error().Message());
    return *c;
  }();
  const hc::Client& client = http_client_ ? *http_client_ : default_client;
  ZT_TRY(auto response, TransferBody::Start(client, ec->GetContext(), std::move(request)));
  auto accepted = core::AcceptableResponseType(ec->GetContext());
  if (accepted->AcceptsStreamResponse() && !accepted->AcceptsMonoResponse()) {
    auto first = response.headers.Get("Content-Type").value_or("");
    if (first != msg::kStreamJsonContentType && first != msg::kCleanStreamJsonContentType) {
      response.body->Close();
      return std::unexpected(core::UnacceptableContent());
    }
  }
  hc::Response head{response.status, "", response.headers, ""};
  for (const auto& a : core::GetResponseAcceptors(ec->RuntimeData(ec).get())) a(head);
  for (const auto& a : response_acceptors_) a(head);
  return response;
}

core::MethodResultPtr JsonRpcHttpProtocol::handleResponse(const Context& ctx, HttpResponse& response) const {
  auto types = response.headers.GetAll("Content-Type");
  if (types.empty()) {
    response.body->Close();
    return ErrorResult(bindings::INTERNAL_SERVER_ERROR_DEF(), "rellum.protocol.client.response.error.missingContentType");
  }
  for (const auto& h : response_handlers_) {
    auto r = h->HandleResponse(ctx, response);
    if (!r) return ResponseError(r.error().Message());
    if (*r != nullptr) return *r;
  }
  response.body->Close();
  std::string joined;
  for (const auto& t : types) joined += (joined.empty() ? "" : ", ") + t;
  return ErrorResult(bindings::INTERNAL_SERVER_ERROR_DEF(), "rellum.protocol.client.response.error.unknownContentType",
                     {{"contentType", joined}});
}

core::MethodResultPtr JsonRpcHttpProtocol::Invoke(std::string_view service_id, std::string_view operation_id,
                                                  const data::DataValuePtr& input, const core::ExecutionContextPtr& ec) {
  auto req = buildRequest(service_id, operation_id, input, ec);
  if (!req) return RequestError(req.error().Message());
  auto response = executeRequest(std::move(*req), ec);
  if (!response) return TransportError(response.error());
  return handleResponse(ec->GetContext(), *response);
}

}  // namespace zt::rellumrt::protocol::client
