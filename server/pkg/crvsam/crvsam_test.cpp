#include <gtest/gtest.h>

#include "server/logger/stdlog_fixture_test.h"
#include "server/pkg/crvrestlib/crvresttest/crvresttest.h"
#include "server/pkg/crvsam/crvsam.h"
#include "testing/restfake/svcaccounts.h"
#include "testing/support/support.h"

namespace zt::server::pkg::crvsam {
namespace {

namespace fake = ::zt::test::restfake;
namespace json = ::zt::platform::json;
using test::Must;
using test::MustOk;

class CrvsamTest : public server::logger::StdLogTest {
 protected:
  void SetUp() override {
    StdLogTest::SetUp();
    f_ = Must(crvrestlib::crvresttest::Fake::Start());
    accounts_ = std::make_shared<fake::ServiceAccounts>();
    f_.srv->Install(accounts_);
    client_ = std::make_unique<SvcAccountClient>(Must(f_.Client()));
  }
  bool Logged(std::string_view text) const { return sink_->Text().find(text) != std::string::npos; }

  crvrestlib::crvresttest::Fake f_;
  std::shared_ptr<fake::ServiceAccounts> accounts_;
  std::unique_ptr<SvcAccountClient> client_;
  const Context ctx_ = Context::Background();
};

TEST_F(CrvsamTest, CreateResetChangeDelete) {
  std::string pw = Must(client_->CreateServiceAccount(ctx_, "zor-1"));
  EXPECT_EQ(accounts_->Password("zor-1"), pw);
  auto call = f_.srv->CallsTo("POST", "/rest/corvel/svc-account-mgmt/service-account/").back();
  EXPECT_EQ(call.target, "/rest/corvel/svc-account-mgmt/service-account/?action=create");
  EXPECT_EQ(call.body, R"({"create_spec":{"account_name":"zor-1"}})");

  // An existing account: ErrAlreadyExists, printed as the HTTP failure.
  auto again = client_->CreateServiceAccount(ctx_, "zor-1");
  ASSERT_FALSE(again);
  const ErrAlreadyExists* exists = errors::As<ErrAlreadyExists>(again.error());
  ASSERT_NE(exists, nullptr);
  EXPECT_EQ(again.error().Message(), exists->ErrHTTPFailure.Error());
  EXPECT_EQ(exists->ErrHTTPFailure.Code, 400);

  std::string reset = Must(client_->ResetServiceAccountPassword(ctx_, "zor-1"));
  EXPECT_NE(reset, pw);
  EXPECT_EQ(accounts_->Password("zor-1"), reset);
  EXPECT_EQ(f_.srv->CallsTo("POST", "/rest/corvel/svc-account-mgmt/password/").back().body,
            R"({"reset_spec":{"account_name":"zor-1"}})");

  // The change goes without a session, authorized by the old password.
  std::string changed = Must(client_->ChangeSvcAccountPassword(ctx_, "zor-1", reset));
  EXPECT_EQ(accounts_->Password("zor-1"), changed);
  auto change = f_.srv->CallsTo("POST", "/rest/corvel/svc-account-mgmt/password/").back();
  EXPECT_EQ(change.headers.GetOr("brannix-api-session-id", ""), "");
  EXPECT_EQ(change.target, "/rest/corvel/svc-account-mgmt/password/?action=change");

  MustOk(client_->DeleteServiceAccount(ctx_, "zor-1"));
  EXPECT_EQ(accounts_->Password("zor-1"), std::nullopt);
  // A missing account counts as deleted; a reset of one is ErrNotFound.
  MustOk(client_->DeleteServiceAccount(ctx_, "zor-1"));
  EXPECT_TRUE(Logged("Ignore failure to delete non-existent service account; user: zor-1"));
  auto missing = client_->ResetServiceAccountPassword(ctx_, "zor-1");
  ASSERT_FALSE(missing);
  ASSERT_NE(errors::As<ErrNotFound>(missing.error()), nullptr);

  // Passwords never reach the log.
  for (const std::string& secret : {pw, reset, changed})
    EXPECT_FALSE(Logged(secret)) << "a password in the log";
}

TEST_F(CrvsamTest, MalformedAndFailedReplies) {
  accounts_->Put("zor-2", "old");
  struct Case {
    const char* name;
    json::Value value;
  } cases[] = {
      {"number", [] { json::Value v; v.Set("new_password", 42); return v; }()},
      {"missing", [] { json::Value v; v.Set("other", "s3cr3t-not-logged"); return v; }()},
      {"not an object", json::Value("x")},
  };
  for (const Case& c : cases) {
    accounts_->SetPasswordValue(c.value);
    auto r = client_->ResetServiceAccountPassword(ctx_, "zor-2");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), "service account response missing new_password") << c.name;
  }
  EXPECT_TRUE(Logged("Service account response is missing string entry; key: 'new_password'"));
  EXPECT_FALSE(Logged("s3cr3t-not-logged"));
  accounts_->SetPasswordValue(std::nullopt);

  // A refused change whose reply echoes the request keeps the old password out of the error.
  f_.srv->Fail("POST", "/rest/corvel/svc-account-mgmt/password/",
               fake::Error(403, R"({"old_password":"Pw-9f3e"})"), 1);
  auto refused = client_->ChangeSvcAccountPassword(ctx_, "zor-2", "Pw-9f3e");
  ASSERT_FALSE(refused);
  EXPECT_EQ(errors::As<crvrestlib::ErrHTTPFailure>(refused.error())->Body, R"({"old_password":"********"})");

  // Other failures of delete are returned and logged.
  f_.srv->Fail("POST", "/rest/corvel/svc-account-mgmt/service-account/", fake::Error(503, "down"), 1);
  auto st = client_->DeleteServiceAccount(ctx_, "zor-2");
  ASSERT_FALSE(st);
  EXPECT_EQ(errors::As<crvrestlib::ErrHTTPFailure>(st.error())->Code, 503);
  EXPECT_TRUE(Logged("Failed to delete service account; user: zor-2"));
}

}  // namespace
}  // namespace zt::server::pkg::crvsam
