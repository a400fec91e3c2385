#include "server/notifications/notifications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/pkg/logger/memory_sink.h"

namespace zt::server::notifications {
namespace {

using namespace std::chrono_literals;
using pkg::logger::MemorySink;

const Context kCtx = Context::Background();

// Records the notifier's answers so a test can wait until a poll has been answered.
struct AnswerLog {
  std::mutex mu;
  std::condition_variable cv;
  struct Entry {
    std::uint64_t seq;
    bool is_retry;
    bool ok;
    std::size_t changes;
  };
  std::vector<Entry> entries;

  // Runs on the notifier after each answer, with the number of answers so far. Set it before the
  // first poll.
  std::function<void(std::size_t)> after;

  void Add(std::uint64_t seq, bool is_retry, const Result<ChangeLogChangeList>& a) {
    std::size_t n;
    {
      std::lock_guard l(mu);
      entries.push_back({seq, is_retry, a.has_value(), a ? a->Changes.size() : 0});
      n = entries.size();
    }
    cv.notify_all();
    if (after) after(n);
  }
  bool WaitForCount(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock l(mu);
    return cv.wait_for(l, limit, [&] { return entries.size() >= n; });
  }
  std::vector<Entry> Entries() {
    std::lock_guard l(mu);
    return entries;
  }
};

struct Fixture {
  explicit Fixture(std::chrono::nanoseconds limit = 5s, std::chrono::nanoseconds reask = 20ms,
                   bool fault_domains = false)
      : domains(std::make_shared<std::atomic<bool>>(fault_domains)), sink(std::make_shared<MemorySink>()) {
    Options o;
    o.poll_limit = limit;
    o.reask_period = reask;
    o.fault_domains_enabled = [d = domains] { return d->load(); };
    o.log = pkg::logger::NewLoggerWith({.output = sink, .level = pkg::logger::Level::kDebug});
    o.on_answer = [a = answers](std::uint64_t s, bool r, const Result<ChangeLogChangeList>& res) {
      a->Add(s, r, res);
    };
    n = std::make_unique<Notifications>(std::move(o));
    n->Initialize();
  }
  void PublishN(int count) {
    for (int i = 0; i < count; ++i)
      n->PublishEvent(kKindUpdate, kVMClassModel, std::to_string(seq_id++), "", {"p"});
  }

  std::shared_ptr<std::atomic<bool>> domains;
  std::shared_ptr<MemorySink> sink;
  std::shared_ptr<AnswerLog> answers = std::make_shared<AnswerLog>();
  std::unique_ptr<Notifications> n;
  int seq_id = 1;  // resource id of the event with that sequence number
};

std::vector<std::string> IDs(const ChangeLogChangeList& l) {
  std::vector<std::string> out;
  for (const auto& c : l.Changes)
    out.push_back(c.Resource.ID);
  return out;
}

std::vector<std::string> Range(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i)
    out.push_back(std::to_string(i));
  return out;
}

void ExpectInvalid(const Result<ChangeLogChangeList>& r, std::uint64_t seq) {
  ASSERT_FALSE(r.has_value()) << "expected invalid_argument for " << seq;
  const APIError* e = AsAPIError(r.error());
  ASSERT_NE(e, nullptr) << r.error().Message();
  EXPECT_EQ(e->kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(e->message_id, kSequenceInvalidMessageID);
  EXPECT_EQ(e->args, std::vector<std::string>{std::to_string(seq)});
}

TEST(RingTest, TokensAndEviction) {
  Fixture f;
  EXPECT_EQ(f.n->GetCurSequence(kCtx), "1");
  f.PublishN(1025);
  EXPECT_EQ(f.n->GetCurSequence(kCtx), "1026");
  EXPECT_TRUE(f.sink->WaitFor("Queue is full. So will evict the oldest event in the queue: {Resource:{Type:" +
                                  std::string(kVMClassModel) + " ID:1} Kind:UPDATE",
                              1s));

  // Event 1 was evicted.
  ExpectInvalid(f.n->GetChangeEvents(kCtx, 1), 1);

  auto r = f.n->GetChangeEvents(kCtx, 2);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Sequence, "258");
  EXPECT_EQ(IDs(*r), Range(2, 257));
  EXPECT_EQ(r->Changes[0].Kind, "UPDATE");
  EXPECT_EQ(r->Changes[0].Properties, std::vector<std::string>{"p"});

  // Newest plus 2 is beyond the ring; newest itself is the last one.
  ExpectInvalid(f.n->GetChangeEvents(kCtx, 1027), 1027);
  r = f.n->GetChangeEvents(kCtx, 1025);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(IDs(*r), Range(1025, 1025));
  EXPECT_EQ(r->Sequence, "1026");
}

TEST(RingTest, ReadsAcrossTheWrap) {
  Fixture f;
  // 1124 events: the oldest (101) sits in slot 100, the newest in slot 99.
  f.PublishN(1124);
  struct Case {
    std::uint64_t seq;
    int last;
    std::string next;
  };
  for (const Case& c : {Case{1020, 1124, "1125"},    // slots 1019..1023 then 0..99
                        Case{1000, 1124, "1125"},    // 125 events, just under the limit
                        Case{101, 356, "357"},       // the oldest: 256 of them
                        Case{868, 1123, "1124"}}) {  // 256 events ending one short of the newest
    auto r = f.n->GetChangeEvents(kCtx, c.seq);
    ASSERT_TRUE(r.has_value()) << c.seq;
    EXPECT_EQ(IDs(*r), Range(static_cast<int>(c.seq), c.last)) << c.seq;
    EXPECT_EQ(r->Sequence, c.next) << c.seq;
  }
  ExpectInvalid(f.n->GetChangeEvents(kCtx, 100), 100);
  ExpectInvalid(f.n->GetChangeEvents(kCtx, 0), 0);
}

TEST(LongPollTest, ReturnsTheNewEventAtTheNextReask) {
  Fixture f;
  auto poll = std::async(std::launch::async, [&] { return f.n->GetChangeEvents(kCtx, 1); });
  ASSERT_TRUE(f.answers->WaitForCount(1));  // the first ask found nothing and the poll waits
  DefaultProvider(f.n.get()).PublishCreateEvent(kVMClassModel, "vm-class-1", "");
  auto r = poll.get();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Sequence, "2");
  ASSERT_EQ(r->Changes.size(), 1u);
  EXPECT_EQ(r->Changes[0].Resource, (DynamicID{std::string(kVMClassModel), "vm-class-1"}));
  EXPECT_EQ(r->Changes[0].Kind, "CREATE");
  auto entries = f.answers->Entries();
  EXPECT_FALSE(entries.front().is_retry);
  EXPECT_TRUE(entries.back().is_retry);
}

TEST(LongPollTest, NewestPlusOneWaitsAndEmptyRingAnswersTheTokenAtTheLimit) {
  struct Case {
    int published;
    std::uint64_t seq;
  };
  // Newest plus 1 on a filled ring; any token, even a far one, on the empty ring.
  for (const Case& c : {Case{3, 4}, Case{0, 77}, Case{0, 1}}) {
    // The limit leaves room for many re-asks even on a loaded machine.
    Fixture f(/*limit=*/300ms, /*reask=*/15ms);
    f.PublishN(c.published);
    auto start = std::chrono::steady_clock::now();
    auto r = f.n->GetChangeEvents(kCtx, c.seq);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.has_value()) << c.seq;
    EXPECT_EQ(r->Sequence, std::to_string(c.seq));
    EXPECT_TRUE(r->Changes.empty());
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
    EXPECT_GE(f.answers->Entries().size(), 2u) << "the poll re-asks";
    EXPECT_TRUE(f.sink->WaitFor("Request timeout. Sending back an empty notifications list.", 1s));
  }
}

// A client whose token the ring moves past while it waits gets invalid_argument on the re-ask, as
// a first ask would, instead of a list that silently skips the evicted events.
TEST(LongPollTest, ReaskWithEvictedTokenIsInvalid) {
  Fixture f(5s, 20ms);
  f.PublishN(10);
  // Between the first (empty) answer and the re-ask, events 11..1035 arrive: 1..11 are evicted.
  f.answers->after = [&](std::size_t n) {
    if (n == 1) f.PublishN(1025);
  };
  auto r = f.n->GetChangeEvents(kCtx, 11);
  ExpectInvalid(r, 11);
  auto entries = f.answers->Entries();
  EXPECT_TRUE(entries.back().is_retry);
  EXPECT_EQ(entries.back().seq, 11u);
}

TEST(LongPollTest, ContextEndedWhileQueueFullFails) {
  // Without a notifier nothing drains the queue of 100.
  Options o;
  o.poll_limit = 0ms;  // each poll gives up at once, leaving its request queued
  o.reask_period = 0ms;
  o.log = pkg::logger::NewLoggerWith({.output = std::make_shared<MemorySink>()});
  Notifications n(o);
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(n.GetChangeEvents(kCtx, 1).has_value());  // each times out
  auto [ctx, cancel] = platform::context::WithTimeout(kCtx, 10ms);
  auto r = n.GetChangeEvents(ctx, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(AsAPIError(r.error()), nullptr);
}

// A long poll ends at once when its caller goes away (the context's error) or the server
// drains (the empty list with the caller's token), both while it waits for the notifier's answer
// and while it sleeps between two asks.
TEST(LongPollTest, CallerGoneOrDrainEndsTheWait) {
  enum class Phase { kAwaitingAnswer, kBetweenAsks };
  enum class Cause { kCallerGone, kDrain };
  for (Phase phase : {Phase::kAwaitingAnswer, Phase::kBetweenAsks}) {
    for (Cause cause : {Cause::kCallerGone, Cause::kDrain}) {
      SCOPED_TRACE(testing::Message() << "phase " << static_cast<int>(phase) << " cause " << static_cast<int>(cause));
      Fixture f(/*limit=*/30s, /*reask=*/20s);
      // Without a notifier the request stays unanswered in its queue.
      if (phase == Phase::kAwaitingAnswer) f.n->Shutdown();
      auto [drain, start_drain] = platform::context::WithCancel(kCtx);
      auto [ctx, end_call] = platform::context::WithCancel(platform::context::WithDrain(kCtx, drain.Done()));
      auto poll = std::async(std::launch::async, [&, ctx = ctx] { return f.n->GetChangeEvents(ctx, 1); });
      if (phase == Phase::kBetweenAsks) {
        ASSERT_TRUE(f.answers->WaitForCount(1));
      }
      (cause == Cause::kCallerGone ? end_call : start_drain)();
      ASSERT_EQ(poll.wait_for(10s), std::future_status::ready) << "the poll still waits";
      auto r = poll.get();
      if (cause == Cause::kCallerGone) {
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(platform::errors::Is(r.error(), platform::context::Canceled())) << r.error().Message();
      } else {
        ASSERT_TRUE(r.has_value()) << r.error().Message();
        EXPECT_EQ(r->Sequence, "1");
        EXPECT_TRUE(r->Changes.empty());
        EXPECT_TRUE(f.sink->WaitFor("Service is stopping. Sending back an empty notifications list.", 0s));
      }
    }
  }
}

struct Supervisor : SupervisorIdentifier {
  std::string GetClusterID() const override { return "c1"; }
  std::string InstanceID() const override { return "sv-1"; }
};

TEST(ParentTest, ProviderEvents) {
  Supervisor sv;
  struct Case {
    bool fault_domains;
    std::string sup_type;
    std::string sup_id;
  };
  for (const Case& c : {Case{false, std::string(kClusterComputeResource), "c1"},
                        Case{true, std::string(kSupervisorModel), "sv-1"}}) {
    Fixture f(5s, 20ms, c.fault_domains);
    DefaultProvider p(f.n.get());
    p.PublishNodeEvent(kKindUpdate, "node-1", sv, {"status"});
    p.PublishNamespaceServiceEvent(kKindCreate, sv, {});
    p.PublishSupervisorEvent(kKindDelete, sv, {});
    p.PublishWorkloadEvent(kKindCreate, "ns-1", sv, {});
    p.PublishClusterSupervisorServiceEvent(kKindCreate, "svc-1", sv, {});
    p.PublishNamespaceTemplateEvent(kKindCreate, "tmpl-1", sv, {});
    p.PublishCreateEvent(kWorkloadPermissionModel, "perm-1", "ns-1");
    p.PublishUpdateEvent(kSupervisorServiceVersion, "v1", "svc", {"a", "b"});
    p.PublishDeleteEvent(kVMClassModel, "small", "ignored");  // no parent type
    p.PublishCreateEvent(kNodeModel, "node-2", "");           // no parent id
    p.PublishCreateEvent("example.brannix.zeltor.Unknown", "x", "p");

    auto r = f.n->GetChangeEvents(kCtx, 1);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->Changes.size(), 11u);
    EXPECT_EQ(r->Sequence, "12");
    const DynamicID sup{c.sup_type, c.sup_id};
    using P = std::vector<DynamicID>;
    const std::vector<ChangeLogChangeEvent> want = {
        {{std::string(kNodeModel), "node-1"}, "UPDATE", {"status"}, P{sup}},
        {{std::string(kNamespaceSelfServiceModel), c.sup_id}, "CREATE", {}, P{sup}},
        {sup, "DELETE", {}, P{}},
        {{std::string(kWorkloadModel), "ns-1"}, "CREATE", {}, P{sup}},
        {{std::string(kClusterSupervisorService), "svc-1"}, "CREATE", {}, P{sup}},
        {{std::string(kNamespaceTemplateModel), "tmpl-1"}, "CREATE", {}, P{sup}},
        {{std::string(kWorkloadPermissionModel), "perm-1"},
         "CREATE",
         {},
         P{{std::string(kWorkloadModel), "ns-1"}}},
        {{std::string(kSupervisorServiceVersion), "v1"},
         "UPDATE",
         {"a", "b"},
         P{{std::string(kSupervisorService), "svc"}}},
        {{std::string(kVMClassModel), "small"}, "DELETE", {}, P{}},
        {{std::string(kNodeModel), "node-2"}, "CREATE", {}, P{}},
        {{"example.brannix.zeltor.Unknown", "x"}, "CREATE", {}, P{}},
    };
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(r->Changes[i], want[i]) << i << " " << want[i].String();
    EXPECT_TRUE(f.sink->WaitFor("Publish change event: {Resource:{Type:" + std::string(kNodeModel) +
                                    " ID:node-1} Kind:UPDATE Properties:[status] ParentResources:[{Type:" +
                                    c.sup_type + " ID:" + c.sup_id + "}]}",
                                1s));
    EXPECT_TRUE(f.sink->WaitFor(
        "Parent resource type could not be found for resource type: example.brannix.zeltor.Unknown", 1s));
  }
}

TEST(ParentTest, SupervisorTypeOfTheMapIsTakenAtInitialize) {
  Fixture f(5s, 20ms, /*fault_domains=*/false);
  f.domains->store(true);
  EXPECT_EQ(f.n->ParentResourceType(kNodeModel), std::string(kClusterComputeResource));
  EXPECT_EQ(f.n->SupervisorResourceType(), kSupervisorModel);
  f.n->Shutdown();
  f.n->Initialize();
  EXPECT_EQ(f.n->ParentResourceType(kNodeModel), std::string(kSupervisorModel));
  EXPECT_EQ(f.n->ParentResourceType(kVMClassModel), "");
  EXPECT_EQ(f.n->ParentResourceType("nope"), std::nullopt);
}

TEST(LifecycleTest, StopAndRestartTheNotifier) {
  Fixture f(/*limit=*/60ms, /*reask=*/20ms);
  f.PublishN(3);
  f.n->Initialize();  // a second call does nothing: the ring keeps its events
  EXPECT_EQ(f.n->GetCurSequence(kCtx), "4");
  EXPECT_TRUE(f.sink->WaitFor("Notifier started.", 1s));

  f.n->Shutdown();
  EXPECT_TRUE(f.sink->WaitFor("Notifier stopped.", 1s));
  f.n->Shutdown();  // nothing runs: returns at once
  // No notifier answers: the poll ends at its limit, empty, although event 1 is there.
  auto before = f.answers->Entries().size();
  auto r = f.n->GetChangeEvents(kCtx, 1);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Changes.empty());
  EXPECT_EQ(r->Sequence, "1");

  // Initialize starts anew: an empty ring numbered from 1 and a notifier that answers (the request
  // left in the queue by the poll above included).
  f.n->Initialize();
  EXPECT_EQ(f.n->GetCurSequence(kCtx), "1");
  f.PublishN(1);
  r = f.n->GetChangeEvents(kCtx, 1);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Sequence, "2");
  EXPECT_EQ(r->Changes.size(), 1u);
  EXPECT_GT(f.answers->Entries().size(), before);
}

TEST(PublishTest, ReplaceableUpdatePublisher) {
  std::vector<std::string> seen;
  auto prev = SetPublishUpdateEvent([&](std::string_view type, std::string_view id, std::string_view parent,
                                        std::vector<std::string> props) {
    seen.push_back(std::string(type) + "/" + std::string(id) + "/" + std::string(parent) + "/" + props.at(0));
  });
  PublishUpdateEvent(kNodeModel, "n1", "c1", {"status"});
  SetPublishUpdateEvent(prev);
  EXPECT_EQ(seen, std::vector<std::string>{std::string(kNodeModel) + "/n1/c1/status"});
}

TEST(PublishTest, ConcurrentPublishersAndReaders) {
  Fixture f;
  constexpr int kThreads = 4, kEach = 300;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        f.n->PublishEvent(kKindCreate, kVMClassModel, "x", "", {});
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) {
      auto cur = std::stoull(f.n->GetCurSequence(kCtx));
      if (cur <= 1) continue;
      // Publishers may evict the token before the notifier reads it.
      auto r = f.n->GetChangeEvents(kCtx, cur - 1);
      if (r) {
        EXPECT_FALSE(r->Changes.empty());
      } else {
        EXPECT_NE(AsAPIError(r.error()), nullptr);
      }
    }
  });
  threads.clear();
  EXPECT_EQ(f.n->GetCurSequence(kCtx), std::to_string(kThreads * kEach + 1));
}

}  // namespace
}  // namespace zt::server::notifications
