#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "server/pkg/crvrestlib/crvrestlib.h"
#include "server/pkg/crvrestlib/crvresttest/crvresttest.h"
#include "testing/restfake/restfake.h"
#include "testing/support/support.h"

namespace zt::server::pkg::crvrestlib {
namespace {

namespace fake = ::zt::test::restfake;
using test::Must;
using test::MustOk;

TEST(BaseURL, BracketsIPv6) {
  struct Case {
    std::string host;
    std::string want;
  } cases[] = {
      {"crv.example.test", "https://crv.example.test:443"},
      {"10.0.0.5", "https://10.0.0.5:443"},
      {"fd00::5", "https://[fd00::5]:443"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BaseURL(c.host, 443), c.want) << c.host;
}

TEST(SessionOrientedClient, LogsInOnFirstUseAndAfter401) {
  auto f = Must(crvresttest::Fake::Start());
  f.srv->Handle({"GET", "/rest/x"}, [](fake::Exchange&) { return fake::Value(json::Value("hello")); });
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto c = Must(NewSessionOrientedClient(f.host, f.port, f.Getter(calls)));
  const Context ctx = Context::Background();

  json::Value out;
  MustOk(c->Do(ctx, "GET", "/rest/x", "", nullptr, &out));
  EXPECT_EQ(json::Value("hello"), *out.Find("value"));
  MustOk(c->Do(ctx, "GET", "/rest/x", "", nullptr, &out));
  EXPECT_EQ(calls->load(), 1) << "one login for two calls";
  auto logins = f.srv->CallsTo("POST", "/rest/com/brannix/omnex/session");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].headers.GetOr("brannix-use-header-authn", ""), "true");
  EXPECT_EQ(logins[0].headers.GetOr("Authorization", ""), "SIGN token=" + f.signer->Token());
  // Calls carry the session, not the signature.
  auto xs = f.srv->CallsTo("GET", "/rest/x");
  EXPECT_FALSE(xs.back().headers.GetOr("brannix-api-session-id", "").empty());
  EXPECT_EQ(xs.back().headers.GetOr("Authorization", ""), "");

  // The server forgets the session: a 401, a new signed login, the call once more.
  f.srv->DropSessions();
  MustOk(c->Do(ctx, "GET", "/rest/x", "", nullptr, &out));
  EXPECT_EQ(calls->load(), 2);
  EXPECT_EQ(f.srv->CallsTo("GET", "/rest/x").size(), 4u);
}

TEST(SessionOrientedClient, Failures) {
  auto f = Must(crvresttest::Fake::Start());
  f.srv->Handle({"POST", "/rest/y"}, [](fake::Exchange& x) {
    auto body = x.Body();
    return fake::Value(body ? *body : json::Value());
  });
  auto c = Must(f.Client());
  const Context ctx = Context::Background();

  // The argument goes as JSON; the reply comes back parsed.
  json::Value arg;
  arg.Set("a", 1);
  json::Value out;
  MustOk(c->Do(ctx, "POST", "/rest/y", "", &arg, &out));
  EXPECT_EQ(*out.Find("value"), arg);
  EXPECT_EQ(f.srv->CallsTo("POST", "/rest/y").back().headers.GetOr("Content-Type", ""), "application/json");

  // 300 and above: the HTTP failure with method, URL, status and body.
  f.srv->Fail("POST", "/rest/y", fake::Error(500, "boom\n"), 1);
  auto st = c->Do(ctx, "POST", "/rest/y", "", &arg, &out);
  ASSERT_FALSE(st);
  const ErrHTTPFailure* e = errors::As<ErrHTTPFailure>(st.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, 500);
  EXPECT_EQ(st.error().Message(), "HTTP request failed; POST, url: " + f.srv->URL() + "/rest/y, code: 500, body: 'boom'");

  // A refused login is the error; the call is not sent.
  auto refused = std::make_shared<crvresttest::TestSigner>("wrong");
  auto bad = Must(NewSessionOrientedClient(f.host, f.port, [refused](const Context&) -> Result<std::shared_ptr<trelkit::rellum::rest::Signer>> {
    return std::static_pointer_cast<trelkit::rellum::rest::Signer>(refused);
  }));
  size_t before = f.srv->CallsTo("POST", "/rest/y").size();
  auto denied = bad->Do(ctx, "POST", "/rest/y", "", &arg, &out);
  ASSERT_FALSE(denied);
  ASSERT_NE(errors::As<ErrHTTPFailure>(denied.error()), nullptr);
  EXPECT_EQ(errors::As<ErrHTTPFailure>(denied.error())->Code, 401);
  EXPECT_EQ(f.srv->CallsTo("POST", "/rest/y").size(), before);

  // A getter that fails ends the call with its error.
  auto none = Must(NewSessionOrientedClient(f.host, f.port, [](const Context&) -> Result<std::shared_ptr<trelkit::rellum::rest::Signer>> {
    return errors::Failf("no token today");
  }));
  auto st2 = none->Do(ctx, "POST", "/rest/y", "", &arg, &out);
  ASSERT_FALSE(st2);
  EXPECT_EQ(st2.error().Message(), "no token today");
}

}  // namespace
}  // namespace zt::server::pkg::crvrestlib
