#include "server/event/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/locerrors/locerrors.h"
#include "server/logger/logger.h"
#include "server/pkg/logger/memory_sink.h"

namespace zt::server::event {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace errors = platform::errors;

struct Post {
  std::string id, type, event_id, msg, severity;
  std::vector<KeyAnyValue> args;
};

// Records posts. A post whose object id is in hang_ids waits until its context ends and fails
// with the context's error; while the gate is closed every post waits for it.
class FakeManager : public EventManagerIf {
 public:
  Status PostEvent(const Context& ctx, std::string_view object_id, std::string_view object_type,
                   std::string_view event_type_id, std::string_view message, std::string_view severity,
                   const std::vector<KeyAnyValue>& args) override {
    if (std::string(object_id) == hang_id) {
      ctx.Done().Wait();
      return errors::Fail(*ctx.Err());
    }
    std::lock_guard l(mu_);
    posts_.push_back({std::string(object_id), std::string(object_type), std::string(event_type_id),
                      std::string(message), std::string(severity), args});
    cv_.notify_all();
    if (std::string(object_id) == fail_id) return errors::Fail(errors::New("server said no"));
    return {};
  }

  // The posts once there are n of them (fails the test after 5 s).
  std::vector<Post> WaitPosts(std::size_t n) {
    std::unique_lock l(mu_);
    EXPECT_TRUE(cv_.wait_for(l, 5s, [&] { return posts_.size() >= n; })) << "posts: " << posts_.size();
    return posts_;
  }
  std::size_t Count() {
    std::lock_guard l(mu_);
    return posts_.size();
  }

  std::string hang_id = "<none>";
  std::string fail_id = "<none>";

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Post> posts_;
};

class EventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = logger::SetStdLogForTest(
        pkg::logger::NewLoggerWith({.output = sink_, .level = pkg::logger::Level::kDebug}));
    locerrors::SetErrMsgMap(pkg::locerror::MsgCatalog{
        {"en",
         {{"corvel.zeltor.systemerror", "A system error occurred: {0}"},
          {"corvel.zeltor.resource.notfound", "The {0} {1} was not found."},
          {"corvel.zeltor.unknown.locerror", "unknown {0} [{1}]"}}},
    });
  }
  void TearDown() override {
    locerrors::SetErrMsgMap({});
    logger::SetStdLogForTest(previous_);
  }

  std::shared_ptr<pkg::logger::MemorySink> sink_ = std::make_shared<pkg::logger::MemorySink>();
  pkg::logger::Logger previous_ = logger::StdLog();
  Context ctx_ = Context::Background();
  std::shared_ptr<FakeManager> manager_ = std::make_shared<FakeManager>();
};

TEST_F(EventTest, FullBacklogDropsNewEventAndPostsTheRestInOrder) {
  Publisher p;
  // Before Initialize nothing is posted: the queue fills.
  for (int i = 1; i <= 17; ++i) {
    p.publishEvent(ctx_, "obj-" + std::to_string(i), "Folder", kWorkloadDeleteEventID, kWorkloadDeleteMsg,
                   kSeverityInfo, {{"namespace", "ns" + std::to_string(i)}});
  }
  EXPECT_EQ(p.Backlog(), 16u);
  EXPECT_THAT(sink_->Text(), HasSubstr("Event backlog full. Dropping event {obj-17 Folder " +
                                       std::string(kWorkloadDeleteEventID) +
                                       " Namespace deleted on cluster. info [{namespace ns17}]}"));
  EXPECT_THAT(sink_->Text(), HasSubstr("Event queued to backlog: {obj-16 Folder"));

  p.Initialize(manager_);
  auto posts = manager_->WaitPosts(16);
  ASSERT_EQ(posts.size(), 16u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(posts[i].id, "obj-" + std::to_string(i + 1));
    EXPECT_THAT(posts[i].args, ElementsAre(KeyAnyValue{"namespace", "ns" + std::to_string(i + 1)}));
  }
  // Room again once posted.
  p.publishEvent(ctx_, "obj-18", "", kClusterCreateEventID, kClusterCreateMsg, kSeverityInfo, {});
  EXPECT_EQ(manager_->WaitPosts(17).back().id, "obj-18");
}

TEST_F(EventTest, BlockedPublisherDropsBeyondBacklog) {
  Publisher p(1h);
  manager_->hang_id = "hung";
  p.Initialize(manager_);
  p.publishEvent(ctx_, "hung", "", "id", "m", kSeverityInfo, {});
  // The publisher takes the hung event out of the queue; wait until it has.
  for (auto until = std::chrono::steady_clock::now() + 5s; p.Backlog() != 0;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::yield();
  }
  for (int i = 0; i < 16; ++i)
    p.publishEvent(ctx_, "q" + std::to_string(i), "", "id", "m", kSeverityInfo, {});
  p.publishEvent(ctx_, "extra", "", "id", "m", kSeverityInfo, {});
  EXPECT_EQ(p.Backlog(), 16u);
  EXPECT_THAT(sink_->Text(), HasSubstr("Event backlog full. Dropping event {extra  id m info []}"));
  // Stop ends the hung post at once, although its deadline is an hour away.
  p.Stop();
  EXPECT_EQ(manager_->Count(), 0u);
}

TEST_F(EventTest, HungPostHoldsUpTheNextOnlyUntilItsDeadline) {
  Publisher p(50ms);
  manager_->hang_id = "hung";
  p.Initialize(manager_);
  auto start = std::chrono::steady_clock::now();
  p.publishEvent(ctx_, "hung", "", "id", "m", kSeverityInfo, {});
  p.publishEvent(ctx_, "next", "", "id", "m", kSeverityInfo, {});
  auto posts = manager_->WaitPosts(1);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].id, "next");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_TRUE(sink_->WaitFor("Error posting event: context deadline exceeded", 5s)) << sink_->Text();
}

TEST_F(EventTest, FailedPostIsLoggedAndNotRetried) {
  Publisher p;
  manager_->fail_id = "bad";
  p.Initialize(manager_);
  p.publishEvent(ctx_, "bad", "", "id", "m", kSeverityInfo, {});
  p.publishEvent(ctx_, "good", "", "id", "m", kSeverityInfo, {});
  auto posts = manager_->WaitPosts(2);
  EXPECT_TRUE(sink_->WaitFor("Error posting event: server said no", 5s));
  p.Stop();
  ASSERT_EQ(manager_->Count(), 2u);
  EXPECT_EQ(posts[0].id, "bad");
  EXPECT_EQ(posts[1].id, "good");
}

TEST_F(EventTest, SupervisorEvents) {
  auto not_found = locerrors::ToError(locerrors::NewResourceNotFoundError(ctx_, "cluster", "domain-c8"));
  auto no_msgs =
      locerrors::ToError(std::make_shared<locerrors::InvalidArgumentError>(locerrors::baseError{}));
  LocalizableMessage alt;
  alt.Id = "x";
  alt.DefaultMessage = "Alternative text.";
  struct Case {
    const char* name;
    std::optional<Error> err;
    std::optional<LocalizableMessage> alt;
    std::string severity;
    std::vector<KeyAnyValue> args;
  };
  std::vector<Case> cases = {
      {"no error", std::nullopt, std::nullopt, "info", {{"k", "v"}}},
      {"not found",
       errors::Wrap(not_found, "enabling"),
       std::nullopt,
       "error",
       {{"k", "v"}, {"errorMessage", "The cluster domain-c8 was not found."}}},
      {"plain",
       errors::New("boom"),
       std::nullopt,
       "error",
       {{"k", "v"}, {"errorMessage", "A system error occurred: boom"}}},
      {"localized without messages", no_msgs, std::nullopt, "error", {{"k", "v"}}},
      {"alternative wins",
       errors::New("boom"),
       alt,
       "error",
       {{"k", "v"}, {"errorMessage", "Alternative text."}}},
  };
  Publisher p;
  p.Initialize(manager_);
  for (const auto& c : cases) {
    p.PublishSupervisorSvcEvent(ctx_, "domain-c8", kClusterObjectType, kClusterCreateEventID,
                                "Enabling failed.", {{"k", "v"}}, c.err, c.alt);
  }
  auto posts = manager_->WaitPosts(cases.size());
  ASSERT_EQ(posts.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(posts[i].id, "domain-c8");
    EXPECT_EQ(posts[i].type, kClusterObjectType);
    EXPECT_EQ(posts[i].event_id, kClusterCreateEventID);
    EXPECT_EQ(posts[i].msg, "Enabling failed.");
    EXPECT_EQ(posts[i].severity, cases[i].severity);
    EXPECT_EQ(posts[i].args, cases[i].args);
  }
  EXPECT_THAT(sink_->Text(),
              HasSubstr(R"(publish event for with err message {"Args":["cluster","domain-c8"])"));
}

TEST_F(EventTest, FailureEventWithoutErrorPublishesNothing) {
  Publisher p;
  p.publishEventsFromError(ctx_, std::nullopt, "o", "t", "my.event", "m", {});
  EXPECT_EQ(p.Backlog(), 0u);
  EXPECT_THAT(sink_->Text(),
              HasSubstr("Ignore the request to publish the failure event my.event: error is empty"));
}

TEST_F(EventTest, NamespaceCreateEvent) {
  Publisher p;
  p.Initialize(manager_);
  p.PublishNamespaceCreateEvent(ctx_, "ResourcePool", "resgroup-9", "ns1");
  auto posts = manager_->WaitPosts(1);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].id, "resgroup-9");
  EXPECT_EQ(posts[0].type, "ResourcePool");
  EXPECT_EQ(posts[0].event_id, kWorkloadCreateEventID);
  EXPECT_EQ(posts[0].msg, "Namespace created on cluster.");
  EXPECT_EQ(posts[0].severity, "info");
  EXPECT_THAT(posts[0].args,
              ElementsAre(KeyAnyValue{"resource", "ResourcePool"}, KeyAnyValue{"namespace", "ns1"}));
}

TEST_F(EventTest, SecondInitializeStartsNoSecondPublisher) {
  auto other = std::make_shared<FakeManager>();
  Publisher p;
  p.Initialize(manager_);
  p.Initialize(other);
  for (int i = 0; i < 4; ++i)
    p.publishEvent(ctx_, "o" + std::to_string(i), "", "id", "m", kSeverityInfo, {});
  EXPECT_EQ(manager_->WaitPosts(4).size(), 4u);
  p.Stop();
  EXPECT_EQ(other->Count(), 0u);
  auto text = sink_->Text();
  auto first = text.find("Event publisher started.");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("Event publisher started.", first + 1), std::string::npos);
}

TEST_F(EventTest, NoEventManagerStartsNothingUntilOneIsGiven) {
  Publisher p;
  p.Initialize(nullptr);
  EXPECT_NE(sink_->Text().find("No event manager given; the event publisher is not started"), std::string::npos);
  p.publishEvent(ctx_, "o1", "", "id", "m", kSeverityInfo, {});
  EXPECT_EQ(p.Backlog(), 1u) << "queued, not posted";
  p.Initialize(manager_);
  EXPECT_EQ(manager_->WaitPosts(1).size(), 1u);
  p.Stop();
}

}  // namespace
}  // namespace zt::server::event
