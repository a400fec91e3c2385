#include "platform/sync/mutex.h"

#include "platform/sync/setting.h"

#include <pthread.h>
#include <unistd.h>

#include <boost/stacktrace.hpp>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "fmt/format.h"
#include "platform/file/file.h"
#include "platform/fmt/duration.h"

namespace zt::platform::sync {
namespace {

// The settings the lock paths read, as plain atomics: constant-initialised, so no lock call pays
// for a guard check.
struct Flags {
  std::atomic<bool> disabled{false};
  std::atomic<bool> order_disabled{false};
  std::atomic<std::int64_t> timeout_ns{std::chrono::nanoseconds(std::chrono::seconds(300)).count()};
  std::atomic<std::uint64_t> wait_reports{0};
  std::atomic<std::uint64_t> order_reports{0};
  std::atomic<std::uint64_t> recursive_reports{0};
  std::atomic<std::uint64_t> next_id{1};
};
constinit Flags g_flags;

// A plain std::mutex guards the sink: the detector cannot watch its own settings.
Setting<ReportSink, std::mutex>& Sink() {
  static auto* sink = new Setting<ReportSink, std::mutex>;  // never destroyed: locks may be used during exit
  return *sink;
}

struct Held {
  detail::LockState* lock;
  std::uint64_t id;
  bool shared;
};

// The locks the calling thread holds, oldest first. A thread holding more than kCapacity locks at
// once is tracked for the first kCapacity only.
class HeldList {
 public:
  static constexpr int kCapacity = 32;
  bool empty() const { return size_ == 0; }
  const Held* begin() const { return items_; }
  const Held* end() const { return items_ + size_; }
  void Push(const Held& h) {
    if (size_ < kCapacity) items_[size_++] = h;
  }
  void Remove(std::uint64_t id, bool shared) {
    for (int i = size_ - 1; i >= 0; --i) {
      if (items_[i].id == id && items_[i].shared == shared) {
        for (int j = i + 1; j < size_; ++j)
          items_[j - 1] = items_[j];
        --size_;
        return;
      }
    }
  }

 private:
  int size_ = 0;
  Held items_[kCapacity] = {};
};

// Order pairs this thread has already found in the graph, in a small direct-mapped cache; lets a
// thread that keeps taking the same locks in the same order skip the shared graph. Lock ids are
// never reused, so entries of destroyed locks are merely stale.
class EdgeCache {
 public:
  bool Contains(std::uint64_t a, std::uint64_t b) const {
    const Slot& slot = slots_[Index(a, b)];
    return slot.a == a && slot.b == b;
  }
  void Insert(std::uint64_t a, std::uint64_t b) { slots_[Index(a, b)] = Slot{a, b}; }

 private:
  static constexpr std::size_t kSlots = 256;
  static std::size_t Index(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::size_t>((a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full)) % kSlots;
  }
  struct Slot {
    std::uint64_t a = 0, b = 0;
  };
  Slot slots_[kSlots];
};

// Everything the detector keeps per thread; trivially destructible, so access is a plain TLS load.
struct ThreadState {
  int tid = 0;
  // Set while the thread delivers a report: locks taken by the sink are then not checked, so a sink
  // that logs through these locks cannot recurse into the detector.
  bool reporting = false;
  HeldList held;
  EdgeCache known;
};
thread_local constinit ThreadState tls;

int ThisThreadId() {
  if (tls.tid == 0) tls.tid = static_cast<int>(::gettid());
  return tls.tid;
}

// The name of thread tid of this process ("" when it has ended or cannot be read).
std::string ThreadName(int tid) {
  if (tid == ThisThreadId()) {
    char buf[32] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0) return buf;
    return "";
  }
  std::string name = file::ReadFile(::fmt::format("/proc/self/task/{}/comm", tid)).value_or("");
  return name.substr(0, name.find('\n'));
}

std::string DescribeThread(int tid) {
  std::string name = ThreadName(tid);
  if (name.empty()) return ::fmt::format("thread {}", tid);
  return ::fmt::format("thread {} ({})", tid, name);
}

std::string CurrentStack() {
  std::ostringstream out;
  // Leaves out this function's own frame.
  out << boost::stacktrace::stacktrace(1, 64);
  return out.str();
}

void Emit(const std::string& report) {
  const ReportSink sink = Sink().Get();
  struct Reporting {
    Reporting() { tls.reporting = true; }
    ~Reporting() { tls.reporting = false; }
  } reporting;
  if (sink) {
    sink(report);
  } else {
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
  }
}

std::string HeldNames(const HeldList& held) {
  std::string out;
  for (const Held& h : held) {
    if (!out.empty()) out += ", ";
    out += ::fmt::format("\"{}\"{}", h.lock->Name(), h.shared ? " (read)" : "");
  }
  return out.empty() ? "none" : out;
}

}  // namespace

namespace detail {

// Which lock was taken while holding which: an edge (a, b) means some thread took b while
// holding a. Only pairs of locks that are alive are kept.
class Graph {
 public:
  static Graph& Get() {
    static Graph* graph = new Graph;  // never destroyed: locks may be used during exit
    return *graph;
  }

  // Records that the calling thread takes `next` while holding `held`, and returns the reports of
  // any order inversion this shows for the first time (without the stack, which the caller adds
  // outside the graph's mutex).
  std::vector<std::string> Record(const HeldList& held, LockState& next) {
    EdgeCache& known = tls.known;
    bool all_known = true;
    for (const Held& h : held) {
      if (h.id != next.id_ && !known.Contains(h.id, next.id_)) all_known = false;
    }
    if (all_known) return {};

    std::vector<std::string> reports;
    const int tid = ThisThreadId();
    std::lock_guard lock(mu_);
    for (const Held& held_lock : held) {
      const Held* h = &held_lock;
      if (h->id == next.id_) continue;
      const std::pair<std::uint64_t, std::uint64_t> key{h->id, next.id_};
      known.Insert(h->id, next.id_);
      if (edges_.contains(key)) continue;
      Edge edge{tid, ThreadName(tid), false};
      auto inverse = edges_.find({next.id_, h->id});
      if (inverse != edges_.end() && !inverse->second.reported) {
        inverse->second.reported = true;
        edge.reported = true;
        const std::string first = h->lock->Name();
        const std::string second = next.Name();
        const std::string earlier =
            inverse->second.thread_name.empty()
                ? ::fmt::format("thread {}", inverse->second.tid)
                : ::fmt::format("thread {} ({})", inverse->second.tid, inverse->second.thread_name);
        reports.push_back(
            ::fmt::format("POTENTIAL DEADLOCK: inconsistent lock order of \"{}\" and \"{}\".\n"
                          "Earlier, {} took \"{}\" while holding \"{}\".\n"
                          "Now, {} takes \"{}\" while holding \"{}\".\n"
                          "Locks held by {}: {}.\n",
                          first, second, earlier, first, second, DescribeThread(tid), second, first,
                          DescribeThread(tid), HeldNames(held)));
      } else if (inverse != edges_.end()) {
        edge.reported = true;
      }
      edges_.emplace(key, std::move(edge));
      reverse_.insert({next.id_, h->id});
      h->lock->in_graph_.store(true, std::memory_order_relaxed);
      next.in_graph_.store(true, std::memory_order_relaxed);
    }
    return reports;
  }

  void Forget(std::uint64_t id) {
    std::lock_guard lock(mu_);
    for (auto it = edges_.lower_bound({id, 0}); it != edges_.end() && it->first.first == id;) {
      reverse_.erase({it->first.second, id});
      it = edges_.erase(it);
    }
    for (auto it = reverse_.lower_bound({id, 0}); it != reverse_.end() && it->first == id;) {
      edges_.erase({it->second, id});
      it = reverse_.erase(it);
    }
  }

 private:
  struct Edge {
    int tid;                  // the thread that first took the locks in this order
    std::string thread_name;  // its name then
    bool reported;            // the inversion of this pair was reported
  };
  std::mutex mu_;  // guards the members below
  std::map<std::pair<std::uint64_t, std::uint64_t>, Edge> edges_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> reverse_;  // (b, a) for each edge (a, b)
};

LockState::LockState(std::string name, std::source_location where)
    : id_(g_flags.next_id.fetch_add(1, std::memory_order_relaxed)), name_(std::move(name)), where_(where) {}

LockState::~LockState() {
  if (in_graph_.load(std::memory_order_relaxed)) Graph::Get().Forget(id_);
}

std::string LockState::Name() const {
  if (!name_.empty()) return name_;
  std::string_view file = where_.file_name();
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  return ::fmt::format("lock at {}:{}", file, where_.line());
}

bool LockState::Enabled() {
  return !g_flags.disabled.load(std::memory_order_relaxed);
}

std::chrono::nanoseconds LockState::WaitLimit() {
  return std::chrono::nanoseconds(
      std::max<std::int64_t>(0, g_flags.timeout_ns.load(std::memory_order_relaxed)));
}

void LockState::Acquired(bool shared, bool waited) {
  if (shared) {
    readers_.fetch_add(1, std::memory_order_relaxed);
  } else {
    owner_.store(ThisThreadId(), std::memory_order_relaxed);
  }
  if (!Enabled()) return;
  if (waited && !tls.held.empty() && !tls.reporting &&
      !g_flags.order_disabled.load(std::memory_order_relaxed)) {
    AcquiredNested(shared);
    return;
  }
  tls.held.Push(Held{this, id_, shared});
}

void LockState::AcquiredNested(bool shared) {
  std::vector<std::string> reports = Graph::Get().Record(tls.held, *this);
  tls.held.Push(Held{this, id_, shared});
  for (std::string& report : reports) {
    g_flags.order_reports.fetch_add(1, std::memory_order_relaxed);
    report += ::fmt::format("Stack of {}:\n{}", DescribeThread(ThisThreadId()), CurrentStack());
    Emit(report);
  }
}

void LockState::Releasing(bool shared) {
  if (shared) {
    readers_.fetch_sub(1, std::memory_order_relaxed);
  } else {
    owner_.store(0, std::memory_order_relaxed);
  }
  // Not found when taken while detection was off, or released by another thread than the one that
  // took it: nothing to undo then.
  tls.held.Remove(id_, shared);
}

void LockState::CheckRecursive() {
  if (tls.reporting || owner() != ThisThreadId()) return;
  g_flags.recursive_reports.fetch_add(1, std::memory_order_relaxed);
  const int tid = ThisThreadId();
  Emit(
      ::fmt::format("POTENTIAL DEADLOCK: recursive locking: {} locks \"{}\", which it already holds.\n"
                    "Locks held by {}: {}.\nStack of {}:\n{}",
                    DescribeThread(tid), Name(), DescribeThread(tid), HeldNames(tls.held),
                    DescribeThread(tid), CurrentStack()));
}

void LockState::ReportLongWait(bool shared, std::chrono::nanoseconds limit) {
  if (tls.reporting) return;
  g_flags.wait_reports.fetch_add(1, std::memory_order_relaxed);
  const int tid = ThisThreadId();
  std::string holder;
  if (int owner_tid = owner(); owner_tid != 0) {
    holder = ::fmt::format("The lock is held by {}.", DescribeThread(owner_tid));
  } else if (int n = readers(); n > 0) {
    holder = ::fmt::format("The lock is held for reading by {} thread{}.", n, n == 1 ? "" : "s");
  } else {
    holder = "The lock was released in the meantime.";
  }
  Emit(::fmt::format(
      "POTENTIAL DEADLOCK: {} has waited more than {} to lock \"{}\"{}.\n{}\n"
      "Locks held by {}: {}.\nStack of {}:\n{}",
      DescribeThread(tid), platform::gofmt::FormatDuration(limit), Name(), shared ? " for reading" : "",
      holder, DescribeThread(tid), HeldNames(tls.held), DescribeThread(tid), CurrentStack()));
}

}  // namespace detail

void SetDetectorOptions(DetectorOptions options) {
  Flags& cfg = g_flags;
  cfg.disabled.store(options.disable, std::memory_order_relaxed);
  cfg.order_disabled.store(options.disable_lock_order_detection, std::memory_order_relaxed);
  cfg.timeout_ns.store(options.deadlock_timeout.count(), std::memory_order_relaxed);
  Sink().Set(std::move(options.sink));
}

DetectorOptions GetDetectorOptions() {
  const Flags& cfg = g_flags;
  DetectorOptions options;
  options.disable = cfg.disabled.load(std::memory_order_relaxed);
  options.disable_lock_order_detection = cfg.order_disabled.load(std::memory_order_relaxed);
  options.deadlock_timeout = std::chrono::nanoseconds(cfg.timeout_ns.load(std::memory_order_relaxed));
  options.sink = Sink().Get();
  return options;
}

DetectorCounters GetDetectorCounters() {
  const Flags& cfg = g_flags;
  return DetectorCounters{cfg.wait_reports.load(std::memory_order_relaxed),
                          cfg.order_reports.load(std::memory_order_relaxed),
                          cfg.recursive_reports.load(std::memory_order_relaxed)};
}

namespace {

// The slow path shared by every kind of acquisition: wait up to the limit, report, then wait on.
template <class TryFor, class Block>
void WaitFor(detail::LockState& state, bool shared, TryFor try_for, Block block) {
  if (!detail::LockState::Enabled()) {
    block();
    return;
  }
  if (!shared) state.CheckRecursive();
  const std::chrono::nanoseconds limit = detail::LockState::WaitLimit();
  if (limit.count() <= 0) {
    block();
    return;
  }
  if (try_for(limit)) return;
  state.ReportLongWait(shared, limit);
  block();
}

}  // namespace

void Mutex::lock() {
  if (!mu_.try_lock()) {
    WaitFor(
        state_, false, [this](std::chrono::nanoseconds d) { return mu_.try_lock_for(d); },
        [this] { mu_.lock(); });
  }
  state_.Acquired(false, true);
}

bool Mutex::try_lock() {
  if (!mu_.try_lock()) return false;
  state_.Acquired(false, false);
  return true;
}

void Mutex::unlock() {
  state_.Releasing(false);
  mu_.unlock();
}

void RWMutex::lock() {
  if (!mu_.try_lock()) {
    WaitFor(
        state_, false, [this](std::chrono::nanoseconds d) { return mu_.try_lock_for(d); },
        [this] { mu_.lock(); });
  }
  state_.Acquired(false, true);
}

bool RWMutex::try_lock() {
  if (!mu_.try_lock()) return false;
  state_.Acquired(false, false);
  return true;
}

void RWMutex::unlock() {
  state_.Releasing(false);
  mu_.unlock();
}

void RWMutex::lock_shared() {
  if (!mu_.try_lock_shared()) {
    WaitFor(
        state_, true, [this](std::chrono::nanoseconds d) { return mu_.try_lock_shared_for(d); },
        [this] { mu_.lock_shared(); });
  }
  state_.Acquired(true, true);
}

bool RWMutex::try_lock_shared() {
  if (!mu_.try_lock_shared()) return false;
  state_.Acquired(true, false);
  return true;
}

void RWMutex::unlock_shared() {
  state_.Releasing(true);
  mu_.unlock_shared();
}

}  // namespace zt::platform::sync
