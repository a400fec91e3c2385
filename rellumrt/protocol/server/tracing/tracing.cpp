#include "rellumrt/protocol/server/tracing/tracing.h"

namespace zt::rellumrt::protocol::server::tracing {
namespace {

constexpr platform::context::Key<ServerSpanPtr> kServerSpanKey{"rellum.tracing.serverSpan"};

std::pair<Context, ServerSpanPtr> StartDefaultSpan(std::string_view service_id, std::string_view operation_id,
                                                   const HttpRequest& request) {
  std::string name;
  name.reserve(service_id.size() + 1 + operation_id.size());
  name.append(service_id).append(".").append(operation_id);
  DefaultServerSpan::Tags tags = {
      {"span.kind", "server"},
      {"component", "RELLUM"},
      {"http.user_agent", request.headers.GetOr("User-Agent", "")},
      {"peer.address", request.headers.GetOr("X-Forwarded-For", "")},
  };
  ServerSpanPtr span = std::make_shared<DefaultServerSpan>(std::move(name), std::move(tags));
  // The child ends with the request's context; its cancel function is not kept, as finishing the
  // span must not cancel the call's context.
  auto [child, cancel] = platform::context::WithCancel(request.context);
  (void)cancel;
  return {child.WithValue(kServerSpanKey, span), span};
}

}  // namespace

const StartSpan& DefaultTracer() {
  static const StartSpan tracer = StartDefaultSpan;
  return tracer;
}

ServerSpanPtr SpanFromContext(const Context& ctx) {
  const ServerSpanPtr* span = ctx.Value(kServerSpanKey);
  return span ? *span : nullptr;
}

}  // namespace zt::rellumrt::protocol::server::tracing
