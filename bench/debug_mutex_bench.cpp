// The cost of the deadlock-reporting locks against the standard ones.
#include <benchmark/benchmark.h>

#include <mutex>
#include <shared_mutex>

#include "platform/sync/mutex.h"

namespace {

template <class M>
void BM_Uncontended(benchmark::State& state) {
  M mu;
  for (auto _ : state) {
    std::lock_guard lock(mu);
    benchmark::ClobberMemory();
  }
}
BENCHMARK_TEMPLATE(BM_Uncontended, std::mutex);
BENCHMARK_TEMPLATE(BM_Uncontended, std::timed_mutex);
BENCHMARK_TEMPLATE(BM_Uncontended, zt::platform::sync::Mutex);
BENCHMARK_TEMPLATE(BM_Uncontended, zt::platform::sync::RWMutex);

template <class M>
void BM_Shared(benchmark::State& state) {
  M mu;
  for (auto _ : state) {
    std::shared_lock lock(mu);
    benchmark::ClobberMemory();
  }
}
BENCHMARK_TEMPLATE(BM_Shared, std::shared_mutex);
BENCHMARK_TEMPLATE(BM_Shared, zt::platform::sync::RWMutex);

// Taking a second lock while holding a first: the order check runs.
template <class M>
void BM_Nested(benchmark::State& state) {
  M outer;
  M inner;
  for (auto _ : state) {
    std::lock_guard a(outer);
    std::lock_guard b(inner);
    benchmark::ClobberMemory();
  }
}
BENCHMARK_TEMPLATE(BM_Nested, std::mutex);
BENCHMARK_TEMPLATE(BM_Nested, zt::platform::sync::Mutex);

template <class M>
void BM_Contended(benchmark::State& state) {
  static M mu;
  for (auto _ : state) {
    std::lock_guard lock(mu);
    benchmark::ClobberMemory();
  }
}
BENCHMARK_TEMPLATE(BM_Contended, std::mutex)->Threads(4);
BENCHMARK_TEMPLATE(BM_Contended, zt::platform::sync::Mutex)->Threads(4);

}  // namespace
