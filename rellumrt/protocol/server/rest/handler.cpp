#include "rellumrt/protocol/server/rest/handler.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/http/common/escape.h"
#include "rellumrt/bindings/error_values.h"
#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/lib/lib.h"
#include "rellumrt/lib/rest/rest.h"
#include "rellumrt/log/log.h"
#include "rellumrt/protocol/server/rest/request.h"
#include "rellumrt/protocol/server/rest/response.h"

namespace zt::rellumrt::protocol::server::rest {
namespace {

const std::string& InvalidArgument() {
  return bindings::INVALID_ARGUMENT_ERROR_DEF()->Name();
}
const std::string& InternalServerError() {
  return bindings::INTERNAL_SERVER_ERROR_DEF()->Name();
}

constexpr std::string_view kMissingSecurityContext =
    "rellum.security.authentication.failed.missing_security_context";
constexpr std::string_view kResultFailed = "rellum.protocol.server.rest.response.result_failed";

// Message ids of the handler's own refusals that the fixed table does not know: a handler without
// security context builders, and a result text that cannot be sent as a header.
const std::map<std::string, std::string, std::less<>>& HardeningErrorMap() {
  static const std::map<std::string, std::string, std::less<>> m = {
      {std::string(kMissingSecurityContext), bindings::UNAUTHENTICATED_ERROR_DEF()->Name()},
      {std::string(kResultFailed), InternalServerError()},
  };
  return m;
}

// The first value of key in a raw query read the standard way ("+" is a blank); pieces that do not
// decode, or that hold a ";", are skipped.
std::optional<std::string> FirstQueryValue(std::string_view raw_query, std::string_view key) {
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view piece = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
    size_t eq = piece.find('=');
    std::optional<std::string> k = platform::http::QueryUnescape(piece.substr(0, eq));
    std::optional<std::string> v = platform::http::QueryUnescape(
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (!k || !v) continue;
    if (*k == key) return v;
  }
  return std::nullopt;
}

Error MissingSecurityContext() {
  return l10n::NewRuntimeErrorNoParam(std::string(kMissingSecurityContext));
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& runtimePropertiesToRellumErrorMap() {
  static const std::map<std::string, std::string, std::less<>> m = {
      {"rellum.protocol.server.rest.invalid_json_content", InvalidArgument()},
      {"rellum.protocol.server.rest.unsupported_media_type", bindings::INVALID_REQUEST_ERROR_DEF()->Name()},
      {"rellum.protocol.server.rest.param.invalid_argument", InvalidArgument()},
      {"rellum.protocol.server.rest.response.not_structure", InternalServerError()},
  };
  return m;
}

std::string ErrorNameOf(const Errors& errs) {
  if (!errs.empty()) {
    if (const auto* rt = platform::errors::As<l10n::RuntimeError>(errs.front())) {
      for (const auto* table : {&runtimePropertiesToRellumErrorMap(), &HardeningErrorMap()}) {
        if (auto it = table->find(rt->id); it != table->end()) return it->second;
      }
    }
  }
  return InvalidArgument();
}

void returnBadRequest(std::string_view error_name, HttpResponseWriter& writer, const Errors& errs) {
  const auto& error_map = bindings::ERROR_MAP();
  auto def = error_map.find(error_name);
  // Only names of the tables above reach here; an unknown one would be a programming fault, so it
  // is answered as the server's own failure rather than thrown.
  if (def == error_map.end()) def = error_map.find(InternalServerError());
  data::ErrorValuePtr value = bindings::CreateErrorValueFromMessages(def->second, errs);
  int status = lib::rest::HttpStatusOfError(def->first).value_or(500);
  ResponseBody body = getResponseBody(value);
  if (!body.errors.empty()) {
    log::Errorf("Error while setting error response body: %s", body.errors);
    body.body.clear();
  }
  writer.Header().Set("Content-Type", "application/json");
  writer.WriteHeader(status);
  (void)writer.Write(body.body);
}

void returnError(const Errors& errs, HttpResponseWriter& writer) {
  returnBadRequest(ErrorNameOf(errs), writer, errs);
}

RequestHandler::RequestHandler(OperationMetadata metadata, core::APIProviderPtr next_api_provider)
    : next_api_provider_(std::move(next_api_provider)),
      op_metadata_(std::move(metadata)),
      tracer_(tracing::DefaultTracer()) {}

RequestHandler NewRequestHandler(OperationMetadata metadata, core::APIProviderPtr next_api_provider,
                                 const std::vector<RequestHandlerOption>& options) {
  RequestHandler handler(std::move(metadata), std::move(next_api_provider));
  for (const auto& option : options) {
    if (option) option(handler);
  }
  return handler;
}

RequestHandlerOption WithApplicationContextBuilders(std::vector<ApplicationContextBuilderPtr> builders) {
  return [builders = std::move(builders)](RequestHandler& h) { h.SetApplicationContextBuilders(builders); };
}

RequestHandlerOption WithSecurityContextBuilders(std::vector<SecurityContextBuilderPtr> builders) {
  return [builders = std::move(builders)](RequestHandler& h) { h.SetSecurityContextBuilders(builders); };
}

RequestHandlerOption WithTracer(tracing::StartSpan tracer) {
  return [tracer = std::move(tracer)](RequestHandler& h) { h.SetTracer(tracer); };
}

std::expected<core::ExecutionContextPtr, Errors> RequestHandler::BuildExecutionContext(
    const HttpRequest& request) const {
  auto context_error = [](const Error& err) {
    return std::unexpected(
        Errors{l10n::NewRuntimeError("rellum.security.rest.context.error", {{"err", err.Message()}})});
  };

  std::shared_ptr<core::ApplicationContext> application;
  for (const auto& builder : app_ctx_builders_) {
    if (builder == nullptr || !builder->CanHandle(request)) continue;
    auto built = builder->BuildApplicationContext(request);
    if (!built) return context_error(built.error());
    application = std::move(*built);
    break;
  }
  if (application == nullptr) application = core::NewApplicationContext();

  if (sec_ctx_builders_.empty()) return std::unexpected(Errors{MissingSecurityContext()});
  std::shared_ptr<core::SecurityContext> security;
  bool handled = false;
  for (const auto& builder : sec_ctx_builders_) {
    if (builder == nullptr || !builder->CanHandle(request)) continue;
    auto built = builder->BuildSecurityContext(request);
    if (!built) return context_error(built.error());
    security = std::move(*built);
    handled = true;
    break;
  }
  if (!handled) log::Debug("No security context builder can handle the request");
  if (security == nullptr) security = core::NewSecurityContextImpl();

  return std::make_shared<core::ExecutionContext>(std::move(security), std::move(application),
                                                  core::NewRuntimeData(), Context::Background());
}

void RequestHandler::ServeHTTP(HttpResponseWriter& writer, const HttpRequest& request) const {
  std::string service_id;
  std::string operation_id;
  if (const auto& def = op_metadata_.MethodDefinition()) {
    service_id = def->Identifier().GetInterfaceIdentifier().Name();
    operation_id = def->Identifier().Name();
  }
  if (log::Log()->Enabled(log::Level::kDebug)) {
    std::string id_var;
    if (const RouteVars* vars = RouteVarsOf(request)) {
      if (auto it = vars->find("id"); it != vars->end()) id_var = it->second;
    }
    log::Debug("Calling ", service_id, ".", operation_id, id_var);
  }

  // Fail closed: without a way to build a security context no request is served, and its input is
  // not even read.
  if (sec_ctx_builders_.empty()) {
    log::Error("Error while creation of execution context");
    return returnError({MissingSecurityContext()}, writer);
  }

  if (FirstQueryValue(request.raw_query, lib::TaskRESTQueryKey) == "true")
    operation_id += lib::TaskInvocationString;

  const OperationRestMetadata rest = op_metadata_.RestMetadata();
  data::StructValuePtr input = data::NewStructValue(std::string(kOperationInputName));

  auto fail = [&writer](const Errors& errs) { returnError(errs, writer); };
  if (Errors errs = ParsePathParams(request, rest, *input); !errs.empty()) {
    log::Errorf("Error while processing path params: %s", errs);
    return fail(errs);
  }
  if (Errors errs = ParseHeaderParams(request, rest, *input); !errs.empty()) {
    log::Errorf("Error while processing header params: %s", errs);
    return fail(errs);
  }
  if (Errors errs = ParseQueryParams(request, rest, *input); !errs.empty()) {
    log::Errorf("Error while processing query params: %s", errs);
    return fail(errs);
  }
  if (!rest.BodyParamActualName().empty()) {
    if (Errors errs = ParseBodyParams(request, rest.BodyParamActualName(), rest, *input); !errs.empty()) {
      log::Errorf("Error while processing body params: %s", errs);
      return fail(errs);
    }
  } else if (Errors errs = ParseBodyFieldParams(request, rest, *input); !errs.empty()) {
    log::Errorf("Error: %s", errs);
    return fail(errs);
  }

  auto ec = BuildExecutionContext(request);
  if (!ec) {
    log::Error("Error while creation of execution context");
    return fail(ec.error());
  }

  auto [span_ctx, span] = tracer_(service_id, operation_id, request);
  tracing::SpanGuard finish_span(span);
  (*ec)->WithContext(std::move(span_ctx));
  (*ec)->SetConnectionMetadata(core::kResponseTypeMetadata, core::OnlyMonoResponse());

  core::MethodResultPtr result = next_api_provider_->Invoke(service_id, operation_id, input, *ec);

  // The result's headers go only with the result: an error reply is sent with the headers that
  // were there before.
  const platform::http::Headers headers_before = writer.Header();
  auto fail_reply = [&](const Errors& errs) {
    writer.Header() = headers_before;
    returnError(errs, writer);
  };
  if (Errors errs =
          SetResponseHeader(result, rest.ResultHeadersNameMap(), rest.ErrorHeadersNameMap(), writer.Header());
      !errs.empty()) {
    log::Debug(" header errs : ", errs);
    return fail_reply(errs);
  }
  ResponseStatus status = CreateResponseStatus(result, rest);
  if (!status.errors.empty()) {
    log::Debug(" Failure :: statusCode, status: ", status.code, " ", status.text);
    return fail_reply(status.errors);
  }
  ResponseBody body = CreateResponseBody(result, rest);
  if (!body.errors.empty()) {
    log::Debug(" response body errs : ", body.errors);
    return fail_reply(body.errors);
  }

  writer.WriteHeader(status.code);
  if (Status st = writer.Write(body.body); !st) log::Debugf("Error writing rest response: %v", st.error());
}

}  // namespace zt::rellumrt::protocol::server::rest
