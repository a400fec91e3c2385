// Events for the management server's event log: milestones of supervisors and namespaces and
// failures, shown to administrators beside the inventory object concerned.
//
//   event::Initialize(client.EventManager());   // once, at start-up
//   event::PublishNamespaceCreateEvent(ctx, "ResourcePool", "resgroup-9", "ns1");
//   event::PublishSupervisorSvcEvent(ctx, cluster, "ClusterComputeResource", kID, "Enabling failed.",
//                                    {}, err, std::nullopt);
//
// Publishing never blocks and never fails: events go into a queue of 16 and one background task
// posts them one by one, in order. When the queue is full the new event is logged and dropped. Each
// post has its own deadline (60 s by default), so a post that hangs holds up the following events
// for that long at most.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chan/chan.h"
#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/mutex.h"
#include "platform/task/task.h"
#include "rellumlib/rellum/std/std.h"
#include "server/pkg/locerror/locmsg.h"

namespace zt::server::event {

using pkg::locerror::KeyAnyValue;
using rellumlib::rellum::std_::LocalizableMessage;

// Event type ids and messages of the service's own events.
inline constexpr std::string_view kClusterCreateEventID = "example.brannix.zeltor.ClusterModel.create";
inline constexpr std::string_view kClusterCreateMsg = "Namespaces enabled on cluster.";
inline constexpr std::string_view kClusterDisableEventID = "example.brannix.zeltor.ClusterModel.disable";
inline constexpr std::string_view kClusterDisableMsg = "Namespaces disabled on cluster.";
inline constexpr std::string_view kWorkloadCreateEventID = "example.brannix.zeltor.WorkloadModel.create";
inline constexpr std::string_view kWorkloadCreateMsg = "Namespace created on cluster.";
inline constexpr std::string_view kWorkloadDeleteEventID = "example.brannix.zeltor.WorkloadModel.delete";
inline constexpr std::string_view kWorkloadDeleteMsg = "Namespace deleted on cluster.";
inline constexpr std::string_view kClusterObjectType = "ClusterComputeResource";

// Event severities of the management API.
inline constexpr std::string_view kSeverityInfo = "info";
inline constexpr std::string_view kSeverityError = "error";

// Room in the queue.
inline constexpr std::size_t kBacklogSize = 16;
// The deadline of one post.
inline constexpr std::chrono::seconds kDefaultPostTimeout{60};

// One queued event.
struct event {
  std::string objectMOID;  // may be empty
  std::string objectType;  // may be empty
  std::string eventID;
  std::string msg;
  std::string severity;                          // "info" or "error"
  std::optional<std::vector<KeyAnyValue>> args;  // absent when there are none

  // Go's %v form: {moid type id msg severity [{key value} ...]}.
  std::string String() const;
  bool operator==(const event&) const = default;
};

// The management server's event manager. PostEvent must give up when ctx ends.
class EventManagerIf {
 public:
  virtual ~EventManagerIf() = default;
  virtual Status PostEvent(const Context& ctx, std::string_view object_id, std::string_view object_type,
                           std::string_view event_type_id, std::string_view message,
                           std::string_view severity, const std::vector<KeyAnyValue>& args) = 0;
};

// The queue and its one publisher task. The process has one (Default()); tests make their own.
class Publisher {
 public:
  explicit Publisher(std::chrono::nanoseconds post_timeout = kDefaultPostTimeout);
  // Stops the publisher task.
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // The first call starts the publisher task with the event manager; later calls do nothing. No
  // manager: a warning, and nothing starts (a later call with a manager still does).
  void Initialize(std::shared_ptr<EventManagerIf> manager);
  // Ends the publisher task (cancelling a post in flight) and waits for it. Queued events stay
  // queued. Initialize does not start it again.
  void Stop();

  void PublishNamespaceCreateEvent(const Context& ctx, std::string_view object_type,
                                   std::string_view object_id, std::string_view namespace_name);
  void PublishSupervisorSvcEvent(const Context& ctx, std::string_view object_id, std::string_view object_type,
                                 std::string_view event_id, std::string_view msg,
                                 std::vector<KeyAnyValue> args, const std::optional<Error>& err,
                                 const std::optional<LocalizableMessage>& alt_msg);
  // Queues one event without waiting; logs and drops it when the queue is full.
  void publishEvent(const Context& ctx, std::string_view object_id, std::string_view object_type,
                    std::string_view event_id, std::string_view msg, std::string_view severity,
                    std::vector<KeyAnyValue> args);
  // The failure event of an error; nothing without an error.
  void publishEventsFromError(const Context& ctx, const std::optional<Error>& err, std::string_view object_id,
                              std::string_view object_type, std::string_view event_id, std::string_view msg,
                              std::vector<KeyAnyValue> args);
  // A failure event, with "errorMessage" = the message's English text when there is a message.
  void publishEventFromLocMsg(const Context& ctx, const std::optional<LocalizableMessage>& loc_msg,
                              std::string_view object_id, std::string_view object_type,
                              std::string_view event_id, std::string_view msg, std::vector<KeyAnyValue> args);

  // Events waiting in the queue.
  std::size_t Backlog() const { return queue_.Size(); }

 private:
  void publisher(const Context& ctx, EventManagerIf& manager);
  void sendEventToCRV(const Context& publisher_ctx, EventManagerIf& manager, const event& e);

  const std::chrono::nanoseconds post_timeout_;
  platform::chan::Chan<event> queue_{kBacklogSize};
  platform::sync::Mutex mu_{"event.publisher"};
  bool started_ = false;                              // guarded by mu_
  std::unique_ptr<platform::task::TaskGroup> group_;  // guarded by mu_
};

// The process's publisher (its queue exists from the first use on).
Publisher& Default();

// The operations of Default().
void Initialize(std::shared_ptr<EventManagerIf> manager);
void PublishNamespaceCreateEvent(const Context& ctx, std::string_view object_type, std::string_view object_id,
                                 std::string_view namespace_name);
void PublishSupervisorSvcEvent(const Context& ctx, std::string_view object_id, std::string_view object_type,
                               std::string_view event_id, std::string_view msg, std::vector<KeyAnyValue> args,
                               const std::optional<Error>& err,
                               const std::optional<LocalizableMessage>& alt_msg);
void publishEvent(const Context& ctx, std::string_view object_id, std::string_view object_type,
                  std::string_view event_id, std::string_view msg, std::string_view severity,
                  std::vector<KeyAnyValue> args);

}  // namespace zt::server::event
