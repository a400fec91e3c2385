#include "server/pkg/hostJrpcInvoker/securityContext/securityContext.h"

#include <gtest/gtest.h>

#include <optional>

namespace zt::server::pkg::hostJrpcInvoker::securityContext {
namespace {

TEST(HostSecurityContext, TicketAsUserAndPasswordOrTheSourcesFailure) {
  std::string asked;
  std::optional tickets(GetHostAuthenticationTicketFn().Override([&](const Context&, const std::string& host) -> Result<std::string> {
    asked = host;
    if (host == "host-9") return std::unexpected(platform::errors::New("no such host"));
    return std::string("ticket-1");
  }));
  auto sc = GetSecurityContext(Context::Background(), "host-1");
  ASSERT_TRUE(sc);
  EXPECT_EQ(asked, "host-1");
  EXPECT_EQ(sc->SchemeId, "example.brannix.rellum.std.security.user_pass");
  EXPECT_EQ(sc->UserName, "ticket-1");
  EXPECT_EQ(sc->Password, "ticket-1");
  auto failed = GetSecurityContext(Context::Background(), "host-9");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "no such host");
  tickets.reset();

  // Without an initialised management-server client the default source fails cleanly.
  EXPECT_FALSE(GetSecurityContext(Context::Background(), "host-1"));
}

}  // namespace
}  // namespace zt::server::pkg::hostJrpcInvoker::securityContext
