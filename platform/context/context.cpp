#include "platform/context/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace zt::platform::context {

const Error& Canceled() {
  static const Error e = errors::New("context canceled");
  return e;
}

const Error& DeadlineExceeded() {
  static const Error e = errors::New("context deadline exceeded");
  return e;
}

namespace detail {

class DeadlineTimers;

struct CancelState : std::enable_shared_from_this<CancelState> {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;
  std::stop_source source;
  // Link to the parent's cancellation; reset once this state has ended.
  std::unique_ptr<DoneCallback> parent_link;

  ~CancelState();

  void Cancel(const Error& e) {
    {
      std::lock_guard l(mu);
      if (err) return;
      err = e;
    }
    cv.notify_all();
    source.request_stop();
  }
  bool Ended() {
    std::lock_guard l(mu);
    return err.has_value();
  }
};

// One thread fires all deadlines; entries are removed when their context goes away.
class DeadlineTimers {
 public:
  static DeadlineTimers& Get() {
    static DeadlineTimers timers;
    return timers;
  }

  uint64_t Add(Clock::time_point when, std::weak_ptr<CancelState> state) {
    std::lock_guard l(mu_);
    uint64_t id = next_id_++;
    entries_.emplace(Entry{when, id}, std::move(state));
    if (!thread_.joinable()) {
      thread_ = std::jthread([this](std::stop_token st) { Run(st); });
    }
    cv_.notify_all();
    return id;
  }

  void Remove(Clock::time_point when, uint64_t id) {
    std::lock_guard l(mu_);
    entries_.erase(Entry{when, id});
  }

  ~DeadlineTimers() {
    {
      std::lock_guard l(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
  }

 private:
  struct Entry {
    Clock::time_point when;
    uint64_t id;
    bool operator<(const Entry& o) const { return when != o.when ? when < o.when : id < o.id; }
  };

  void Run(std::stop_token) {
    std::unique_lock l(mu_);
    while (!stopping_) {
      if (entries_.empty()) {
        cv_.wait(l);
        continue;
      }
      auto first = entries_.begin();
      // Copy the time: the entry may be removed while the wait has the lock released.
      const auto when = first->first.when;
      if (Clock::now() < when) {
        cv_.wait_until(l, when);
        continue;
      }
      std::weak_ptr<CancelState> w = std::move(first->second);
      entries_.erase(first);
      l.unlock();
      if (auto s = w.lock()) {
        s->Cancel(DeadlineExceeded());
      }
      l.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<Entry, std::weak_ptr<CancelState>> entries_;
  uint64_t next_id_ = 1;
  bool stopping_ = false;
  std::jthread thread_;
};

struct Node {
  std::shared_ptr<const Node> parent;
  std::shared_ptr<CancelState> cancel;  // own or inherited
  std::optional<Clock::time_point> deadline;
  const void* key = nullptr;
  std::any value;
};

CancelState::~CancelState() = default;

struct Access {
  static Context Make(std::shared_ptr<const Node> n) { return Context(std::move(n)); }
  static const std::shared_ptr<const Node>& NodeOf(const Context& c) { return c.node_; }
};

}  // namespace detail

namespace {

std::shared_ptr<detail::CancelState> NeverCancelled() {
  static auto s = std::make_shared<detail::CancelState>();
  return s;
}

// Owns a cancel state together with its deadline entry so both go away with the last handle.
struct OwnedCancel {
  std::shared_ptr<detail::CancelState> state;
  std::optional<Clock::time_point> when;
  uint64_t timer = 0;
  ~OwnedCancel() {
    if (when && timer) detail::DeadlineTimers::Get().Remove(*when, timer);
  }
};

}  // namespace

bool DoneSignal::IsDone() const {
  return state_->Ended();
}

void DoneSignal::Wait() const {
  std::unique_lock l(state_->mu);
  state_->cv.wait(l, [&] { return state_->err.has_value(); });
}

bool DoneSignal::WaitFor(Clock::duration d) const {
  return WaitUntil(Clock::now() + d);
}

bool DoneSignal::WaitUntil(Clock::time_point t) const {
  std::unique_lock l(state_->mu);
  return state_->cv.wait_until(l, t, [&] { return state_->err.has_value(); });
}

std::unique_ptr<DoneCallback> DoneSignal::OnDone(std::function<void()> fn) const {
  return std::make_unique<DoneCallback>(state_->source.get_token(), std::move(fn));
}

std::stop_token DoneSignal::StopToken() const {
  return state_->source.get_token();
}

Context Context::Background() {
  static const auto root =
      std::make_shared<const detail::Node>(detail::Node{nullptr, NeverCancelled(), {}, {}, {}});
  return Context(root);
}

DoneSignal Context::Done() const {
  return DoneSignal(node_->cancel);
}

std::optional<Error> Context::Err() const {
  std::lock_guard l(node_->cancel->mu);
  return node_->cancel->err;
}

Status Context::Check() const {
  if (auto e = Err()) return errors::Fail(*e);
  return {};
}

std::optional<Clock::time_point> Context::Deadline() const {
  return node_->deadline;
}

std::optional<Clock::duration> Context::Remaining() const {
  if (!node_->deadline) return std::nullopt;
  auto left = *node_->deadline - Clock::now();
  return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

const std::any* Context::FindValue(const void* key) const {
  for (const detail::Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key == key) return &n->value;
  }
  return nullptr;
}

Context Context::WithAnyValue(const void* key, std::any value) const {
  return Context(std::make_shared<const detail::Node>(
      detail::Node{node_, node_->cancel, node_->deadline, key, std::move(value)}));
}

namespace {

// own_deadline is set only when the child ends before its parent would.
std::pair<Context, CancelFunc> Derive(const std::shared_ptr<const detail::Node>& pnode,
                                      std::optional<Clock::time_point> own_deadline) {
  auto owned = std::make_shared<OwnedCancel>();
  owned->state = std::make_shared<detail::CancelState>();
  auto& st = owned->state;
  std::weak_ptr<detail::CancelState> weak = st;

  // Follow the parent's end. The link holds only a weak reference, so it never keeps the child alive.
  auto pstate = pnode->cancel;
  if (pstate != NeverCancelled()) {
    st->parent_link = std::make_unique<DoneCallback>(pstate->source.get_token(), [weak, pstate] {
      if (auto s = weak.lock()) {
        std::optional<Error> e;
        {
          std::lock_guard l(pstate->mu);
          e = pstate->err;
        }
        s->Cancel(e ? *e : Canceled());
      }
    });
  }
  if (own_deadline) {
    if (*own_deadline <= Clock::now()) {
      st->Cancel(DeadlineExceeded());
    } else if (!st->Ended()) {
      owned->when = own_deadline;
      owned->timer = detail::DeadlineTimers::Get().Add(*own_deadline, weak);
    }
  }
  auto deadline = own_deadline ? own_deadline : pnode->deadline;

  // The node shares ownership of `owned` through an aliasing pointer to its state.
  std::shared_ptr<detail::CancelState> alias(owned, owned->state.get());
  auto node = std::make_shared<const detail::Node>(detail::Node{pnode, alias, deadline, nullptr, {}});
  CancelFunc cancel = [weak] {
    if (auto s = weak.lock()) s->Cancel(Canceled());
  };
  return {detail::Access::Make(std::move(node)), std::move(cancel)};
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return Derive(detail::Access::NodeOf(parent), std::nullopt);
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  const auto& inherited = detail::Access::NodeOf(parent)->deadline;
  if (inherited && *inherited <= deadline) return Derive(detail::Access::NodeOf(parent), std::nullopt);
  return Derive(detail::Access::NodeOf(parent), deadline);
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

Context WithoutCancel(const Context& parent) {
  return detail::Access::Make(std::make_shared<const detail::Node>(
      detail::Node{detail::Access::NodeOf(parent), NeverCancelled(), std::nullopt, nullptr, {}}));
}

namespace {
constexpr Key<DoneSignal> kDrainKey{"context.drain"};
}  // namespace

Context WithDrain(const Context& parent, DoneSignal drain) {
  return parent.WithValue(kDrainKey, std::move(drain));
}

bool Draining(const Context& ctx) {
  const DoneSignal* drain = ctx.Value(kDrainKey);
  return drain != nullptr && drain->IsDone();
}

std::pair<Context, CancelFunc> UntilDrained(const Context& ctx) {
  auto [child, cancel] = WithCancel(ctx);
  const DoneSignal* drain = ctx.Value(kDrainKey);
  if (drain == nullptr) return {child, cancel};
  // The link lives as long as the returned function (and its copies).
  std::shared_ptr<DoneCallback> link = drain->OnDone(cancel);
  return {child, [cancel, link] { cancel(); }};
}

}  // namespace zt::platform::context
