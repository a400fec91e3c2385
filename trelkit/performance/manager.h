// The wrapper of the server's performance manager: the descriptions of the performance counters
// (read once per wrapper), the historical intervals, the metrics an entity offers, and samples of
// counters chosen by name, turned into named series with units and CSV texts.
//
//   performance::Manager m = performance::NewManager(c);
//   PerfQuerySpec template: maxSample 1, intervalId = the host's refresh rate, format "normal"
//   ZT_TRY(auto results, m.SampleByName(ctx, spec, {"cpu.totalCapacity.average"}, hosts));
//   ZT_TRY(std::vector<performance::EntityMetric> series, m.ToMetricSeries(ctx, results));
//
// The records of the management API it reads and returns (PerfCounterInfo, PerfInterval,
// PerfMetricId, PerfQuerySpec, PerfEntityMetric, ...) are generic record values.
//
// A Manager may be shared by several tasks, and its copies share its caches. The counter list
// travels at most once per wrapper (unless the server returns none) and the maps by name and by
// key are built once from it; nothing refreshes them. Locks: a map's lock is taken before the
// counter list's, never the other way round.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/object/common.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::performance {

namespace xml = ::zt::trelkit::trel25::xml;
namespace types = ::zt::trelkit::trel25::types;
using platform::context::Context;
using MOR = types::ManagedObjectReference;

// Interval names and the sampling period in seconds that serves as their interval id: "real" 0,
// "day" 300, "week" 1800, "month" 7200, "year" 86400.
const std::map<std::string, int32_t, std::less<>>& Intervals();

// PerfInterval records.
using IntervalList = std::vector<xml::Value>;
// For each level 0 to 4: the names of the enabled intervals of at least that level, in list
// order (every level has an entry, possibly empty).
std::map<int32_t, std::vector<std::string>> Enabled(const IntervalList& intervals);

// PerfMetricId records.
using MetricList = std::vector<xml::Value>;
// The metric ids by counter id, each list in list order.
std::map<int32_t, MetricList> ByKey(const MetricList& metrics);

// One converted series.
class MetricSeries {
 public:
  MetricSeries() = default;
  MetricSeries(std::string name, std::string unit, std::string instance, std::vector<int64_t> value)
      : Name(std::move(name)),
        Instance(std::move(instance)),
        Value(std::move(value)),
        unit_(std::move(unit)) {}

  std::string Name;            // the counter's full name ("cpu.totalCapacity.average")
  std::string Instance;        // empty for the aggregate
  std::vector<int64_t> Value;  // in the order the server sent them

  // The key of the counter's unit description ("percent").
  const std::string& Unit() const { return unit_; }
  // For the unit "percent" the value divided by 100 with two decimals (1234 -> "12.34"); otherwise
  // the decimal integer.
  std::string Format(int64_t value) const;
  // Format of every value joined by ","; "" for no values.
  std::string ValueCSV() const;

 private:
  std::string unit_;
};

// The converted result for one entity.
struct EntityMetric {
  MOR Entity;
  std::vector<xml::Value> SampleInfo;  // PerfSampleInfo records
  std::vector<MetricSeries> Value;

  // Each sample's timestamp (RFC 3339, whole seconds) and interval, all joined by ",":
  // "2024-03-05T14:07:00Z,20,2024-03-05T14:07:20Z,20".
  std::string SampleInfoCSV() const;
};

// The counter descriptions by full name or by key. The values point into Counters, which the map
// keeps alive.
template <class K>
struct CounterMap {
  std::shared_ptr<const std::vector<xml::Value>> Counters;  // PerfCounterInfo records
  std::map<K, const xml::Value*, std::less<>> Map;

  // The description of that name or key; null when absent.
  template <class Q>
  const xml::Value* Find(const Q& k) const {
    auto it = Map.find(k);
    return it == Map.end() ? nullptr : it->second;
  }
};
using CountersByName = CounterMap<std::string>;
using CountersByKey = CounterMap<int32_t>;

class Manager : public object::Common {
 public:
  // NewManager: the client's performance manager (perfManager of its service content), empty
  // caches, Sort false.
  explicit Manager(trel25::ClientPtr c);

  // AvailableMetric sorts its result by counter group.
  bool Sort = false;

  // The property "historicalInterval" read afresh.
  Result<IntervalList> HistoricalInterval(const Context& ctx) const;
  // The counter descriptions (PerfCounterInfo records), read with the property "perfCounter" on
  // first use and kept; an empty answer is not kept, so the next call reads again.
  Result<std::shared_ptr<const std::vector<xml::Value>>> CounterInfo(const Context& ctx) const;
  // Maps built once from CounterInfo; a later description with the same name or key replaces an
  // earlier one. A failure leaves the map unbuilt.
  Result<std::shared_ptr<const CountersByName>> CounterInfoByName(const Context& ctx) const;
  Result<std::shared_ptr<const CountersByKey>> CounterInfoByKey(const Context& ctx) const;

  // QueryPerfProviderSummary of entity: the PerfProviderSummary record.
  Result<xml::Value> ProviderSummary(const Context& ctx, const MOR& entity) const;
  // QueryAvailablePerfMetric of entity and interval (no begin or end time); with Sort, ordered by
  // the key of each counter's group description, byte by byte (a counter missing from the map is
  // the error "counter key N not found").
  Result<MetricList> AvailableMetric(const Context& ctx, const MOR& entity, int32_t interval_id) const;
  // QueryPerf of the specs (PerfQuerySpec records): the results as sent, each a
  // BasePerfEntityMetricBase handle (normal form PerfEntityMetric or CSV form PerfEntityMetricCSV).
  Result<std::vector<xml::Value>> Query(const Context& ctx, std::vector<xml::Value> specs) const;
  // QueryPerfCounter of the keys (not cached): PerfCounterInfo records.
  Result<std::vector<xml::Value>> QueryCounter(const Context& ctx, std::span<const int32_t> keys) const;

  // Samples of the named counters for every entity in one QueryPerf. spec is a PerfQuerySpec
  // template, left unchanged: its metricId instances (their counter ids ignored; none means "*")
  // are combined with each counter, counter by counter; a maxSample of 0 becomes 1. With an
  // intervalId of 60 or more and no startTime, startTime is the server's time minus
  // 2 x maxSample x intervalId seconds, and the normal-form results keep only their last maxSample
  // samples and values. A name the counter map lacks: "counter \"x\" not found", nothing sent.
  Result<std::vector<xml::Value>> SampleByName(const Context& ctx, const xml::Value& spec,
                                               std::span<const std::string> names,
                                               std::span<const MOR> entities) const;
  // The normal-form results as named series. A result in another form: "expected type
  // PerfEntityMetric, got: PerfEntityMetricCSV"; a series that is no integer series and a counter
  // key the map lacks are errors too. No series on failure.
  Result<std::vector<EntityMetric>> ToMetricSeries(const Context& ctx,
                                                   std::span<const xml::Value> results) const;

 private:
  struct Cache;
  std::shared_ptr<Cache> cache_;
};

inline Manager NewManager(trel25::ClientPtr c) {
  return Manager(std::move(c));
}

}  // namespace zt::trelkit::performance
