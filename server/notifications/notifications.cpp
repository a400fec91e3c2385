#include "server/notifications/notifications.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <variant>

#include "platform/chan/chan.h"
#include "platform/fmt/gofmt.h"
#include "platform/strings/strings.h"
#include "platform/task/task.h"
#include "server/logger/logger.h"
#include "server/serviceconfig/serviceconfig.h"

namespace zt::server::notifications {

namespace gofmt = platform::gofmt;
using platform::chan::Chan;

namespace {

std::string IDString(const DynamicID& id) {
  return "{Type:" + id.Type + " ID:" + id.ID + "}";
}

}  // namespace

std::string ChangeLogChangeEvent::String() const {
  const std::string parents =
      "[" + platform::strings::Join(ParentResources, " ", [](const auto& r) { return IDString(r); }) + "]";
  return "{Resource:" + IDString(Resource) + " Kind:" + Kind + " Properties:" + gofmt::V(Properties) +
         " ParentResources:" + parents + "}";
}

const APIError* AsAPIError(const Error& err) {
  return platform::errors::As<APIError>(err);
}

namespace {

Error InvalidSequence(std::uint64_t seq) {
  std::string s = std::to_string(seq);
  return platform::errors::New(
      "Invalid sequence token: " + s,
      APIError{ErrorKind::kInvalidArgument, std::string(kSequenceInvalidMessageID), {s}});
}

// One ring entry.
struct Event {
  ChangeLogChangeEvent change;
  std::uint64_t seq = 0;
};

// A reply to one read request.
using Response = Result<ChangeLogChangeList>;

struct Request {
  Context ctx = Context::Background();
  std::uint64_t seq = 0;
  bool is_retry = false;
  // Capacity 1: the notifier never waits on a caller that has given up.
  std::shared_ptr<Chan<Response>> reply;
};

// What the stop queue carries.
struct StopSignal {};

// The ring of the latest events. front_/rear_ are the slots of the oldest and newest event, -1
// while empty; cur_seq_ is the number of the newest event (0 before the first).
class CircularQueue {
 public:
  explicit CircularQueue(std::size_t capacity) : data_(capacity), capacity_(static_cast<long>(capacity)) {}

  void Reset() {
    std::unique_lock l(mu_);
    std::fill(data_.begin(), data_.end(), std::nullopt);
    front_ = rear_ = -1;
    cur_seq_ = 0;
  }

  void Append(ChangeLogChangeEvent change, const pkg::logger::Logger& log) {
    std::unique_lock l(mu_);
    Event e{std::move(change), ++cur_seq_};
    if (front_ == -1) {
      front_ = rear_ = 0;
      data_[0] = std::move(e);
      return;
    }
    if ((front_ == 0 && rear_ == capacity_ - 1) || front_ == rear_ + 1) {
      log.Infof("Queue is full. So will evict the oldest event in the queue: %v", data_[front_]->change);
      data_[front_].reset();
      front_ = (front_ + 1) % capacity_;
    }
    rear_ = (rear_ + 1) % capacity_;
    data_[rear_] = std::move(e);
  }

  std::uint64_t CurSeq() const {
    std::shared_lock l(mu_);
    return cur_seq_;
  }

  // One answer for seq. A re-ask is answered as a first ask: a token the ring has moved past fails
  // rather than skipping the evicted events unnoticed.
  Response Read(std::uint64_t seq, std::size_t max_changes, const pkg::logger::Logger& log) const {
    std::shared_lock l(mu_);
    if (front_ == -1 || seq == cur_seq_ + 1) {
      log.Debugf("No notifications. seqNum: %d, Current seqNum: %d", seq, cur_seq_);
      return ChangeLogChangeList{std::to_string(seq), {}};
    }
    const std::uint64_t oldest = data_[front_]->seq;
    if (seq > cur_seq_ + 1 || seq < oldest) {
      log.Debugf("Invalid sequence token: %d, Current seqNum: %d", seq, cur_seq_);
      return platform::errors::Fail(InvalidSequence(seq));
    }
    ChangeLogChangeList list;
    long slot = static_cast<long>((seq - oldest + static_cast<std::uint64_t>(front_)) % data_.size());
    for (;;) {
      list.Changes.push_back(data_[slot]->change);
      if (slot == rear_ || list.Changes.size() >= max_changes) break;
      slot = (slot + 1) % capacity_;
    }
    list.Sequence = std::to_string(seq + list.Changes.size());
    log.Debugf("seqNum: %d, Current seqNum: %d, CL: %v", seq, cur_seq_, list.Changes);
    return list;
  }

 private:
  mutable platform::sync::RWMutex mu_{"notifications.queue"};
  std::vector<std::optional<Event>> data_;
  const long capacity_;
  long front_ = -1;
  long rear_ = -1;
  std::uint64_t cur_seq_ = 0;
};

}  // namespace

struct Notifications::Impl {
  explicit Impl(Options o)
      : options(std::move(o)),
        queue(options.capacity),
        requests(std::make_shared<Chan<Request>>(options.request_queue)) {}

  pkg::logger::Logger Log() const { return options.log ? *options.log : logger::StdLog(); }
  pkg::logger::Logger Log(const Context& ctx) const {
    return options.log ? *options.log : logger::CtxLog(ctx);
  }

  bool FaultDomains() const {
    return options.fault_domains_enabled ? options.fault_domains_enabled()
                                         : serviceconfig::GetServiceConfig().IsFaultDomainsEnabled();
  }

  void InitParentRsrcMap(const std::string& supervisor_type) {
    std::unique_lock l(parents_mu);
    parents = {
        {std::string(kClusterComputeResource), ""},
        {std::string(kSupervisorModel), ""},
        {std::string(kNodeModel), supervisor_type},
        {std::string(kWorkloadModel), supervisor_type},
        {std::string(kWorkloadPermissionModel), std::string(kWorkloadModel)},
        {std::string(kWorkloadStoragePolicyQuotaModel), std::string(kWorkloadModel)},
        {std::string(kVMClassModel), ""},
        {std::string(kVMServiceContentLibraryModel), ""},
        {std::string(kNamespaceSelfServiceModel), supervisor_type},
        {std::string(kNamespaceTemplateModel), supervisor_type},
        {std::string(kSupervisorService), ""},
        {std::string(kClusterSupervisorService), supervisor_type},
        {std::string(kSupervisorServiceVersion), std::string(kSupervisorService)},
    };
  }

  // The notifier task: answers requests one by one until it takes a stop signal. The stop signal
  // is handed over through stop (capacity 1) and wakes the wait on the request queue through
  // wake_ctx, so the two queues act as one choice.
  void Notifier(const Context& wake_ctx, const std::shared_ptr<Chan<StopSignal>>& stop) {
    Log().Debugf("Notifier started.");
    for (;;) {
      if (stop->TryPop()) {
        Log().Infof("Notifier stopped.");
        return;
      }
      auto req = requests->Pop(wake_ctx);
      if (!req) continue;  // woken for the stop signal
      Response answer = queue.Read(req->seq, options.max_changes, Log(req->ctx));
      if (options.on_answer) options.on_answer(req->seq, req->is_retry, answer);
      req->reply->TryPush(std::move(answer));
    }
  }

  const Options options;
  CircularQueue queue;
  // Lives as long as the instance, across restarts of the notifier.
  std::shared_ptr<Chan<Request>> requests;

  mutable platform::sync::RWMutex parents_mu{"notifications.parents"};
  std::map<std::string, std::string, std::less<>> parents;

  // The life cycle: the once-guard and the running notifier.
  platform::sync::Mutex life_mu{"notifications.lifecycle"};
  bool initialized = false;
  std::shared_ptr<Chan<StopSignal>> stop_notifier;
  platform::context::CancelFunc wake;
  std::unique_ptr<platform::task::TaskGroup> group;
};

Notifications::Notifications(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Notifications::~Notifications() {
  Shutdown();
}

void Notifications::Initialize() {
  std::lock_guard l(impl_->life_mu);
  if (impl_->initialized) return;
  impl_->InitParentRsrcMap(SupervisorResourceType());
  impl_->queue.Reset();
  impl_->stop_notifier = std::make_shared<Chan<StopSignal>>(1);
  auto [wake_ctx, wake] = platform::context::WithCancel(Context::Background());
  impl_->wake = wake;
  impl_->group = std::make_unique<platform::task::TaskGroup>(Context::Background());
  impl_->group->Go("notifier", [impl = impl_.get(), wake_ctx = wake_ctx, stop = impl_->stop_notifier](
                                   const Context&) { impl->Notifier(wake_ctx, stop); });
  impl_->initialized = true;
}

void Notifications::Shutdown() {
  std::lock_guard l(impl_->life_mu);
  if (!impl_->initialized) return;
  impl_->stop_notifier->TryPush(StopSignal{});
  impl_->wake();
  impl_->group->Wait();  // the notifier has taken the signal and ended
  impl_->group.reset();
  impl_->stop_notifier.reset();
  impl_->wake = nullptr;
  impl_->initialized = false;
}

std::string Notifications::GetCurSequence(const Context& ctx) {
  std::uint64_t cur = impl_->queue.CurSeq();
  impl_->Log(ctx).Debugf("Current sequence number: %d", cur);
  return std::to_string(cur + 1);
}

Result<ChangeLogChangeList> Notifications::GetChangeEvents(const Context& ctx, std::uint64_t seq) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + impl_->options.poll_limit;
  auto empty = [&] { return ChangeLogChangeList{std::to_string(seq), {}}; };
  auto timed_out = [&] {
    impl_->Log(ctx).Infof("Request timeout. Sending back an empty notifications list.");
    return empty();
  };
  // Every wait below ends when the caller goes away or the server drains.
  auto [wait_ctx, stop_waiting] = platform::context::UntilDrained(ctx);
  auto ended = [&]() -> Result<ChangeLogChangeList> {
    if (auto e = ctx.Err()) {
      impl_->Log(ctx).Debugf("The caller has gone; the wait for notifications ends: %v", *e);
      return platform::errors::Fail(*e);
    }
    impl_->Log(ctx).Infof("Service is stopping. Sending back an empty notifications list.");
    return empty();
  };
  bool is_retry = false;
  for (;;) {
    auto reply = std::make_shared<Chan<Response>>(1);
    if (Status st = impl_->requests->Push(wait_ctx, Request{ctx, seq, is_retry, reply}); !st) {
      if (wait_ctx.IsDone()) return ended();
      return platform::errors::Fail(st.error());
    }
    Result<Response> answer = [&] {
      auto [attempt_ctx, end_attempt] = platform::context::WithDeadline(wait_ctx, deadline);
      return reply->Pop(attempt_ctx);
    }();
    if (!answer) return wait_ctx.IsDone() ? ended() : timed_out();
    if (!answer->has_value() || !(*answer)->Changes.empty()) return std::move(*answer);
    const auto now = Clock::now();
    if (now >= deadline) return timed_out();
    if (deadline - now <= impl_->options.reask_period) {
      if (!platform::task::SleepUntil(wait_ctx, deadline)) return ended();
      return timed_out();
    }
    if (!platform::task::Sleep(wait_ctx, impl_->options.reask_period)) return ended();
    is_retry = true;
  }
}

void Notifications::PublishEvent(std::string_view kind, std::string_view resource_type,
                                 std::string_view resource_id, std::string_view parent_id,
                                 std::vector<std::string> properties) {
  ChangeLogChangeEvent change{DynamicID{std::string(resource_type), std::string(resource_id)},
                              std::string(kind),
                              std::move(properties),
                              {}};
  auto log = impl_->Log();
  std::optional<std::string> parent_type = ParentResourceType(resource_type);
  if (!parent_type) {
    log.Warningf("Parent resource type could not be found for resource type: %s", resource_type);
  } else if (!parent_type->empty() && !parent_id.empty()) {
    change.ParentResources.push_back(DynamicID{*parent_type, std::string(parent_id)});
  }
  log.Debugf("Publish change event: %#v", change);
  impl_->queue.Append(std::move(change), log);
}

std::string Notifications::SupervisorResourceType() const {
  return std::string(impl_->FaultDomains() ? kSupervisorModel : kClusterComputeResource);
}

std::string Notifications::SupervisorID(const SupervisorIdentifier& supervisor) const {
  return impl_->FaultDomains() ? supervisor.InstanceID() : supervisor.GetClusterID();
}

std::optional<std::string> Notifications::ParentResourceType(std::string_view resource_type) const {
  std::shared_lock l(impl_->parents_mu);
  auto it = impl_->parents.find(resource_type);
  if (it == impl_->parents.end()) return std::nullopt;
  return it->second;
}

Notifications& Default() {
  static Notifications n;
  return n;
}

void Initialize() {
  Default().Initialize();
}
void Shutdown() {
  Default().Shutdown();
}
std::string GetCurSequence(const Context& ctx) {
  return Default().GetCurSequence(ctx);
}
Result<ChangeLogChangeList> GetChangeEvents(const Context& ctx, std::uint64_t seq) {
  return Default().GetChangeEvents(ctx, seq);
}

}  // namespace zt::server::notifications
