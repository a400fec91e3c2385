#include "rellumrt/protocol/server/tracing/tracing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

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
