#include "server/pkg/conditions/conditions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/locerrors/locerrors.h"
#include "server/pkg/util/locale.h"

namespace zt::server::pkg::conditions {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// An object carrying conditions that counts its SetConditions calls.
class FakeObject : public Setter {
 public:
  Conditions GetConditions() const override { return conds; }
  void SetConditions(const Context&, Conditions c) override {
    conds = std::move(c);
    ++sets;
  }
  Conditions conds;
  int sets = 0;
};

// Records shaped like the API bindings' condition and message records.
struct ApiMessage {
  std::string Severity;
  std::optional<LocalizableMessage> Details;
};
struct ApiCondition {
  std::string Type_;
  LocalizableMessage Description;
  std::string Status;
  std::optional<Time> LastTransitionTime;
  std::string Reason;
  std::optional<std::string> Severity;
  std::optional<std::vector<ApiMessage>> Messages;
};

class ConditionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locerrors::SetErrMsgMap(locerrors::MsgCatalog{
        {"en",
         {{"corvel.zeltor.unknown.locerror", "unknown {0}"},
          {"corvel.zeltor.condition.type_description.guest_customized", "Guest customized."},
          {"corvel.zeltor.condition.type_description.control_plane_deployed", "Control plane deployed."},
          {"corvel.zeltor.condition.reason.wait_host_nodes_deleted", "Waiting for hosts."}}},
        {"de", {{"corvel.zeltor.condition.type_description.control_plane_deployed", "Steuerebene bereit."}}},
    });
  }

  Message Msg(std::string id) {
    LocalizableMessage m;
    m.Id = std::move(id);
    return Message{"ERROR", m};
  }

  Context ctx_ = Context::Background();
};

TEST_F(ConditionsTest, SameStateAndDetailsChangesNothing) {
  FakeObject obj;
  MarkFalse(ctx_, &obj, kControlPlaneVMsDeployed, "Failed", "ERROR", {Msg("a")});
  ASSERT_EQ(obj.sets, 1);
  ASSERT_TRUE(obj.conds[0].LastTransitionTime);
  MarkFalse(ctx_, &obj, kControlPlaneVMsDeployed, "Failed", "ERROR", {Msg("a")});
  EXPECT_EQ(obj.sets, 1);
}

TEST_F(ConditionsTest, TransitionTimeMovesOnlyWithState) {
  FakeObject obj;
  const Time old = std::chrono::system_clock::now() - 1h;
  Condition c = FalseCondition(ctx_, kControlPlaneVMsDeployed, "Failed", "ERROR", {});
  c.LastTransitionTime = old;
  obj.conds = {TrueCondition(ctx_, kGuestCustomized), c};

  // A new reason, and new messages, keep the time but are stored.
  MarkFalse(ctx_, &obj, kControlPlaneVMsDeployed, "StillFailing", "ERROR", {});
  EXPECT_EQ(obj.sets, 1);
  EXPECT_EQ(obj.conds[1].Reason, "StillFailing");
  EXPECT_EQ(obj.conds[1].LastTransitionTime, old);
  MarkFalse(ctx_, &obj, kControlPlaneVMsDeployed, "StillFailing", "ERROR", {Msg("x")});
  EXPECT_EQ(obj.sets, 2);
  EXPECT_EQ(obj.conds[1].LastTransitionTime, old);

  // A new severity is a new state.
  MarkFalse(ctx_, &obj, kControlPlaneVMsDeployed, "StillFailing", "WARNING", {Msg("x")});
  EXPECT_EQ(obj.sets, 3);
  ASSERT_TRUE(obj.conds[1].LastTransitionTime);
  EXPECT_GT(*obj.conds[1].LastTransitionTime, old);
  EXPECT_EQ(obj.conds[1].Severity, "WARNING");
  EXPECT_EQ(obj.conds.size(), 2u);
  EXPECT_EQ(obj.conds[0].Type, kGuestCustomized);  // the other entry is untouched
}

TEST_F(ConditionsTest, RepeatedMessagesStoredOnce) {
  FakeObject obj;
  MarkFalse(ctx_, &obj, kGuestCustomized, "R", "ERROR", {Msg("a"), Msg("b"), Msg("a"), Msg("b"), Msg("c")});
  ASSERT_EQ(obj.conds.size(), 1u);
  EXPECT_THAT(obj.conds[0].Messages, ElementsAre(Msg("a"), Msg("b"), Msg("c")));
}

TEST_F(ConditionsTest, MarkTrueDropsDetailsAndSetConditionDispatches) {
  FakeObject obj;
  struct Case {
    std::string status;
    std::string want_status;
    std::string want_reason;
  };
  for (const Case& tc :
       {Case{"TRUE", "TRUE", ""}, Case{"FALSE", "FALSE", "R"}, Case{"bogus", "UNKNOWN", "R"}}) {
    SCOPED_TRACE(tc.status);
    SetCondition(ctx_, &obj, tc.status, kGuestCustomized, "R", "INFO", {Msg("a")});
    auto c = Get(&obj, kGuestCustomized);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Status, tc.want_status);
    EXPECT_EQ(c->Reason, tc.want_reason);
    EXPECT_EQ(c->Severity, tc.want_status == "TRUE" ? "" : "INFO");
    EXPECT_EQ(c->Messages.size(), tc.want_status == "TRUE" ? 0u : 1u);
    EXPECT_EQ(c->Description.DefaultMessage, "Guest customized.");
  }
  Set(ctx_, nullptr, TrueCondition(ctx_, kGuestCustomized));  // no object: nothing happens
}

TEST_F(ConditionsTest, StartConditionOnlyOnInitializedCondition) {
  FakeObject obj;
  obj.conds = GetObjectDefaultConditions(ctx_, kObjectControlPlaneVM);
  StartCondition(ctx_, &obj, kGuestCustomized, "Customizing");
  auto c = Get(&obj, kGuestCustomized);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Status, "FALSE");
  EXPECT_EQ(c->Severity, "INFO");
  EXPECT_EQ(c->Reason, "Customizing");
  EXPECT_TRUE(c->LastTransitionTime);
  EXPECT_EQ(obj.sets, 1);

  MarkTrue(ctx_, &obj, kGuestCustomized);
  StartCondition(ctx_, &obj, kGuestCustomized, "Again");
  StartCondition(ctx_, &obj, kSupervisorDeleted, "Absent");  // no such condition
  EXPECT_EQ(obj.sets, 2);
  EXPECT_EQ(Get(&obj, kGuestCustomized)->Status, "TRUE");
  EXPECT_FALSE(Get(&obj, kSupervisorDeleted));
}

TEST_F(ConditionsTest, GetReturnsACopy) {
  FakeObject obj;
  MarkTrue(ctx_, &obj, kGuestCustomized);
  auto c = Get(&obj, kGuestCustomized);
  c->Status = "FALSE";
  EXPECT_EQ(obj.conds[0].Status, "TRUE");
  EXPECT_FALSE(Get(nullptr, kGuestCustomized));
}

TEST_F(ConditionsTest, SortOnPriority) {
  const Time t0 = std::chrono::system_clock::now();
  auto make = [](std::string status, std::string severity, std::optional<Time> t) {
    Condition c;
    c.Type = status + "/" + severity;
    c.Status = std::move(status);
    c.Severity = std::move(severity);
    c.LastTransitionTime = t;
    return c;
  };
  Conditions conds = {make("TRUE", "", t0),
                      make("UNKNOWN", "", t0),
                      make("FALSE", "INFO", t0),
                      make("FALSE", "ERROR", std::nullopt),
                      make("FALSE", "", t0),
                      make("FALSE", "WARNING", t0),
                      make("FALSE", "ERROR", t0 + 1s),
                      make("FALSE", "ERROR", t0)};
  conds[7].Reason = "older";
  conds[6].Reason = "newest";
  SortOnPriority(conds);
  std::vector<std::string> got;
  for (const auto& c : conds)
    got.push_back(c.Type + (c.Reason.empty() ? "" : "(" + c.Reason + ")"));
  EXPECT_THAT(got, ElementsAre("FALSE/ERROR(newest)", "FALSE/ERROR(older)", "FALSE/ERROR", "FALSE/WARNING",
                               "FALSE/INFO", "UNKNOWN/", "TRUE/", "FALSE/"));
}

TEST_F(ConditionsTest, LookUpMsgFromReason) {
  auto msgs = LookUpMsgFromReason(ctx_, "WaitingFoHostNodesDeleted");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].Severity, "INFO");
  ASSERT_TRUE(msgs[0].Details);
  EXPECT_EQ(msgs[0].Details->Id, "corvel.zeltor.condition.reason.wait_host_nodes_deleted");
  EXPECT_EQ(msgs[0].Details->DefaultMessage, "Waiting for hosts.");
  EXPECT_THAT(LookUpMsgFromReason(ctx_, "WaitingForHostNodesDeleted"), IsEmpty());
  EXPECT_THAT(LookUpMsgFromReason(ctx_, ""), IsEmpty());
}

TEST_F(ConditionsTest, DefaultConditions) {
  auto conds = GetObjectDefaultConditions(ctx_, "ControlPlaneVM");
  std::vector<std::string> types;
  for (const auto& c : conds) {
    types.push_back(c.Type);
    EXPECT_EQ(c.Status, "UNKNOWN");
    EXPECT_EQ(c.Severity, "");
    EXPECT_EQ(c.Reason, "");
    EXPECT_FALSE(c.LastTransitionTime);
    EXPECT_THAT(c.Messages, IsEmpty());
  }
  EXPECT_THAT(types, ElementsAre("GuestCustomized", "ManagementNetworkConfigured", "ConfiguredAsK8sNode",
                                 "WorkloadNetworkConfigured"));
  EXPECT_EQ(conds[0].Description.Id, "corvel.zeltor.condition.type_description.guest_customized");
  EXPECT_EQ(GetObjectDefaultConditions(ctx_, "Supervisor").size(), 4u);
  EXPECT_EQ(GetObjectDefaultConditions(ctx_, "WorkerNode")[3].Type, "NodeCommittedInHolvane");
  EXPECT_THAT(GetObjectDefaultConditions(ctx_, "Cluster"), IsEmpty());
}

TEST_F(ConditionsTest, DescriptionsLocalizedAndFallback) {
  Context de = util::ContextWithAcceptLanguage(ctx_, "de");
  Condition c = TrueCondition(de, kControlPlaneVMsDeployed);
  EXPECT_EQ(c.Description.DefaultMessage, "Control plane deployed.");
  EXPECT_EQ(c.Description.Localized, "Steuerebene bereit.");
  // A type without a description id gets the fallback message of the empty id.
  Condition u = UnknownCondition(ctx_, "Invented", "R", "WARNING", {});
  EXPECT_EQ(u.Description.Id, "corvel.zeltor.unknown.locerror");
  EXPECT_EQ(u.Status, "UNKNOWN");
  EXPECT_EQ(u.Reason, "R");
  EXPECT_EQ(u.Severity, "WARNING");
}

TEST_F(ConditionsTest, Translate) {
  const Time t = std::chrono::system_clock::now();
  Condition bare = TrueCondition(ctx_, kGuestCustomized);
  Condition full =
      FalseCondition(ctx_, kControlPlaneVMsDeployed, "Failed", "ERROR", {Msg("a"), {"INFO", {}}});
  full.LastTransitionTime = t;
  Conditions conds = {bare, full};

  auto out = TranslateClusterConditions<ApiCondition>(&conds);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Type_, "GuestCustomized");
  EXPECT_EQ(out[0].Status, "TRUE");
  EXPECT_EQ(out[0].Description, bare.Description);
  EXPECT_FALSE(out[0].Severity);
  EXPECT_FALSE(out[0].LastTransitionTime);
  ASSERT_TRUE(out[0].Messages);  // empty, not absent
  EXPECT_THAT(*out[0].Messages, IsEmpty());

  EXPECT_EQ(out[1].Severity, "ERROR");
  EXPECT_EQ(out[1].Reason, "Failed");
  EXPECT_EQ(out[1].LastTransitionTime, t);
  ASSERT_TRUE(out[1].Messages);
  ASSERT_EQ(out[1].Messages->size(), 2u);
  EXPECT_EQ((*out[1].Messages)[0].Severity, "ERROR");
  EXPECT_EQ((*out[1].Messages)[0].Details, Msg("a").Details);
  EXPECT_FALSE((*out[1].Messages)[1].Details);

  EXPECT_THAT(TranslateSupervisorConditions<ApiCondition>(nullptr), IsEmpty());

  // Message lists move between record types both ways.
  std::vector<Message> back;
  convertMessagesHelper(*out[1].Messages, &back);
  EXPECT_EQ(back, full.Messages);
}

}  // namespace
}  // namespace zt::server::pkg::conditions
