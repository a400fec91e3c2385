// The client half of the API protocol: a connector to another endpoint and the JSON-RPC over HTTP
// protocol under it. One call becomes one POST; the reply (a single JSON-RPC response, or frames
// of a stream) becomes a MethodResult. Every failure comes back as an error result carrying a
// standard error (invalid_request, timed_out, service_unavailable, internal_server_error); nothing
// is thrown for what a peer sends.
//
//   auto conn = NewJsonRpcConnector(url, http_client);
//   auto ec = conn->NewExecutionContext();
//   auto result = conn->GetApiProvider()->Invoke("svc", "op", input, ec);
//
// A configured connector serves calls from many tasks; its setters are used before it is shared.
// A streamed reply is read by a background task while the caller takes the results; the caller
// reads the stream to its end or calls the result's closer (reading it once as a single result).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/chan/chan.h"
#include "platform/errors/errors.h"
#include "platform/http/client/client.h"
#include "platform/io/io.h"
#include "rellumrt/bindings/type_converter.h"
#include "rellumrt/core/context.h"
#include "rellumrt/core/method.h"
#include "rellumrt/core/method_result.h"
#include "rellumrt/data/serializers/method_result_deserializer.h"

namespace zt::rellumrt::protocol::client {

namespace hc = platform::http::client;

// Longest single (non-streamed) reply body read by default; a longer one fails the call.
inline constexpr std::size_t kMaxReplyBytes = 64 << 20;

// The version in the framework's User-Agent token.
inline constexpr std::string_view kFrameworkVersion = "2.100.0";
// "Rellum/2.100.0 gcc/12.2.0 (linux; amd64)"
std::string FrameworkUserAgent();

// A received response: the head, and the body as it arrives. Closing it (or destroying the last
// reference) ends the transfer.
class ResponseBody : public platform::io::Reader {
 public:
  virtual void Close() = 0;
};
struct HttpResponse {
  int status = 0;
  platform::http::Headers headers;
  std::shared_ptr<ResponseBody> body;
};

class Connector {
 public:
  virtual ~Connector() = default;
  virtual const std::string& Address() const = 0;
  virtual std::shared_ptr<core::ApplicationContext> ApplicationContext() const = 0;
  virtual core::APIProviderPtr GetApiProvider() const = 0;
  virtual core::ExecutionContextPtr NewExecutionContext() = 0;
  virtual std::shared_ptr<core::SecurityContext> SecurityContext() const = 0;
  // The converter handed to client stubs (fresh per connector).
  virtual const bindings::TypeConverter& TypeConverter() const = 0;
};

// Takes a response or passes (a null result and no error).
class ClientResponseHandler {
 public:
  virtual ~ClientResponseHandler() = default;
  virtual Result<core::MethodResultPtr> HandleResponse(const Context& ctx, HttpResponse& response) = 0;
};

using FrameQueue = platform::chan::Chan<std::string>;

// The results of a frame sequence and the task that makes them (joined by its owner, the call).
struct FrameResults {
  core::ResultStreamPtr stream;
  std::jthread task;
};

class ClientFrameDeserializer {
 public:
  virtual ~ClientFrameDeserializer() = default;
  // Starts turning the frames into results; the result stream ends after the terminal frame, the
  // first error result or the cancellation of ctx. The task closes the stream and the frame queue
  // on every way out.
  virtual Result<FrameResults> DeserializeFrames(const core::ErrorContext& ctx,
                                                 std::shared_ptr<FrameQueue> frames) = 0;
};
using ClientFrameDeserializerPtr = std::shared_ptr<ClientFrameDeserializer>;

class ClientFramesResponseHandler : public ClientResponseHandler {
 public:
  virtual void SetClientFrameDeserializer(ClientFrameDeserializerPtr d) = 0;
};

// Decodes each frame with a method-result decoder (typed JSON or clean JSON).
class JsonFrameDeserializer final : public ClientFrameDeserializer {
 public:
  explicit JsonFrameDeserializer(std::shared_ptr<const data::serializers::MethodResultDeserializer> decoder)
      : decoder_(std::move(decoder)) {}
  Result<FrameResults> DeserializeFrames(const core::ErrorContext& ctx,
                                         std::shared_ptr<FrameQueue> frames) override;

 private:
  std::shared_ptr<const data::serializers::MethodResultDeserializer> decoder_;
};

class JsonRpcHttpProtocol;
using ConnectorOption = std::function<void(class ConnectorImpl&)>;

// The connector: address, contexts, provider chain.
class ConnectorImpl final : public Connector, public core::APIProvider, public std::enable_shared_from_this<ConnectorImpl> {
 public:
  explicit ConnectorImpl(std::string address) : address_(std::move(address)) {}
  const std::string& Address() const override { return address_; }
  std::shared_ptr<core::ApplicationContext> ApplicationContext() const override { return app_context_; }
  core::APIProviderPtr GetApiProvider() const override { return provider_; }
  // A copy of the application context with a new "opId", the connector's security context (the same
  // object), empty runtime data and a background context accepting single replies.
  core::ExecutionContextPtr NewExecutionContext() override;
  std::shared_ptr<core::SecurityContext> SecurityContext() const override { return security_context_; }
  const bindings::TypeConverter& TypeConverter() const override { return type_converter_; }
  // Forwards to the protocol; the decorators are not passed.
  core::MethodResultPtr Invoke(std::string_view service_id, std::string_view operation_id,
                               const data::DataValuePtr& input, const core::ExecutionContextPtr& ctx) override;

  void SetApplicationContext(std::shared_ptr<core::ApplicationContext> c) { app_context_ = std::move(c); }
  void SetSecurityContext(std::shared_ptr<core::SecurityContext> c) { security_context_ = std::move(c); }
  void AddDecorator(core::APIProviderDecorator d) { decorators_.push_back(std::move(d)); }
  const std::shared_ptr<JsonRpcHttpProtocol>& Protocol() const { return protocol_; }
  std::map<std::string, std::any>& ConnectionMetadata() { return connection_metadata_; }

 private:
  friend std::shared_ptr<ConnectorImpl> NewConnector(std::string address, const std::vector<ConnectorOption>& options);
  std::string address_;
  std::shared_ptr<JsonRpcHttpProtocol> protocol_;
  core::APIProviderPtr provider_;
  std::vector<core::APIProviderDecorator> decorators_;
  std::shared_ptr<core::SecurityContext> security_context_;
  std::shared_ptr<core::ApplicationContext> app_context_;
  std::map<std::string, std::any> connection_metadata_;
  bindings::TypeConverter type_converter_;
};
using ConnectorPtr = std::shared_ptr<ConnectorImpl>;

// The JSON-RPC over HTTP protocol of one connector.
class JsonRpcHttpProtocol final : public core::APIProvider {
 public:
  // owner must outlive the protocol (it owns it).
  explicit JsonRpcHttpProtocol(const Connector* owner);

  core::MethodResultPtr Invoke(std::string_view service_id, std::string_view operation_id,
                               const data::DataValuePtr& input, const core::ExecutionContextPtr& ctx) override;

  void SetHttpClient(hc::Client client) { http_client_ = std::move(client); }
  // Replace (not append) the transport's lists.
  void WithRequestProcessors(std::vector<core::RequestProcessor> p) { request_processors_ = std::move(p); }
  void WithResponseAcceptors(std::vector<core::ResponseAcceptor> a) { response_acceptors_ = std::move(a); }
  const std::vector<core::RequestProcessor>& RequestProcessors() const { return request_processors_; }
  const std::vector<core::ResponseAcceptor>& ResponseAcceptors() const { return response_acceptors_; }
  void SetStreamingProtocol(std::string accept) { streaming_accept_header_ = std::move(accept); }
  // Longest single reply body (kMaxReplyBytes by default).
  void SetMaxReplyBytes(std::size_t n);
  // Given to both frames handlers.
  void SetClientFrameDeserializer(const ClientFrameDeserializerPtr& d);

 private:
  Result<hc::Request> buildRequest(std::string_view service_id, std::string_view operation_id,
                                   const data::DataValuePtr& input, const core::ExecutionContextPtr& ec) const;
  Result<HttpResponse> executeRequest(hc::Request request, const core::ExecutionContextPtr& ec) const;
  core::MethodResultPtr handleResponse(const Context& ctx, HttpResponse& response) const;

  const Connector* owner_;
  std::optional<hc::Client> http_client_;
  std::vector<core::RequestProcessor> request_processors_;
  std::vector<core::ResponseAcceptor> response_acceptors_;
  std::vector<std::shared_ptr<ClientResponseHandler>> response_handlers_;
  std::string streaming_accept_header_ = "application/vnd.brannix.rellum.stream.json";
};

// Builds the connector, applies the options in order, then chains the decorators (the last is the
// outermost; the chain starts at the connector itself).
ConnectorPtr NewConnector(std::string address, const std::vector<ConnectorOption>& options = {});
ConnectorOption WithHttpClient(hc::Client client);
ConnectorOption WithDecorator(core::APIProviderDecorator decorator);
// NewConnector with the given HTTP client appended after the options (so it wins).
ConnectorPtr NewJsonRpcConnector(std::string url, hc::Client client, std::vector<ConnectorOption> options = {});

}  // namespace zt::rellumrt::protocol::client
