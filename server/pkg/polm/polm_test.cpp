#include "server/pkg/polm/polm.h"

#include <gtest/gtest.h>

#include "server/logger/stdlog_fixture_test.h"
#include "server/polmlib/polmlib.h"
#include "testing/support/support.h"
#include "trelkit/client.h"
#include "trelkit/polm/simulator/simulator.h"
#include "trelkit/simulator/logged_in_test.h"

namespace zt::server::pkg::polm {
namespace {

TEST(ConvertStoragePolicyName, Table) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"Gold Policy", "gold-policy"},
      {"Fast  Tier", "fast-tier"},
      {"\xC3\x89t\xC3\xA9", "ete"},   // "Été": accents go before lower-casing
      {"E\xCC\x81t\xC3\xA9", "ete"},  // the same with a combining accent
      {"-fast-", "0-fast-0"},
      {".hidden", "0.hidden"},
      {"a__b", "a-b"},
      {"A.B", "a.b"},
      {"Stra\u00DFe", "stra-e"},  // "Straße": no base letter in "ß"
      {"***", "0-0"},
      {"a - b", "a-b"},  // a run with a hyphen in it is one hyphen
      {"Silver Default Storage Policy", "silver-default-storage-policy"},
      {"policy.", "policy.0"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "0-0"},  // letters outside ASCII without a decomposition
      {"", ""},
      {"\xCC\x81", ""},  // only a mark: nothing left
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConvertStoragePolicyName(c.name), c.want) << c.name;
}

TEST(ConvertStoragePolicyName, IsMn) {
  EXPECT_TRUE(isMn(U'\u0301'));  // combining acute accent
  EXPECT_FALSE(isMn(U'e'));
  EXPECT_FALSE(isMn(U'\u0903'));  // a spacing mark (Mc)
}

}  // namespace
}  // namespace zt::server::pkg::polm

// ---- the name of a policy id, against the simulator's "/polm" ----

namespace zt::server::pkg::polm {
namespace {

namespace sim = ::zt::trelkit::simulator;
namespace polmsim = ::zt::trelkit::polm::simulator;

class StoragePolicyNameTest : public sim::LoggedInTest {
 protected:
  void SetUp() override {
    polmsim::Init();
    polmsim::ResetProfiles();
    registerEndpoints = true;
    LoggedInTest::SetUp();
    log_.SetUp();
    top.Client = client;
    saved = getPolmClientFn;
    getPolmClientFn = [this](const Context& ctx) { return polmlib::NewClient(ctx, top); };
  }
  void TearDown() override {
    getPolmClientFn = saved;
    log_.TearDown();
    LoggedInTest::TearDown();
  }
  struct Log : ::zt::server::logger::StdLogTest {
    void TestBody() override {}
    using ::zt::server::logger::StdLogTest::SetUp;
    using ::zt::server::logger::StdLogTest::sink_;
    using ::zt::server::logger::StdLogTest::TearDown;
  } log_;
  trelkit::Client top;
  decltype(getPolmClientFn) saved;
};

TEST_F(StoragePolicyNameTest, NameOfAnId) {
  const std::string name = polmsim::Profiles().front().FieldByName("Name")->Str();
  EXPECT_EQ(test::Must(GetStoragePolicyName(Context::Background(), polmsim::kDefaultProfileIds[0])), name);

  auto unknown = GetStoragePolicyName(Context::Background(), "no-such-id");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(log_.sink_->Text().find("Storage policy no-such-id does not exists in Corvel. err: "),
            std::string::npos)
      << log_.sink_->Text();

  getPolmClientFn = [](const Context&) -> Result<std::shared_ptr<polmlib::PolmClient>> {
    return platform::errors::Failf("policy service down");
  };
  auto down = GetStoragePolicyName(Context::Background(), polmsim::kDefaultProfileIds[0]);
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().Message(), "policy service down");
  EXPECT_NE(log_.sink_->Text().find(
                "Cannot create POLM client. Check if POLM service is running, err: policy service down"),
            std::string::npos);
}

}  // namespace
}  // namespace zt::server::pkg::polm
