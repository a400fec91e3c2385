// The change-notification ring behind the change-log service.
//
// Model code publishes a change event whenever it creates, updates or deletes a supervisor, node,
// namespace, supervisor service or similar object. The events enter a ring of the latest 1024
// events, numbered by a sequence that starts at 1 in every process run. One notifier task answers
// all reads, taken from a request queue of 100; a long poll returns the events after a client's
// sequence token (at most 256 per answer), re-asking every 10 seconds for up to 300 seconds.
//
//   notifications::Initialize();                      // start-up, before any publisher exists
//   std::string token = notifications::GetCurSequence(ctx);          // "1" in a fresh process
//   auto list = notifications::GetChangeEvents(ctx, 1);              // waits for new events
//   notifications::Shutdown();                        // near the end of shutdown
//
// The free functions work on one process-wide Notifications; tests make their own instances with
// short durations.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/mutex.h"
#include "server/pkg/logger/logger.h"

namespace zt::server::notifications {

// ---- Records of the change-log API ----

// A typed identifier: resource type and id.
struct DynamicID {
  std::string Type;
  std::string ID;
  bool operator==(const DynamicID&) const = default;
};

inline constexpr std::string_view kKindCreate = "CREATE";
inline constexpr std::string_view kKindUpdate = "UPDATE";
inline constexpr std::string_view kKindDelete = "DELETE";

struct ChangeLogChangeEvent {
  DynamicID Resource;
  // "CREATE", "UPDATE" or "DELETE".
  std::string Kind;
  // The names of the properties that changed; empty for create and delete.
  std::vector<std::string> Properties;
  // One typed identifier, or none.
  std::vector<DynamicID> ParentResources;

  bool operator==(const ChangeLogChangeEvent&) const = default;
  // {Resource:{Type:T ID:i} Kind:UPDATE Properties:[a b] ParentResources:[{Type:P ID:p}]}
  std::string String() const;
};

struct ChangeLogChangeList {
  // The token of the next read, a decimal text.
  std::string Sequence;
  // Oldest first.
  std::vector<ChangeLogChangeEvent> Changes;
};

// ---- Errors ----

// The API error values (the standard error "invalid_argument" and its kin) belong to the API
// framework's standard errors. This package reports the kind and the localizable message as a typed
// payload; the framework layer maps it onto its standard error value and localizes the message
// with the message catalog in the caller's language.
enum class ErrorKind { kInvalidArgument };

struct APIError {
  ErrorKind kind;
  // A message id of the catalog and its positional arguments ("{0}", ...).
  std::string message_id;
  std::vector<std::string> args;
};

inline constexpr std::string_view kSequenceInvalidMessageID = "corvel.zeltor.notifications.sequence.invalid";

// The payload of err (along its chain), or nullptr.
const APIError* AsAPIError(const Error& err);

// ---- Resource types ----

inline constexpr std::string_view kClusterComputeResource = "ClusterComputeResource";
inline constexpr std::string_view kSupervisorModel = "example.brannix.zeltor.SupervisorModel";
inline constexpr std::string_view kNodeModel = "example.brannix.zeltor.NodeModel";
inline constexpr std::string_view kWorkloadModel = "example.brannix.zeltor.WorkloadModel";
inline constexpr std::string_view kWorkloadPermissionModel = "example.brannix.zeltor.WorkloadPermissionModel";
inline constexpr std::string_view kWorkloadStoragePolicyQuotaModel =
    "example.brannix.zeltor.WorkloadStoragePolicyQuotaModel";
inline constexpr std::string_view kVMClassModel = "example.brannix.zeltor.VMClassModel";
inline constexpr std::string_view kVMServiceContentLibraryModel =
    "example.brannix.zeltor.VMServiceContentLibraryModel";
inline constexpr std::string_view kNamespaceSelfServiceModel =
    "example.brannix.zeltor.NamespaceSelfServiceModel";
inline constexpr std::string_view kNamespaceTemplateModel = "example.brannix.zeltor.NamespaceTemplateModel";
inline constexpr std::string_view kSupervisorService = "example.brannix.zeltor.apppl.SupervisorService";
inline constexpr std::string_view kClusterSupervisorService =
    "example.brannix.zeltor.appplatform.ClusterSupervisorService";
inline constexpr std::string_view kSupervisorServiceVersion =
    "example.brannix.zeltor.apppl.SupervisorServiceVersion";

// What names a supervisor.
class SupervisorIdentifier {
 public:
  virtual ~SupervisorIdentifier() = default;
  // The compute cluster's identifier.
  virtual std::string GetClusterID() const = 0;
  // The supervisor's own identifier.
  virtual std::string InstanceID() const = 0;
};

// ---- The ring and its reader ----

struct Options {
  std::size_t capacity = 1024;
  std::size_t max_changes = 256;
  std::size_t request_queue = 100;
  // The long poll's overall limit and its re-ask period.
  std::chrono::nanoseconds poll_limit = std::chrono::seconds(300);
  std::chrono::nanoseconds reask_period = std::chrono::seconds(10);
  // Whether "ZELTOR_FaultDomains" is on; empty reads the process-wide service configuration.
  std::function<bool()> fault_domains_enabled;
  // Where the package logs; empty: the service's StdLog() (with the context's operation id where a
  // context is at hand).
  std::optional<pkg::logger::Logger> log;
  // Tests only: called by the notifier after each answer with the (possibly raised) sequence
  // number asked for, whether it was a re-ask, and the answer.
  std::function<void(std::uint64_t seq, bool is_retry, const Result<ChangeLogChangeList>& answer)> on_answer;
};

class Notifications {
 public:
  explicit Notifications(Options options = {});
  // Stops the notifier if it runs.
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // Once until Shutdown: fills the parent map (taking the supervisor resource type at this moment),
  // makes the empty ring (numbering starts at 1 again) and starts the notifier task. Later calls
  // do nothing.
  void Initialize();
  // Hands the notifier its stop signal, waits until it has taken it and ended, and resets the
  // once-guard so that Initialize starts anew. Does nothing while the notifier does not run.
  void Shutdown();

  // The newest sequence number plus 1, as a decimal text: the token that asks for the changes from
  // now on.
  std::string GetCurSequence(const Context& ctx);

  // The long poll: the events from sequence number seq on. Waits (re-asking every reask_period)
  // until there is at least one, up to poll_limit, and then answers an empty list with Sequence =
  // seq. A token outside the ring (above the newest number plus 1, or older than the oldest event,
  // on the first ask or on a re-ask) fails with an APIError of kind kInvalidArgument. The wait ends
  // at once when ctx ends (the caller has gone: the context's error) and when ctx's drain signal
  // ends (the server is stopping: the empty list, as at the poll limit).
  Result<ChangeLogChangeList> GetChangeEvents(const Context& ctx, std::uint64_t seq);

  // Builds the change event (the parent from the parent map and parent_id) and appends it.
  void PublishEvent(std::string_view kind, std::string_view resource_type, std::string_view resource_id,
                    std::string_view parent_id, std::vector<std::string> properties);

  // "example.brannix.zeltor.SupervisorModel" when "ZELTOR_FaultDomains" is on, else
  // "ClusterComputeResource".
  std::string SupervisorResourceType() const;
  // InstanceID() when "ZELTOR_FaultDomains" is on, else GetClusterID().
  std::string SupervisorID(const SupervisorIdentifier& supervisor) const;

  // The parent resource type of a resource type, nullopt for a type the map does not know, "" for a
  // type without a parent.
  std::optional<std::string> ParentResourceType(std::string_view resource_type) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide instance (default options).
Notifications& Default();

void Initialize();
void Shutdown();
std::string GetCurSequence(const Context& ctx);
Result<ChangeLogChangeList> GetChangeEvents(const Context& ctx, std::uint64_t seq);

// ---- Publishing ----

// The publishing interface that model objects hold.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual void PublishClusterSupervisorServiceEvent(std::string_view kind, std::string_view id,
                                                    const SupervisorIdentifier& supervisor,
                                                    std::vector<std::string> properties) = 0;
  virtual void PublishCreateEvent(std::string_view resource_type, std::string_view id,
                                  std::string_view parent_id) = 0;
  virtual void PublishDeleteEvent(std::string_view resource_type, std::string_view id,
                                  std::string_view parent_id) = 0;
  virtual void PublishNamespaceServiceEvent(std::string_view kind, const SupervisorIdentifier& supervisor,
                                            std::vector<std::string> properties) = 0;
  virtual void PublishNamespaceTemplateEvent(std::string_view kind, std::string_view id,
                                             const SupervisorIdentifier& supervisor,
                                             std::vector<std::string> properties) = 0;
  virtual void PublishNodeEvent(std::string_view kind, std::string_view id,
                                const SupervisorIdentifier& supervisor,
                                std::vector<std::string> properties) = 0;
  virtual void PublishSupervisorEvent(std::string_view kind, const SupervisorIdentifier& supervisor,
                                      std::vector<std::string> properties) = 0;
  virtual void PublishUpdateEvent(std::string_view resource_type, std::string_view id,
                                  std::string_view parent_id, std::vector<std::string> properties) = 0;
  virtual void PublishWorkloadEvent(std::string_view kind, std::string_view id,
                                    const SupervisorIdentifier& supervisor,
                                    std::vector<std::string> properties) = 0;
};

// The provider; it keeps no state and publishes into the process-wide ring, or into the given
// instance (tests).
class DefaultProvider final : public Provider {
 public:
  DefaultProvider() = default;
  explicit DefaultProvider(Notifications* target) : target_(target) {}

  void PublishClusterSupervisorServiceEvent(std::string_view kind, std::string_view id,
                                            const SupervisorIdentifier& supervisor,
                                            std::vector<std::string> properties) override;
  void PublishCreateEvent(std::string_view resource_type, std::string_view id,
                          std::string_view parent_id) override;
  void PublishDeleteEvent(std::string_view resource_type, std::string_view id,
                          std::string_view parent_id) override;
  void PublishNamespaceServiceEvent(std::string_view kind, const SupervisorIdentifier& supervisor,
                                    std::vector<std::string> properties) override;
  void PublishNamespaceTemplateEvent(std::string_view kind, std::string_view id,
                                     const SupervisorIdentifier& supervisor,
                                     std::vector<std::string> properties) override;
  void PublishNodeEvent(std::string_view kind, std::string_view id, const SupervisorIdentifier& supervisor,
                        std::vector<std::string> properties) override;
  void PublishSupervisorEvent(std::string_view kind, const SupervisorIdentifier& supervisor,
                              std::vector<std::string> properties) override;
  void PublishUpdateEvent(std::string_view resource_type, std::string_view id, std::string_view parent_id,
                          std::vector<std::string> properties) override;
  void PublishWorkloadEvent(std::string_view kind, std::string_view id,
                            const SupervisorIdentifier& supervisor,
                            std::vector<std::string> properties) override;

 private:
  Notifications& Target() const { return target_ ? *target_ : Default(); }
  Notifications* target_ = nullptr;
};

// Plain functions over the process-wide ring.
void PublishCreateEvent(std::string_view resource_type, std::string_view id, std::string_view parent_id);
void PublishDeleteEvent(std::string_view resource_type, std::string_view id, std::string_view parent_id);

// PublishUpdateEvent is replaceable (tests substitute it): it calls the current function value,
// by default DefaultProvider's method. SetPublishUpdateEvent returns the previous value; an empty
// function restores the default. Replace it only while no other thread publishes.
using UpdatePublisher = std::function<void(std::string_view resource_type, std::string_view id,
                                           std::string_view parent_id, std::vector<std::string> properties)>;
void PublishUpdateEvent(std::string_view resource_type, std::string_view id, std::string_view parent_id,
                        std::vector<std::string> properties);
UpdatePublisher SetPublishUpdateEvent(UpdatePublisher fn);

}  // namespace zt::server::notifications
