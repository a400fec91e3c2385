// The top-level client against the scripted peer on the real wire.
#include "trelkit/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "trelkit/trel25/methods/fixed.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::Must;
using test::MustOk;
namespace peer = test::soappeer;
namespace tp = ::zt::trelkit::trel25::testpeer;

peer::Step Answer(std::string method, std::string xml) { return peer::Call(std::move(method), peer::SoapReply(xml)); }

peer::Step LoginOK(std::string key) { return Answer("Login", tp::UserSessionXML("LoginResponse", key, "admin")); }

peer::Step IsActive() {
  return Answer("SessionIsActive",
                "<SessionIsActiveResponse xmlns=\"urn:trel25\"><returnval>true</returnval></SessionIsActiveResponse>");
}

class TopLevelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value()); }
  void SetUp() override { peer_ = std::make_unique<peer::Peer>(Must(peer::Peer::Start())); }

  // The peer's URL with that user information ("" for none).
  trel25::soap::URL URLWith(std::string_view userinfo) {
    std::string u = peer_->URL("/sdk");
    if (!userinfo.empty()) u.insert(u.find("//") + 2, std::string(userinfo) + "@");
    return tp::MustURL(u);
  }
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const auto& r : peer_->Requests()) out.push_back(r.BodyElement());
    return out;
  }
  void ExpectVerified() { EXPECT_TRUE(peer_->Verify()) << peer_->Verify().error().Message(); }

  Context ctx_ = Context::Background();
  std::unique_ptr<peer::Peer> peer_;
};

TEST_F(TopLevelTest, UserInformationOfTheURLLogsIn) {
  struct Case {
    std::string userinfo;
    std::string fields;
  } cases[] = {
      {"admin:s%40cret", "<userName>admin</userName><password>s@cret</password>"},
      {"admin", "<userName>admin</userName><password></password>"},
  };
  for (const Case& c : cases) {
    peer_->Expect(tp::ServiceContentStep());
    peer_->Expect(LoginOK("key-" + c.userinfo));
    peer_->Expect(IsActive());
    ClientPtr client = Must(NewClient(ctx_, URLWith(c.userinfo), true));
    EXPECT_THAT(peer_->Requests().back().body, HasSubstr("</_this>" + c.fields + "<locale>"));
    // The SOAP client keeps no user information.
    EXPECT_EQ(client->Client->Client->URLString(), peer_->URL("/sdk"));
    EXPECT_TRUE(client->IsCRV());
    EXPECT_TRUE(client->Valid());
    EXPECT_TRUE(Must(client->SessionManager->SessionIsActive(ctx_)));
    EXPECT_THAT(peer_->Requests().back().body, HasSubstr("<sessionID>key-" + c.userinfo + "</sessionID>"));
  }
  ExpectVerified();
}

TEST_F(TopLevelTest, WithoutUserInformationThereIsNoSession) {
  peer_->Expect(tp::ServiceContentStep({.api_type = "HostAgent"}));
  peer_->Expect(Answer("CurrentTime", "<CurrentTimeResponse xmlns=\"urn:trel25\"><returnval>2024-03-05T14:07:09Z"
                                      "</returnval></CurrentTimeResponse>"));
  peer_->Expect(LoginOK("key-later"));
  ClientPtr client = Must(NewClient(ctx_, URLWith(""), true));
  EXPECT_FALSE(client->IsCRV());
  EXPECT_FALSE(Must(client->SessionManager->SessionIsActive(ctx_)));
  // The client is a round tripper: calls go through the management-API client.
  ASSERT_TRUE(trel25::methods::GetCurrentTime(ctx_, *client).has_value());
  MustOk(client->Login(ctx_, session::UserInfo{"admin", "pw"}));
  EXPECT_THAT(Sent(), ElementsAre("RetrieveServiceContent", "CurrentTime", "Login"));
  ExpectVerified();
}

TEST_F(TopLevelTest, FailuresGiveNoClient) {
  // The peer's certificate is not trusted by a client that verifies.
  EXPECT_FALSE(NewClient(ctx_, URLWith(""), false).has_value());
  EXPECT_EQ(peer_->RequestCount(), 0u);

  peer_->Expect(peer::Call("RetrieveServiceContent", peer::FaultReply({.string = "starting"})));
  auto fetch = NewClient(ctx_, URLWith("admin:pw"), true);
  ASSERT_FALSE(fetch.has_value());
  EXPECT_THAT(fetch.error().Message(), HasSubstr("starting"));

  peer_->Expect(tp::ServiceContentStep());
  peer_->Expect(peer::Call("Login", peer::FaultReply({.string = "incorrect user name or password",
                                                      .detail = peer::FaultDetail("InvalidLogin")})));
  auto login = NewClient(ctx_, URLWith("admin:wrong"), true);
  ASSERT_FALSE(login.has_value());
  EXPECT_THAT(login.error().Message(), HasSubstr("incorrect user name or password"));
  ExpectVerified();
}

TEST_F(TopLevelTest, LogoutClosesIdleConnectionsWhateverItsResult) {
  peer_->Expect(tp::ServiceContentStep());
  peer_->Expect(LoginOK("key-1"));
  peer_->Expect(IsActive());
  peer_->Expect(peer::Call("Logout", peer::FaultReply({.string = "logout refused"})));
  peer_->Expect(IsActive());
  peer_->Expect(Answer("Logout", tp::EmptyXML("LogoutResponse")));
  peer_->Expect(LoginOK("key-2"));
  ClientPtr client = Must(NewClient(ctx_, URLWith("admin:pw"), true));
  const auto& server = peer_->Server();

  // Requests in a row reuse the connection.
  uint64_t connections = server.ConnectionCount();
  EXPECT_TRUE(Must(client->SessionManager->SessionIsActive(ctx_)));
  EXPECT_EQ(server.ConnectionCount(), connections);

  auto refused = client->Logout(ctx_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().Message(), HasSubstr("logout refused"));
  // The session is still there, and the next request needs a new connection.
  connections = server.ConnectionCount();
  EXPECT_TRUE(Must(client->SessionManager->SessionIsActive(ctx_)));
  EXPECT_EQ(server.ConnectionCount(), connections + 1);

  MustOk(client->Logout(ctx_));
  EXPECT_FALSE(Must(client->SessionManager->SessionIsActive(ctx_)));
  // It can log in again afterwards, on a new connection.
  connections = server.ConnectionCount();
  MustOk(client->Login(ctx_, session::UserInfo{"admin", "pw"}));
  EXPECT_EQ(server.ConnectionCount(), connections + 1);
  ExpectVerified();
}

}  // namespace
}  // namespace zt::trelkit
