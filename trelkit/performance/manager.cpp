#include "trelkit/performance/manager.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/fmt/quote.h"
#include "platform/strings/strings.h"
#include "platform/sync/mutex.h"
#include "platform/timex/rfc3339.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/methods/fixed.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/perf.h"

namespace zt::trelkit::performance {

namespace errors = ::zt::platform::errors;
namespace methods = ::zt::trelkit::trel25::methods;
namespace mo = ::zt::trelkit::trel25::mo;
namespace modesc = ::zt::trelkit::trel25::mo::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

struct Manager::Cache {
  // Guards counters and is held for the whole read of the counter list.
  platform::sync::Mutex pm{"performance.Manager.pm"};
  std::shared_ptr<const std::vector<xml::Value>> counters;
  platform::sync::Mutex by_name_mu{"performance.Manager.infoByName"};
  std::shared_ptr<const CountersByName> by_name;
  platform::sync::Mutex by_key_mu{"performance.Manager.infoByKey"};
  std::shared_ptr<const CountersByKey> by_key;
};

namespace {

// The field of a record by its native name; an empty value when it has none.
const xml::Value& FieldOf(const xml::Value& rec, std::string_view name) {
  static const xml::Value none;
  const xml::Value* f = rec.FieldByName(name);
  return f != nullptr ? *f : none;
}
xml::Value& MutableField(xml::Value& rec, std::string_view name) {
  xml::Value* f = rec.FieldByName(name);
  if (f == nullptr) throw std::logic_error(fmt::format("{} has no field {}", rec.Type()->name, name));
  return *f;
}

int32_t CounterKey(const xml::Value& counter) {
  return static_cast<int32_t>(FieldOf(counter, "Key").Int());
}

std::string GroupKey(const xml::Value& counter) {
  return types::ElementDescriptionKey(FieldOf(counter, "GroupInfo"));
}

std::string_view RecordName(const xml::Value* rec) {
  if (rec == nullptr || !rec->IsValid()) return "<nil>";
  return rec->Type()->name;
}

// The Returnval list of a response.
std::vector<xml::Value> Returned(const xml::Value& res) {
  return FieldOf(res, "Returnval").Items();
}

// Keeps the last n items of a list (a list no longer than n stays).
void KeepLast(xml::Value& list, size_t n) {
  std::vector<xml::Value>& items = list.MutableItems();
  if (items.size() > n) items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(n));
}

}  // namespace

const std::map<std::string, int32_t, std::less<>>& Intervals() {
  static const std::map<std::string, int32_t, std::less<>> m = {
      {"real", 0}, {"day", 300}, {"week", 1800}, {"month", 7200}, {"year", 86400}};
  return m;
}

std::map<int32_t, std::vector<std::string>> Enabled(const IntervalList& intervals) {
  std::map<int32_t, std::vector<std::string>> out;
  for (int32_t level = 0; level <= 4; ++level) {
    std::vector<std::string>& names = out[level];
    for (const xml::Value& i : intervals) {
      if (FieldOf(i, "Enabled").Bool() && FieldOf(i, "Level").Int() >= level)
        names.push_back(FieldOf(i, "Name").Str());
    }
  }
  return out;
}

std::map<int32_t, MetricList> ByKey(const MetricList& metrics) {
  std::map<int32_t, MetricList> out;
  for (const xml::Value& m : metrics)
    out[static_cast<int32_t>(FieldOf(m, "CounterId").Int())].push_back(m);
  return out;
}

std::string MetricSeries::Format(int64_t value) const {
  if (unit_ == "percent") return fmt::format("{:.2f}", static_cast<double>(value) / 100);
  return fmt::format("{}", value);
}

std::string MetricSeries::ValueCSV() const {
  return platform::strings::Join(Value, ",", [this](std::int64_t v) { return Format(v); });
}

std::string EntityMetric::SampleInfoCSV() const {
  std::string out;
  for (size_t i = 0; i < SampleInfo.size(); ++i) {
    if (i > 0) out.push_back(',');
    const std::optional<platform::timex::ZonedTime>& t = FieldOf(SampleInfo[i], "Timestamp").Time();
    out += platform::timex::FormatRFC3339(t.value_or(platform::timex::kMinDateTime));
    out += fmt::format(",{}", FieldOf(SampleInfo[i], "Interval").Int());
  }
  return out;
}

Manager::Manager(trel25::ClientPtr client)
    : object::Common(client, object::ServiceContentRef(client->ServiceContent.PerfManager)),
      cache_(std::make_shared<Cache>()) {}

Result<IntervalList> Manager::HistoricalInterval(const Context& ctx) const {
  xml::Value pm = xml::Value::Zero(modesc::PerformanceManager);
  ZT_CHECK(Properties(ctx, r, {"historicalInterval"}, mo::Destination::Record(pm)));
  return FieldOf(pm, "HistoricalInterval").Items();
}

Result<std::shared_ptr<const std::vector<xml::Value>>> Manager::CounterInfo(const Context& ctx) const {
  std::lock_guard lock(cache_->pm);
  if (!cache_->counters) {
    xml::Value pm = xml::Value::Zero(modesc::PerformanceManager);
    ZT_CHECK(Properties(ctx, r, {"perfCounter"}, mo::Destination::Record(pm)));
    auto list = std::make_shared<const std::vector<xml::Value>>(FieldOf(pm, "PerfCounter").Items());
    if (list->empty()) return list;
    cache_->counters = std::move(list);
  }
  return cache_->counters;
}

namespace {

// The map of a cache slot, built under its own lock from the counter list on first use; a failed
// read leaves the slot empty.
template <class K, class KeyFn>
Result<std::shared_ptr<const CounterMap<K>>> CachedMap(
    platform::sync::Mutex& mu, std::shared_ptr<const CounterMap<K>>& slot,
    const std::function<Result<std::shared_ptr<const std::vector<xml::Value>>>()>& counters, KeyFn key) {
  std::lock_guard lock(mu);
  if (!slot) {
    ZT_TRY(auto list, counters());
    auto m = std::make_shared<CounterMap<K>>();
    m->Counters = list;
    for (const xml::Value& c : *list)
      m->Map[key(c)] = &c;
    slot = std::move(m);
  }
  return slot;
}

}  // namespace

Result<std::shared_ptr<const CountersByName>> Manager::CounterInfoByName(const Context& ctx) const {
  return CachedMap<std::string>(
      cache_->by_name_mu, cache_->by_name, [&] { return CounterInfo(ctx); },
      [](const xml::Value& c) { return types::PerfCounterName(c); });
}

Result<std::shared_ptr<const CountersByKey>> Manager::CounterInfoByKey(const Context& ctx) const {
  return CachedMap<int32_t>(
      cache_->by_key_mu, cache_->by_key, [&] { return CounterInfo(ctx); }, CounterKey);
}

Result<xml::Value> Manager::ProviderSummary(const Context& ctx, const MOR& entity) const {
  xml::Value req = object::NewRequest(tdesc::QueryPerfProviderSummary, r);
  entity.WriteSlots(object::RequestField(req, "Entity"));
  ZT_TRY(xml::Value res, methods::QueryPerfProviderSummary(ctx, *c, req));
  return FieldOf(res, "Returnval");
}

Result<MetricList> Manager::AvailableMetric(const Context& ctx, const MOR& entity,
                                            int32_t interval_id) const {
  xml::Value req = object::NewRequest(tdesc::QueryAvailablePerfMetric, r);
  entity.WriteSlots(object::RequestField(req, "Entity"));
  object::RequestField(req, "IntervalId").SetInt(interval_id);
  ZT_TRY(xml::Value res, methods::QueryAvailablePerfMetric(ctx, *c, req));
  MetricList metrics = Returned(res);
  if (!Sort) return metrics;

  ZT_TRY(auto byKey, CounterInfoByKey(ctx));
  std::vector<std::pair<std::string, xml::Value>> keyed;
  keyed.reserve(metrics.size());
  for (xml::Value& m : metrics) {
    int32_t id = static_cast<int32_t>(FieldOf(m, "CounterId").Int());
    const xml::Value* counter = byKey->Find(id);
    if (counter == nullptr) return errors::Failf("counter key {} not found", id);
    keyed.emplace_back(GroupKey(*counter), std::move(m));
  }
  // Stable, so that ids of one group keep the server's order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  MetricList sorted;
  sorted.reserve(keyed.size());
  for (auto& [group, m] : keyed)
    sorted.push_back(std::move(m));
  return sorted;
}

Result<std::vector<xml::Value>> Manager::Query(const Context& ctx, std::vector<xml::Value> specs) const {
  xml::Value req = object::NewRequest(tdesc::QueryPerf, r);
  object::RequestField(req, "QuerySpec").MutableItems() = std::move(specs);
  ZT_TRY(xml::Value res, methods::QueryPerf(ctx, *c, req));
  return Returned(res);
}

Result<std::vector<xml::Value>> Manager::QueryCounter(const Context& ctx,
                                                      std::span<const int32_t> keys) const {
  xml::Value req = object::NewRequest(tdesc::QueryPerfCounter, r);
  xml::Value& ids = object::RequestField(req, "CounterId");
  for (int32_t k : keys)
    ids.AppendZero().SetInt(k);
  ZT_TRY(xml::Value res, methods::QueryPerfCounter(ctx, *c, req));
  return Returned(res);
}

Result<std::vector<xml::Value>> Manager::SampleByName(const Context& ctx, const xml::Value& spec,
                                                      std::span<const std::string> names,
                                                      std::span<const MOR> entities) const {
  ZT_TRY(auto byName, CounterInfoByName(ctx));
  xml::Value tmpl = spec.Clone();

  std::vector<std::string> instances;
  for (const xml::Value& id : FieldOf(tmpl, "MetricId").Items())
    instances.push_back(FieldOf(id, "Instance").Str());
  if (instances.empty()) instances.push_back("*");

  xml::Value& metricIds = MutableField(tmpl, "MetricId");
  std::vector<xml::Value> ids;
  for (const std::string& name : names) {
    const xml::Value* counter = byName->Find(name);
    if (counter == nullptr) return errors::Failf("counter {} not found", platform::gofmt::Quote(name));
    for (const std::string& instance : instances) {
      xml::Value id = xml::Value::Zero(tdesc::PerfMetricId);
      MutableField(id, "CounterId").SetInt(CounterKey(*counter));
      MutableField(id, "Instance").SetStr(instance);
      ids.push_back(std::move(id));
    }
  }
  metricIds.MutableItems() = std::move(ids);

  xml::Value& maxSampleField = MutableField(tmpl, "MaxSample");
  if (maxSampleField.Int() == 0) maxSampleField.SetInt(1);
  const int64_t maxSample = maxSampleField.Int();
  const int64_t intervalId = FieldOf(tmpl, "IntervalId").Int();

  bool trim = false;
  xml::Value& start = MutableField(tmpl, "StartTime");
  if (intervalId >= 60 && start.IsNil()) {
    ZT_TRY(std::optional<platform::timex::ZonedTime> now, methods::GetCurrentTime(ctx, *c));
    if (!now) return errors::Failf("the server sent no current time");
    platform::timex::ZonedTime from = *now;
    from.seconds -= std::chrono::seconds(2 * maxSample * intervalId);
    start.Fill().SetTime(from);
    trim = true;
  }

  std::vector<xml::Value> specs;
  specs.reserve(entities.size());
  for (const MOR& e : entities) {
    xml::Value s = tmpl.Clone();
    e.WriteSlots(MutableField(s, "Entity"));
    specs.push_back(std::move(s));
  }
  ZT_TRY(std::vector<xml::Value> results, Query(ctx, std::move(specs)));

  if (trim) {
    const size_t n = static_cast<size_t>(maxSample);
    for (xml::Value& res : results) {
      xml::Value* metric = types::HeldRecord(res);
      if (metric == nullptr || !types::IsExactly(*metric, tdesc::PerfEntityMetric)) break;
      KeepLast(MutableField(*metric, "SampleInfo"), n);
      for (xml::Value& series : MutableField(*metric, "Value").MutableItems()) {
        xml::Value* s = types::HeldRecord(series);
        if (s == nullptr || !types::IsExactly(*s, tdesc::PerfMetricIntSeries)) break;
        KeepLast(MutableField(*s, "Value"), n);
      }
    }
  }
  return results;
}

Result<std::vector<EntityMetric>> Manager::ToMetricSeries(const Context& ctx,
                                                          std::span<const xml::Value> results) const {
  ZT_TRY(auto byKey, CounterInfoByKey(ctx));
  std::vector<EntityMetric> out;
  out.reserve(results.size());
  for (const xml::Value& res : results) {
    const xml::Value* metric = types::HeldRecord(res);
    if (metric == nullptr || !types::IsExactly(*metric, tdesc::PerfEntityMetric)) {
      return errors::Failf("expected type {}, got: {}", tdesc::PerfEntityMetric.name, RecordName(metric));
    }
    EntityMetric em;
    em.Entity = MOR::ReadSlots(FieldOf(*metric, "Entity"));
    em.SampleInfo = FieldOf(*metric, "SampleInfo").Items();
    for (const xml::Value& series : FieldOf(*metric, "Value").Items()) {
      const xml::Value* s = types::HeldRecord(series);
      if (s == nullptr || !types::IsExactly(*s, tdesc::PerfMetricIntSeries)) {
        return errors::Failf("expected type {}, got: {}", tdesc::PerfMetricIntSeries.name, RecordName(s));
      }
      const xml::Value& id = FieldOf(*s, "Id");
      const int64_t key = FieldOf(id, "CounterId").Int();
      const xml::Value* counter = byKey->Find(static_cast<int32_t>(key));
      if (counter == nullptr) return errors::Failf("counter key {} not found", key);
      std::vector<int64_t> values;
      for (const xml::Value& v : FieldOf(*s, "Value").Items())
        values.push_back(v.Int());
      em.Value.emplace_back(types::PerfCounterName(*counter),
                            types::ElementDescriptionKey(FieldOf(*counter, "UnitInfo")),
                            FieldOf(id, "Instance").Str(), std::move(values));
    }
    out.push_back(std::move(em));
  }
  return out;
}

}  // namespace zt::trelkit::performance
