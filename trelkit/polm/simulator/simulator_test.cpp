// The storage-policy endpoint against a running simulator, through the project's SOAP client and
// the storage-policy calls: the content without a session, the default profiles in order, the
// content faults, creation and deletion, placement checks per datastore, and no endpoint on a
// simulated single host.
#include "trelkit/polm/simulator/simulator.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "testing/support/support.h"
#include "trelkit/polm/methods/calls.h"
#include "trelkit/polm/types/desc.h"
#include "trelkit/simulator/datastore.h"
#include "trelkit/simulator/host_test.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::polm::simulator {
namespace {

namespace pdesc = ::zt::trelkit::polm::types::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace soap = ::zt::trelkit::trel25::soap;
using sim::HeldOf;
using sim::Text;
using Strings = std::vector<std::string>;

const MOR kProfileManager{"PolmProfileProfileManager", "ProfileManager"};

class PolmTest : public sim::LoggedInTest {
 protected:
  void SetUp() override {
    Init();
    ResetProfiles();
    registerEndpoints = true;
    LoggedInTest::SetUp();
    polm = test::Must(client->Client->NewServiceClient("/polm", "polm"));
  }

  static xml::Value Req(const xml::TypeDescription& t, const MOR& target) {
    xml::Value r = xml::Value::Zero(t);
    sim::SetRefField(r, "This", target);
    return r;
  }

  Result<Strings> Query(soap::Client& c, std::string type, std::string category) {
    xml::Value req = Req(pdesc::PolmQueryProfile, kProfileManager);
    req.FieldByName("ResourceType")->FieldByName("ResourceType")->SetStr(std::move(type));
    req.FieldByName("ProfileCategory")->SetStr(std::move(category));
    ZT_TRY(std::optional<xml::Value> res, methods::PolmQueryProfile(zt::Context::Background(), c, req));
    Strings ids;
    for (const xml::Value& id : res->FieldByName("Returnval")->Items()) ids.push_back(Text(HeldOf(id), "UniqueId"));
    return ids;
  }

  Result<std::vector<xml::Value>> Retrieve(const Strings& ids) {
    xml::Value req = Req(pdesc::PolmRetrieveContent, kProfileManager);
    for (const std::string& id : ids) {
      xml::Value v = xml::Value::Zero(pdesc::PolmProfileId);
      v.FieldByName("UniqueId")->SetStr(id);
      sim::AssignValue(req.FieldByName("ProfileIds")->AppendZero(), v);
    }
    ZT_TRY(std::optional<xml::Value> res, methods::PolmRetrieveContent(zt::Context::Background(), *polm, req));
    std::vector<xml::Value> out;
    for (const xml::Value& p : res->FieldByName("Returnval")->Items()) out.push_back(HeldOf(p).Clone());
    return out;
  }

  static Strings Defaults() { return Strings(std::begin(kDefaultProfileIds), std::end(kDefaultProfileIds)); }

  soap::ClientPtr polm;
};

TEST_F(PolmTest, ContentWithoutSessionAndDefaultProfilesInOrder) {
  // A client that never logged in reads the content, and nothing else.
  auto anon = test::Must(NewSoapClient()->Client->NewServiceClient("/polm", "polm"));
  std::optional<xml::Value> content = test::Must(methods::PolmRetrieveServiceContent(
      zt::Context::Background(), *anon, Req(pdesc::PolmRetrieveServiceContent, MOR{"PolmServiceInstance", "ServiceInstance"})));
  const xml::Value& c = HeldOf(*content->FieldByName("Returnval"));
  EXPECT_EQ(sim::textAt(c, {"AboutInfo", "Name"}), "POLM");
  EXPECT_EQ(sim::textAt(c, {"AboutInfo", "Version"}), "2.0");
  EXPECT_EQ(sim::RefField(c, "ProfileManager"), kProfileManager);
  EXPECT_EQ(sim::RefField(c, "PlacementSolver"), (MOR{"PolmPlacementSolver", "placementSolver"}));
  EXPECT_EQ(sim::RefField(c, "ComplianceManager").Value, "complianceManager");
  Result<Strings> refused = Query(*anon, "STORAGE", "REQUIREMENT");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(FaultOf(refused.error()).Type(), &tdesc::NotAuthenticated);

  EXPECT_EQ(test::Must(Query(*polm, "STORAGE", "REQUIREMENT")), Defaults());
  EXPECT_EQ(test::Must(Query(*polm, "STORAGE", "")), Defaults());
  EXPECT_TRUE(test::Must(Query(*polm, "OTHER", "")).empty());
  EXPECT_TRUE(test::Must(Query(*polm, "STORAGE", "RESOURCE")).empty());
}

TEST_F(PolmTest, RetrieveContentInRequestOrderAndItsFaults) {
  std::vector<xml::Value> got = test::Must(Retrieve({kDefaultProfileIds[2], kDefaultProfileIds[0]}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Text(got[0], "Name"), "VM Encryption Policy");
  EXPECT_EQ(Text(got[1], "Name"), "Dunmere Default Storage Policy");
  EXPECT_EQ(Text(got[1], "CreatedBy"), "Temporary user handle");
  EXPECT_EQ(Text(got[1], "SystemCreatedProfileType"), "DunmereDefaultProfile");

  const xml::Value& sub = HeldOf(sim::RecordAt(got[1], "Constraints").FieldByName("SubProfiles")->Items()[0]);
  EXPECT_EQ(Text(sub, "Name"), "DUNMERE sub-profile");
  EXPECT_EQ(sim::HeldField(sub, "ForceProvision"), nullptr);
  Strings caps;
  for (const xml::Value& c : sub.FieldByName("Capability")->Items()) caps.push_back(sim::textAt(HeldOf(c), {"Id", "Id"}));
  EXPECT_EQ(caps, (Strings{"hostFailuresToTolerate", "stripeWidth", "forceProvisioning", "proportionalCapacity",
                           "cacheReservation"}));
  const xml::Value& enc = HeldOf(sim::RecordAt(got[0], "Constraints").FieldByName("SubProfiles")->Items()[0]);
  ASSERT_NE(sim::HeldField(enc, "ForceProvision"), nullptr);
  EXPECT_FALSE(sim::HeldField(enc, "ForceProvision")->Bool());
  const xml::Value& prop = HeldOf(
      HeldOf(HeldOf(enc.FieldByName("Capability")->Items()[0]).FieldByName("Constraint")->Items()[0])
          .FieldByName("PropertyInstance")
          ->Items()[0]);
  EXPECT_EQ(Text(prop, "Id"), kEncryptionCapabilityId);
  EXPECT_EQ(HeldOf(*prop.FieldByName("Value")).Str(), kEncryptionCapabilityId);

  Result<std::vector<xml::Value>> none = Retrieve({});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(FaultOf(none.error()).Type(), &tdesc::InvalidRequest);
  Result<std::vector<xml::Value>> unknown = Retrieve({kDefaultProfileIds[1], "no-such-profile"});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(Text(FaultOf(unknown.error()), "InvalidProperty"), "profileId");
}

TEST_F(PolmTest, CreateAndDelete) {
  xml::Value req = Req(pdesc::PolmCreate, kProfileManager);
  xml::Value* spec = req.FieldByName("CreateSpec");
  spec->FieldByName("Name")->SetStr("gold");
  spec->FieldByName("Category")->SetStr("REQUIREMENT");
  spec->FieldByName("ResourceType")->FieldByName("ResourceType")->SetStr("STORAGE");
  std::optional<xml::Value> made = test::Must(methods::PolmCreate(zt::Context::Background(), *polm, req));
  std::string id = Text(HeldOf(*made->FieldByName("Returnval")), "UniqueId");
  EXPECT_EQ(id.size(), 36u);
  Strings ids = test::Must(Query(*polm, "STORAGE", "REQUIREMENT"));
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids.back(), id);
  xml::Value p = test::Must(Retrieve({id}))[0];
  EXPECT_EQ(Text(p, "CreatedBy"), svc->Credentials().Username);
  EXPECT_EQ(Text(p, "LastUpdatedBy"), svc->Credentials().Username);

  xml::Value del = Req(pdesc::PolmDelete, kProfileManager);
  for (const std::string& d : {std::string("no-such-profile"), std::string(kDefaultProfileIds[0])}) {
    xml::Value v = xml::Value::Zero(pdesc::PolmProfileId);
    v.FieldByName("UniqueId")->SetStr(d);
    sim::AssignValue(del.FieldByName("ProfileId")->AppendZero(), v);
  }
  test::Must(methods::PolmDelete(zt::Context::Background(), *polm, del));
  EXPECT_EQ(test::Must(Query(*polm, "STORAGE", "")),
            (Strings{kDefaultProfileIds[1], kDefaultProfileIds[2], kDefaultProfileIds[3], id}));
}

TEST_F(PolmTest, AddProfileAppendsWhatAModelAsksFor) {
  std::string id = test::Must(AddProfile("Gold", "fast disks", "REQUIREMENT", "STORAGE", "builder"));
  EXPECT_EQ(id.size(), 36u);
  Strings ids = test::Must(Query(*polm, "STORAGE", "REQUIREMENT"));
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids.back(), id);
  xml::Value p = test::Must(Retrieve({id}))[0];
  EXPECT_EQ(Text(p, "Name"), "Gold");
  EXPECT_EQ(Text(p, "Description"), "fast disks");
  EXPECT_EQ(Text(p, "CreatedBy"), "builder");
  // Refused: a name in the list, an empty name, category or resource type; the list is unchanged.
  for (auto [name, category, type] : {std::tuple{"Gold", "REQUIREMENT", "STORAGE"},
                                      {"VM Encryption Policy", "REQUIREMENT", "STORAGE"},
                                      {"", "REQUIREMENT", "STORAGE"},
                                      {"x", "", "STORAGE"},
                                      {"x", "REQUIREMENT", ""}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(AddProfile(name, "", category, type, "builder").has_value());
  }
  EXPECT_EQ(test::Must(Query(*polm, "STORAGE", "")).size(), 5u);
}

TEST_F(PolmTest, CheckRequirementsAnswersEveryDatastore) {
  auto check = [&] {
    xml::Value req = Req(pdesc::PolmCheckRequirements, MOR{"PolmPlacementSolver", "placementSolver"});
    std::optional<xml::Value> res = test::Must(methods::PolmCheckRequirements(zt::Context::Background(), *polm, req));
    Strings hubs;
    for (const xml::Value& r : res->FieldByName("Returnval")->Items()) {
      const xml::Value& hub = sim::RecordAt(HeldOf(r), "Hub");
      EXPECT_EQ(Text(hub, "HubType"), "Datastore");
      hubs.push_back(Text(hub, "HubId"));
    }
    std::sort(hubs.begin(), hubs.end());
    return hubs;
  };
  EXPECT_TRUE(check().empty());
  Strings want;
  for (const char* name : {"ds1", "ds2"}) want.push_back(sim::Map().Put(sim::Datastore::New(name))->Reference().Value);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(check(), want);
}

TEST_F(PolmTest, CheckRequirementsOfAskedDatastoresAndRestrictedProfiles) {
  std::string ds1 = sim::Map().Put(sim::Datastore::New("ds1"))->Reference().Value;
  std::string ds2 = sim::Map().Put(sim::Datastore::New("ds2"))->Reference().Value;
  sim::Map().Put(sim::Datastore::New("ds3"));
  RestrictPlacement(kDefaultProfileIds[1], {ds2});
  // The hubs answered, each with whether its result carries an error.
  auto check = [&](const std::string& profile, const Strings& hubs) -> Result<std::vector<std::pair<std::string, bool>>> {
    xml::Value req = Req(pdesc::PolmCheckRequirements, MOR{"PolmPlacementSolver", "placementSolver"});
    for (const std::string& h : hubs) {
      xml::Value hub = xml::Value::Zero(pdesc::PolmPlacementHub);
      hub.FieldByName("HubType")->SetStr("Datastore");
      hub.FieldByName("HubId")->SetStr(h);
      sim::AssignValue(req.FieldByName("HubsToSearch")->AppendZero(), hub);
    }
    xml::Value r = xml::Value::Zero(pdesc::PolmPlacementCapabilityProfileRequirement);
    r.FieldByName("ProfileId")->FieldByName("UniqueId")->SetStr(profile);
    sim::AssignValue(req.FieldByName("PlacementSubjectRequirement")->AppendZero(), r);
    ZT_TRY(std::optional<xml::Value> res, methods::PolmCheckRequirements(zt::Context::Background(), *polm, req));
    std::vector<std::pair<std::string, bool>> out;
    for (const xml::Value& item : res->FieldByName("Returnval")->Items()) {
      const xml::Value& rec = HeldOf(item);
      out.emplace_back(Text(sim::RecordAt(rec, "Hub"), "HubId"), !rec.FieldByName("Error")->Items().empty());
    }
    return out;
  };
  using Got = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(test::Must(check(kDefaultProfileIds[0], {ds2, ds1, "datastore-none"})), (Got{{ds2, false}, {ds1, false}, {"datastore-none", true}}));  // no such datastore: incompatible
  EXPECT_EQ(test::Must(check(kDefaultProfileIds[1], {ds1, ds2})), (Got{{ds1, true}, {ds2, false}}));
  auto unknown = check("no-such-profile", {ds1});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().Message().find("InvalidArgument"), std::string::npos) << unknown.error().Message();
  ResetProfiles();
  EXPECT_EQ(test::Must(check(kDefaultProfileIds[1], {ds1})), (Got{{ds1, false}})) << "restrictions reset";
}

class PolmHostAgentTest : public sim::SimTest {
 protected:
  void SetUp() override {
    Init();
    registerEndpoints = true;
    SimTest::SetUp();
    sim::ModelOptions host;
    host.ApiType = "HostAgent";
    // The endpoint functions read the default registry when the server starts: start another.
    server->Close();
    sim::BuildInventory(host);
    svc = std::make_unique<sim::Service>();
    svc->UseTLS = true;
    svc->RegisterEndpoints = true;
    server = test::Must(svc->NewServer());
    platform::http::client::Options o;
    o.tls.system_roots = false;
    o.tls.ca_pems = {server->CertificatePEM()};
    http = test::Must(platform::http::client::Client::Create(o));
  }
};

TEST_F(PolmHostAgentTest, ASingleHostHasNoStoragePolicyEndpoint) {
  EXPECT_EQ(svc->sdk.count("/polm"), 0u);
  std::string body = Envelope(
      "<PolmRetrieveServiceContent xmlns=\"urn:polm\"><_this type=\"PolmServiceInstance\">ServiceInstance</_this>"
      "</PolmRetrieveServiceContent>");
  auto res = Post(body, "", "/polm");
  EXPECT_EQ(res.body.find("POLM"), std::string::npos) << res.body;
}

}  // namespace
}  // namespace zt::trelkit::polm::simulator
