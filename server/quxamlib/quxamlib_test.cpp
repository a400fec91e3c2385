// The host agent manager's client: the exact requests of the agency list and the creation, and
// the compound operations, the agent lister and the issue messages against the agent manager's
// fake on a running simulator.
#include "server/quxamlib/quxamlib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "server/locerrors/idlang1.h"
#include "server/logger/stdlog_fixture_test.h"
#include "testing/quxamfake/quxamfake.h"
#include "testing/soappeer/soappeer.h"
#include "testing/support/support.h"
#include "trelkit-internal/quxam/types/typed.h"
#include "trelkit/quxam/types/desc.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/trel25/types/family.h"

namespace zt::server::quxamlib {
namespace {

using namespace std::chrono_literals;
namespace sim = ::zt::trelkit::simulator;
namespace fake = ::zt::test::quxamfake;
namespace peer = ::zt::test::soappeer;
namespace qdesc = ::zt::trelkit::quxam::types::desc;
namespace qt = ::zt::trelkit::quxam::types;
namespace t25 = ::zt::trelkit::trel25::types;

const MOR kCluster{"ClusterComputeResource", "domain-c8"};
const MOR kOther{"ClusterComputeResource", "domain-c9"};

// ---- the requests on the wire ----

class QuxamEnvelopeTest : public trelkit::trel25::testpeer::PeerFixture {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(trelkit::typereg::InitTypeRegistry().has_value()); }
  void SetUp() override { StartPeer(kPath, kNamespace); }
  static std::string Envelope(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body>" +
           std::string(body) + "</Body></Envelope>";
  }
};

TEST_F(QuxamEnvelopeTest, QueryAgencyAndCreateAgency) {
  peer_->Expect(peer::Call(
      "QueryAgency",
      peer::SoapReply(
          "<QueryAgencyResponse xmlns=\"urn:quxam\"><returnval type=\"Agency\">agency-1</returnval>"
          "<returnval type=\"Agency\">agency-2</returnval></QueryAgencyResponse>")));
  peer_->Expect(peer::Call(
      "CreateAgency",
      peer::SoapReply(
          "<CreateAgencyResponse xmlns=\"urn:quxam\"><returnval type=\"Agency\">agency-3</returnval>"
          "</CreateAgencyResponse>")));
  QuxamClientImpl c(client_);
  auto agencies = c.GetAgencies(Context::Background());
  ASSERT_TRUE(agencies.has_value()) << agencies.error().Message();
  EXPECT_EQ(*agencies, (std::vector<MOR>{{"Agency", "agency-1"}, {"Agency", "agency-2"}}));

  ::zt::trelkit_internal::quxam::types::AgencyConfigInfoEx ex;
  ex.AgencyName = "brannix-zqsv-apiserver";
  ex.SystemId = "sys-1";
  auto created = c.CreateAgency(Context::Background(), ex.ToValue(), "enabled");
  ASSERT_TRUE(created.has_value()) << created.error().Message();
  EXPECT_EQ(*created, (MOR{"Agency", "agency-3"}));

  auto query = test::Must(peer_->WaitRequest(0, 5s));
  EXPECT_EQ(query.path, "/quxam/sdk");
  EXPECT_EQ(query.SoapAction(), "urn:quxam/");
  EXPECT_EQ(query.body,
            Envelope("<QueryAgency xmlns=\"urn:quxam\">"
                     "<_this type=\"QuarnAgentManager\">QuarnAgentManager</_this></QueryAgency>"));
  auto create = test::Must(peer_->WaitRequest(1, 5s));
  EXPECT_EQ(
      create.body,
      Envelope("<CreateAgency xmlns=\"urn:quxam\">"
               "<_this type=\"QuarnAgentManager\">QuarnAgentManager</_this>"
               "<agencyConfigInfo xmlns:XMLSchema-instance=\"http://www.w3.org/2001/XMLSchema-instance\" "
               "XMLSchema-instance:type=\"AgencyConfigInfoEx\">"
               "<agencyName>brannix-zqsv-apiserver</agencyName><systemId>sys-1</systemId></agencyConfigInfo>"
               "<initialGoalState>enabled</initialGoalState></CreateAgency>"));
}

// ---- against the fake ----

class QuxamFakeTest : public sim::LoggedInTest {
 protected:
  void SetUp() override {
    fake::Init();
    fake::Reset();
    registerEndpoints = true;
    LoggedInTest::SetUp();
    log_.SetUp();
    qc = std::static_pointer_cast<QuxamClientImpl>(NewClient(*client->Client));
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
  std::shared_ptr<QuxamClientImpl> qc;

  static std::string Text(const Error& e) { return e.Message(); }
};

TEST_F(QuxamFakeTest, FindByNameTable) {
  const MOR ab = fake::AddAgency("ab", std::vector<MOR>{kCluster});
  const MOR abc = fake::AddAgency("abc", std::vector<MOR>{kOther});
  const MOR xab = fake::AddAgency("xab", std::vector<MOR>{kCluster});
  const MOR Ab = fake::AddAgency("Ab", std::vector<MOR>{kCluster});
  struct Case {
    const char* name;
    bool prefix;
    std::vector<MOR> want;
  } cases[] = {
      {"ab", true, {ab, abc}},        {"ab", false, {ab}}, {"", false, {ab, abc, xab, Ab}},
      {"", true, {ab, abc, xab, Ab}}, {"Ab", true, {Ab}},  {"abcd", true, {}},
  };
  for (const auto& c : cases) {
    auto got = qc->FindQuxamAgencyByName(Context::Background(), c.name, c.prefix);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name << " prefix " << c.prefix;
  }
}

TEST_F(QuxamFakeTest, FindByCluster) {
  const MOR twice = fake::AddAgency("brannix-zqsv-a", std::vector<MOR>{kOther, kCluster, kCluster});
  const MOR gone = fake::AddAgency("brannix-zqsv-gone", std::vector<MOR>{kCluster});
  fake::AddAgency("brannix-zqsv-noscope", std::nullopt);
  xml::Value hostScoped = xml::Value::Zero(qdesc::AgencyConfigInfo);
  hostScoped.FieldByName("AgencyName")->SetStr("brannix-zqsv-host");
  xml::Value& slot = *hostScoped.FieldByName("Scope");
  slot = t25::MakeHandle(*slot.Type(), xml::Value::Zero(qdesc::AgencyScope));
  fake::AddAgencyConfig(std::move(hostScoped));
  fake::AddAgency("brannix-zqsv-empty", std::vector<MOR>{});
  fake::AddAgency("brannix-zqsv-other", std::vector<MOR>{kOther});
  const MOR exact = fake::AddAgency("brannix-zqsv", std::vector<MOR>{kCluster});
  fake::Vanish(gone);

  // The gone agency is skipped; the one listing the cluster twice is listed once; other scopes
  // never match.
  auto all = qc->FindQuxamAgencyByCluster(Context::Background(), kCluster, "brannix-zqsv", true);
  ASSERT_TRUE(all.has_value()) << all.error().Message();
  EXPECT_EQ(*all, (std::vector<MOR>{twice, exact}));
  auto one = qc->FindQuxamAgencyByCluster(Context::Background(), kCluster, "brannix-zqsv", false);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, (std::vector<MOR>{exact}));
  EXPECT_TRUE(log_.sink_->Text().find("Agency[1] not found") != std::string::npos) << log_.sink_->Text();

  // Any other failure of a configuration query fails the whole find, wrapped; the find by name
  // skips that agency.
  fake::FailWithStatus("QueryConfig", twice, 503);
  auto failed = qc->FindQuxamAgencyByCluster(Context::Background(), kCluster, "", false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(
      Text(failed.error()).starts_with("API call to Brannix Quarn Agent Manager (quxam) failed. Details '"))
      << Text(failed.error());
  auto loc = platform::errors::As<locerrors::LocErrorPtr>(failed.error());
  ASSERT_NE(loc, nullptr);
  EXPECT_NE(dynamic_cast<const locerrors::Idlang1ApiError*>(loc->get()), nullptr);
  auto byName = qc->FindQuxamAgencyByName(Context::Background(), "brannix-zqsv", false);
  ASSERT_TRUE(byName.has_value()) << byName.error().Message();
  EXPECT_EQ(*byName, (std::vector<MOR>{exact}));
}

TEST_F(QuxamFakeTest, DestroyByRefAndByName) {
  const MOR a = fake::AddAgency("brannix-zqsv-a", std::vector<MOR>{kCluster});
  const MOR b = fake::AddAgency("brannix-zqsv-b", std::vector<MOR>{kCluster});
  const MOR c = fake::AddAgency("brannix-zqsv-c", std::vector<MOR>{kCluster});
  const MOR d = fake::AddAgency("brannix-zqsv-d", std::vector<MOR>{kCluster});
  const MOR e = fake::AddAgency("brannix-zqsv-e", std::vector<MOR>{kCluster});
  fake::Vanish(b);
  fake::FailWithStatus("DestroyAgency", c, 503);
  fake::FailWithFault("DestroyAgency", e, "cannot destroy");

  // Nothing matches: nothing is sent.
  auto none = qc->DestroyQuxamAgenciesByName(Context::Background(), kOther, "brannix-zqsv");
  EXPECT_TRUE(none.Refs.empty());
  EXPECT_FALSE(none.Err.has_value());
  EXPECT_TRUE(fake::Destroyed().empty());

  auto got = qc->DestroyQuxamAgenciesByRef(Context::Background(), {a, b, c, d, e});
  EXPECT_EQ(got.Refs, (std::vector<MOR>{a, d}));
  ASSERT_TRUE(got.Err.has_value());
  EXPECT_NE(got.Err->Message().find("503"), std::string::npos) << got.Err->Message();
  EXPECT_EQ(fake::Destroyed(), (std::vector<MOR>{a, d}));

  // By name: the remaining agencies of the cluster, c failing again.
  const MOR f = fake::AddAgency("brannix-zqsv-f", std::vector<MOR>{kCluster});
  auto byName = qc->DestroyQuxamAgenciesByName(Context::Background(), kCluster, "brannix-zqsv-");
  EXPECT_EQ(byName.Refs, (std::vector<MOR>{f}));
  ASSERT_TRUE(byName.Err.has_value());
  EXPECT_NE(byName.Err->Message().find("503"), std::string::npos) << byName.Err->Message();
}

xml::Value Runtime(const MOR& vm, const char* state) {
  qt::AgentRuntimeInfo info;
  info.VmName = "agent-vm";
  info.VmHook = qt::AgentVmHook{.Vm = vm, .VmState = state};
  return info.ToValue();
}

TEST_F(QuxamFakeTest, SimpleOperationsAndAgentInfo) {
  const MOR empty = fake::AddAgency("brannix-zqsv-empty", std::vector<MOR>{kCluster});
  const MOR agency = fake::AddAgency("brannix-zqsv-two", std::vector<MOR>{kCluster});
  const MOR first = fake::AddAgent(agency, Runtime({"VirtualMachine", "vm-1"}, "provisioned"));
  fake::AddAgent(agency, Runtime({"VirtualMachine", "vm-2"}, "prePowerOn"));

  auto none = test::Must(qc->GetAgentInfo(Context::Background(), empty));
  EXPECT_FALSE(none.Agent.has_value());
  EXPECT_FALSE(none.RuntimeInfo.has_value());
  auto info = test::Must(qc->GetAgentInfo(Context::Background(), agency));
  EXPECT_EQ(info.Agent, first);
  ASSERT_TRUE(info.RuntimeInfo.has_value());
  EXPECT_EQ(info.RuntimeInfo->VmHook->Vm.Value, "vm-1");

  auto rt = test::Must(qc->AgencyQueryRuntime(Context::Background(), agency));
  EXPECT_EQ(rt.Entity, agency);
  EXPECT_TRUE(qc->MarkAgentAsAvailable(Context::Background(), first).has_value());
  EXPECT_TRUE(qc->ResolveIssues(Context::Background(), first, {3, 7}).has_value());

  auto created = test::Must(
      qc->CreateAgency(Context::Background(), xml::Value::Zero(qdesc::AgencyConfigInfo), "enabled"));
  ASSERT_EQ(fake::CreatedAgencies().size(), 1u);
  EXPECT_EQ(fake::CreatedAgencies()[0].Agency, created);
  EXPECT_EQ(fake::CreatedAgencies()[0].InitialGoalState, "enabled");

  xml::Value renamed = xml::Value::Zero(qdesc::AgencyConfigInfo);
  renamed.FieldByName("AgencyName")->SetStr("brannix-zqsv-renamed");
  ASSERT_TRUE(qc->UpdateAgency(Context::Background(), created, renamed).has_value());
  auto cfg = test::Must(qc->AgencyQueryConfig(Context::Background(), created));
  EXPECT_EQ(test::Must(qt::AgencyConfigInfo::FromValue(cfg)).AgencyName, "brannix-zqsv-renamed");

  // The simple operations hand back the round trip's error unchanged.
  fake::Vanish(agency);
  auto gone = qc->GetAgents(Context::Background(), agency);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(IsNotFoundError(gone.error()));
  auto wrapped = qc->GetAgentInfo(Context::Background(), agency);
  ASSERT_FALSE(wrapped.has_value());
  EXPECT_TRUE(
      wrapped.error().Message().starts_with("API call to Brannix Quarn Agent Manager (quxam) failed."));
  EXPECT_NE(log_.sink_->Text().find("Failed to get agents for agency Agency:" + agency.Value),
            std::string::npos);
}

TEST_F(QuxamFakeTest, AgentLister) {
  const MOR ours = fake::AddAgency("brannix-zqsv-apiserver", std::vector<MOR>{kCluster});
  const MOR a1 = fake::AddAgent(ours, Runtime({"VirtualMachine", "vm-1"}, "provisioned"));
  const MOR a2 = fake::AddAgent(ours, Runtime({"VirtualMachine", "vm-2"}, "Provisioned"));
  const MOR vanished = fake::AddAgent(ours, Runtime({"VirtualMachine", "vm-3"}, "provisioned"));
  fake::Vanish(vanished);
  fake::AddAgent(fake::AddAgency("Brannix-zqsv-apiserver", std::vector<MOR>{kCluster}), Runtime({}, ""));
  fake::AddAgent(fake::AddAgency("brannix-zqsv", std::vector<MOR>{kCluster}), Runtime({}, ""));
  const MOR goneAgency = fake::AddAgency("brannix-zqsv-gone", std::vector<MOR>{kCluster});
  fake::Vanish(goneAgency);
  xml::Value hostScoped = xml::Value::Zero(qdesc::AgencyConfigInfo);
  hostScoped.FieldByName("AgencyName")->SetStr("brannix-zqsv-host");
  xml::Value& slot = *hostScoped.FieldByName("Scope");
  slot = t25::MakeHandle(*slot.Type(), xml::Value::Zero(qdesc::AgencyScope));
  fake::AddAgencyConfig(std::move(hostScoped));

  AgentLister lister{.ClientGetter = [this] { return NewClient(*client->Client); }};
  auto got = lister.List(Context::Background());
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0]->Moref, a1);
  EXPECT_EQ((*got)[0]->AgencyName, "brannix-zqsv-apiserver");
  EXPECT_EQ((*got)[0]->AgencyMoref, ours);
  EXPECT_EQ(*(*got)[0]->ComputeResources, (std::vector<MOR>{kCluster}));
  EXPECT_TRUE((*got)[0]->IsAgentVMProvisioned());
  EXPECT_EQ((*got)[1]->Moref, a2);
  EXPECT_FALSE((*got)[1]->IsAgentVMProvisioned());  // "Provisioned": other case
  EXPECT_FALSE(Agent{}.IsAgentVMProvisioned());     // no hook

  // A transport failure on one agent's runtime query: only the error.
  fake::FailWithStatus("AgentQueryRuntime", a2, 503);
  auto failed = lister.List(Context::Background());
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(log_.sink_->Text().find("Failed to query QUXAM agent Agent:" + a2.Value + " runtime info."),
            std::string::npos);
}

TEST(QuxamIssues, Messages) {
  struct Case {
    const xml::TypeDescription* kind;
    const char* id;
    const char* arg;  // "" for none
  } cases[] = {
      {&qdesc::ClusterAgentVmSuspended, "corvel.zeltor.quxam.issue.clusterVmSuspended", "vm-7"},
      {&qdesc::ClusterAgentOvfInvalidProperty, "corvel.zeltor.quxam.issue.clusterAgentOvfInvalidProperty",
       "agent-3"},
      {&qdesc::ClusterAgentInsufficientClusterResources,
       "corvel.zeltor.quxam.issue.clusterInsufficientClusterResources", "vm-7"},
      {&qdesc::ClusterAgentMissingClusterVmNetwork,
       "corvel.zeltor.quxam.issue.clusterMissingClusterVmNetwork", "agent-3"},
      {&qdesc::ClusterAgentVmNotRemoved, "corvel.zeltor.quxam.issue.clusterVmNotRemoved", "vm-7"},
      {&qdesc::ClusterAgentMissingClusterVmDatastore,
       "corvel.zeltor.quxam.issue.clusterMissingClusterVmDatastore", "agent-3"},
      {&qdesc::ClusterAgentVmNotDeployed, "corvel.zeltor.quxam.issue.clusterVmNotDeployed", "agent-3"},
      {&qdesc::ClusterAgentInsufficientClusterSpace,
       "corvel.zeltor.quxam.issue.clusterInsufficientClusterSpace", "agent-3"},
      {&qdesc::ClusterAgentVmPoweredOff, "corvel.zeltor.quxam.issue.clusterVmPoweredOff", "vm-7"},
      {&qdesc::ClusterAgentVmPoweredOn, "corvel.zeltor.quxam.general", ""},
      {&qdesc::ClusterAgentInvalidConfig, "corvel.zeltor.quxam.general", ""},
      {&qdesc::AgencyIssue, "corvel.zeltor.quxam.general", ""},
  };
  locerrors::MsgCatalog::mapped_type texts;
  for (const auto& c : cases)
    texts[c.id] = *c.arg == '\0' ? "general issue" : "issue on {0}";
  locerrors::SetErrMsgMap(locerrors::MsgCatalog{{"en", texts}});
  for (const auto& c : cases) {
    xml::Value issue = xml::Value::Zero(*c.kind);
    if (xml::Value* agent = issue.FieldByName("Agent")) MOR{"Agent", "agent-3"}.WriteSlots(*agent);
    if (xml::Value* vm = issue.FieldByName("Vm")) MOR{"VirtualMachine", "vm-7"}.WriteSlots(*vm);
    auto msg = GetQUXAMIssueLocMsg(Context::Background(), &issue);
    EXPECT_EQ(msg.Id, c.id) << c.kind->name;
    if (*c.arg == '\0') {
      EXPECT_TRUE(msg.Args.empty()) << c.kind->name;
    } else {
      EXPECT_EQ(msg.Args, (std::vector<std::string>{c.arg})) << c.kind->name;
    }
  }
  EXPECT_EQ(GetQUXAMIssueLocMsg(Context::Background(), nullptr).Id, "corvel.zeltor.quxam.general");
  EXPECT_EQ(GetQUXAMIssueLocMsg(Context::Background(), nullptr).DefaultMessage, "general issue");
  locerrors::SetErrMsgMap({});
}

TEST(QuxamErrors, NotFoundKinds) {
  // The service's localized not-found error counts as gone for the agency lookups; other errors do not.
  EXPECT_TRUE(IsNotFoundError(
      locerrors::ToError(locerrors::NewResourceNotFoundError(Context::Background(), "agency", "a-1"))));
  EXPECT_FALSE(
      IsNotFoundError(locerrors::ToError(locerrors::NewSystemError(Context::Background(), std::nullopt))));
  EXPECT_FALSE(IsNotFoundError(platform::errors::New("connection refused")));
}

}  // namespace
}  // namespace zt::server::quxamlib
