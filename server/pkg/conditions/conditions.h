// Conditions: the progress of supervisors, control-plane VMs and worker nodes, one aspect each.
//
//   conditions::MarkFalse(ctx, &supervisor, conditions::kControlPlaneVMsDeployed, "Deploying",
//                         conditions::kSeverityInfo, {});
//   conditions::MarkTrue(ctx, &supervisor, conditions::kControlPlaneVMsDeployed);
//   auto c = conditions::Get(&supervisor, conditions::kControlPlaneVMsDeployed);
//
// A condition's LastTransitionTime moves when it is first added and whenever its type, status or
// severity changes; a new reason or new messages alone keep it. Nothing here locks: a caller that
// shares the carrying object holds that object's lock around the calls.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/traits/traits.h"
#include "rellumlib/rellum/std/std.h"

namespace zt::server::pkg::conditions {

using rellumlib::rellum::std_::LocalizableMessage;
using Time = std::chrono::system_clock::time_point;

using ConditionType = std::string;
using Status = std::string;
using Severity = std::string;

inline constexpr std::string_view kStatusTrue = "TRUE";
inline constexpr std::string_view kStatusFalse = "FALSE";
inline constexpr std::string_view kStatusUnknown = "UNKNOWN";

inline constexpr std::string_view kSeverityError = "ERROR";
inline constexpr std::string_view kSeverityWarning = "WARNING";
inline constexpr std::string_view kSeverityInfo = "INFO";

// Condition types.
inline constexpr std::string_view kInfrastructureInitialized = "InfrastructureInitialized";
inline constexpr std::string_view kControlPlaneVMsDeployed = "ControlPlaneVMsDeployed";
inline constexpr std::string_view kControlPlaneVMsConfigured = "ControlPlaneVMsConfigured";
inline constexpr std::string_view kLoadbalancerConfigured = "LoadbalancerConfigured";
inline constexpr std::string_view kGuestCustomized = "GuestCustomized";
inline constexpr std::string_view kManagementNetworkConfigured = "ManagementNetworkConfigured";
inline constexpr std::string_view kConfiguredAsK8sNode = "ConfiguredAsK8sNode";
inline constexpr std::string_view kWorkloadNetworkConfigured = "WorkloadNetworkConfigured";
inline constexpr std::string_view kSupervisorDeleted = "SupervisorDeleted";
inline constexpr std::string_view kControlPlaneVMDeleted = "ControlPlaneVMDeleted";
inline constexpr std::string_view kNodeAgentRunning = "NodeAgentRunning";
inline constexpr std::string_view kConfiguredAsK8sWorkerNode = "ConfiguredAsK8sWorkerNode";
inline constexpr std::string_view kNodeSchedulable = "NodeSchedulable";
inline constexpr std::string_view kNodeCommittedInHolvane = "NodeCommittedInHolvane";

// Object kinds with an initial condition list.
inline constexpr std::string_view kObjectSupervisor = "Supervisor";
inline constexpr std::string_view kObjectControlPlaneVM = "ControlPlaneVM";
inline constexpr std::string_view kObjectWorkerNode = "WorkerNode";

// Reasons with a message (LookUpMsgFromReason). The "WaitingFo" spellings are the stored reason
// texts and are compared exactly as written.
inline constexpr std::string_view kWaitingFoHostNodesDeleted = "WaitingFoHostNodesDeleted";
inline constexpr std::string_view kWaitingForWorkloadsDeleted = "WaitingForWorkloadsDeleted";
inline constexpr std::string_view kWaitingForK8sObjectsDeleted = "WaitingForK8sObjectsDeleted";
inline constexpr std::string_view kNodeSetUnschedulableForDrain = "NodeSetUnschedulableForDrain";
inline constexpr std::string_view kKubernetesWorkerNodeNotExists = "KubernetesWorkerNodeNotExists";
inline constexpr std::string_view kWaitingForWorkloadsReconciled = "WaitingForWorkloadsReconciled";
inline constexpr std::string_view kWaitingFoLattixResourcesCleanedUp = "WaitingFoLattixResourcesCleanedUp";
inline constexpr std::string_view kWaitingFoControlPlaneVMsDeleted = "WaitingFoControlPlaneVMsDeleted";
inline constexpr std::string_view kKubernetesWorkerNodeNotFunctionalInMM =
    "KubernetesWorkerNodeNotFunctionalInMM";

// One detail of a condition (JSON keys "severity", "details").
struct Message {
  std::string Severity;
  std::optional<LocalizableMessage> Details;

  bool operator==(const Message&) const = default;
};

// One aspect of an object's progress. JSON keys: "type", "status", "description", "severity",
// "lastTransitionTime", "reason", "messages" (the last four left out when empty; see json.h).
struct Condition {
  std::string Type;
  std::string Status;
  LocalizableMessage Description;
  std::string Severity;  // empty for TRUE conditions
  std::optional<Time> LastTransitionTime;
  std::string Reason;
  std::vector<Message> Messages;

  bool operator==(const Condition&) const = default;
  // A one-line rendering for logs.
  std::string String() const;
};

using Conditions = std::vector<Condition>;

// Implemented by the objects that carry conditions.
class Getter {
 public:
  virtual ~Getter() = default;
  virtual Conditions GetConditions() const = 0;
};

class Setter : public Getter {
 public:
  virtual void SetConditions(const Context& ctx, Conditions conds) = 0;
};

// A copy of the first condition of the type; none without object or such condition.
std::optional<Condition> Get(const Getter* from, std::string_view type);

// The kind's initial list: each type of the kind, in order, "UNKNOWN" with its description.
// Empty for an unknown kind.
Conditions GetObjectDefaultConditions(const Context& ctx, std::string_view kind);

// The sort rank: FALSE/ERROR 0, FALSE/WARNING 1, FALSE/INFO 2, UNKNOWN 3, TRUE 4, otherwise 99.
int Priority(const Condition& c);

// Sorts by Priority, lower first; of equal priority the later LastTransitionTime first (none
// counts as earliest). Not stable.
void SortOnPriority(Conditions& conds);

Condition TrueCondition(const Context& ctx, std::string_view type);
Condition FalseCondition(const Context& ctx, std::string_view type, std::string reason, std::string severity,
                         std::vector<Message> messages);
Condition UnknownCondition(const Context& ctx, std::string_view type, std::string reason,
                           std::string severity, std::vector<Message> messages);

// Puts the condition on the object (see the file comment for the transition time); calls
// SetConditions only when the condition's state, reason or messages changed. Repeated messages
// are stored once. Without object nothing happens.
void Set(const Context& ctx, Setter* to, Condition cond);

void MarkTrue(const Context& ctx, Setter* to, std::string_view type);
void MarkFalse(const Context& ctx, Setter* to, std::string_view type, std::string reason,
               std::string severity, std::vector<Message> messages);
void MarkUnknown(const Context& ctx, Setter* to, std::string_view type, std::string reason,
                 std::string severity, std::vector<Message> messages);
// "TRUE": MarkTrue (reason, severity and messages dropped); "FALSE": MarkFalse; else MarkUnknown.
void SetCondition(const Context& ctx, Setter* to, std::string_view status, std::string_view type,
                  std::string reason, std::string severity, std::vector<Message> messages);

// Marks a condition that was only initialized (no LastTransitionTime) FALSE/INFO with the reason;
// otherwise nothing happens.
void StartCondition(const Context& ctx, Setter* to, std::string_view type, std::string reason);

// One INFO message for a reason with a message, none otherwise.
std::vector<Message> LookUpMsgFromReason(const Context& ctx, std::string_view reason);

// ---- Translation into API condition records ----
//
// API records are matched by field name: a condition record has Type_, Description, Status,
// LastTransitionTime, Reason, Severity and Messages; a message record Severity and Details. Fields
// may be plain or optional; texts, status and severity carry over unchanged, the time exactly.

namespace detail {

using platform::traits::IsOptional;

// dst = src across plain and optional forms. With omit_empty an empty text (or an absent value)
// leaves dst as it is, the way a field left out of an encoding is read back.
template <class D, class S>
void Assign(D& dst, const S& src, bool omit_empty = false) {
  if constexpr (IsOptional<S>::value) {
    if (!src) return;
    Assign(dst, *src, omit_empty);
  } else if constexpr (IsOptional<D>::value) {
    if constexpr (std::is_convertible_v<const S&, std::string_view>) {
      if (omit_empty && std::string_view(src).empty()) return;
    }
    dst.emplace();
    Assign(*dst, src, omit_empty);
  } else {
    if constexpr (std::is_convertible_v<const S&, std::string_view>) {
      if (omit_empty && std::string_view(src).empty()) return;
    }
    dst = src;
  }
}

template <class T>
struct ListElement {
  using type = typename T::value_type;
};
template <class T>
struct ListElement<std::optional<T>> {
  using type = typename T::value_type;
};

}  // namespace detail

// Copies a message list into a list of another message record type (Severity, Details).
template <class Src, class Dst>
void convertMessagesHelper(const Src& src, Dst* dst) {
  if (dst == nullptr) return;
  using Out = typename detail::ListElement<Dst>::type;
  if constexpr (detail::IsOptional<Src>::value) {
    if (!src) {
      *dst = Dst{};
      return;
    }
  }
  const auto& in = [&]() -> const auto& {
    if constexpr (detail::IsOptional<Src>::value) {
      return *src;
    } else {
      return src;
    }
  }
  ();
  std::vector<Out> list;
  list.reserve(in.size());
  for (const auto& m : in) {
    Out o{};
    detail::Assign(o.Severity, m.Severity);
    detail::Assign(o.Details, m.Details);
    list.push_back(std::move(o));
  }
  *dst = std::move(list);
}

// The list as API condition records of type ApiCondition; none counts as an empty list. A record
// always gets a message list, empty when the condition has no messages.
template <class ApiCondition>
std::vector<ApiCondition> TranslateConditions(const Conditions* conds) {
  std::vector<ApiCondition> out;
  if (conds == nullptr) return out;
  out.reserve(conds->size());
  for (const Condition& c : *conds) {
    ApiCondition r{};
    detail::Assign(r.Type_, c.Type);
    detail::Assign(r.Description, c.Description);
    detail::Assign(r.Status, c.Status);
    detail::Assign(r.LastTransitionTime, c.LastTransitionTime);
    detail::Assign(r.Reason, c.Reason, /*omit_empty=*/true);
    detail::Assign(r.Severity, c.Severity, /*omit_empty=*/true);
    convertMessagesHelper(c.Messages, &r.Messages);
    out.push_back(std::move(r));
  }
  return out;
}

// The supervisors API's records (ConditionsCondition) and the clusters API's (ClustersCondition).
template <class ConditionsCondition>
std::vector<ConditionsCondition> TranslateSupervisorConditions(const Conditions* conds) {
  return TranslateConditions<ConditionsCondition>(conds);
}
template <class ClustersCondition>
std::vector<ClustersCondition> TranslateClusterConditions(const Conditions* conds) {
  return TranslateConditions<ClustersCondition>(conds);
}

}  // namespace zt::server::pkg::conditions
