#include "rellumrt/protocol/server/tracing/tracing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "rellumrt/bindings/error_values.h"

namespace zt::rellumrt::protocol::server::tracing {
namespace {

TEST(DefaultTracer, NamesAndTagsTheSpanAndCarriesItInAChildContext) {
  auto [parent, cancel_parent] = platform::context::WithCancel(Context::Background());
  HttpRequest request;
  request.context = parent;
  request.headers.Add("user-agent", "curl/8");
  request.headers.Add("X-Forwarded-For", "10.0.0.1");

  auto [ctx, span] = DefaultTracer()("a.b.svc", "get$task", request);
  auto* s = dynamic_cast<DefaultServerSpan*>(span.get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->OperationName(), "a.b.svc.get$task");
  EXPECT_EQ(s->GetTags(), (DefaultServerSpan::Tags{{"span.kind", "server"},
                                                   {"component", "RELLUM"},
                                                   {"http.user_agent", "curl/8"},
                                                   {"peer.address", "10.0.0.1"}}));
  EXPECT_EQ(SpanFromContext(ctx), span);
  EXPECT_EQ(SpanFromContext(parent), nullptr);

  // Finishing does not cancel; the request's context ending does.
  EXPECT_FALSE(s->Finished());
  span->Finish();
  EXPECT_TRUE(s->Finished());
  EXPECT_FALSE(ctx.IsDone());
  cancel_parent();
  EXPECT_TRUE(ctx.Done().WaitFor(std::chrono::seconds(5)));
}

TEST(DefaultTracer, MissingHeadersGiveEmptyTags) {
  HttpRequest request;
  auto [ctx, span] = DefaultTracer()("s", "o", request);
  auto* s = dynamic_cast<DefaultServerSpan*>(span.get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetTags().at("http.user_agent"), "");
  EXPECT_EQ(s->GetTags().at("peer.address"), "");
}

}  // namespace
}  // namespace zt::rellumrt::protocol::server::tracing

namespace zt::rellumrt::protocol::server::tracing {
namespace {

// Records what the spans it starts are told.
class RecordingTracer final : public Tracer {
 public:
  struct Recorded final : Span {
    std::string name;
    bool has_parent = false;
    std::map<std::string, std::string> tags;
    std::map<std::string, std::string> fields;
    int finished = 0;
    void SetTag(std::string_view k, std::string v) override { tags[std::string(k)] = std::move(v); }
    void SetBoolTag(std::string_view k, bool v) override { tags[std::string(k)] = v ? "true" : "false"; }
    void LogField(std::string_view k, std::string v) override { fields[std::string(k)] = std::move(v); }
    void Finish() override { ++finished; }
  };
  Result<SpanContext> Extract(const platform::http::Headers& h) override {
    if (!h.Has("uber-trace-id")) return platform::errors::Fail(platform::errors::New("no trace"));
    return SpanContext{};
  }
  SpanPtr StartSpan(std::string_view name, const std::optional<SpanContext>& parent) override {
    last = std::make_shared<Recorded>();
    last->name = std::string(name);
    last->has_parent = parent.has_value();
    return last;
  }
  std::shared_ptr<Recorded> last;
};

data::ErrorValuePtr TwoMessages() {
  auto list = data::NewListValue();
  for (const char* text : {"A", "B"}) {
    auto m = data::NewStructValue("example.brannix.rellum.std.localizable_message");
    m->SetStringField("default_message", text);
    list->Add(m);
  }
  auto e = data::NewErrorValue("example.brannix.rellum.std.errors.not_found");
  e->SetField("messages", list);
  return e;
}

// A standard error record carrying the same two messages.
struct Record final : bindings::Structure {
  bindings::Converted<data::DataValuePtr> GetDataValue__() const override { return data::DataValuePtr(TwoMessages()); }
  bindings::BindingTypePtr GetType__() const override { return nullptr; }
};

TEST(ServerSpans, NamesTagsAndRecordsErrors) {
  auto tracer = std::make_shared<RecordingTracer>();
  StartSpan start = NewWithTracer(tracer);
  HttpRequest request;
  auto [ctx, span] = start("a.b.svc", "get", request);
  ASSERT_NE(tracer->last, nullptr);
  EXPECT_EQ(tracer->last->name, "a.b.svc.get");
  EXPECT_FALSE(tracer->last->has_parent);
  EXPECT_EQ(tracer->last->tags, (std::map<std::string, std::string>{{"component", "RELLUM"},
                                                                    {"http.user_agent", ""},
                                                                    {"peer.address", ""},
                                                                    {"span.kind", "server"}}));
  span->LogRellumError(TwoMessages());
  EXPECT_EQ(tracer->last->fields.at("error.what"), "AB");
  EXPECT_EQ(tracer->last->tags.at("error.type"), "example.brannix.rellum.std.errors.not_found");
  EXPECT_EQ(tracer->last->tags.at("error"), "true");

  // A standard error record gives its messages line by line; the call's context then reports it.
  auto err = bindings::NewStructureError("not found", std::make_shared<Record>());
  EXPECT_FALSE(ctx.IsDone());
  span->LogError(err);
  EXPECT_EQ(tracer->last->fields.at("error.what"), "A\nB\n");
  EXPECT_EQ(tracer->last->tags.at("error.type"), "not found");
  EXPECT_TRUE(ctx.IsDone());
  ASSERT_TRUE(CallError(ctx));
  EXPECT_TRUE(platform::errors::Is(*CallError(ctx), err));
  span->Finish();
  EXPECT_EQ(tracer->last->finished, 1);

  // A plain error, and a caller's trace continued.
  request.headers.Add("uber-trace-id", "1:2:0:1");
  auto [ctx2, span2] = start("s", "o", request);
  EXPECT_TRUE(tracer->last->has_parent);
  span2->LogError(platform::errors::New("boom"));
  EXPECT_EQ(tracer->last->tags.at("error.type"), std::string(kPlainErrorType));
  EXPECT_EQ(tracer->last->fields.at("error.what"), "boom");
}

}  // namespace
}  // namespace zt::rellumrt::protocol::server::tracing
