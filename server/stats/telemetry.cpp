#include "server/stats/telemetry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "platform/fmt/gofmt.h"
#include "platform/http/client/client.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/signal/signal.h"
#include "platform/task/task.h"
#include "server/brannix/build.h"
#include "server/constant/paths.h"
#include "server/crvlib/client.h"
#include "server/logger/logger.h"
#include "server/serviceconfig/serviceconfig.h"
#include "server/stats/internal.h"

namespace zt::server::stats {

namespace json = ::zt::platform::json;
namespace http = ::zt::platform::http;
namespace task = ::zt::platform::task;
namespace chan = ::zt::platform::chan;

namespace {

struct jsonCallback {
  TelemetryJSONCreator f;
  bool needsUUID = false;
};

struct JSONCallbacks {
  platform::sync::RWMutex mu{"stats.telemetry.callbacks"};
  std::map<std::string, jsonCallback> values;
};

struct Collector {
  std::string id;
  std::string_view log_file;
  JSONCallbacks callbacks;
};

inline constexpr std::string_view kZeltorTelemetryFile = "/var/log/brannix/zeltor/zeltor-telemetry";
inline constexpr std::string_view kKelvoTelemetryFile = "/var/log/brannix/zeltor/kelvo-telemetry";

std::map<std::string, Collector>& allCallbacks() {
  static auto* m = [] {
    auto* c = new std::map<std::string, Collector>();
    (*c)[kCollectorZELTOR].id = "SVC.1_0_U1";
    (*c)[kCollectorZELTOR].log_file = kZeltorTelemetryFile;
    (*c)[kCollectorKELVO].id = "holvane.gcm.1_0_0";
    (*c)[kCollectorKELVO].log_file = kKelvoTelemetryFile;
    return c;
  }();
  return *m;
}

Collector* Find(const CollectorType& c) {
  auto& all = allCallbacks();
  auto it = all.find(c);
  return it == all.end() ? nullptr : &it->second;
}

}  // namespace

std::string CollectorID(const CollectorType& collector) {
  const Collector* c = Find(collector);
  return c ? c->id : std::string();
}

std::string LogFile(const CollectorType& collector) {
  const Collector* c = Find(collector);
  return c ? constant::AppliancePath(c->log_file) : std::string();
}

void RegisterJSONCallback(const CollectorType& collector, const std::string& name, int flags,
                          TelemetryJSONCreator fn) {
  Collector* c = Find(collector);
  if (c == nullptr) {
    logger::StdLog().Errorf("No telemetry collector %s for callback %s", collector, name);
    return;
  }
  std::unique_lock lock(c->callbacks.mu);
  if (c->callbacks.values.contains(name)) logger::StdLog().Fatalf("Double-registered JSON callback for %s", name);
  c->callbacks.values[name] = jsonCallback{std::move(fn), (flags & 1) == 0};
}

void ResetCallbacksForTest() {
  for (auto& [n, c] : allCallbacks()) {
    std::unique_lock lock(c.callbacks.mu);
    c.callbacks.values.clear();
  }
}

// ---- function values ----

std::string getTelemetryBaseURLInt() {
  if (const char* u = std::getenv("ZELTORSVC_TELEMETRY_URL"); u != nullptr && *u != '\0') return u;
  return pkg::traceevents::BuildDatahiveCrvunitEndpoint(true);
}

namespace {
std::string getCRVInstanceUUIDInt() {
  auto c = crvlib::PersistentCRVClient();
  return c ? c->GetCRVUUID() : std::string();
}

// The tracer enableEventBasedTelemetry made.
platform::sync::Setting<std::shared_ptr<pkg::traceevents::EventTracer>>& defaultTracer() {
  static auto* s = new platform::sync::Setting<std::shared_ptr<pkg::traceevents::EventTracer>>("stats.defaultTracer");
  return *s;
}

std::shared_ptr<pkg::traceevents::EventTracer> getDefaultTracer() {
  return defaultTracer().Get();
}
}  // namespace

platform::sync::Setting<std::function<std::string()>>& GetTelemetryBaseURL() {
  static auto* s = new platform::sync::Setting<std::function<std::string()>>("stats.GetTelemetryBaseURL",
                                                                            getTelemetryBaseURLInt);
  return *s;
}
platform::sync::Setting<std::function<std::string()>>& GetCRVInstanceUUID() {
  static auto* s = new platform::sync::Setting<std::function<std::string()>>("stats.GetCRVInstanceUUID",
                                                                            getCRVInstanceUUIDInt);
  return *s;
}
platform::sync::Setting<std::function<std::shared_ptr<pkg::traceevents::EventTracer>()>>& GetDefaultTracer() {
  static auto* s = new platform::sync::Setting<std::function<std::shared_ptr<pkg::traceevents::EventTracer>()>>(
      "stats.GetDefaultTracer", getDefaultTracer);
  return *s;
}

// ---- payload ----

std::pair<std::string, bool> insertCRVUUID(std::string_view fragment) {
  const std::string id = GetCRVInstanceUUID().Get()();
  auto v = json::Parse(fragment);
  if (!v || !v->IsObject()) {
    logger::StdLog().Errorf("Failed to unmarshal telemetry JSON");
    return {std::string(fragment), true};
  }
  // Members are written in byte order of their names, numbers as their literal digits.
  auto* obj = v->GetObject();
  std::erase_if(*obj, [](const json::Value::Member& m) { return m.first == "crv_uuid"; });
  v->Set("crv_uuid", id);
  std::string out;
  json::Writer w(out);
  w.Write(*v);
  if (!w.Finish()) {
    logger::StdLog().Errorf("Failed to marshal telemetry JSON");
    return {std::string(), true};
  }
  return {out, false};
}

bool generateJSON(const CollectorType& collector, std::string& out) {
  Collector* c = Find(collector);
  if (c == nullptr) return false;
  std::shared_lock lock(c->callbacks.mu);
  out += "[";
  const std::size_t start = out.size();
  for (const auto& [name, cb] : c->callbacks.values) {
    auto [frag, ok] = cb.f();
    if (!ok) {
      logger::StdLog().Errorf("Callback returned false");
      return false;
    }
    if (!json::Parse(frag)) {
      logger::StdLog().Errorf("Invalid telemetry JSON emitted by %s callback \"%s\" (%s).", collector, name, frag);
      continue;
    }
    if (collector == kCollectorZELTOR && cb.needsUUID) {
      auto [with, failed] = insertCRVUUID(frag);
      if (failed) continue;
      frag = std::move(with);
    }
    if (out.size() > start) out += ",";
    out += frag;
  }
  out += "]";
  return true;
}

// ---- built-in fragments ----

std::pair<std::string, bool> versionNumberTelemetry() {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("@type").String("zeltorsvc.version");
  w.Key("ZELTORVersion").String(brannix::ZELTORVersion());
  w.Key("BuildNumber").String(brannix::BuildNumber());
  w.Key("ChangeNumber").String(brannix::ChangeNumber());
  w.EndObject();
  if (!w.Finish()) {
    logger::StdLog().Errorf("Failed to marshall version JSON: \"%v\"", out);
    return {"", false};
  }
  return {out, true};
}

std::pair<std::string, bool> telemetryMemStats() {
  const struct mallinfo2 mi = ::mallinfo2();
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("@type").String(kMemStatsName);
  w.Key("Stats").BeginObject();
  w.Key("Arena").Uint(mi.arena);
  w.Key("FreeChunks").Uint(mi.ordblks);
  w.Key("FastbinBlocks").Uint(mi.smblks);
  w.Key("MmapBlocks").Uint(mi.hblks);
  w.Key("MmapBytes").Uint(mi.hblkhd);
  w.Key("FastbinFreeBytes").Uint(mi.fsmblks);
  w.Key("InUseBytes").Uint(mi.uordblks);
  w.Key("FreeBytes").Uint(mi.fordblks);
  w.Key("TopReleasableBytes").Uint(mi.keepcost);
  w.EndObject();
  w.EndObject();
  if (!w.Finish()) {
    logger::StdLog().Errorf("Failed to marshall MemStats JSON: \"%v\"", out);
    return {"", false};
  }
  return {out, true};
}

namespace {
bool statJSON(const MetricPtr& m, std::string& buf) {
  if (!(m->RegOpts & MetricRegUUID)) return true;
  MetricPtr c = m->Duplicate();
  c->PrepareRead();
  c->Anonymize();
  std::string js = c->ToJSON();
  if (!json::Parse(js)) logger::StdLog().Errorf("json.Marshall() gave me invalid JSON: \"%s\"", js);
  auto [with, failed] = insertCRVUUID(js);
  if (failed) return false;
  if ((!m->Instance.empty() && m->Instance == c->Instance) ||
      (!m->ParentObj.empty() && m->ParentObj == c->ParentObj)) {
    logger::StdLog().Fatalf("Failed to anonymize stat %v", c->getFQN());
  }
  if (buf.size() > 1) buf += ",";
  buf += with;
  return true;
}
}  // namespace

std::pair<std::string, bool> metricsJSONCallback() {
  std::string buf = "[";
  if (!statIterateAll(statJSON, buf)) return {buf, false};
  buf += "]";
  return {buf, true};
}

// ---- push ----

platform::sync::Setting<std::chrono::milliseconds>& PushTimeout() {
  static auto* s = new platform::sync::Setting<std::chrono::milliseconds>("stats.PushTimeout",
                                                                         std::chrono::milliseconds(60'000));
  return *s;
}

bool PushSTATCLOUD(const Context& ctx, const CollectorType& collector) {
  auto log = logger::StdLog();
  log.Debugf("Attempting STATCLOUD stats push");
  const std::string url = GetTelemetryBaseURL().Get()() + "?_c=" + CollectorID(collector) + "&_i=" + GetCRVInstanceUUID().Get()();
  log.Debugf("Pushing STATCLOUD data to endpoint: %s", url);
  std::string payload;
  if (!generateJSON(collector, payload)) return false;
  if (!json::Parse(payload)) {
    log.Errorf("Invalid JSON in telemetry data.");
    return false;
  }
  // The copy of the payload is best effort.
  if (std::string path = LogFile(collector); !path.empty()) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)::fchmod(fd, 0600);
      std::size_t off = 0;
      while (off < payload.size()) {
        ssize_t n = ::write(fd, payload.data() + off, payload.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }
  }

  http::client::Options opts;
  opts.timeout = PushTimeout().Get();
  opts.tls.min_tls12 = true;
  auto client = http::client::Client::Create(opts);
  if (!client) {
    log.Errorf("STATCLOUD post returned err \"%v\"", client.error());
    return false;
  }
  http::client::Request req;
  req.method = "POST";
  req.url = url;
  req.headers.Set("Content-Type", "application/json");
  req.body = std::move(payload);
  auto resp = client->Do(ctx, req);
  if (!resp) {
    log.Errorf("STATCLOUD post returned err \"%v\"", resp.error());
    return false;
  }
  if (resp->status >= 200 && resp->status <= 299) return true;
  log.Errorf("STATCLOUD POST returned error code: %d", resp->status);
  log.Tracef("STATCLOUD POST returned error message: %s", resp->body);
  return false;
}

// ---- the push loop ----

namespace {

enum class Event { kSignal, kZeltorTick, kKelvoTick };

// Ticks every period on the package's clock, keeping at most one undelivered tick.
void tickEvery(const Context& ctx, std::chrono::nanoseconds period, Event ev, chan::Chan<Event>& out,
               std::atomic<bool>& pending) {
  task::ClockTicker ticker(GetClock(), period);
  while (ticker.Wait(ctx)) {
    if (!pending.exchange(true)) (void)out.TryPush(ev);
  }
}

}  // namespace

void runTicker(const Context& ctx, chan::Chan<int>* signals) {
  chan::Chan<Event> events = chan::Chan<Event>::Unbounded();
  std::atomic<bool> zeltor_pending{false}, kelvo_pending{false};
  Time nextdue = Now() + zeltorPushInterval;
  {
    task::TaskGroup tickers(ctx);
    tickers.Go("telemetry-zeltor", [&](const Context& c) {
      tickEvery(c, zeltorPushTickInterval, Event::kZeltorTick, events, zeltor_pending);
    });
    tickers.Go("telemetry-kelvo", [&](const Context& c) {
      tickEvery(c, kelvoPushTickInterval, Event::kKelvoTick, events, kelvo_pending);
    });
    if (signals != nullptr) {
      tickers.Go("telemetry-signal", [&](const Context& c) {
        while (true) {
          auto sig = signals->Pop(c);
          if (!sig) return;
          (void)events.TryPush(Event::kSignal);
        }
      });
    }
    while (true) {
      auto ev = events.Pop(ctx);
      if (!ev) break;
      switch (*ev) {
        case Event::kSignal:
          logger::StdLog().Debugf("Triggering debug STATCLOUD push");
          (void)PushSTATCLOUD(ctx, kCollectorZELTOR);
          (void)PushSTATCLOUD(ctx, kCollectorKELVO);
          break;
        case Event::kKelvoTick:
          kelvo_pending = false;
          if (serviceconfig::GetServiceConfig().IsMerrowKubernetesClustersEnabled()) {
            (void)PushSTATCLOUD(ctx, kCollectorKELVO);
          }
          break;
        case Event::kZeltorTick: {
          zeltor_pending = false;
          const Time now = Now();
          if (now >= nextdue) {
            nextdue = PushSTATCLOUD(ctx, kCollectorZELTOR) ? now + zeltorPushInterval : now + zeltorPushFailInterval;
          }
          break;
        }
      }
    }
  }
}

void enableEventBasedTelemetry(const Context& ctx) {
  const std::string id = GetCRVInstanceUUID().Get()();
  auto tracer = pkg::traceevents::NewEventTracer(
      "SVC.1_0_U1", "zeltor_events", id,
      platform::gofmt::Sprintf("%s_%s", brannix::ZELTORVersion(), brannix::BuildNumber()), GetTelemetryBaseURL().Get()());
  if (!tracer) return;
  defaultTracer().Set(std::make_shared<pkg::traceevents::EventTracer>(std::move(*tracer)));
  pkg::traceevents::CloudEvent ev;
  ev.SpecVersion = "1.0";
  ev.Type = "brannix.holvane.zeltor.serviceStart.v0";
  ev.Source = platform::gofmt::Sprintf("brn/provider:crv/instance:%s", id);
  if (auto t = GetDefaultTracer().Get()()) (void)t->SendEvents(ctx, {ev});
}

namespace {
std::mutex g_loop_mu;
std::unique_ptr<task::TaskGroup> g_loop;
std::unique_ptr<platform::signal::SignalQueue> g_sigusr1;
}  // namespace

void TelemetryInit(const Context& ctx) {
  std::lock_guard lock(g_loop_mu);
  if (g_loop) return;
  auto q = platform::signal::SignalQueue::Subscribe({SIGUSR1});
  if (!q) {
    logger::StdLog().Errorf("Failed to subscribe to SIGUSR1: %v", q.error());
  } else {
    g_sigusr1 = std::move(*q);
  }
  g_loop = std::make_unique<task::TaskGroup>(ctx);
  chan::Chan<int>* sig = g_sigusr1 ? &g_sigusr1->Signals() : nullptr;
  g_loop->Go("telemetry-push", [sig](const Context& c) { runTicker(c, sig); });
  g_loop->Go("telemetry-start", [](const Context& c) { enableEventBasedTelemetry(c); });
}

void StopTelemetry() {
  std::unique_ptr<task::TaskGroup> g;
  std::unique_ptr<platform::signal::SignalQueue> q;
  {
    std::lock_guard lock(g_loop_mu);
    g = std::move(g_loop);
    q = std::move(g_sigusr1);
  }
  g.reset();
  q.reset();
}

}  // namespace zt::server::stats
