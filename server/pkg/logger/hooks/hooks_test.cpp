#include "server/pkg/logger/hooks/hooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/timex/fake_clock.h"
#include "server/pkg/logger/memory_sink.h"
#include "testing/httptest/httptest.h"
#include "testing/support/support.h"

namespace zt::server::pkg::logger::hooks {
namespace {

namespace httptest = ::zt::test::httptest;
using namespace std::chrono_literals;

// An Elasticsearch endpoint that answers the index questions and records the documents.
class FakeES {
 public:
  struct Call {
    std::string method, path, body, contentType;
  };

  explicit FakeES(int existsStatus = 404, int createStatus = 200)
      : exists_(existsStatus), create_(createStatus) {
    auto s = httptest::Server::Start([this](const httptest::Request& r, httptest::ResponseWriter& w) {
      int status = 200;
      {
        std::lock_guard l(mu_);
        calls_.push_back({r.method, r.path, r.body, r.headers.GetOr("Content-Type", "")});
        if (r.method == "HEAD") status = exists_;
        if (r.method == "PUT") status = create_;
        cv_.notify_all();
      }
      w.WriteHeader(status);
      if (r.method == "POST") (void)w.Write(R"({"result":"created"})");
    });
    if (!s) throw std::runtime_error(s.error().Message());
    server_.emplace(std::move(*s));
  }

  std::string Port() const { return std::to_string(server_->Port()); }
  std::vector<Call> Calls() const {
    std::lock_guard l(mu_);
    return calls_;
  }
  std::vector<nlohmann::json> Docs() const {
    std::vector<nlohmann::json> out;
    for (const auto& c : Calls()) {
      if (c.method == "POST") out.push_back(nlohmann::json::parse(c.body));
    }
    return out;
  }
  // Waits until a posted document has the message.
  bool WaitForDoc(const std::string& message, std::chrono::milliseconds timeout = 5s) const {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, timeout, [&] {
      for (const auto& c : calls_) {
        if (c.method == "POST" && nlohmann::json::parse(c.body).value("Message", "") == message) return true;
      }
      return false;
    });
  }

 private:
  int exists_, create_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Call> calls_;
  std::optional<httptest::Server> server_;
};

struct TestLog {
  std::shared_ptr<MemorySink> sink = std::make_shared<MemorySink>();
  Logger log = NewLoggerWith({.output = sink, .level = Level::kTrace});
};

ESHookOptions Quick(int attempts = 60) {
  ESHookOptions o;
  o.attempts = attempts;
  o.retryDelay = 1ms;
  return o;
}

TEST(ESDocumentTest, MembersInOrder) {
  Entry e;
  e.time = platform::timex::SysTime{} +
           std::chrono::sys_days{std::chrono::year{2024} / 3 / 5}.time_since_epoch() + 10h + 20min + 30s +
           123400us;
  e.level = Level::kWarning;
  e.message = "Disk <low>";
  e.fields = {{"opID", "5f3a"}, {"error", "no space"}};
  EXPECT_EQ(
      ESDocument(e, "appliance-1"),
      R"({"Host":"appliance-1","@timestamp":"2024-03-05T10:20:30.1234Z","Message":"Disk \u003clow\u003e",)"
      R"("Data":{"opID":"5f3a","error":"no space"},"Level":"WARNING"})");
  e.fields.clear();
  e.level = Level::kInfo;
  e.time =
      platform::timex::SysTime{} + std::chrono::sys_days{std::chrono::year{2024} / 3 / 5}.time_since_epoch();
  EXPECT_EQ(ESDocument(e, "h"),
            R"({"Host":"h","@timestamp":"2024-03-05T00:00:00Z","Message":"Disk \u003clow\u003e","Data":{},)"
            R"("Level":"INFO"})");
}

TEST(AddESHookToLoggerTest, CreatesLowerCaseIndexAndShipsDebugButNotTrace) {
  FakeES es(404, 200);
  TestLog t;
  platform::timex::FakeClock clock;
  t.log.SetClock(&clock);
  ASSERT_TRUE(AddESHookToLogger(t.log, "ZeltorSvc", "appliance-1", "127.0.0.1", es.Port(), Quick()));
  EXPECT_TRUE(t.sink->Text().find("Successfully added Elasticsearch hook with endpoint http://127.0.0.1:" +
                                  es.Port() + ".") != std::string::npos)
      << t.sink->Text();

  t.log.Tracef("trace %d", 1);
  t.log.WithField("error", "boom").WithField("opID", "op-7").Infof("info %d", 2);
  t.log.Debugf("debug %d", 3);
  ASSERT_TRUE(es.WaitForDoc("debug 3"));

  auto calls = es.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "HEAD");
  EXPECT_EQ(calls[0].path, "/zeltorsvc");
  EXPECT_EQ(calls[1].method, "PUT");
  EXPECT_EQ(calls[1].path, "/zeltorsvc");
  std::vector<std::string> messages;
  for (const auto& c : calls) {
    if (c.method != "POST") continue;
    EXPECT_EQ(c.path, "/zeltorsvc/_doc");
    EXPECT_EQ(c.contentType, "application/json");
  }
  auto docs = es.Docs();
  for (const auto& d : docs)
    messages.push_back(d["Message"]);
  // The success line itself is logged after the hook is in place, so it is shipped as well.
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "Successfully added Elasticsearch hook with endpoint http://127.0.0.1:" + es.Port() + ".",
                "info 2", "debug 3"}));
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[1]["Host"], "appliance-1");
  EXPECT_EQ(docs[1]["@timestamp"], "2024-01-01T00:00:00Z");
  EXPECT_EQ(docs[1]["Level"], "INFO");
  EXPECT_EQ(docs[1]["Data"], (nlohmann::json{{"error", "boom"}, {"opID", "op-7"}}));
  EXPECT_EQ(docs[2]["Level"], "DEBUG");
}

TEST(AddESHookToLoggerTest, ExistingIndexIsNotCreated) {
  FakeES es(200);
  TestLog t;
  ASSERT_TRUE(AddESHookToLogger(t.log, "zeltorsvc", "h", "127.0.0.1", es.Port(), Quick()));
  t.log.Errorf("failed");
  ASSERT_TRUE(es.WaitForDoc("failed"));
  for (const auto& c : es.Calls())
    EXPECT_NE(c.method, "PUT");
}

TEST(AddESHookToLoggerTest, RetriesThenReturnsTheLastError) {
  struct Case {
    int exists, create;
  } cases[] = {{404, 500}, {503, 200}};
  for (const auto& c : cases) {
    FakeES es(c.exists, c.create);
    TestLog t;
    auto st = AddESHookToLogger(t.log, "zeltorsvc", "h", "127.0.0.1", es.Port(), Quick(3));
    ASSERT_FALSE(st);
    int heads = 0;
    for (const auto& call : es.Calls())
      heads += call.method == "HEAD";
    EXPECT_EQ(heads, 3);
    EXPECT_NE(
        t.sink->Text().find("Adding Elasticsearch hook failed with error " + st.error().Message() + "."),
        std::string::npos)
        << t.sink->Text();
    // No hook: later entries go nowhere but the log.
    t.log.Infof("after");
    for (const auto& call : es.Calls())
      EXPECT_NE(call.method, "POST");
  }

  // Nothing listening: the transport error after the attempts.
  std::string port;
  {
    FakeES gone;
    port = gone.Port();
  }
  TestLog t;
  EXPECT_FALSE(AddESHookToLogger(t.log, "zeltorsvc", "h", "127.0.0.1", port, Quick(2)));
}

TEST(AddESHookToLoggerTest, ClientFailureIsLoggedAndReturned) {
  std::string seen;
  TestLog t;
  Status st;
  {
    auto clients = newESClientFn().Override([&](const std::string& endpoint) -> Result<std::shared_ptr<ESClient>> {
      seen = endpoint;
      return errors::Fail(errors::New("no client"));
    });
    st = AddESHookToLogger(t.log, "zeltorsvc", "h", "es.local", "9200", Quick());
  }
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "no client");
  EXPECT_EQ(seen, "http://es.local:9200");
  EXPECT_NE(
      t.sink->Text().find("Unable to create an Elasticsearch client with endpoint: http://es.local:9200. "
                          "Error: no client."),
      std::string::npos)
      << t.sink->Text();
}

// A client whose sends wait until released (or cancelled), to fill the queue.
class BlockingClient final : public ESClient {
 public:
  Result<int> IndexExists(const Context&, std::string_view) override { return 200; }
  Result<int> CreateIndex(const Context&, std::string_view) override { return 200; }
  Status IndexDocument(const Context& ctx, std::string_view, std::string) override {
    // Registered before taking mu: the callback runs at once when ctx has already ended.
    auto wake = ctx.Done().OnDone([this] {
      std::lock_guard g(mu);
      cv.notify_all();
    });
    std::unique_lock l(mu);
    ++inFlight;
    cv.notify_all();
    cv.wait(l, [&] { return released || ctx.Err(); });
    if (ctx.Err()) return std::unexpected(*ctx.Err());
    return {};
  }
  bool WaitInFlight(int n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 5s, [&] { return inFlight >= n; });
  }
  void Release() {
    std::lock_guard l(mu);
    released = true;
    cv.notify_all();
  }

  std::mutex mu;
  std::condition_variable cv;
  int inFlight = 0;
  bool released = false;
};

TEST(ESHookTest, OneSenderAndABoundedQueueThatDrops) {
  auto client = std::make_shared<BlockingClient>();
  auto hook = ESHook::Create(Context::Background(), client, "h", {Level::kInfo}, "idx", 2);
  ASSERT_TRUE(hook);
  Entry e;
  e.message = "m";
  ASSERT_TRUE((*hook)->Fire(e));
  ASSERT_TRUE(client->WaitInFlight(1));  // the sender holds the first document
  for (int i = 0; i < 9; ++i)
    ASSERT_TRUE((*hook)->Fire(e));  // Fire never waits
  EXPECT_EQ((*hook)->Dropped(), 7u);
  {
    std::lock_guard l(client->mu);
    EXPECT_EQ(client->inFlight, 1);  // one send at a time
  }
  client->Release();
  EXPECT_TRUE(zt::test::Eventually([&] { return (*hook)->Sent() == 3; }));
  EXPECT_EQ((*hook)->Failed(), 0u);
}

TEST(ESHookTest, DestroyingCancelsASendInProgress) {
  auto client = std::make_shared<BlockingClient>();
  auto hook = ESHook::Create(Context::Background(), client, "h", {Level::kInfo}, "idx", 4);
  ASSERT_TRUE(hook);
  ASSERT_TRUE((*hook)->Fire(Entry{}));
  ASSERT_TRUE(client->WaitInFlight(1));
  hook->reset();  // returns only once the sender has stopped
  EXPECT_FALSE(client->released);
}

}  // namespace
}  // namespace zt::server::pkg::logger::hooks
