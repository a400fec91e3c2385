// Datastore selection by storage policy against the simulator and its "/polm" endpoint: the
// compatible datastores of a cluster, the accessible one with the most free space, and the
// failures of each step.
#include "server/storage/policy_resolver.h"

#include <gtest/gtest.h>

#include "server/crvlib/client.h"
#include "server/crvlib/types/wrappers.h"
#include "server/locerrors/idlang1.h"
#include "server/locerrors/locerrors.h"
#include "server/logger/stdlog_fixture_test.h"
#include "server/polmlib/polmlib.h"
#include "testing/support/support.h"
#include "trelkit/client.h"
#include "trelkit/object/datastore.h"
#include "trelkit/polm/simulator/simulator.h"
#include "trelkit/simulator/datastore.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::server::storage {
namespace {

namespace sim = ::zt::trelkit::simulator;
namespace polmsim = ::zt::trelkit::polm::simulator;
namespace t25 = ::zt::trelkit::trel25::types;
namespace mo = ::zt::trelkit::trel25::mo;
using MOR = t25::ManagedObjectReference;

// A cluster whose datastores are a fixed list (or a failure).
class FakeCluster final : public crvlib::types::ClusterComputeResourceIf {
 public:
  trelkit::trel25::ClientPtr client;
  std::vector<MOR> datastores;
  bool fail = false;

  Result<std::vector<trelkit::object::Datastore>> Datastores(const Context&) const override {
    if (fail) return platform::errors::Failf("cluster datastores unavailable");
    std::vector<trelkit::object::Datastore> out;
    for (const MOR& r : datastores)
      out.emplace_back(client, r);
    return out;
  }
  Status GetCPUInfo(const Context&, crvlib::types::CPUInfo&) const override {
    return platform::errors::Failf("unused");
  }
  Result<std::vector<MOR>> GetHostMoIDs(const Context&) const override {
    return platform::errors::Failf("unused");
  }
  Result<std::uint64_t> GetStaticCPUInfo(const Context&) const override {
    return platform::errors::Failf("unused");
  }
  Result<std::shared_ptr<crvlib::types::TaskIf>> Reconfigure(const Context&, const xml::Value&,
                                                             bool) const override {
    return platform::errors::Failf("unused");
  }
  std::string Name() const override { return "c1"; }
  Result<std::string> ObjectName(const Context&) const override { return std::string("c1"); }
  Status Properties(const Context&, const MOR&, std::span<const std::string>,
                    const mo::Destination&) const override {
    return platform::errors::Failf("unused");
  }
  MOR Reference() const override { return MOR{"ClusterComputeResource", "domain-c1"}; }
  void SetInventoryPath(std::string) override {}
};

class PolicyResolverTest : public sim::LoggedInTest {
 protected:
  void SetUp() override {
    polmsim::Init();
    registerEndpoints = true;
    LoggedInTest::SetUp();
    log_.SetUp();
    top = std::make_shared<trelkit::Client>();
    top->Client = client;
    trelx = std::make_shared<crvlib::TrelxClient>(top);
    polm = test::Must(polmlib::NewClient(Context::Background(), *top));
    cluster = std::make_shared<FakeCluster>();
    cluster->client = client;
    resolver = std::make_unique<DefaultPolicyResolver>(trelx, polm);
    policy = polmsim::kDefaultProfileIds[0];
    locerrors::SetErrMsgMap({{"en",
                              {{"corvel.zeltor.datastore.incompatible",
                                "No datastore is compatible with the storage policy {0}."}}}});
  }
  void TearDown() override {
    locerrors::SetErrMsgMap({});
    log_.TearDown();
    LoggedInTest::TearDown();
  }
  // A simulated datastore with that free space and accessibility.
  MOR Datastore(const std::string& name, std::int64_t free, bool accessible) {
    sim::ObjectPtr ds = sim::Map().Put(sim::Datastore::New(name));
    xml::Value* summary = t25::HeldRecord(*ds->Mo().FieldByName("Summary"));
    summary->FieldByName("FreeSpace")->SetInt(free);
    summary->FieldByName("Accessible")->SetBool(accessible);
    return ds->Reference();
  }
  static std::string Id(const Error& e) {
    auto loc = platform::errors::As<locerrors::LocErrorPtr>(e);
    if (loc == nullptr) return "";
    auto msgs = (*loc)->GetLocMsgs();
    return msgs.empty()
               ? ""
               : msgs.front().Id + (msgs.front().Args.empty() ? "" : " " + msgs.front().Args.front());
  }
  static std::string Name(const xml::Value& ds) { return ds.FieldByName("Name")->Str(); }

  struct Log : logger::StdLogTest {
    void TestBody() override {}
    using StdLogTest::SetUp;
    using StdLogTest::sink_;
    using StdLogTest::TearDown;
  } log_;
  std::shared_ptr<trelkit::Client> top;
  std::shared_ptr<crvlib::TrelxClient> trelx;
  std::shared_ptr<polmlib::PolmClient> polm;
  std::shared_ptr<FakeCluster> cluster;
  std::unique_ptr<DefaultPolicyResolver> resolver;
  std::string policy;
};

TEST_F(PolicyResolverTest, MostAvailableAccessibleDatastore) {
  const MOR small = Datastore("small", 100, true);
  const MOR big = Datastore("big", 300, false);
  const MOR mid = Datastore("mid", 200, true);
  cluster->datastores = {small, big, mid, MOR{"Datastore", "datastore-elsewhere"}};

  auto compatible =
      test::Must(resolver->DatastoresBackingStoragePolicy(Context::Background(), {cluster}, policy));
  ASSERT_EQ(compatible.size(), 3u);  // the one the policy service does not know is not compatible
  auto got = resolver->DatastoreFromPolicyID(Context::Background(), {cluster}, policy);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(Name(*got), "mid");
  const std::string text = log_.sink_->Text();
  EXPECT_NE(text.find("Skipping inaccessible datastore name=big id=" + big.Value), std::string::npos) << text;

  // The caller's list is left sorted, most free space first.
  auto list = compatible;
  ASSERT_TRUE(resolver->MostAvailableDatastore(Context::Background(), list, policy).has_value());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(Name(list[0]), "big");
  EXPECT_EQ(Name(list[1]), "mid");
  EXPECT_EQ(Name(list[2]), "small");
}

TEST_F(PolicyResolverTest, NothingUsable) {
  // Every compatible datastore inaccessible: the incompatible-datastore error, one warning each.
  cluster->datastores = {Datastore("a", 10, false), Datastore("b", 20, false)};
  auto none = resolver->DatastoreFromPolicyID(Context::Background(), {cluster}, policy);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(Id(none.error()), "corvel.zeltor.datastore.incompatible " + policy);
  const std::string text = log_.sink_->Text();
  EXPECT_NE(text.find("Skipping inaccessible datastore name=a"), std::string::npos);
  EXPECT_NE(text.find("Skipping inaccessible datastore name=b"), std::string::npos);
  std::vector<xml::Value> empty;
  EXPECT_EQ(Id(resolver->MostAvailableDatastore(Context::Background(), empty, policy).error()),
            "corvel.zeltor.datastore.incompatible " + policy);

  // No compatible datastore: the same error, after its error line.
  cluster->datastores = {MOR{"Datastore", "datastore-elsewhere"}};
  auto incompatible = resolver->DatastoresBackingStoragePolicy(Context::Background(), {cluster}, policy);
  ASSERT_FALSE(incompatible.has_value());
  EXPECT_EQ(Id(incompatible.error()), "corvel.zeltor.datastore.incompatible " + policy);
  EXPECT_NE(log_.sink_->Text().find("No datastores compatible with given storage policy " + policy),
            std::string::npos);
}

TEST_F(PolicyResolverTest, Failures) {
  // The cluster's datastores cannot be listed: an API error naming the management server.
  cluster->fail = true;
  auto listing = resolver->DatastoresBackingStoragePolicy(Context::Background(), {cluster}, policy);
  ASSERT_FALSE(listing.has_value());
  EXPECT_TRUE(listing.error().Message().starts_with("API call to Brannix Corvel Server (corveld) failed."))
      << listing.error().Message();
  EXPECT_NE(
      log_.sink_->Text().find("Failed to get list of cluster datastores. Err cluster datastores unavailable"),
      std::string::npos);

  // The policy service fails: an API error naming it, without a line of this step.
  cluster->fail = false;
  cluster->datastores = {Datastore("a", 10, true)};
  sim::StatusSDK = 503;
  auto check = resolver->DatastoresBackingStoragePolicy(Context::Background(), {cluster}, policy);
  ASSERT_FALSE(check.has_value());
  EXPECT_TRUE(check.error().Message().starts_with("API call to Brannix Holvane Spolm (polsvc) failed."))
      << check.error().Message();
}

}  // namespace
}  // namespace zt::server::storage
