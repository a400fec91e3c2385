#include "rellumrt/core/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "rellumrt/l10n/message_factory.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::core {
namespace {

TEST(ApplicationContextTest, PropertiesPresenceAndCopy) {
  auto app = NewApplicationContext();
  EXPECT_FALSE(app->GetProperty("x"));
  EXPECT_FALSE(app->HasProperty("x"));
  app->SetProperty("x", std::nullopt);
  EXPECT_FALSE(app->GetProperty("x"));
  EXPECT_TRUE(app->HasProperty("x"));
  app->SetProperty("x", "1");
  EXPECT_EQ(app->GetProperty("x"), "1");

  app->GetAllProperties()["direct"] = "d";  // the map itself, not a copy
  EXPECT_EQ(app->GetProperty("direct"), "d");

  auto copy = app->Copy();
  copy->SetProperty("x", "2");
  copy->SetProperty("new", "n");
  app->SetProperty("only-original", "o");
  EXPECT_EQ(app->GetProperty("x"), "1");
  EXPECT_FALSE(app->HasProperty("new"));
  EXPECT_FALSE(copy->HasProperty("only-original"));
}

TEST(ApplicationContextTest, MarshalJSONSortsNamesAndWritesNull) {
  auto app = NewApplicationContext({{"b", "text <&>"}, {"a", std::nullopt}, {"B", "\"q\""}});
  EXPECT_EQ(app->MarshalJSON(), R"({"B":"\"q\"","a":null,"b":"text \u003c\u0026\u003e"})");
  EXPECT_EQ(NewApplicationContext()->MarshalJSON(), "{}");
}

TEST(ApplicationContextTest, InsertOperationIdReplacesWithNewUUID) {
  ApplicationContext app(ApplicationContext::Properties{{"opId", "old"}});
  InsertOperationId(app);
  std::string first = *app.GetProperty("opId");
  EXPECT_TRUE(std::regex_match(
      first, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")))
      << first;
  InsertOperationId(app);
  EXPECT_NE(*app.GetProperty("opId"), first);
}

TEST(SecurityContextTest, PropertiesAndJSON) {
  auto sec = NewSecurityContextImpl();
  EXPECT_EQ(sec->Property("schemeId"), nullptr);
  sec->SetProperty("schemeId", std::string("bearer"));
  ASSERT_NE(sec->Property("schemeId"), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*sec->Property("schemeId")), "bearer");

  SecurityProperties nested{{"z", 1}, {"a", std::vector<std::any>{true, nullptr, 2.5}}};
  sec->SetContextMap({{"s", std::string("x")},
                      {"n", std::int64_t{-3}},
                      {"absent", std::any()},
                      {"opt", std::optional<std::string>{}},
                      {"list", std::vector<std::string>{"a", "b"}},
                      {"map", std::map<std::string, std::string>{{"k", "v"}}},
                      {"nested", nested},
                      {"d", 0.1}});
  EXPECT_EQ(sec->Property("schemeId"), nullptr);
  auto js = sec->MarshalJSON();
  ASSERT_TRUE(js) << js.error().Message();
  EXPECT_EQ(*js, R"({"absent":null,"d":0.1,"list":["a","b"],"map":{"k":"v"},"n":-3,)"
                 R"("nested":{"a":[true,null,2.5],"z":1},"opt":null,"s":"x"})");

  struct Opaque {};
  sec->SetProperty("bad", Opaque{});
  auto bad = sec->MarshalJSON();
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("json: unsupported type: "), std::string::npos);
  sec->SetProperty("bad", std::numeric_limits<double>::infinity());
  EXPECT_FALSE(sec->MarshalJSON());
}

TEST(ExecutionContextTest, NewContextDefaults) {
  auto ec = NewExecutionContext(nullptr, nullptr);
  ASSERT_NE(ec->ApplicationContext(), nullptr);
  EXPECT_TRUE(ec->ApplicationContext()->GetAllProperties().empty());
  EXPECT_EQ(ec->SecurityContext(), nullptr);
  auto rd = ExecutionContext::RuntimeData(ec);
  ASSERT_NE(rd, nullptr);
  EXPECT_TRUE(rd->GetRequestProcessors().empty());
  EXPECT_TRUE(rd->GetResponseAcceptors().empty());
  EXPECT_FALSE(ec->GetContext().Err());
  EXPECT_FALSE(ec->GetContext().Deadline());

  EXPECT_EQ(ExecutionContext::RuntimeData(nullptr), nullptr);
  EXPECT_TRUE(GetResponseAcceptors(nullptr).empty());
  EXPECT_TRUE(GetRequestProcessors(nullptr).empty());

  auto sec = NewSecurityContextImpl();
  ec->SetSecurityContext(sec);
  EXPECT_EQ(ec->SecurityContext(), sec);
  auto [child, cancel] = platform::context::WithCancel(Context::Background());
  ec->WithContext(child);
  cancel();
  EXPECT_TRUE(ec->GetContext().IsDone());
}

TEST(ExecutionContextTest, ConnectionMetadata) {
  auto ec = NewExecutionContext(nullptr, nullptr);
  auto missing = ec->ConnectionMetadata(kResponseTypeMetadata);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "cannot fetch metadata, it has not been set");

  Context before = ec->GetContext();
  ec->SetConnectionMetadata(kResponseTypeMetadata, 2);
  ec->SetConnectionMetadata("Other", std::string("x"));
  ec->SetConnectionMetadata("Empty", std::any());
  auto got = ec->ConnectionMetadata(kResponseTypeMetadata);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::any_cast<int>(*got), 2);
  EXPECT_EQ(std::any_cast<std::string>(*ec->ConnectionMetadata("Other")), "x");
  EXPECT_FALSE(ec->ConnectionMetadata("Empty"));
  // An execution context over the new context sees the metadata; the earlier context does not.
  auto old = NewExecutionContext(nullptr, nullptr);
  old->WithContext(before);
  EXPECT_FALSE(old->ConnectionMetadata(kResponseTypeMetadata));
  auto other = NewExecutionContext(nullptr, nullptr);
  other->WithContext(ec->GetContext());
  EXPECT_TRUE(other->ConnectionMetadata(kResponseTypeMetadata));
}

TEST(ExecutionContextTest, WithResponseAcceptorLeavesTheOriginalAlone) {
  auto app = NewApplicationContext({{"opId", "1"}});
  auto sec = NewSecurityContextImpl();
  auto ec = NewExecutionContext(app, sec);
  int calls = 0;
  RequestProcessor proc = [&calls](HttpRequest&) -> Status {
    ++calls;
    return {};
  };
  ec = std::make_shared<ExecutionContext>(sec, app, NewRuntimeData({proc}, {}), ec->GetContext());
  auto a = ec->WithResponseAcceptor([](const HttpResponse&) {});
  auto b = ec->WithResponseAcceptor([](const HttpResponse&) {});
  EXPECT_EQ(ExecutionContext::RuntimeData(a)->GetResponseAcceptors().size(), 1u);
  EXPECT_EQ(ExecutionContext::RuntimeData(b)->GetResponseAcceptors().size(), 1u);
  EXPECT_EQ(ExecutionContext::RuntimeData(ec)->GetResponseAcceptors().size(), 0u);
  EXPECT_EQ(ExecutionContext::RuntimeData(a)->GetRequestProcessors().size(), 1u);
  auto c = a->WithResponseAcceptor([](const HttpResponse&) {});
  EXPECT_EQ(ExecutionContext::RuntimeData(c)->GetResponseAcceptors().size(), 2u);
  EXPECT_EQ(ExecutionContext::RuntimeData(a)->GetResponseAcceptors().size(), 1u);
  EXPECT_EQ(a->ApplicationContext(), app);
  EXPECT_EQ(a->SecurityContext(), sec);
}

class FormatterTest : public testing::Test {
 protected:
  std::shared_ptr<log::MemoryLogger> mem_ = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger guard_{mem_};
};

TEST_F(FormatterTest, GetMessageFormatterUsesCallerProperties) {
  l10n::MessageFactory f = l10n::NewMessageFactoryWithSettings();
  ASSERT_TRUE(f.AddBundle("en", "hi=Hi"));
  ASSERT_TRUE(f.AddBundle("fr", "hi=Salut"));
  auto factory = l10n::NewLocalizableMessageFactory(f);

  auto none = GetMessageFormatter(nullptr, *factory);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->AcceptLocale().String(), "en");
  auto no_app = std::make_shared<ExecutionContext>(nullptr, nullptr, NewRuntimeData(), Context::Background());
  ASSERT_TRUE(GetMessageFormatter(no_app, *factory));
  EXPECT_EQ(GetMessageFormatter(no_app, *factory)->GetLocalizedMessage("hi", {}), "Hi");

  auto ec = NewExecutionContext(NewApplicationContext({{"accept-language", "fr"}, {"timezone", "+01:00"}}),
                                nullptr);
  auto fr = GetMessageFormatter(ec, *factory);
  ASSERT_TRUE(fr);
  EXPECT_EQ(fr->GetLocalizedMessage("hi", {}), "Salut");
  EXPECT_EQ(fr->Zone().OffsetSeconds(), 3600);

  ec->ApplicationContext()->SetProperty("timezone", "Nowhere/Land");
  auto bad = GetMessageFormatter(ec, *factory);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "unknown time zone Nowhere/Land");
}

TEST(ErrorContextTest, CancelRecordsTheErrorBeforeWaking) {
  ErrorContext ec = WithErrorContext(Context::Background());
  EXPECT_FALSE(ec.Err());
  Error cause = platform::errors::New("peer went away");
  std::optional<Error> seen;
  std::jthread waiter([&] {
    const Context& ctx = ec;
    ctx.Done().Wait();
    seen = ec.Err();
  });
  ec.Cancel(cause);
  waiter.join();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(platform::errors::Is(*seen, cause));
  EXPECT_TRUE(ec.GetContext().IsDone());
  EXPECT_TRUE(platform::errors::Is(*ec.Err(), cause));
}

TEST(ErrorContextTest, ParentCancellationGivesTheStandardError) {
  auto [parent, cancel] = platform::context::WithCancel(Context::Background());
  ErrorContext ec = WithErrorContext(parent);
  cancel();
  ASSERT_TRUE(ec.GetContext().Done().WaitFor(std::chrono::seconds(5)));
  ASSERT_TRUE(ec.Err());
  EXPECT_TRUE(platform::errors::Is(*ec.Err(), platform::context::Canceled()));
  // Cancelling the child never touches the parent.
  auto [p2, c2] = platform::context::WithCancel(Context::Background());
  ErrorContext child = WithErrorContext(p2);
  child.Cancel(platform::errors::New("x"));
  EXPECT_FALSE(p2.IsDone());
  c2();
}

}  // namespace
}  // namespace zt::rellumrt::core
