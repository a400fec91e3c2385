#include <gtest/gtest.h>

#include "server/logger/stdlog_fixture_test.h"
#include "server/trustmanagement/trustmanagement.h"
#include "testing/restfake/trust.h"
#include "testing/support/support.h"
#include "trelkit/rellum/rest/resttest/resttest.h"

namespace zt::server::trustmanagement {
namespace {

namespace fake = ::zt::test::restfake;
namespace errors = ::zt::platform::errors;
using test::Must;

class TrustManagementTest : public server::logger::StdLogTest {};

TEST_F(TrustManagementTest, DeploymentType) {
  auto f = Must(rest::resttest::Fake<fake::Trust>::Start());
  auto undo = getRestClientForCORVELDExtension().Override(
      [c = f.client](const Context&) -> Result<rest::ClientPtr> { return c; });
  const Context ctx = Context::Background();
  struct Case {
    std::string type;
  } cases[] = {{"CLOUD"}, {"ONPREM"}, {""}};
  for (const Case& c : cases) {
    f.service->SetDeploymentType(c.type);
    EXPECT_EQ(Must(Get(ctx)).Type, c.type);
  }
  EXPECT_EQ(f.srv->Calls().back().target, "/rest/corvel/identity/crv-identity");

  f.srv->Fail("GET", "/rest/corvel/identity/crv-identity", fake::Status(500), 1);
  EXPECT_FALSE(Get(ctx));
  EXPECT_NE(sink_->Text().find("Error fulfilling request GET "), std::string::npos);

  auto none = getRestClientForCORVELDExtension().Override(
      [](const Context&) -> Result<rest::ClientPtr> { return errors::Failf("login refused"); });
  auto got = Get(ctx);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "login refused");
  EXPECT_NE(sink_->Text().find("Error getting REST client: login refused"), std::string::npos);
}

}  // namespace
}  // namespace zt::server::trustmanagement
