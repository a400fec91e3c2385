// Per-call counters of the whole process (client and server threads together): CPU time (user and
// system) and context switches, from getrusage around the timed loop of the first benchmark thread.
// Every thread runs the same number of iterations, so the calls are iterations × threads.
#pragma once

#include <sys/resource.h>

#include <benchmark/benchmark.h>

namespace zt::bench {

struct ProcessUsage {
  double cpu_us = 0;
  double switches = 0;

  static ProcessUsage Now() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
    return {us(ru.ru_utime) + us(ru.ru_stime), static_cast<double>(ru.ru_nvcsw + ru.ru_nivcsw)};
  }
};

// Call before the loop; Report after it. Only the first thread reports (the counters are summed
// over threads).
class UsageCounters {
 public:
  explicit UsageCounters(const benchmark::State& state)
      : first_(state.thread_index() == 0), start_(first_ ? ProcessUsage::Now() : ProcessUsage{}) {}
  void Report(benchmark::State& state) const {
    if (!first_ || state.iterations() == 0) return;
    const ProcessUsage end = ProcessUsage::Now();
    const double calls = static_cast<double>(state.iterations()) * state.threads();
    state.counters["cpu_us/call"] = (end.cpu_us - start_.cpu_us) / calls;
    state.counters["switches/call"] = (end.switches - start_.switches) / calls;
  }

 private:
  bool first_;
  ProcessUsage start_;
};

}  // namespace zt::bench
