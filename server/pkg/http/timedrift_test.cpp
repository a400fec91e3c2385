#include "server/pkg/http/timedrift.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/server/fileserver.h"
#include "testing/httptest/httptest.h"

namespace zt::server::pkg::http {
namespace {

using namespace std::chrono_literals;
namespace srv = platform::http::server;

// A server whose Date lies `offset` from the local clock; "none" answers without a Date.
Result<test::httptest::Server> Peer(std::chrono::seconds offset, int status = 200, bool date = true) {
  return test::httptest::Server::Start([=](const srv::Request&, srv::ResponseWriter& w) {
    w.Header().Set("Date", date ? platform::http::server::FormatHTTPDate(std::chrono::system_clock::now() + offset) : "");
    if (status == 302) w.Header().Set("Location", "http://127.0.0.1:1/elsewhere");
    w.WriteHeader(status);
  });
}

TEST(CheckTimeDrift, MeasuresTheAnswersDate) {
  auto client = platform::http::client::Client::Create();
  ASSERT_TRUE(client);
  struct Case {
    std::chrono::seconds offset;
    int status;
  } cases[] = {{-90s, 200}, {90s, 200}, {-90s, 302}, {0s, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset.count());
    auto peer = Peer(c.offset, c.status);
    ASSERT_TRUE(peer);
    auto drift = CheckTimeDrift(Context::Background(), *client, peer->URL() + "/");
    ASSERT_TRUE(drift) << drift.error().Message();
    auto want = std::chrono::abs(c.offset);
    // The Date header has whole seconds.
    EXPECT_GE(*drift, want - 2s);
    EXPECT_LE(*drift, want + 2s);
  }
}

TEST(CheckTimeDrift, Failures) {
  auto client = platform::http::client::Client::Create();
  ASSERT_TRUE(client);
  auto peer = Peer(0s, 200, false);
  ASSERT_TRUE(peer);
  auto drift = CheckTimeDrift(Context::Background(), *client, peer->URL() + "/");
  ASSERT_FALSE(drift);
  EXPECT_THAT(drift.error().Message(), ::testing::HasSubstr("not an HTTP date"));
  EXPECT_FALSE(CheckTimeDrift(Context::Background(), *client, "http://127.0.0.1:1/"));
}

}  // namespace
}  // namespace zt::server::pkg::http
