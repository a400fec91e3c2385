#include "trelkit/rellum/appliance/logging/logging.h"

#include <gtest/gtest.h>

#include "testing/restfake/restfake.h"
#include "testing/restfake/zones.h"
#include "testing/support/support.h"
#include "trelkit/rellum/rest/resttest/resttest.h"

namespace zt::trelkit::rellum::appliance::logging {
namespace {

namespace fake = ::zt::test::restfake;
using test::Must;
using test::MustOk;

TEST(Forwarding, ReadAndReencode) {
  std::string password = fake::RandomID();
  auto srv = Must(fake::Server::Start({.username = "u", .password = password}));
  auto service = std::make_shared<fake::LogForwarding>();
  srv->Install(service);
  auto c = Must(rest::resttest::NewClient(*srv));
  Context ctx = Context::Background();
  Manager m(c);

  // Without a session the server refuses.
  EXPECT_EQ(test::MustFail(m.Forwarding(ctx)),
            "GET " + srv->URL() + "/rest/appliance/logging/forwarding: 401 Unauthorized");
  MustOk(c->Login(ctx, rest::UserInfo{"u", password}));
  EXPECT_TRUE(Must(m.Forwarding(ctx)).empty());

  service->SetTargets({{"log.example", 514, "UDP"}, {"", 0, "TLS"}});
  auto targets = Must(m.Forwarding(ctx));
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].Hostname, "log.example");
  EXPECT_EQ(targets[0].Port, 514);
  EXPECT_EQ(targets[0].Protocol, "UDP");
  // The re-encoded records carry only their non-empty members.
  EXPECT_EQ(Must(rest::EncodeText(targets)),
            "[{\"hostname\":\"log.example\",\"port\":514,\"protocol\":\"UDP\"},{\"protocol\":\"TLS\"}]");
}

}  // namespace
}  // namespace zt::trelkit::rellum::appliance::logging
