// Telemetry against the capture server: payloads byte for byte, the copy file, answers, the push
// schedule on a fake clock and SIGUSR1; the guest-cluster fragment over mirror tables in PostgreSQL.
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/json/reader.h"
#include "platform/task/task.h"
#include "platform/timex/fake_clock.h"
#include "server/constant/paths.h"
#include "server/serviceconfig/serviceconfig.h"
#include "server/database/database.h"
#include "server/stats/kelvo.h"
#include "server/stats/internal.h"
#include "server/stats/telemetry.h"
#include "testing/capture/capture.h"
#include "testing/pg/harness.h"
#include "testing/support/support.h"

namespace zt::server::stats {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = ::zt::platform::json;

constexpr std::string_view kUUID = "5c0e6a4e-0b5a-4f53-9d2b-3f1c2b7b9a11";
constexpr std::string_view kPath = "/analytics/telemetry/ph/api/hyper/send";

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Telemetry : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRegistryForTest();
    ResetCallbacksForTest();
    SetClock(&clock_);
    auto cap = test::capture::CaptureServer::Start();
    ASSERT_TRUE(cap) << cap.error().Message();
    cap_ = std::move(*cap);
    root_ = tmp_.path();
    fs::create_directories(root_ / "var/log/brannix/zeltor");
    constant::SetPathRoot(root_.string());
    url_.emplace(GetTelemetryBaseURL().Override([this] { return cap_->URL() + std::string(kPath); }));
    uuid_.emplace(GetCRVInstanceUUID().Override([] { return std::string(kUUID); }));
  }
  void TearDown() override {
    StopTelemetry();  // a loop a failed test left running
    uuid_.reset();
    url_.reset();
    constant::SetPathRoot("");
    ResetCallbacksForTest();
    ResetRegistryForTest();
    SetClock(nullptr);
  }
  platform::timex::FakeClock clock_;
  std::unique_ptr<test::capture::CaptureServer> cap_;
  test::TempDir tmp_;
  fs::path root_;
  std::optional<platform::sync::Setting<std::function<std::string()>>::Scoped> url_, uuid_;
};

TEST_F(Telemetry, InsertionKeepsIntegersExactAndSortsKeys) {
  auto [out, failed] = insertCRVUUID(R"({"n":18446744073709551615,"b":{"z":1,"a":2.50},"@type":"t","crv_uuid":"old"})");
  EXPECT_FALSE(failed);
  EXPECT_EQ(out, std::string(R"({"@type":"t","b":{"a":2.50,"z":1},"crv_uuid":")") + std::string(kUUID) +
                     R"(","n":18446744073709551615})");
  EXPECT_TRUE(insertCRVUUID("[1,2]").second);
}

TEST_F(Telemetry, PushSendsTheZeltorPayloadByteForByte) {
  auto m = std::make_shared<Metric>();
  m->Name = "cluster.usage.storage";
  m->Instance = "domain-c8";
  m->ParentObj = "datacenter-3";
  m->Register(MetricRegNoBuckets | MetricRegUUID | MetricRegPersist);
  m->Update(statMaxVal);  // 17 digits: a double would round it
  auto hidden = std::make_shared<Metric>();
  hidden->Name = "not.exported";
  hidden->Register(MetricRegNoBuckets);

  RegisterJSONCallback(kCollectorZELTOR, "a.object", 0, [] { return std::pair<std::string, bool>{R"({"b":1,"a":2})", true}; });
  RegisterJSONCallback(kCollectorZELTOR, "b.array.dropped", 0, [] { return std::pair<std::string, bool>{"[1]", true}; });
  RegisterJSONCallback(kCollectorZELTOR, "c.invalid", 1, [] { return std::pair<std::string, bool>{"{", true}; });
  RegisterJSONCallback(kCollectorZELTOR, "stats.metrics", 1, metricsJSONCallback);
  // The same name in the other collector is another registration.
  RegisterJSONCallback(kCollectorKELVO, "stats.metrics", 0, [] { return std::pair<std::string, bool>{R"({"b":1,"a":2})", true}; });

  ASSERT_TRUE(PushSTATCLOUD(Context::Background(), kCollectorZELTOR));
  ASSERT_TRUE(cap_->WaitFor(1, 10s));
  const auto req = cap_->Requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, std::string(kPath) + "?_c=SVC.1_0_U1&_i=" + std::string(kUUID));
  EXPECT_EQ(req.content_type, "application/json");
  const std::string want =
      std::string(R"([{"a":2,"b":1,"crv_uuid":")") + std::string(kUUID) + R"("},[{"@id":")" + m->UUID +
      R"(","@type":"cluster.usage.storage","Buckets":null,"Cur":50539024859478223,"Instance":")" +
      "YeoN+i3cLElnhCK3igw1Hl4Q3RZLaLQvgDDy3aCzELw=" + R"(","LastUpdate":"2024-01-01T00:00:00Z","Max":50539024859478223,)" +
      R"("Min":0,"ParentObj":")" + SHA256StrBase64("datacenter-3") + R"(","crv_uuid":")" + std::string(kUUID) + R"("}]])";
  EXPECT_EQ(SHA256StrBase64("domain-c8"), "YeoN+i3cLElnhCK3igw1Hl4Q3RZLaLQvgDDy3aCzELw=");
  EXPECT_EQ(req.body, want);

  const fs::path copy = root_ / "var/log/brannix/zeltor/zeltor-telemetry";
  EXPECT_EQ(ReadAll(copy), want);
  EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // KELVO: no instance id inserted.
  ASSERT_TRUE(PushSTATCLOUD(Context::Background(), kCollectorKELVO));
  ASSERT_TRUE(cap_->WaitFor(2, 10s));
  EXPECT_EQ(cap_->Requests()[1].body, R"([{"b":1,"a":2}])");
  EXPECT_EQ(cap_->Requests()[1].raw_query, "_c=holvane.gcm.1_0_0&_i=" + std::string(kUUID));
}

TEST_F(Telemetry, AnswersAndAbandonedPushes) {
  cap_->SetStatus(204);
  EXPECT_TRUE(PushSTATCLOUD(Context::Background(), kCollectorKELVO));
  EXPECT_EQ(cap_->Requests().back().body, "[]");
  cap_->SetStatus(500, "boom");
  EXPECT_FALSE(PushSTATCLOUD(Context::Background(), kCollectorKELVO));
  const std::size_t sent = cap_->Requests().size();
  EXPECT_EQ(sent, 2u);

  // A failing callback abandons the push: nothing is sent and the copy stays as it was.
  const fs::path copy = root_ / "var/log/brannix/zeltor/kelvo-telemetry";
  ASSERT_EQ(ReadAll(copy), "[]");
  RegisterJSONCallback(kCollectorKELVO, "kelvo", 1, [] { return std::pair<std::string, bool>{"", false}; });
  EXPECT_FALSE(PushSTATCLOUD(Context::Background(), kCollectorKELVO));
  EXPECT_EQ(cap_->Requests().size(), sent);
  EXPECT_EQ(ReadAll(copy), "[]");

  // An endpoint that does not answer: the push ends at its time limit.
  cap_->Hold();
  {
    auto shorter = PushTimeout().Override(std::chrono::milliseconds(300));
    EXPECT_FALSE(PushSTATCLOUD(Context::Background(), kCollectorZELTOR));
  }
  cap_->Release();

  // A transport error is a failed push.
  GetTelemetryBaseURL().Set([] { return std::string("http://127.0.0.1:1/x"); });
  EXPECT_FALSE(PushSTATCLOUD(Context::Background(), kCollectorZELTOR));
}

TEST_F(Telemetry, ScheduleAndSignal) {
  platform::chan::Chan<int> sig = platform::chan::Chan<int>::Unbounded();
  auto done = std::make_unique<platform::task::TaskGroup>(Context::Background());
  done->Go("loop", [&](const Context& c) { runTicker(c, &sig); });
  ASSERT_TRUE(clock_.WaitForSleepers(2, 10s));

  // The first daily push comes at the 24th hourly tick; it fails, and is tried again an hour later.
  cap_->SetStatus(500);
  clock_.Advance(24h);
  ASSERT_TRUE(cap_->WaitFor(1, 10s));
  ASSERT_TRUE(clock_.WaitForSleepers(2, 10s));
  cap_->SetStatus(200);
  clock_.Advance(30min);
  ASSERT_TRUE(clock_.WaitForSleepers(2, 10s));
  clock_.Advance(30min);
  ASSERT_TRUE(cap_->WaitFor(2, 10s));
  ASSERT_TRUE(clock_.WaitForSleepers(2, 10s));
  // Now due a day later: the next hourly tick sends nothing; SIGUSR1 sends both collectors.
  clock_.Advance(1h);
  ASSERT_TRUE(clock_.WaitForSleepers(2, 10s));
  ASSERT_TRUE(sig.TryPush(SIGUSR1));
  ASSERT_TRUE(cap_->WaitFor(4, 10s));
  const auto reqs = cap_->Requests();
  ASSERT_EQ(reqs.size(), 4u);
  for (int i : {0, 1, 2})
    EXPECT_TRUE(reqs[i].raw_query.starts_with("_c=SVC.1_0_U1")) << i;
  EXPECT_TRUE(reqs[3].raw_query.starts_with("_c=holvane.gcm.1_0_0"));
  EXPECT_EQ(reqs[3].body, "[]");
  done.reset();
}

// The loop TelemetryInit starts pushes KELVO on the clock's ten-minute ticks, not before; its stop
// ends the wait for the next tick at once, and a push in progress too (the request has the loop's
// context); nothing is pushed after the stop.
TEST_F(Telemetry, TheLoopPushesOnTheClockAndStopsPromptly) {
  const serviceconfig::ServiceConfig saved = serviceconfig::GetServiceConfig();
  serviceconfig::ServiceConfig cfg = saved;
  cfg.ZeltorFeatures.ZELTOR_GuestCluster = true;
  serviceconfig::SetServiceConfigForTest(cfg);
  auto kelvoPushes = [&] {
    const auto reqs = cap_->Requests();
    return std::count_if(reqs.begin(), reqs.end(),
                         [](const auto& r) { return r.raw_query.starts_with("_c=holvane.gcm.1_0_0"); });
  };
  auto stopReturnsPromptly = [] {
    auto stop = std::async(std::launch::async, [] { StopTelemetry(); });
    return stop.wait_for(test::kEventuallyDeadline) == std::future_status::ready;
  };

  TelemetryInit(Context::Background());
  ASSERT_TRUE(clock_.WaitForSleepers(2, 10s));
  clock_.Advance(kelvoPushTickInterval - 1ns);
  EXPECT_EQ(clock_.Sleepers(), 2u);
  clock_.Advance(1ns);
  ASSERT_TRUE(test::Eventually([&] { return kelvoPushes() == 1; }));
  ASSERT_TRUE(clock_.WaitForSleepers(2, 10s));
  EXPECT_TRUE(stopReturnsPromptly()) << "during the wait for the next tick";
  EXPECT_EQ(clock_.Sleepers(), 0u);
  clock_.Advance(1h);
  EXPECT_EQ(kelvoPushes(), 1);

  // An endpoint that does not answer: the stop does not wait out the push's time limit.
  TelemetryInit(Context::Background());
  ASSERT_TRUE(clock_.WaitForSleepers(2, 10s));
  cap_->Hold();
  clock_.Advance(kelvoPushTickInterval);
  ASSERT_TRUE(test::Eventually([&] { return kelvoPushes() == 2; }));
  EXPECT_TRUE(stopReturnsPromptly()) << "during a push";
  cap_->Release();
  serviceconfig::SetServiceConfigForTest(saved);
}

TEST_F(Telemetry, StartupEventAndDoubleRegistration) {
  enableEventBasedTelemetry(Context::Background());
  ASSERT_TRUE(cap_->WaitFor(1, 10s));
  const auto req = cap_->Requests()[0];
  EXPECT_EQ(req.raw_query, "_c=SVC.1_0_U1&_i=" + std::string(kUUID));
  auto body = json::Parse(req.body);
  ASSERT_TRUE(body && body->IsArray()) << req.body;
  ASSERT_EQ(body->GetArray()->size(), 1u);
  const json::Value& ev = (*body->GetArray())[0];
  EXPECT_EQ(*ev.Find("@type")->GetString(), "zeltor_events");
  EXPECT_EQ(*ev.Find("type")->GetString(), "brannix.holvane.zeltor.serviceStart.v0");
  EXPECT_EQ(*ev.Find("source")->GetString(), "brn/provider:crv/instance:" + std::string(kUUID));
  EXPECT_EQ(*ev.Find("specversion")->GetString(), "1.0");
  EXPECT_EQ(ev.Find("id")->GetString()->size(), 36u);

  // Without an instance id the tracer refuses its settings: no event.
  GetCRVInstanceUUID().Set([] { return std::string(); });
  enableEventBasedTelemetry(Context::Background());
  EXPECT_EQ(cap_->Requests().size(), 1u);

  RegisterJSONCallback(kCollectorKELVO, "stats.metrics", 1, metricsJSONCallback);
  RegisterJSONCallback(kCollectorZELTOR, "stats.metrics", 1, metricsJSONCallback);
  EXPECT_EXIT(RegisterJSONCallback(kCollectorZELTOR, "stats.metrics", 1, metricsJSONCallback),
              ::testing::ExitedWithCode(1), "Double-registered JSON callback for stats.metrics");
}

// ---- guest clusters ----

class Kelvo : public test::pg::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    database::SetDb(database::DB(pool()));
    SetClock(&clock_);
    uuid_.emplace(GetCRVInstanceUUID().Override([] { return std::string(kUUID); }));
    for (std::string_view t : {"kube_pods", "kube_merrow_kubernetes_clusters"}) {
      ASSERT_TRUE(pool().Exec(Context::Background(), "CREATE TABLE " + std::string(t) +
                                                         " (cluster_id text, name text, namespace text, data jsonb)"));
    }
  }
  void TearDown() override {
    uuid_.reset();
    SetClock(nullptr);
    database::SetDb(std::nullopt);
    DatabaseTest::TearDown();
  }
  void Row(std::string_view table, std::string cid, std::string name, std::string ns, std::string data) {
    auto r = pool().Exec(Context::Background(),
                         "INSERT INTO " + std::string(table) + " VALUES ($1, $2, $3, $4)",
                         {cid, name, ns, platform::pg::Param::Jsonb(data)});
    ASSERT_TRUE(r) << r.error().Message();
  }
  Result<json::Value> Collect() {
    tClusterMetricsSrv srv(database::EnsureContext(Context::Background()));
    ZT_TRY(std::string out, srv.GetMetrics());
    return json::Parse(out);
  }
  const json::Value* Ns(const json::Value& all, std::string_view clear) {
    for (const auto& n : *all.GetArray()) {
      if (*n.Find("namespace")->GetString() == SHA256StrBase64(clear)) return &n;
    }
    return nullptr;
  }
  platform::timex::FakeClock clock_;
  std::optional<platform::sync::Setting<std::function<std::string()>>::Scoped> uuid_;
};

TEST_F(Kelvo, NamespacesPodsAndClusters) {
  auto empty = Collect();
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_EQ(empty->GetArray()->size(), 0u);

  Row("kube_pods", "domain-c1:" + std::string(kUUID), "web-1", "shop",
      R"({"metadata":{"uid":"u1"},"spec":{"containers":[{"image":"nginx:1"},{"image":"side:2"}]},"status":{"phase":"Running"}})");
  Row("kube_pods", "domain-c2", "web-2", "shop", R"({"metadata":{"uid":"u2"},"status":{"phase":"Evicted","reason":"r"}})");
  Row("kube_pods", "domain-c1", "dns", "kube-system",
      R"({"metadata":{"uid":"u3"},"spec":{"containers":[{"image":"coredns:1"}]},"status":{"phase":"Pending"}})");
  Row("kube_pods", "domain-c1", "x", "kube-system-not", R"({"status":{"phase":"Failed"}})");
  Row("kube_merrow_kubernetes_clusters", ":odd", "gc1", "team",
      R"({"apiVersion":"run/v1","metadata":{"uid":"g1","creationTimestamp":"2023-05-01T10:20"},)"
      R"("spec":{"distribution":{"version":"v1.26"},"topology":{"controlPlane":{"count":3.7,"class":"small"},)"
      R"("workers":{"count":"2"}}},"status":{"phase":"running"}})");
  Row("kube_merrow_kubernetes_clusters", "a:b:c", "gc2", "svc-skyward-x", R"({"metadata":{}})");
  auto all = Collect();
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->GetArray()->size(), 5u);

  const json::Value* shop = Ns(*all, "shop");
  ASSERT_NE(shop, nullptr);
  EXPECT_EQ(*shop->Find("cluster_id")->GetString(), "domain-c1");
  EXPECT_EQ(*shop->Find("corvel_id")->GetString(), kUUID);
  EXPECT_EQ(*shop->Find("collected_at")->GetString(), "2024-01-01T00:00:00.000Z");
  EXPECT_EQ(shop->Find("pods")->GetArray()->size(), 2u);
  EXPECT_EQ(shop->Find("running_pods_cnt")->GetNumber()->Text(), "1");
  EXPECT_EQ(shop->Find("unknown_pods_cnt")->GetNumber()->Text(), "1");
  const json::Value& pod = (*shop->Find("pods")->GetArray())[0];
  EXPECT_EQ(*pod.Find("system_name")->GetString(), "");
  EXPECT_EQ(*(*pod.Find("containers")->GetArray())[1].Find("image")->GetString(), SHA256StrBase64("side:2"));
  EXPECT_EQ(shop->Find("clusters")->GetArray()->size(), 0u);

  const json::Value* sys = Ns(*all, "kube-system");
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(*sys->Find("system_namespace")->GetString(), "kube-system");
  const json::Value& dns = (*sys->Find("pods")->GetArray())[0];
  EXPECT_EQ(*dns.Find("system_name")->GetString(), "dns");
  EXPECT_EQ(*(*dns.Find("containers")->GetArray())[0].Find("system_image")->GetString(), "coredns:1");
  EXPECT_EQ(*Ns(*all, "kube-system-not")->Find("system_namespace")->GetString(), "");

  const json::Value* team = Ns(*all, "team");
  ASSERT_NE(team, nullptr);
  EXPECT_EQ(team->Find("pods")->GetArray()->size(), 0u);
  const json::Value& gc = (*team->Find("clusters")->GetArray())[0];
  EXPECT_EQ(*gc.Find("cluster_id")->GetString(), ":odd");
  EXPECT_EQ(gc.Find("master_cnt")->GetNumber()->Text(), "3");
  EXPECT_EQ(gc.Find("worker_cnt")->GetNumber()->Text(), "0");
  EXPECT_EQ(*gc.Find("creation_timestamp")->GetString(), "2023-05-01T10:20:00.000Z");
  EXPECT_EQ(*gc.Find("k8s_version")->GetString(), "run/v1");
  EXPECT_EQ(*gc.Find("distro_version")->GetString(), "v1.26");
  const json::Value& gc2 = (*Ns(*all, "svc-skyward-x")->Find("clusters")->GetArray())[0];
  EXPECT_EQ(*gc2.Find("cluster_id")->GetString(), "a:b");
  EXPECT_EQ(*gc2.Find("system_name")->GetString(), "gc2");
  EXPECT_EQ(*gc2.Find("creation_timestamp")->GetString(), "1970-01-01T00:00:00.000Z");

  // An unparsable creation time fails the whole collection, and so the callback.
  Row("kube_merrow_kubernetes_clusters", "c", "bad", "team", R"({"metadata":{"creationTimestamp":"yesterday"}})");
  EXPECT_FALSE(Collect());
  EXPECT_FALSE(KelvoJSONCallback().second);
}

TEST_F(Kelvo, InitializeRegistersTheCollectors) {
  auto cap = test::capture::CaptureServer::Start();
  ASSERT_TRUE(cap);
  auto url = GetTelemetryBaseURL().Override([&] { return (*cap)->URL() + std::string(kPath); });
  const serviceconfig::ServiceConfig saved = serviceconfig::GetServiceConfig();
  serviceconfig::ServiceConfig cfg = saved;
  cfg.ZeltorFeatures.ZELTOR_GuestCluster = true;
  serviceconfig::SetServiceConfigForTest(cfg);
  ResetRegistryForTest();
  ResetCallbacksForTest();

  Initialize(Context::Background());
  EXPECT_NE(Get("stats.db.update.duration", "", ""), nullptr);
  EXPECT_TRUE(pool().QueryRow(Context::Background(), "SELECT count(*) FROM metrics"));
  // Nothing mirrored: KELVO sends one empty array inside its payload.
  EXPECT_TRUE(PushSTATCLOUD(Context::Background(), kCollectorKELVO));
  EXPECT_TRUE(PushSTATCLOUD(Context::Background(), kCollectorZELTOR));
  ASSERT_TRUE((*cap)->WaitFor(2, 10s));
  const auto reqs = (*cap)->Requests();
  EXPECT_EQ(reqs[0].body, "[[]]");
  auto z = json::Parse(reqs[1].body);
  ASSERT_TRUE(z && z->IsArray()) << reqs[1].body;
  ASSERT_EQ(z->GetArray()->size(), 3u);  // memory statistics, metrics, version
  EXPECT_EQ(*(*z->GetArray())[2].Find("@type")->GetString(), "zeltorsvc.version");
  EXPECT_EQ(*(*z->GetArray())[2].Find("crv_uuid")->GetString(), kUUID);
  const auto& list = *(*z->GetArray())[1].GetArray();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(*list[0].Find("@type")->GetString(), "stats.db.update.duration");

  StopTickers();
  ResetCallbacksForTest();
  ResetRegistryForTest();
  serviceconfig::SetServiceConfigForTest(saved);
}

TEST_F(Kelvo, QueriesRunUnderTheDatabaseDeadline) {
  ASSERT_TRUE(pool().Exec(Context::Background(), "DROP TABLE kube_pods"));
  ASSERT_TRUE(pool().Exec(Context::Background(),
                          "CREATE VIEW kube_pods AS SELECT 'c'::text AS cluster_id, 'n'::text AS name, "
                          "'ns'::text AS namespace, '{}'::jsonb AS data FROM pg_sleep(30)"));
  auto [ctx, cancel] = platform::context::WithTimeout(database::EnsureContext(Context::Background()), 300ms);
  tClusterMetricsSrv srv(ctx);
  auto r = srv.GetMetrics();
  cancel();
  ASSERT_FALSE(r);
}

}  // namespace
}  // namespace zt::server::stats
