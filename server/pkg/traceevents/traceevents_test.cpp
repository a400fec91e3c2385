#include "server/pkg/traceevents/traceevents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "testing/httptest/httptest.h"

namespace zt::server::pkg::traceevents {
namespace {

namespace httptest = ::zt::test::httptest;
using namespace std::chrono_literals;

// A collector that records what it receives and answers with a fixed status and body.
struct FakeCollector {
  struct Received {
    std::string method, path, query, contentType, body;
  };
  int status = 200;
  std::string answer;
  std::mutex mu;
  std::vector<Received> received;
  std::optional<httptest::Server> server;

  explicit FakeCollector(int st = 200, std::string body = "") : status(st), answer(std::move(body)) {
    auto s = httptest::Server::Start([this](const httptest::Request& r, httptest::ResponseWriter& w) {
      {
        std::lock_guard l(mu);
        received.push_back({r.method, r.path, r.raw_query, r.headers.GetOr("Content-Type", ""), r.body});
      }
      w.WriteHeader(status);
      if (!answer.empty()) (void)w.Write(answer);
    });
    if (!s) throw std::runtime_error(s.error().Message());
    server.emplace(std::move(*s));
  }
  std::vector<Received> Got() {
    std::lock_guard l(mu);
    return received;
  }
};

EventTracer MustTracer(const std::string& url) {
  auto t = NewEventTracer("coll-1", "zeltor_usage", "inst-42", "8.0.1", url);
  if (!t) throw std::runtime_error(t.error().Message());
  return std::move(*t);
}

timex::ZonedTime At(int h, int m, int s, std::chrono::milliseconds frac, int offset_seconds) {
  // 2024-03-05 local wall time h:m:s at the offset.
  using namespace std::chrono;
  auto day = sys_days{year{2024} / 3 / 5};
  auto wall = day + hours(h) + minutes(m) + seconds(s) + frac;
  return {time_point_cast<timex::SysTime::duration>(wall - seconds(offset_seconds)), offset_seconds};
}

TEST(NewEventTracerTest, EveryTextAndTheUrlAreRequired) {
  const std::string kErr = "tracer configuration is not configured. Populate all EventTracer's configuration";
  struct Case {
    std::string c, t, s, v, u;
  };
  for (const auto& c : std::vector<Case>{{"", "t", "s", "v", "http://h/"},
                                         {"c", "", "s", "v", "http://h/"},
                                         {"c", "t", "", "v", "http://h/"},
                                         {"c", "t", "s", "", "http://h/"},
                                         {"c", "t", "s", "v", ""}}) {
    auto t = NewEventTracer(c.c, c.t, c.s, c.v, c.u);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Message(), kErr);
  }
  EXPECT_TRUE(NewEventTracer("c", "t", "s", "v", "http://h/"));
}

TEST(BuildDatahiveCrvunitEndpointTest, ProductionAndStaging) {
  EXPECT_EQ(BuildDatahiveCrvunitEndpoint(true),
            "http://127.0.0.1:15080/analytics/telemetry/ph/api/hyper/send");
  EXPECT_EQ(BuildDatahiveCrvunitEndpoint(false),
            "http://127.0.0.1:15080/analytics/telemetry/ph-stg/api/hyper/send");
}

TEST(SetQueryValuesTest, ReplacesKeysSortsAndEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"http://h/p", "http://h/p?_c=C&_i=I"},
      {"http://h/p?_c=old&_c=older&z=1&a=b", "http://h/p?_c=C&_i=I&a=b&z=1"},
      {"http://h/p?q=a+b%21&bad=%zz&semi=a;b&&flag#frag", "http://h/p?_c=C&_i=I&flag=&q=a+b%21#frag"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetQueryValues(c.in, {{"_c", "C"}, {"_i", "I"}}), c.want) << c.in;
  }
  EXPECT_EQ(SetQueryValues("http://h/", {{"_c", "a b/&"}}), "http://h/?_c=a+b%2F%26");
}

TEST(TelemetryEntriesTest, MembersIdsAndTimes) {
  auto tracer = MustTracer("http://127.0.0.1:1/x");
  CloudEvent with;
  with.Type = "com.example.usage";
  with.Source = "zeltor/stats";
  with.ID = "ev-1";
  with.Time = At(10, 20, 30, 500ms, 2 * 3600);
  with.Data = R"({"clusters":3})";
  CloudEvent without = with;
  without.ID.clear();
  without.Time.reset();

  auto before = std::chrono::system_clock::now() - 1s;
  auto first = tracer.telemetryEntries({with, without});
  auto second = tracer.telemetryEntries({without});
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], (TelemetryEntry{"zeltor_usage", "8.0.1", "1.0", "com.example.usage", "zeltor/stats",
                                      "ev-1", "2024-03-05T10:20:30+02:00", R"({"clusters":3})"}));

  // Missing ids are fresh v4 UUIDs on every send.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  EXPECT_TRUE(std::regex_match(first[1].ID, uuid)) << first[1].ID;
  EXPECT_TRUE(std::regex_match(second[0].ID, uuid)) << second[0].ID;
  EXPECT_NE(first[1].ID, second[0].ID);

  // A missing time is the time of sending, in UTC and whole seconds.
  auto parsed = timex::ParseRFC3339(first[1].Time);
  ASSERT_TRUE(parsed) << first[1].Time;
  EXPECT_EQ(parsed->offset_seconds, 0);
  EXPECT_EQ(first[1].Time.back(), 'Z');
  EXPECT_GE(parsed->ToSysTime(), before);
  EXPECT_LE(parsed->ToSysTime(), std::chrono::system_clock::now());
}

TEST(EncodeTelemetryEntriesTest, OrderEscapingAndLineFeed) {
  TelemetryEntry e{"t<1>", "v", "1.0", "ty", "s&o", "id", "2024-03-05T10:20:30Z", R"({"a":"<b>"})"};
  EXPECT_EQ(EncodeTelemetryEntries({e}),
            "[{\"@type\":\"t\\u003c1\\u003e\",\"version\":\"v\",\"specversion\":\"1.0\",\"type\":\"ty\","
            "\"source\":\"s\\u0026o\",\"id\":\"id\",\"time\":\"2024-03-05T10:20:30Z\","
            "\"data\":\"{\\\"a\\\":\\\"\\u003cb\\u003e\\\"}\"}]\n");
  EXPECT_EQ(EncodeTelemetryEntries({}), "[]\n");
}

TEST(SendEventsTest, PostsOneBatchWithQueryAndBody) {
  FakeCollector collector(204);
  auto tracer =
      MustTracer(collector.server->URL() + "/analytics/telemetry/ph/api/hyper/send?_c=stale&keep=1");
  CloudEvent a, b;
  a.Type = "t1";
  a.ID = "1";
  a.Data = "x";
  b.Type = "t2";
  b.ID = "2";
  b.Data = "y";

  ASSERT_TRUE(tracer.SendEvents(Context::Background(), {a, b}));  // 204 is success
  auto got = collector.Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/analytics/telemetry/ph/api/hyper/send");
  EXPECT_EQ(got[0].query, "_c=coll-1&_i=inst-42&keep=1");
  EXPECT_EQ(got[0].contentType, "application/json");
  auto body = nlohmann::json::parse(got[0].body);
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body[0]["type"], "t1");
  EXPECT_EQ(body[1]["data"], "y");
  EXPECT_EQ(body[1]["@type"], "zeltor_usage");
  EXPECT_EQ(tracer.TelemetryURL(),
            collector.server->URL() + "/analytics/telemetry/ph/api/hyper/send?_c=coll-1&_i=inst-42&keep=1");

  // Sending again keeps a single value per key; an empty batch sends nothing.
  ASSERT_TRUE(tracer.SendEvents(Context::Background(), {a}));
  ASSERT_TRUE(tracer.SendEvents(Context::Background(), {}));
  got = collector.Got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].query, "_c=coll-1&_i=inst-42&keep=1");
}

TEST(SendEventsTest, StatusesAndTransportFailures) {
  struct Case {
    int status;
    std::string body;
    std::string want;  // empty: success
  } cases[] = {
      {200, "", ""},
      {299, "", ""},
      {400, "bad", "400 Bad Request: bad"},
      {500, "boom\n", "500 Internal Server Error: boom\n"},
      {302, "", "302 Found: "},
  };
  CloudEvent ev;
  ev.Type = "t";
  for (const auto& c : cases) {
    FakeCollector collector(c.status, c.body);
    auto tracer = MustTracer(collector.server->URL() + "/send");
    auto st = tracer.SendEvents(Context::Background(), {ev});
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.status << ": " << st.error().Message();
    } else {
      ASSERT_FALSE(st) << c.status;
      EXPECT_EQ(st.error().Message(), c.want);
    }
  }

  // Nothing listens: the transport error comes back.
  std::string url;
  {
    FakeCollector gone;
    url = gone.server->URL() + "/send";
  }
  auto tracer = MustTracer(url);
  EXPECT_FALSE(tracer.SendEvents(Context::Background(), {ev}));
}

TEST(SendEventsTest, PostRequestIsReplaceable) {
  std::string seen_url;
  size_t seen = 0;
  Status st;
  {
    auto post = postRequest().Override([&](const Context&, const http::client::Client&, const std::string& url,
                                           const std::vector<TelemetryEntry>& entries) -> Status {
      seen_url = url;
      seen = entries.size();
      return errors::Fail(errors::New("collector down"));
    });
    auto tracer = MustTracer("http://127.0.0.1:15080/send");
    CloudEvent ev;
    st = tracer.SendEvents(Context::Background(), {ev, ev, ev});
  }
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "collector down");
  EXPECT_EQ(seen, 3u);
  EXPECT_EQ(seen_url, "http://127.0.0.1:15080/send?_c=coll-1&_i=inst-42");
}

}  // namespace
}  // namespace zt::server::pkg::traceevents
