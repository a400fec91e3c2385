#include "server/pkg/conditions/conditions.h"

#include <algorithm>
#include <map>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "server/locerrors/locerrors.h"
#include "server/logger/logger.h"
#include "server/pkg/locerror/locmsg.h"

namespace zt::server::pkg::conditions {
namespace {

using TypeDescMap = std::map<std::string, std::string, std::less<>>;
using KindMap = std::map<std::string, std::vector<std::string_view>, std::less<>>;

const TypeDescMap& conditionTypeDescMap() {
  static const TypeDescMap m = {
      {std::string(kInfrastructureInitialized),
       "corvel.zeltor.condition.type_description.infrastructure_initialized"},
      {std::string(kControlPlaneVMsDeployed),
       "corvel.zeltor.condition.type_description.control_plane_deployed"},
      {std::string(kControlPlaneVMsConfigured),
       "corvel.zeltor.condition.type_description.control_plane_configured"},
      {std::string(kLoadbalancerConfigured),
       "corvel.zeltor.condition.type_description.load_balancer_configured"},
      {std::string(kGuestCustomized), "corvel.zeltor.condition.type_description.guest_customized"},
      {std::string(kManagementNetworkConfigured),
       "corvel.zeltor.condition.type_description.mgmt_network_configured"},
      {std::string(kConfiguredAsK8sNode), "corvel.zeltor.condition.type_description.configured_as_k8s_node"},
      {std::string(kWorkloadNetworkConfigured),
       "corvel.zeltor.condition.type_description.workload_network_configured"},
      {std::string(kSupervisorDeleted), "corvel.zeltor.condition.type_description.supervisor_deleted"},
      {std::string(kControlPlaneVMDeleted), "corvel.zeltor.condition.type_description.control_plane_deleted"},
      {std::string(kNodeAgentRunning), "corvel.zeltor.condition.type_description.node_agent_running"},
      {std::string(kConfiguredAsK8sWorkerNode),
       "corvel.zeltor.condition.type_description.configured_as_k8s_worker_node"},
      {std::string(kNodeSchedulable), "corvel.zeltor.condition.type_description.node_schedulable"},
      {std::string(kNodeCommittedInHolvane),
       "corvel.zeltor.condition.type_description.node_committed_in_holvane"},
  };
  return m;
}

const KindMap& supervisorObjectOrderedConditionsMap() {
  static const KindMap m = {
      {std::string(kObjectSupervisor),
       {kInfrastructureInitialized, kControlPlaneVMsDeployed, kControlPlaneVMsConfigured,
        kLoadbalancerConfigured}},
      {std::string(kObjectControlPlaneVM),
       {kGuestCustomized, kManagementNetworkConfigured, kConfiguredAsK8sNode, kWorkloadNetworkConfigured}},
      {std::string(kObjectWorkerNode),
       {kNodeAgentRunning, kConfiguredAsK8sWorkerNode, kNodeSchedulable, kNodeCommittedInHolvane}},
  };
  return m;
}

const TypeDescMap& reasonMsgMap() {
  static const TypeDescMap m = {
      {std::string(kWaitingFoHostNodesDeleted), "corvel.zeltor.condition.reason.wait_host_nodes_deleted"},
      {std::string(kWaitingForWorkloadsDeleted), "corvel.zeltor.condition.reason.wait_workloads_deleted"},
      {std::string(kWaitingForK8sObjectsDeleted), "corvel.zeltor.condition.reason.wait_k8s_object_deleted"},
      {std::string(kNodeSetUnschedulableForDrain),
       "corvel.zeltor.condition.reason.worker_node_unscheduable_for_drain"},
      {std::string(kKubernetesWorkerNodeNotExists), "corvel.zeltor.condition.reason.worker_node_not_exists"},
      {std::string(kWaitingForWorkloadsReconciled),
       "corvel.zeltor.condition.reason.wait_workloads_reconciled"},
      {std::string(kWaitingFoLattixResourcesCleanedUp), "corvel.zeltor.lattix.cleanup.inprogress"},
      {std::string(kWaitingFoControlPlaneVMsDeleted),
       "corvel.zeltor.condition.reason.wait_control_plane_vms_deleted"},
      {std::string(kKubernetesWorkerNodeNotFunctionalInMM),
       "corvel.zeltor.condition.reason.worker_node_not_functional_in_mm"},
  };
  return m;
}

LocalizableMessage LocMsg(const Context& ctx, std::string_view id) {
  return locerror::CreateSingleLocMsgCtx(ctx, *locerrors::ErrMsgMap(), id);
}

// A type without a description id gets the message of the empty id.
LocalizableMessage Description(const Context& ctx, std::string_view type) {
  const auto& m = conditionTypeDescMap();
  auto it = m.find(type);
  return LocMsg(ctx, it == m.end() ? std::string_view{} : std::string_view(it->second));
}

Condition NewCondition(const Context& ctx, std::string_view type, std::string_view status, std::string reason,
                       std::string severity, std::vector<Message> messages) {
  Condition c;
  c.Type = std::string(type);
  c.Status = std::string(status);
  c.Description = Description(ctx, type);
  c.Reason = std::move(reason);
  c.Severity = std::move(severity);
  c.Messages = std::move(messages);
  return c;
}

void RemoveRepeatedMessages(std::vector<Message>& msgs) {
  std::vector<Message> kept;
  kept.reserve(msgs.size());
  for (auto& m : msgs) {
    if (std::find(kept.begin(), kept.end(), m) == kept.end()) kept.push_back(std::move(m));
  }
  msgs = std::move(kept);
}

// "None" counts as earlier than any time.
bool Later(const std::optional<Time>& a, const std::optional<Time>& b) {
  if (!a) return false;
  if (!b) return true;
  return *a > *b;
}

}  // namespace

std::string Condition::String() const {
  std::string time = "<nil>";
  if (LastTransitionTime) time = ::fmt::format("{:%FT%TZ}", *LastTransitionTime);
  std::string msgs;
  for (const auto& m : Messages) {
    if (!msgs.empty()) msgs += " ";
    msgs += ::fmt::format("{{Severity:{} Details:{}}}", m.Severity,
                          m.Details ? m.Details->Id : std::string("<nil>"));
  }
  return ::fmt::format(
      "{{Type:{} Status:{} Description:{} Severity:{} LastTransitionTime:{} Reason:{} Messages:[{}]}}", Type,
      Status, Description.DefaultMessage, Severity, time, Reason, msgs);
}

std::optional<Condition> Get(const Getter* from, std::string_view type) {
  if (from == nullptr) return std::nullopt;
  for (Condition& c : from->GetConditions()) {
    if (c.Type == type) return std::move(c);
  }
  return std::nullopt;
}

Conditions GetObjectDefaultConditions(const Context& ctx, std::string_view kind) {
  Conditions out;
  const auto& m = supervisorObjectOrderedConditionsMap();
  auto it = m.find(kind);
  if (it == m.end()) return out;
  for (std::string_view type : it->second) {
    Condition c;
    c.Type = std::string(type);
    c.Status = std::string(kStatusUnknown);
    c.Description = Description(ctx, type);
    out.push_back(std::move(c));
  }
  return out;
}

int Priority(const Condition& c) {
  if (c.Status == kStatusFalse) {
    if (c.Severity == kSeverityError) return 0;
    if (c.Severity == kSeverityWarning) return 1;
    if (c.Severity == kSeverityInfo) return 2;
    return 99;
  }
  if (c.Status == kStatusUnknown) return 3;
  if (c.Status == kStatusTrue) return 4;
  return 99;
}

void SortOnPriority(Conditions& conds) {
  std::sort(conds.begin(), conds.end(), [](const Condition& a, const Condition& b) {
    int pa = Priority(a), pb = Priority(b);
    if (pa != pb) return pa < pb;
    return Later(a.LastTransitionTime, b.LastTransitionTime);
  });
}

Condition TrueCondition(const Context& ctx, std::string_view type) {
  return NewCondition(ctx, type, kStatusTrue, {}, {}, {});
}

Condition FalseCondition(const Context& ctx, std::string_view type, std::string reason, std::string severity,
                         std::vector<Message> messages) {
  return NewCondition(ctx, type, kStatusFalse, std::move(reason), std::move(severity), std::move(messages));
}

Condition UnknownCondition(const Context& ctx, std::string_view type, std::string reason,
                           std::string severity, std::vector<Message> messages) {
  return NewCondition(ctx, type, kStatusUnknown, std::move(reason), std::move(severity), std::move(messages));
}

void Set(const Context& ctx, Setter* to, Condition cond) {
  if (to == nullptr) return;
  RemoveRepeatedMessages(cond.Messages);
  Conditions conds = to->GetConditions();
  bool changed = true;
  auto it = std::find_if(conds.begin(), conds.end(), [&](const Condition& c) { return c.Type == cond.Type; });
  if (it != conds.end()) {
    const Condition& old = *it;
    if (old.Type == cond.Type && old.Status == cond.Status && old.Severity == cond.Severity) {
      changed = old.Reason != cond.Reason || old.Messages != cond.Messages;
      cond.LastTransitionTime = old.LastTransitionTime;
    } else {
      cond.LastTransitionTime = std::chrono::system_clock::now();
    }
    *it = cond;
  } else {
    cond.LastTransitionTime = std::chrono::system_clock::now();
    conds.push_back(cond);
  }
  if (!changed) return;
  server::logger::CtxLog(ctx).Debugf("Condition updated: %v", cond);
  to->SetConditions(ctx, std::move(conds));
}

void MarkTrue(const Context& ctx, Setter* to, std::string_view type) {
  Set(ctx, to, TrueCondition(ctx, type));
}

void MarkFalse(const Context& ctx, Setter* to, std::string_view type, std::string reason,
               std::string severity, std::vector<Message> messages) {
  Set(ctx, to, FalseCondition(ctx, type, std::move(reason), std::move(severity), std::move(messages)));
}

void MarkUnknown(const Context& ctx, Setter* to, std::string_view type, std::string reason,
                 std::string severity, std::vector<Message> messages) {
  Set(ctx, to, UnknownCondition(ctx, type, std::move(reason), std::move(severity), std::move(messages)));
}

void SetCondition(const Context& ctx, Setter* to, std::string_view status, std::string_view type,
                  std::string reason, std::string severity, std::vector<Message> messages) {
  if (status == kStatusTrue) {
    MarkTrue(ctx, to, type);
  } else if (status == kStatusFalse) {
    MarkFalse(ctx, to, type, std::move(reason), std::move(severity), std::move(messages));
  } else {
    MarkUnknown(ctx, to, type, std::move(reason), std::move(severity), std::move(messages));
  }
}

void StartCondition(const Context& ctx, Setter* to, std::string_view type, std::string reason) {
  auto c = Get(to, type);
  if (!c || c->LastTransitionTime) return;
  MarkFalse(ctx, to, type, std::move(reason), std::string(kSeverityInfo), {});
}

std::vector<Message> LookUpMsgFromReason(const Context& ctx, std::string_view reason) {
  const auto& m = reasonMsgMap();
  auto it = m.find(reason);
  if (it == m.end()) return {};
  return {Message{std::string(kSeverityInfo), LocMsg(ctx, it->second)}};
}

}  // namespace zt::server::pkg::conditions
