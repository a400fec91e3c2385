// The thumbprinter against the REST fake's TLS endpoint.
#include "server/pkg/auth/thumbprint.h"

#include <gtest/gtest.h>

#include "server/logger/stdlog_fixture_test.h"
#include "testing/restfake/restfake.h"
#include "testing/support/support.h"

namespace zt::server::pkg::auth {
namespace {

namespace restfake = ::zt::test::restfake;
using test::Must;
using namespace std::chrono_literals;

class ThumbprintTest : public server::logger::StdLogTest {
 protected:
  bool Logged(std::string_view t) const { return sink_->Text().find(t) != std::string::npos; }
  test::TempDir dir_;
  const Context ctx_ = Context::Background();
};

TEST_F(ThumbprintTest, OfAVerifiedEndpoint) {
  auto fake = Must(restfake::Server::Start({}));
  DefaultThumbprinter t;
  t.rootCAFile = Must(dir_.Write("ca.pem", fake->CAPem()));
  std::string got = Must(t.SHA1(ctx_, fake->URL() + "/some/path"));
  EXPECT_EQ(got.size(), 59u);
  EXPECT_EQ(Must(platform::http::client::NormalizeThumbprint(got)),
            Must(platform::http::client::NormalizeThumbprint(fake->Thumbprint())));
  EXPECT_TRUE(Logged("Using CA file"));

  // Not trusted without the CA: an error, never a thumbprint.
  DefaultThumbprinter untrusted;
  EXPECT_FALSE(untrusted.SHA1(ctx_, fake->URL()));
  // Nothing listening: the connection error.
  DefaultThumbprinter none;
  none.dialTimeout = 2000ms;
  auto unreachable = none.SHA1(ctx_, "https://127.0.0.1:1");
  ASSERT_FALSE(unreachable);
  EXPECT_NE(unreachable.error().Message().find("dial tcp 127.0.0.1:1"), std::string::npos) << unreachable.error().Message();
}

TEST_F(ThumbprintTest, CipherSuites) {
  DefaultThumbprinter t;
  t.tlsCipherSuites = {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "TLS_NO_SUCH_SUITE"};
  EXPECT_EQ(t.GenerateTLSCipherSuites(ctx_), std::vector<std::uint16_t>{0xC02F});
  EXPECT_TRUE(Logged("Skipping unsupported TLS cipher suite TLS_NO_SUCH_SUITE"));
  t.tlsCipherSuites = {"TLS_NO_SUCH_SUITE"};
  EXPECT_EQ(t.GenerateTLSCipherSuites(ctx_), defaultTLSCiphers());
}

}  // namespace
}  // namespace zt::server::pkg::auth
