// The storage policy client against the simulator's "/polm" endpoint, and the inspection of policy
// rules built in the test.
#include "server/polmlib/polmlib.h"

#include <gtest/gtest.h>

#include "server/logger/stdlog_fixture_test.h"
#include "testing/support/support.h"
#include "trelkit/client.h"
#include "trelkit/polm/simulator/simulator.h"
#include "trelkit/polm/types/desc.h"
#include "trelkit/simulator/datastore.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::server::polmlib {
namespace {

namespace sim = ::zt::trelkit::simulator;
namespace polmsim = ::zt::trelkit::polm::simulator;
namespace pt = ::zt::trelkit::polm::types;
namespace pdesc = ::zt::trelkit::polm::types::desc;
namespace t25 = ::zt::trelkit::trel25::types;

class PolmLibTest : public sim::LoggedInTest {
 protected:
  void SetUp() override {
    polmsim::Init();
    polmsim::ResetProfiles();
    registerEndpoints = true;
    LoggedInTest::SetUp();
    top.Client = client;
    pc = test::Must(NewClient(Context::Background(), top));
  }
  trelkit::Client top;
  std::shared_ptr<PolmClient> pc;
};

TEST_F(PolmLibTest, PolicyChecks) {
  auto profiles = test::Must(pc->ListProfiles(Context::Background()));
  ASSERT_FALSE(profiles.empty());
  const pt::PolmProfile first = test::Must(pt::PolmProfile::FromValue(profiles.front()));

  // Exists, by name and by id.
  EXPECT_TRUE(pc->ExistsSPOLMPolicy(Context::Background(), first.Name).has_value());
  auto missing = pc->ExistsSPOLMPolicy(Context::Background(), "no such policy");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "no polm profile found with name: \"no such policy\"");
  EXPECT_EQ(test::Must(pc->ExistsSPOLMPolicyID(Context::Background(), first.ProfileId)), true);
  EXPECT_EQ(test::Must(pc->ExistsSPOLMPolicyID(Context::Background(), PolmProfileId{.UniqueId = "nope"})),
            false);
  EXPECT_EQ(test::Must(pc->FindSPOLMPolicyName(Context::Background(), first.ProfileId)), first.Name);
  auto details = pc->ProfileDetails(Context::Background(), first.ProfileId);
  ASSERT_TRUE(details.has_value()) << details.error().Message();
  EXPECT_EQ(details->Name, first.Name);

  // Compatible and incompatible datastores, in the order of the results.
  const MOR ds1 = sim::Map().Put(sim::Datastore::New("ds1"))->Reference();
  const MOR ds2 = sim::Map().Put(sim::Datastore::New("ds2"))->Reference();
  const MOR foreign{"Datastore", "datastore-elsewhere"};
  auto ok = pc->FilterCompatibleDatastores(Context::Background(), first.ProfileId, {ds1, foreign, ds2});
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(*ok, (std::vector<MOR>{ds1, ds2}));
  auto none = pc->FilterCompatibleDatastores(Context::Background(), first.ProfileId, {foreign});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(PolmLibTest, TransportFailure) {
  sim::StatusSDK = 503;  // the next request of the management server's endpoints
  auto failed = pc->ExistsSPOLMPolicyID(Context::Background(), PolmProfileId{.UniqueId = "x"});
  ASSERT_FALSE(failed.has_value());
}

// ---- rules ----

xml::Value Text(const std::string& s) {
  xml::Value v = xml::Value::OfStr(xml::stringType, s);
  return t25::MakeHandle(t25::desc::AnyType, v);
}
xml::Value Set(std::vector<std::string> values) {
  pt::PolmCapabilityDiscreteSet set;
  for (const auto& s : values)
    set.Values.push_back(Text(s));
  return t25::MakeHandle(t25::desc::AnyType, set.ToValue());
}
pt::PolmCapabilityPropertyInstance Prop(std::string id, xml::Value value) {
  return pt::PolmCapabilityPropertyInstance{.Id = std::move(id), .Operator = "", .Value = std::move(value)};
}
pt::PolmCapabilityInstance Cap(std::string ns, std::string id,
                               std::vector<std::vector<pt::PolmCapabilityPropertyInstance>> cs) {
  pt::PolmCapabilityInstance c;
  c.Id = pt::PolmCapabilityMetadataUniqueId{.Namespace = std::move(ns), .Id = std::move(id)};
  for (auto& props : cs)
    c.Constraint.push_back(pt::PolmCapabilityConstraintInstance{.PropertyInstance = std::move(props)});
  return c;
}
std::optional<PolmCapabilitySubProfileConstraints> Sub(std::vector<pt::PolmCapabilityInstance> caps) {
  PolmCapabilitySubProfileConstraints s;
  pt::PolmCapabilitySubProfile sp;
  sp.Name = "rules";
  sp.Capability = std::move(caps);
  s.SubProfiles.push_back(std::move(sp));
  return s;
}

class PolicyRulesTest : public logger::StdLogTest {};

TEST_F(PolicyRulesTest, HostLocal) {
  const PolmProfileId id{.UniqueId = "p-1"};
  struct Case {
    const char* what;
    std::optional<PolmCapabilitySubProfileConstraints> sub;
    bool want;
  } cases[] = {
      {"no rules", std::nullopt, false},
      {"direct type, whatever its constraints", Sub({Cap("DunmereDirect", "DunmereDirectType", {})}), true},
      {"tag rule with a one-value set",
       Sub({Cap(TagRuleNamespace, "DunmereDirectStorage", {{Prop("t", Set({"DunmereDirect"}))}})}), true},
      {"tag rule with two values",
       Sub({Cap(TagRuleNamespace, "DunmereDirectStorage", {{Prop("t", Set({"DunmereDirect", "Other"}))}})}),
       false},
      {"tag rule with a text value",
       Sub({Cap(TagRuleNamespace, "DunmereDirectStorage", {{Prop("t", Text("DunmereDirect"))}})}), false},
      {"locality HostLocal",
       Sub({Cap("DUNMERE", "x", {{Prop("stripes", Text("1")), Prop("locality", Text("HostLocal"))}})}), true},
      {"locality hostlocal", Sub({Cap("DUNMERE", "x", {{Prop("locality", Text("hostlocal"))}})}), false},
      {"other namespace", Sub({Cap("dunmere", "x", {{Prop("locality", Text("HostLocal"))}})}), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsHostLocalPolicy(Context::Background(), id, c.sub), c.want) << c.what;
  const std::string text = sink_->Text();
  EXPECT_NE(text.find("Verifying hostlocal policy for policy: {UniqueId:p-1}"), std::string::npos) << text;
  EXPECT_NE(text.find("Property Instance Value type invalid. Got string, expected PolmCapabilityDiscreteSet"),
            std::string::npos)
      << text;
}

TEST_F(PolicyRulesTest, Topology) {
  const char* ns = "example.brannix.storage.consumptiondomain";
  struct Case {
    const char* what;
    std::optional<PolmCapabilitySubProfileConstraints> sub;
    std::optional<std::string> want;
  } cases[] = {
      {"no rules", std::nullopt, std::nullopt},
      {"zonal", Sub({Cap(ns, "StorageTopology", {{Prop("StorageTopologyType", Text("Zonal"))}})}), "Zonal"},
      {"cross-zonal", Sub({Cap(ns, "StorageTopology", {{Prop("StorageTopologyType", Text("CrossZonal"))}})}),
       "CrossZonal"},
      {"lower case", Sub({Cap(ns, "StorageTopology", {{Prop("StorageTopologyType", Text("zonal"))}})}),
       std::nullopt},
      {"another property first",
       Sub({Cap(ns, "StorageTopology",
                {{Prop("Other", Text("x")), Prop("StorageTopologyType", Text("Zonal"))}})}),
       std::nullopt},
      {"a later capability supplies it",
       Sub({Cap(ns, "StorageTopology", {{Prop("Other", Text("x"))}}),
            Cap(ns, "StorageTopology", {{Prop("StorageTopologyType", Text("CrossZonal"))}})}),
       "CrossZonal"},
      {"a value that is not text",
       Sub({Cap(ns, "StorageTopology", {{Prop("StorageTopologyType", Set({"Zonal"}))}})}), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PolicyTopology(Context::Background(), c.sub), c.want) << c.what;
}

}  // namespace
}  // namespace zt::server::polmlib
