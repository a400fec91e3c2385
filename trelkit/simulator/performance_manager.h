// The performance manager: it measures nothing. It describes its counters (the catalogue below,
// which is also its perfCounter property) and the metrics each kind of entity offers, and answers
// sample queries by replaying the canned series of the management server (corx) on a time grid,
// with a little normal noise.
//
// Sample counts: QueryPerf answers at most kMaxPerfSamples samples per series; a maxSample above
// that (or below 0) is refused with InvalidArgument "maxSample", an interval below -1 with
// InvalidArgument "intervalId".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/corx/corx.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

inline constexpr int32_t kMaxPerfSamples = 4320;  // a day of 20-second samples

// One counter of the catalogue: its key is the id the canned series use.
struct PerfCounterDef {
  int32_t Key;
  std::string Group;   // "cpu"
  std::string Name;    // "totalCapacity"
  std::string Rollup;  // "average", "minimum", "maximum", "latest", "summation", "none"
  std::string Stats;   // "absolute", "delta", "rate"
  std::string Unit;    // "megaHertz"
  int32_t Level;
};
// The catalogue, by key: every counter id of the canned series.
const std::map<int32_t, PerfCounterDef>& PerfCounterCatalogue();

// A metric id (counter id and instance; "$cpu", "$file" and "$physDisk" are placeholders).
struct PerfMetric {
  int32_t CounterId;
  std::string Instance;
  bool operator==(const PerfMetric&) const = default;
};

// The metric ids expanded for one entity: "$cpu" one per CPU ("0", "1", ...), "$file" the four file
// kinds, "$physDisk" the disk instance; others unchanged.
std::vector<PerfMetric> buildAvailablePerfMetricsQueryResponse(const std::vector<PerfMetric>& ids, int32_t numCpu,
                                                               std::string_view disk);

class PerformanceManager : public Object {
 public:
  explicit PerformanceManager(xml::Value mo) : Object(std::move(mo)) {}
  // A new, unregistered manager ("PerformanceManager", "PerfMgr") over the management server's
  // series, or a standalone host's (hostAgent: VMs, the host and resource pools only), its
  // perfCounter and historicalInterval filled.
  static std::shared_ptr<PerformanceManager> New(bool hostAgent = false);

  const Operations& Ops() const override;

  xml::Value QueryPerfCounter(Context& ctx, const xml::Value& req);
  xml::Value QueryPerfProviderSummary(Context& ctx, const xml::Value& req);
  xml::Value QueryAvailablePerfMetric(Context& ctx, const xml::Value& req);
  xml::Value QueryPerf(Context& ctx, const xml::Value& req);

  std::vector<PerfMetric> vmMetrics, hostMetrics, rpMetrics, clusterMetrics, datastoreMetrics, datacenterMetrics;
  const corx::TypeMap* metricData = nullptr;

  std::vector<PerfMetric> queryAvailablePerfMetric(const MOR& entity, int32_t interval) const;
};

inline const MOR kPerformanceManagerRef{"PerformanceManager", "PerfMgr"};

}  // namespace zt::trelkit::simulator
