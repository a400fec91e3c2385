// The file-service question against the health endpoint's fake on a running simulator, through
// the client the service makes from its management-server connection.
#include "server/storage/dunmerelib/dunmerelib.h"

#include <gtest/gtest.h>

#include "server/logger/stdlog_fixture_test.h"
#include "testing/dunmerefake/dunmerefake.h"
#include "testing/support/support.h"
#include "trelkit/client.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/trel25/soap/client.h"

namespace zt::server::storage::dunmerelib {
namespace {

namespace sim = ::zt::trelkit::simulator;
namespace fake = ::zt::test::dunmerefake;

class DunmereLibTest : public sim::LoggedInTest {
 protected:
  void SetUp() override {
    fake::Init();
    fake::Reset();
    registerEndpoints = true;
    LoggedInTest::SetUp();
    log_.SetUp();
    top.Client = client;
  }
  void TearDown() override {
    log_.TearDown();
    LoggedInTest::TearDown();
  }
  struct Log : logger::StdLogTest {
    void TestBody() override {}
    using StdLogTest::SetUp;
    using StdLogTest::sink_;
    using StdLogTest::TearDown;
  } log_;
  trelkit::Client top;
};

TEST_F(DunmereLibTest, FileServiceEnabled) {
  fake::SetFileService("domain-c8", true);
  fake::SetFileService("domain-c9", false);
  fake::SetFileService("domain-c10", std::nullopt);
  fake::FailCluster("domain-c11", "the health service is down");
  auto dc = test::Must(NewClient(Context::Background(), top));

  struct Case {
    const char* cluster;
    bool want;
    bool fails;
  } cases[] = {
      {"domain-c8", true, false},
      {"domain-c9", false, false},
      {"domain-c10", false, false},  // no file-service part: not enabled, no error
      {"domain-c11", false, true},
      {"domain-c404", false, true},  // unknown cluster: the service's not-found fault
  };
  for (const auto& c : cases) {
    auto got = dc->IsFileServiceEnabled(Context::Background(), c.cluster);
    EXPECT_EQ(!got.has_value(), c.fails) << c.cluster;
    if (got) {
      EXPECT_EQ(*got, c.want) << c.cluster;
    }
  }
  const std::string text = log_.sink_->Text();
  EXPECT_NE(text.find("Failed to get dunmere cluster config for cluster \"domain-c11\". Err: "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("the health service is down"), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to get dunmere cluster config for cluster \"domain-c404\". Err: "),
            std::string::npos)
      << text;
}

TEST_F(DunmereLibTest, NewClientMakesNoCall) {
  // A connection to a port where nothing listens: the client is made, the question fails.
  auto soap =
      trelkit::trel25::soap::NewClient(test::Must(platform::url::Parse("https://127.0.0.1:1/sdk")), true);
  auto api = std::make_shared<trelkit::trel25::Client>();
  api->Client = soap;
  api->RoundTripper = soap;
  trelkit::Client unreachable;
  unreachable.Client = api;
  auto dc = NewClient(Context::Background(), unreachable);
  ASSERT_TRUE(dc.has_value());
  EXPECT_FALSE((*dc)->IsFileServiceEnabled(Context::Background(), "domain-c8").has_value());
}

}  // namespace
}  // namespace zt::server::storage::dunmerelib
