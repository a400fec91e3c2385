// An informer over 10,000 objects served by the fake API server: the initial list (pages of 500)
// until the cache is synced, then a burst of 1,000 status updates through the informer into the
// work queue, handled by 4 workers. Counters: objects per second and the process's peak RSS.
#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <string>

#include "platform/k8s/informer.h"
#include "platform/task/task.h"
#include "platform/workqueue/workqueue.h"
#include "testing/k8sfake/k8sfake.h"

namespace {

using namespace zt;
namespace k8s = zt::platform::k8s;

double PeakRssMB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

constexpr int kObjects = 10'000;
constexpr int kUpdates = 1'000;

void BM_InformerListAndUpdateBurst(benchmark::State& state) {
  auto fake = std::move(*test::k8sfake::Fake::Start());
  const auto& pods = test::k8sfake::kPods;
  for (int i = 0; i < kObjects; ++i) {
    k8s::Object pod = {{"metadata", {{"name", "pod-" + std::to_string(i)}, {"namespace", "ns" + std::to_string(i % 10)},
                                     {"labels", {{"app", "bench"}, {"shard", std::to_string(i % 16)}}}}},
                       {"spec", {{"containers", {{{"name", "app"}, {"image", "registry.local/app:1"}}}}}}};
    (void)fake->Create(pods, std::move(pod));
  }
  auto cfg = fake->Config();
  cfg.qps = 1000;
  cfg.burst = 1000;
  auto client = std::move(*k8s::DynamicClient::Create(cfg));
  for (auto _ : state) {
    k8s::Informer inf(client.Resource(pods), {.page_size = 500});
    (void)inf.AddIndex(std::string(k8s::kNamespaceIndex), k8s::MetaNamespaceIndexFunc);
    platform::workqueue::Queue<std::string> queue("bench");
    std::atomic<int> handled{0};
    std::atomic<bool> counting{false};
    inf.AddEventHandler({.on_update = [&](const k8s::ObjectPtr&, const k8s::ObjectPtr& o) {
      if (counting) queue.Add(k8s::MetaNamespaceKey(*o));
    }});
    platform::task::TaskGroup group(Context::Background());
    platform::workqueue::RunWorkers<std::string, std::hash<std::string>>(
        group, queue, 4, [&](const Context&, const std::string& key) {
          if (inf.Store().Get(key)) ++handled;
          return platform::workqueue::SyncAction::kForget;
        });
    auto t0 = std::chrono::steady_clock::now();
    group.Go("informer", [&](const Context& c) { inf.Run(c); });
    inf.WaitForCacheSync(Context::Background());
    auto t1 = std::chrono::steady_clock::now();
    counting = true;
    for (int i = 0; i < kUpdates; ++i) {
      (void)fake->SetStatus(pods, "ns" + std::to_string(i % 10), "pod-" + std::to_string(i), {{"phase", "Running"}});
    }
    while (handled.load() < kUpdates) std::this_thread::yield();
    auto t2 = std::chrono::steady_clock::now();
    queue.ShutDown();
    group.Cancel();
    group.Wait();
    double list_s = std::chrono::duration<double>(t1 - t0).count();
    double burst_s = std::chrono::duration<double>(t2 - t1).count();
    state.counters["list_ms"] = list_s * 1000;
    state.counters["list_objects_per_s"] = kObjects / list_s;
    state.counters["burst_ms"] = burst_s * 1000;
    state.counters["updates_per_s"] = kUpdates / burst_s;
    state.counters["peak_rss_mb"] = PeakRssMB();
    state.counters["cached"] = static_cast<double>(inf.Store().Size());
  }
}
BENCHMARK(BM_InformerListAndUpdateBurst)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
