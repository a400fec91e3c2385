#include "server/rellum/impl/zeltor/session.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/json/reader.h"
#include "rellumlib/rellum/std/errors/errors.h"
#include "rellumrt/core/context.h"
#include "rellumrt/security/identity.h"
#include "server/locerrors/locerrors.h"
#include "server/rellum/auth/session.h"

namespace zt::server::rellum::impl::zeltor {
namespace {

namespace stderrors = ::zt::rellumlib::rellum::std_::errors;
namespace json = ::zt::platform::json;
using ExecutionContextPtr = std::shared_ptr<rellumrt::core::ExecutionContext>;

constexpr std::string_view kSessionScheme = "example.brannix.rellum.std.security.session_id";
constexpr std::string_view kBearerScheme = "example.brannix.rellum.std.security.saml_bearer_token";

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locerrors::SetErrMsgMap(locerrors::MsgCatalog{{"en",
                                                   {{"corvel.zeltor.authentication.general", "general"},
                                                    {"corvel.zeltor.session.unavailable", "unavailable"},
                                                    {"corvel.zeltor.session.notFound", "not found"}}}});
    store_ = std::make_shared<auth::SessionManager>(2);
    auth::SetSessionManagerForTest(store_);
  }
  void TearDown() override {
    auth::SetSessionManagerForTest(nullptr);
    store_->Close();
    locerrors::SetErrMsgMap({});
  }
  // A call as the authentication filter leaves it: scheme, token, claims and identity.
  static ExecutionContextPtr call(std::string_view scheme, std::string token, std::optional<std::string> claims) {
    auto sc = rellumrt::core::NewSecurityContextImpl();
    sc->SetProperty("schemeId", std::string(scheme));
    if (!token.empty()) sc->SetProperty("sessionId", std::move(token));
    if (claims) sc->token_claims = std::make_shared<const json::Value>(*json::Parse(*claims));
    sc->identity = std::make_shared<rellumrt::security::UserIdentity>(
        "alice", std::optional<std::string>("example.local"), std::vector<std::string>{"admins"});
    return rellumrt::core::NewExecutionContext(rellumrt::core::NewApplicationContext(), sc);
  }
  static std::string future() {
    auto t = std::chrono::system_clock::now() + std::chrono::hours(1);
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  }
  template <class R>
  static std::string messageOf(const Error& e) {
    const R* r = stderrors::RecordOf<R>(e);
    return r && r->Messages.size() == 1 ? r->Messages[0].Id : std::string("<other error>");
  }

  std::shared_ptr<auth::SessionManager> store_;
  SessionImpl impl_;
};

TEST_F(SessionTest, CreateNeedsATokenAndAUsableExpiry) {
  struct Case {
    const char* name;
    std::string token;
    std::optional<std::string> claims;
  };
  const Case refused[] = {
      {"no token", "", R"({"exp":1})"},
      {"no claims", "jwt", std::nullopt},
      {"claims not an object", "jwt", "[1]"},
      {"no exp", "jwt", R"({"sub":"alice"})"},
      {"exp a string", "jwt", R"({"exp":"1700000000"})"},
      {"exp beyond int64", "jwt", R"({"exp":99999999999999999999})"},
  };
  for (const auto& c : refused) {
    auto got = impl_.Create(call(kBearerScheme, c.token, c.claims));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(messageOf<stderrors::ServiceUnavailable>(got.error()), "corvel.zeltor.authentication.general") << c.name;
  }
  auto anonymous = call(kBearerScheme, "jwt", R"({"exp":)" + future() + "}");
  anonymous->SecurityContext()->identity.reset();
  auto none = impl_.Create(anonymous);
  ASSERT_FALSE(none);
  EXPECT_EQ(messageOf<stderrors::ServiceUnavailable>(none.error()), "corvel.zeltor.authentication.general");
  EXPECT_EQ(store_->Len(), 0u);

  // A fraction is cut to whole seconds; the id is the token itself.
  auto created = impl_.Create(call(kBearerScheme, "jwt-1", R"({"exp":)" + future() + R"(.75})"));
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, "jwt-1");
  auto s = store_->Get(Context::Background(), "jwt-1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Expiration.time_since_epoch() % std::chrono::seconds(1), std::chrono::nanoseconds(0));
  EXPECT_EQ(s->UserName(), "alice");
  EXPECT_EQ(s->Groups(), std::vector<std::string>{"admins"});
}

TEST_F(SessionTest, AFullStoreIsUnavailable) {
  ASSERT_TRUE(impl_.Create(call(kBearerScheme, "a", R"({"exp":)" + future() + "}")));
  ASSERT_TRUE(impl_.Create(call(kBearerScheme, "b", R"({"exp":)" + future() + "}")));
  auto full = impl_.Create(call(kBearerScheme, "c", R"({"exp":)" + future() + "}"));
  ASSERT_FALSE(full);
  EXPECT_EQ(messageOf<stderrors::ServiceUnavailable>(full.error()), "corvel.zeltor.session.unavailable");
  EXPECT_TRUE(impl_.Create(call(kBearerScheme, "a", R"({"exp":)" + future() + "}")));  // replacing an id
}

TEST_F(SessionTest, GetAndDeleteNeedTheSessionScheme) {
  ASSERT_TRUE(impl_.Create(call(kBearerScheme, "jwt-1", R"({"exp":)" + future() + "}")));
  auto before = std::chrono::system_clock::now();
  auto info = impl_.Get(call(kSessionScheme, "jwt-1", std::nullopt));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->User, "alice@example.local");
  EXPECT_LE(info->CreatedTime.seconds, std::chrono::floor<std::chrono::seconds>(before));
  EXPECT_GE(info->LastAccessedTime.seconds, std::chrono::floor<std::chrono::seconds>(before));

  for (auto* op : {"get", "delete"}) {
    auto wrong = call(kBearerScheme, "jwt-1", std::nullopt);
    Error e = std::string(op) == "get" ? impl_.Get(wrong).error() : impl_.Delete(wrong).error();
    EXPECT_EQ(messageOf<stderrors::Unauthenticated>(e), "corvel.zeltor.session.notFound") << op;
  }
  auto unknown = impl_.Get(call(kSessionScheme, "other", std::nullopt));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(messageOf<stderrors::Unauthenticated>(unknown.error()), "corvel.zeltor.session.notFound");

  EXPECT_TRUE(impl_.Delete(call(kSessionScheme, "jwt-1", std::nullopt)));
  EXPECT_TRUE(impl_.Delete(call(kSessionScheme, "jwt-1", std::nullopt)));  // gone already: still success
  EXPECT_FALSE(impl_.Get(call(kSessionScheme, "jwt-1", std::nullopt)));
}

TEST_F(SessionTest, AnExpiredSessionIsNotFound) {
  ASSERT_TRUE(store_->Create(Context::Background(), "old", rellumrt::security::UserIdentity("bob"),
                             std::chrono::system_clock::now() - std::chrono::seconds(1)));
  auto got = impl_.Get(call(kSessionScheme, "old", std::nullopt));
  ASSERT_FALSE(got);
  EXPECT_EQ(messageOf<stderrors::Unauthenticated>(got.error()), "corvel.zeltor.session.notFound");
}

}  // namespace
}  // namespace zt::server::rellum::impl::zeltor
