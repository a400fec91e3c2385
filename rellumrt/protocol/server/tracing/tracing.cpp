#include "rellumrt/protocol/server/tracing/tracing.h"

#include "platform/sync/setting.h"
#include "rellumrt/bindings/error_values.h"
#include "rellumrt/core/context.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::protocol::server::tracing {
namespace errors = platform::errors;
constexpr platform::context::Key<ServerSpanPtr> kServerSpanKey{"rellum.tracing.serverSpan"};
constexpr platform::context::Key<core::ErrorContext> kErrorContextKey{"rellum.tracing.errorContext"};

namespace {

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

namespace zt::rellumrt::protocol::server::tracing {
namespace {

class NoopSpan final : public Span {
 public:
  void SetTag(std::string_view, std::string) override {}
  void SetBoolTag(std::string_view, bool) override {}
  void LogField(std::string_view, std::string) override {}
  void Finish() override {}
};

class NoopTracer final : public Tracer {
 public:
  Result<SpanContext> Extract(const platform::http::Headers&) override {
    return errors::Fail(errors::New("no span context in the request headers"));
  }
  SpanPtr StartSpan(std::string_view, const std::optional<SpanContext>&) override {
    return std::make_shared<NoopSpan>();
  }
};

platform::sync::Setting<TracerPtr>& TracerSlot() {
  static auto* s = new platform::sync::Setting<TracerPtr>("tracing.GlobalTracer", std::make_shared<NoopTracer>());
  return *s;
}

// The "default_message" texts of the structures of an error value's "messages" list.
std::string DefaultMessages(const data::ErrorValuePtr& value, std::string_view separator_after) {
  std::string out;
  if (value == nullptr) return out;
  auto list = value->List("messages");
  if (!list) return out;
  for (const auto& m : (*list)->List()) {
    auto s = data::As<data::StructValue>(m);
    if (s == nullptr) continue;
    auto text = s->String("default_message");
    if (!text) continue;
    out += *text;
    out += separator_after;
  }
  return out;
}

class serverSpan final : public ServerSpan {
 public:
  serverSpan(SpanPtr span, core::ErrorContext ctx) : span_(std::move(span)), ctx_(std::move(ctx)) {}

  void Finish() override { span_->Finish(); }

  void LogError(const Error& err) override {
    setErrorTags(err);
    ctx_.Cancel(err);
  }

  void LogRellumError(const data::ErrorValuePtr& err) override {
    span_->SetBoolTag("error", true);
    span_->SetTag("error.type", err != nullptr ? err->Name() : std::string());
    span_->LogField("error.what", DefaultMessages(err, ""));
  }

 private:
  void setErrorTags(const Error& err) {
    std::string type;
    std::string what;
    const auto* record = errors::As<bindings::StructurePtr>(err);
    if (record != nullptr && *record != nullptr) {
      type = err.Message();
      auto dv = (*record)->GetDataValue__();
      if (dv) what = DefaultMessages(data::As<data::ErrorValue>(*dv), "\n");
    } else {
      type = std::string(kPlainErrorType);
      what = err.Message();
    }
    span_->SetBoolTag("error", true);
    span_->SetTag("error.type", std::move(type));
    span_->LogField("error.what", std::move(what));
  }

  SpanPtr span_;
  core::ErrorContext ctx_;
};

}  // namespace

TracerPtr GlobalTracer() {
  return TracerSlot().Get();
}

void SetGlobalTracer(TracerPtr tracer) {
  TracerSlot().Set(tracer != nullptr ? std::move(tracer) : std::make_shared<NoopTracer>());
}

StartSpan NewWithTracer(TracerPtr tracer) {
  return [tracer = std::move(tracer)](std::string_view service_id, std::string_view operation_id,
                                      const HttpRequest& request) -> std::pair<Context, ServerSpanPtr> {
    std::string name;
    name.append(service_id).append(OperationDelimiter).append(operation_id);
    std::optional<SpanContext> parent;
    if (auto extracted = tracer->Extract(request.headers)) {
      parent = std::move(*extracted);
    } else {
      // The error's text is made only when the line is written.
      log::Debugf("Could not extract the tracing headers of the request: %v", extracted.error());
    }
    SpanPtr span = tracer->StartSpan(name, parent);
    span->SetTag("span.kind", "server");
    span->SetTag("component", "RELLUM");
    span->SetTag("http.user_agent", request.headers.GetOr("User-Agent", ""));
    span->SetTag("peer.address", request.headers.GetOr("X-Forwarded-For", ""));
    core::ErrorContext ectx = core::WithErrorContext(request.context);
    auto server_span = std::make_shared<serverSpan>(span, ectx);
    return {ectx.GetContext().WithValue(kServerSpanKey, ServerSpanPtr(server_span)).WithValue(kErrorContextKey, ectx),
            server_span};
  };
}

std::optional<Error> CallError(const Context& ctx) {
  if (const auto* e = ctx.Value(kErrorContextKey)) {
    if (auto err = e->Err()) return err;
  }
  return ctx.Err();
}

}  // namespace zt::rellumrt::protocol::server::tracing
