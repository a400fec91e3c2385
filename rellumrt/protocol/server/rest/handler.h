// The REST request handler of one API operation: it reads the operation's input structure from
// the request (path, header and query parameters, then the body), builds the execution context
// with the context builders, invokes the provider chain and writes the method result as status,
// headers and a JSON body. Every failure before the invocation, and every result that cannot be
// written, is answered with a standard API error as JSON.
//
//   router.AddRoute().Methods({"GET"}).Path("/clusters/{cluster}").Handler(
//       NewRequestHandler(metadata, provider, {WithSecurityContextBuilders({session_builder})}));
//
// A handler is built once per operation (the setters are for use before it serves) and then only
// read: one handler serves any number of requests at once. The context builders, the tracer and the
// provider must be safe for concurrent calls.
//
// The handler refuses every request when it has no security context builder at all: before it
// reads any input it answers 401 with the standard error unauthenticated
// ("rellum.security.authentication.failed.missing_security_context") instead of calling the
// operation with an empty security context. With
// builders of which none accepts the request, the call goes on with an empty security context and
// the provider chain's authentication decides.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rellumrt/core/context.h"
#include "rellumrt/core/method.h"
#include "rellumrt/l10n/error.h"
#include "rellumrt/protocol/operation_metadata.h"
#include "rellumrt/protocol/server/rest/contextbuilder/contextbuilder.h"
#include "rellumrt/protocol/server/rest/router.h"
#include "rellumrt/protocol/server/tracing/tracing.h"

namespace zt::rellumrt::protocol::server::rest {

using contextbuilder::ApplicationContextBuilderPtr;
using contextbuilder::SecurityContextBuilderPtr;

class RequestHandler;
// Changes a handler under construction; NewRequestHandler applies options in the order given.
using RequestHandlerOption = std::function<void(RequestHandler&)>;

class RequestHandler {
 public:
  // Empty builder lists and the default tracer.
  RequestHandler(OperationMetadata metadata, core::APIProviderPtr next_api_provider);

  void SetApplicationContextBuilders(std::vector<ApplicationContextBuilderPtr> builders) {
    app_ctx_builders_ = std::move(builders);
  }
  void SetSecurityContextBuilders(std::vector<SecurityContextBuilderPtr> builders) {
    sec_ctx_builders_ = std::move(builders);
  }
  void SetTracer(tracing::StartSpan tracer) { tracer_ = std::move(tracer); }

  // The first builder of each list whose CanHandle accepts the request builds that context; none
  // accepting gives an empty one. A failed build gives one "rellum.security.rest.context.error";
  // an empty security builder list gives one "rellum.security.authentication.failed.
  // missing_security_context". The context is Context::Background() until ServeHTTP replaces it.
  std::expected<core::ExecutionContextPtr, Errors> BuildExecutionContext(const HttpRequest& request) const;

  // Writes exactly one reply per request (unless the provider throws, which is left to the server).
  void ServeHTTP(HttpResponseWriter& writer, const HttpRequest& request) const;
  // So that a handler is a platform::http::server::Handler.
  void operator()(const HttpRequest& request, HttpResponseWriter& writer) const {
    ServeHTTP(writer, request);
  }

  const OperationMetadata& Metadata() const { return op_metadata_; }

 private:
  core::APIProviderPtr next_api_provider_;
  OperationMetadata op_metadata_;
  std::vector<ApplicationContextBuilderPtr> app_ctx_builders_;
  std::vector<SecurityContextBuilderPtr> sec_ctx_builders_;
  tracing::StartSpan tracer_;
};

RequestHandler NewRequestHandler(OperationMetadata metadata, core::APIProviderPtr next_api_provider,
                                 const std::vector<RequestHandlerOption>& options = {});

// Replace the handler's builder lists.
RequestHandlerOption WithApplicationContextBuilders(std::vector<ApplicationContextBuilderPtr> builders);
RequestHandlerOption WithSecurityContextBuilders(std::vector<SecurityContextBuilderPtr> builders);
// Replaces the default tracer.
RequestHandlerOption WithTracer(tracing::StartSpan tracer);

// Framework message id -> the standard error that answers it; any other failure is answered with
// invalid_argument.
const std::map<std::string, std::string, std::less<>>& runtimePropertiesToRellumErrorMap();

// The standard error that answers a list of errors (chosen by its first error's message id).
std::string ErrorNameOf(const Errors& errs);

// The error reply for errs: the standard error chosen by ErrorNameOf, carrying every runtime error
// of the list as a message.
void returnError(const Errors& errs, HttpResponseWriter& writer);
// The error reply with that standard error: its HTTP status, "Content-Type: application/json" as
// the only content type, and the clean JSON of the error value as body.
void returnBadRequest(std::string_view error_name, HttpResponseWriter& writer, const Errors& errs);

}  // namespace zt::rellumrt::protocol::server::rest
