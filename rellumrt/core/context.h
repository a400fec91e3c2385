// Per-call contexts of the framework: application context (caller's text properties), security
// context (properties set by authentication), runtime data for outgoing HTTP calls, the execution
// context that bundles them with the call's zt::Context, and the error-recording ErrorContext.
//
// These records carry no lock: a call's contexts belong to the task that serves the call.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "rellumrt/l10n/localizable.h"

namespace zt::platform::http::client {
struct Request;
struct Response;
}  // namespace zt::platform::http::client

namespace zt::platform::json {
class Value;
}  // namespace zt::platform::json

namespace zt::rellumrt::security {
class UserIdentity;
}  // namespace zt::rellumrt::security

namespace zt::rellumrt::core {

class ApplicationContext {
 public:
  using Properties = std::map<std::string, std::optional<std::string>>;

  explicit ApplicationContext(Properties wire_data = {}) : wire_data_(std::move(wire_data)) {}

  // Absent when the name is missing or stored as absent.
  std::optional<std::string> GetProperty(const std::string& name) const;
  // True when the name is present, also when stored as absent.
  bool HasProperty(const std::string& name) const { return wire_data_.contains(name); }
  // The map itself, not a copy.
  Properties& GetAllProperties() { return wire_data_; }
  const Properties& GetAllProperties() const { return wire_data_; }
  void SetProperty(const std::string& name, std::optional<std::string> value);
  // A new context over a new map with the same entries.
  std::shared_ptr<ApplicationContext> Copy() const;
  // One JSON object: names in ascending byte order, absent texts as null.
  std::string MarshalJSON() const;

 private:
  Properties wire_data_;
};

std::shared_ptr<ApplicationContext> NewApplicationContext(ApplicationContext::Properties wire_data = {});

// Stores a new operation id (NewUUID) under "opId", replacing any earlier one.
void InsertOperationId(ApplicationContext& ctx);

// Security properties hold values of any kind; an empty std::any is the absent value.
using SecurityProperties = std::map<std::string, std::any>;

// The security context of one call has two parts:
//  - the property map: what the caller sent (on the endpoint only the keys of CallerSecurityKeys
//    are kept), written to the wire by MarshalJSON and by the framework's client;
//  - the server's own findings, in typed members that no request can set and that never reach the
//    wire: the authenticated caller (Identity), the claims of the token it presented
//    (TokenClaims), the verifier's mark that the request signature or bearer token was checked
//    (Authenticated) and the authorization filter's mark (Authorized). The security filters read
//    and set only these members for what they establish.
class SecurityContext {
 public:
  virtual ~SecurityContext() = default;
  virtual SecurityProperties& GetAllProperties() = 0;
  // The stored value, or nullptr when the name is missing.
  virtual const std::any* Property(const std::string& name) const = 0;
  virtual void SetProperty(const std::string& name, std::any value) = 0;

  // Values only the server sets: never read from a request's security context nor written into
  // the property map, so a caller cannot forge them. The caller's identity (set by the
  // authentication filter), the claims of its exchanged token, whether the request signature was
  // verified, and whether the call was authorized.
  std::shared_ptr<const security::UserIdentity> identity;
  std::shared_ptr<const platform::json::Value> token_claims;
  bool authenticated = false;
  bool authorized = false;
};

// The properties a caller may put into a request's security context: "schemeId", "sessionId",
// "samlToken", "signature", "signatureAlgorithm". Everything else a request sends there is dropped.
const std::vector<std::string>& CallerSecurityKeys();
bool IsCallerSecurityKey(std::string_view name);

class SecurityContextImpl : public SecurityContext {
 public:
  SecurityProperties& GetAllProperties() override { return context_data_; }
  const std::any* Property(const std::string& name) const override;
  void SetProperty(const std::string& name, std::any value) override;
  void SetContextMap(SecurityProperties map) { context_data_ = std::move(map); }

  // The map as one JSON object (members in byte order). Values: empty std::any, nullptr_t and
  // empty optionals as null; bool; int, long, long long, unsigned variants; double, float;
  // std::string, std::string_view, const char*; std::optional<std::string>; std::vector<std::string>,
  // std::vector<std::any>; std::map<std::string, std::string>, nested SecurityProperties and
  // decoded JSON (platform::json::Value, as the endpoint reads it).
  // Any other kind fails with "json: unsupported type: <type>".
  Result<std::string> MarshalJSON() const;

 private:
  SecurityProperties context_data_;
};

std::shared_ptr<SecurityContextImpl> NewSecurityContextImpl();

// A property map as SecurityContextImpl::MarshalJSON writes it.
Result<std::string> MarshalSecurityProperties(const SecurityProperties& props);

// Hooks the framework's HTTP client runs around each outgoing call.
using HttpRequest = platform::http::client::Request;
using HttpResponse = platform::http::client::Response;
using RequestProcessor = std::function<Status(HttpRequest&)>;
using ResponseAcceptor = std::function<void(const HttpResponse&)>;

class RuntimeData {
 public:
  RuntimeData(std::vector<RequestProcessor> processors, std::vector<ResponseAcceptor> acceptors)
      : request_processors_(std::move(processors)), response_acceptors_(std::move(acceptors)) {}
  const std::vector<RequestProcessor>& GetRequestProcessors() const { return request_processors_; }
  const std::vector<ResponseAcceptor>& GetResponseAcceptors() const { return response_acceptors_; }

 private:
  std::vector<RequestProcessor> request_processors_;
  std::vector<ResponseAcceptor> response_acceptors_;
};

std::shared_ptr<RuntimeData> NewRuntimeData(std::vector<RequestProcessor> processors = {},
                                            std::vector<ResponseAcceptor> acceptors = {});
// The lists of a runtime data, empty for an absent one.
std::vector<RequestProcessor> GetRequestProcessors(const RuntimeData* data);
std::vector<ResponseAcceptor> GetResponseAcceptors(const RuntimeData* data);

// The key text of connection metadata naming the result forms the caller accepts.
inline constexpr std::string_view kResponseTypeMetadata = "ResponseType";

class ExecutionContext;
using ExecutionContextPtr = std::shared_ptr<ExecutionContext>;

class ExecutionContext {
 public:
  ExecutionContext(std::shared_ptr<core::SecurityContext> security,
                   std::shared_ptr<core::ApplicationContext> application,
                   std::shared_ptr<core::RuntimeData> runtime_data, Context ctx)
      : security_context_(std::move(security)),
        application_context_(std::move(application)),
        runtime_data_(std::move(runtime_data)),
        ctx_(std::move(ctx)) {}

  const Context& GetContext() const { return ctx_; }
  void WithContext(Context ctx) { ctx_ = std::move(ctx); }
  const std::shared_ptr<core::SecurityContext>& SecurityContext() const { return security_context_; }
  void SetSecurityContext(std::shared_ptr<core::SecurityContext> security) {
    security_context_ = std::move(security);
  }
  const std::shared_ptr<core::ApplicationContext>& ApplicationContext() const { return application_context_; }
  // The runtime data of ec, absent for an absent execution context.
  static std::shared_ptr<core::RuntimeData> RuntimeData(const ExecutionContextPtr& ec);

  // Replaces the context by a child carrying value under the connection-metadata key of key_text.
  void SetConnectionMetadata(std::string_view key_text, std::any value);
  // The value under that key, or "cannot fetch metadata, it has not been set".
  Result<std::any> ConnectionMetadata(std::string_view key_text) const;

  // A new execution context sharing everything but the runtime data, whose acceptors are this
  // one's followed by acceptor.
  ExecutionContextPtr WithResponseAcceptor(ResponseAcceptor acceptor) const;

 private:
  std::shared_ptr<core::SecurityContext> security_context_;
  std::shared_ptr<core::ApplicationContext> application_context_;
  std::shared_ptr<core::RuntimeData> runtime_data_;
  Context ctx_;
};

// The connection metadata under key_text in ctx (as ExecutionContext::ConnectionMetadata).
Result<std::any> ConnectionMetadata(const Context& ctx, std::string_view key_text);

// An absent application context becomes an empty one; the runtime data is new and empty; the
// context is Context::Background(). The security context may be absent.
ExecutionContextPtr NewExecutionContext(std::shared_ptr<ApplicationContext> application,
                                        std::shared_ptr<SecurityContext> security);

// The formatter for the caller's "accept-language", "format-locale" and "timezone" properties;
// the factory's default formatter without an execution or application context.
Result<l10n::MessageFormatter> GetMessageFormatter(const ExecutionContextPtr& ec,
                                                   const l10n::LocalizableMessageFactory& factory);

// A cancellable context that remembers why it was cancelled. Copies share the same state.
class ErrorContext {
 public:
  // The context to hand to whatever expects a zt::Context.
  const Context& GetContext() const { return ctx_; }
  operator const Context&() const { return ctx_; }  // NOLINT: serves wherever a Context is expected
  // Records err, then cancels (a later Cancel records its error again).
  void Cancel(Error err) const;
  // The recorded error, else the context's own (absent while running).
  std::optional<Error> Err() const;

 private:
  friend ErrorContext WithErrorContext(const Context& parent);
  struct State;
  ErrorContext(Context ctx, std::shared_ptr<State> state) : ctx_(std::move(ctx)), state_(std::move(state)) {}
  Context ctx_;
  std::shared_ptr<State> state_;
};

ErrorContext WithErrorContext(const Context& parent);

}  // namespace zt::rellumrt::core
