#include "server/identity/identity.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rellumlib/rellum/std/errors/errors.h"
#include "server/locerrors/locerrors.h"
#include "server/serviceconfig/serviceconfig.h"
#include "testing/support/support.h"

namespace zt::server::identity {
namespace {

using platform::context::Context;
using test::Must;

void SetSwitch(bool on) {
  serviceconfig::ServiceConfig cfg = serviceconfig::DefaultServiceConfig();
  cfg.ZeltorFeatures.ZELTOR_Idfuse_Integration = on;
  serviceconfig::SetServiceConfigForTest(cfg);
}

TEST(IsIdfuseIntegrationSupported, FollowsTheSwitchAndTheMirroredDeployment) {
  locerrors::SetErrMsgMap(locerrors::MsgCatalog{
      {"en", {{"corvel.zeltor.identity.get.deployment.error", "{0}: {1}"}, {"corvel.zeltor.resource.notfound", "{0}"}}}});
  Context ctx = Context::Background();
  std::vector<std::string> asked;
  Result<nlohmann::json> answer = nlohmann::json::object();
  auto svc = NewServiceImpl([&](const Context&, const std::string& cluster, const std::string& ns,
                                const std::string& name) -> Result<nlohmann::json> {
    asked.push_back(cluster + "|" + ns + "|" + name);
    return answer;
  });

  SetSwitch(false);
  EXPECT_EQ(Must(svc->IsIdfuseIntegrationSupported(ctx, "domain-c8:abc")), false);
  EXPECT_TRUE(asked.empty()) << "nothing is looked up with the switch off";

  SetSwitch(true);
  EXPECT_EQ(Must(svc->IsIdfuseIntegrationSupported(ctx, "domain-c8:abc")), true);
  EXPECT_EQ(Must(svc->IsIdfuseIntegrationSupported(ctx, ":lead")), true);
  EXPECT_EQ(asked, (std::vector<std::string>{"domain-c8|brannix-system-idfuse|idfuse-supervisor",
                                             ":lead|brannix-system-idfuse|idfuse-supervisor"}));

  answer = std::unexpected(locerrors::ToError(locerrors::NewResourceNotFoundError(ctx, "Deployment", "x")));
  EXPECT_EQ(Must(svc->IsIdfuseIntegrationSupported(ctx, "domain-c8")), false);

  answer = std::unexpected(platform::errors::New("mirror broken"));
  auto failed = svc->IsIdfuseIntegrationSupported(ctx, "a:b:c");
  ASSERT_FALSE(failed);
  namespace se = rellumlib::rellum::std_::errors;
  const se::Error* rec = se::RecordOf<se::Error>(failed.error());
  ASSERT_NE(rec, nullptr);
  EXPECT_FALSE(rec->ErrorType.has_value());
  ASSERT_EQ(rec->Messages.size(), 1u);
  EXPECT_EQ(rec->Messages[0].Id, "corvel.zeltor.identity.get.deployment.error");
  EXPECT_EQ(rec->Messages[0].Args, (std::vector<std::string>{"a:b", "mirror broken"}));
  SetSwitch(false);
  locerrors::SetErrMsgMap({});
}

}  // namespace
}  // namespace zt::server::identity
