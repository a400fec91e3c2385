#include "trelkit/simulator/performance_manager.h"

#include <chrono>
#include <cmath>
#include <optional>

#include "platform/timex/rfc3339.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/quarn/metrics.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using platform::timex::ZonedTime;

namespace {

constexpr int32_t kRealtimeInterval = 20;
constexpr int64_t kYearSeconds = 31536000;

xml::Value elementDescription(const std::string& key, const std::string& label) {
  xml::Value d = xml::Value::Zero(tdesc::ElementDescription);
  d.FieldByName("Key")->SetStr(key);
  d.FieldByName("Label")->SetStr(label);
  d.FieldByName("Summary")->SetStr(label);
  return d;
}

xml::Value counterInfo(const PerfCounterDef& c) {
  xml::Value info = xml::Value::Zero(tdesc::PerfCounterInfo);
  info.FieldByName("Key")->SetInt(c.Key);
  AssignValue(*info.FieldByName("NameInfo"), elementDescription(c.Name, c.Name));
  AssignValue(*info.FieldByName("GroupInfo"), elementDescription(c.Group, c.Group));
  AssignValue(*info.FieldByName("UnitInfo"), elementDescription(c.Unit, c.Unit));
  info.FieldByName("RollupType")->SetStr(c.Rollup);
  info.FieldByName("StatsType")->SetStr(c.Stats);
  info.FieldByName("Level")->SetInt(c.Level);
  info.FieldByName("PerDeviceLevel")->SetInt(c.Level < 3 ? 3 : c.Level);
  return info;
}

xml::Value perfInterval(int32_t key, int32_t period, const char* name, int64_t length, int32_t level) {
  xml::Value i = xml::Value::Zero(tdesc::PerfInterval);
  i.FieldByName("Key")->SetInt(key);
  i.FieldByName("SamplingPeriod")->SetInt(period);
  i.FieldByName("Name")->SetStr(name);
  i.FieldByName("Length")->SetInt(length);
  i.FieldByName("Level")->SetInt(level);
  i.FieldByName("Enabled")->SetBool(true);
  return i;
}

// The metric ids a type offers: every counter of its series for the whole entity, and the
// per-CPU, per-file and per-disk instances of the counters that have them.
std::vector<PerfMetric> metricsOf(const corx::SeriesMap& series, bool cpus, bool files, bool disks) {
  std::vector<PerfMetric> out;
  const auto& cat = PerfCounterCatalogue();
  for (const auto& [id, samples] : series) {
    out.push_back({id, ""});
    auto c = cat.find(id);
    if (c == cat.end()) continue;
    if (cpus && c->second.Group == "cpu" && id <= 8) out.push_back({id, "$cpu"});
    if (files && c->second.Group == "disk" && c->second.Rollup == "latest") out.push_back({id, "$file"});
    if (disks && c->second.Group == "disk" && c->second.Rollup != "latest") out.push_back({id, "$physDisk"});
  }
  return out;
}

xml::Value metricIdValue(const PerfMetric& m) {
  xml::Value v = xml::Value::Zero(tdesc::PerfMetricId);
  v.FieldByName("CounterId")->SetInt(m.CounterId);
  v.FieldByName("Instance")->SetStr(m.Instance);
  return v;
}

xml::Value entityFault(const xml::TypeDescription& body, std::string_view property) {
  return FaultBody(body, "", NewInvalidArgument(property));
}

// The value of the first datastore reference of an entity ("" when it has none).
std::string firstDatastore(const Object& e) {
  std::vector<MOR> ds = RefList(e.Mo(), "Datastore");
  return ds.empty() ? std::string() : ds.front().Value;
}

int64_t intAt(const xml::Value& rec, std::initializer_list<std::string_view> path) {
  const xml::Value* v = valueAt(rec, path);
  return v == nullptr ? 0 : v->Int();
}

int64_t unixSeconds(const ZonedTime& t) { return t.seconds.time_since_epoch().count(); }

// Floor division and a modulo that stays in [0, n).
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

std::vector<PerfMetric> buildAvailablePerfMetricsQueryResponse(const std::vector<PerfMetric>& ids, int32_t numCpu,
                                                               std::string_view disk) {
  std::vector<PerfMetric> out;
  for (const PerfMetric& m : ids) {
    if (m.Instance == "$cpu") {
      for (int32_t i = 0; i < numCpu; ++i) out.push_back({m.CounterId, std::to_string(i)});
    } else if (m.Instance == "$file") {
      for (const char* f : {"DISKFILE", "DELTAFILE", "SWAPFILE", "OTHERFILE"}) out.push_back({m.CounterId, f});
    } else if (m.Instance == "$physDisk") {
      out.push_back({m.CounterId, std::string(disk)});
    } else {
      out.push_back(m);
    }
  }
  return out;
}

std::shared_ptr<PerformanceManager> PerformanceManager::New(bool hostAgent) {
  auto m = std::make_shared<PerformanceManager>(xml::Value::Zero(*MirrorType("PerformanceManager")));
  m->SetReference(kPerformanceManagerRef);
  if (hostAgent) {
    // The host's counter ids are not the catalogue's: its metrics have no instances.
    m->metricData = &quarn::MetricData();
    m->vmMetrics = metricsOf(quarn::VmMetricData(), false, false, false);
    m->hostMetrics = metricsOf(quarn::HostMetricData(), false, false, false);
    m->rpMetrics = metricsOf(quarn::ResourcePoolMetricData(), false, false, false);
  } else {
    m->metricData = &corx::MetricData();
    m->vmMetrics = metricsOf(corx::VmMetricData(), true, true, false);
    m->hostMetrics = metricsOf(corx::HostMetricData(), true, false, true);
    m->rpMetrics = metricsOf(corx::ResourcePoolMetricData(), false, false, false);
    m->clusterMetrics = metricsOf(corx::ClusterMetricData(), false, false, false);
    m->datastoreMetrics = metricsOf(corx::DatastoreMetricData(), false, false, false);
    m->datacenterMetrics = metricsOf(corx::DatacenterMetricData(), false, false, false);
  }

  xml::Value& counters = *Field(m->Mo(), "PerfCounter");
  for (const auto& [key, def] : PerfCounterCatalogue()) AssignValue(counters.AppendZero(), counterInfo(def));
  xml::Value& intervals = *Field(m->Mo(), "HistoricalInterval");
  AssignValue(intervals.AppendZero(), perfInterval(1, 300, "Past day", 86400, 1));
  AssignValue(intervals.AppendZero(), perfInterval(2, 1800, "Past week", 604800, 1));
  AssignValue(intervals.AppendZero(), perfInterval(3, 7200, "Past month", 2592000, 1));
  AssignValue(intervals.AppendZero(), perfInterval(4, 86400, "Past year", 31536000, 1));
  return m;
}

const Operations& PerformanceManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("QueryPerfCounter", Op(&PerformanceManager::QueryPerfCounter));
    o.Add("QueryPerfProviderSummary", Op(&PerformanceManager::QueryPerfProviderSummary));
    o.Add("QueryAvailablePerfMetric", Op(&PerformanceManager::QueryAvailablePerfMetric));
    o.Add("QueryPerf", Op(&PerformanceManager::QueryPerf));
    return o;
  }();
  return ops;
}

xml::Value PerformanceManager::QueryPerfCounter(Context&, const xml::Value& req) {
  xml::Value res = xml::Value::Zero(mdesc::QueryPerfCounterResponse);
  xml::Value& list = *res.FieldByName("Returnval");
  const auto& cat = PerfCounterCatalogue();
  for (const xml::Value& key : Field(req, "CounterId")->Items()) {
    auto c = cat.find(static_cast<int32_t>(key.Int()));
    if (c == cat.end()) return entityFault(mdesc::QueryPerfCounterBody, "CounterId");
    AssignValue(list.AppendZero(), counterInfo(c->second));
  }
  return ResponseBody(mdesc::QueryPerfCounterBody, std::move(res));
}

xml::Value PerformanceManager::QueryPerfProviderSummary(Context&, const xml::Value& req) {
  MOR entity = RefField(req, "Entity");
  if (!Map().Get(entity)) return entityFault(mdesc::QueryPerfProviderSummaryBody, "Entity");
  bool realtime = entity.Type == "HostSystem" || entity.Type == "VirtualMachine" || entity.Type == "ResourcePool";
  xml::Value s = xml::Value::Zero(tdesc::PerfProviderSummary);
  SetRefField(s, "Entity", entity);
  s.FieldByName("CurrentSupported")->SetBool(realtime);
  s.FieldByName("SummarySupported")->SetBool(true);
  s.FieldByName("RefreshRate")->SetInt(realtime ? kRealtimeInterval : -1);
  xml::Value res = xml::Value::Zero(mdesc::QueryPerfProviderSummaryResponse);
  AssignValue(*res.FieldByName("Returnval"), s);
  return ResponseBody(mdesc::QueryPerfProviderSummaryBody, std::move(res));
}

std::vector<PerfMetric> PerformanceManager::queryAvailablePerfMetric(const MOR& entity, int32_t interval) const {
  const std::string& t = entity.Type;
  if (t == "VirtualMachine" || t == "HostSystem") {
    // An entity that is not registered (or no longer) offers nothing.
    ObjectPtr e = Map().Get(entity);
    if (!e) return {};
    if (t == "VirtualMachine") {
      auto cpus = static_cast<int32_t>(intAt(e->Mo(), {"Summary", "Config", "NumCpu"}));
      return buildAvailablePerfMetricsQueryResponse(vmMetrics, cpus, firstDatastore(*e));
    }
    auto threads = static_cast<int32_t>(intAt(e->Mo(), {"Hardware", "CpuInfo", "NumCpuThreads"}));
    return buildAvailablePerfMetricsQueryResponse(hostMetrics, threads, firstDatastore(*e));
  }
  if (t == "ResourcePool") return buildAvailablePerfMetricsQueryResponse(rpMetrics, 0, "");
  if (interval == kRealtimeInterval) return {};
  if (t == "ClusterComputeResource") return buildAvailablePerfMetricsQueryResponse(clusterMetrics, 0, "");
  if (t == "Datastore") return buildAvailablePerfMetricsQueryResponse(datastoreMetrics, 0, "");
  if (t == "Datacenter") return buildAvailablePerfMetricsQueryResponse(datacenterMetrics, 0, "");
  return {};
}

xml::Value PerformanceManager::QueryAvailablePerfMetric(Context&, const xml::Value& req) {
  std::vector<PerfMetric> ids =
      queryAvailablePerfMetric(RefField(req, "Entity"), static_cast<int32_t>(Field(req, "IntervalId")->Int()));
  xml::Value res = xml::Value::Zero(mdesc::QueryAvailablePerfMetricResponse);
  xml::Value& list = *res.FieldByName("Returnval");
  for (const PerfMetric& m : ids) AssignValue(list.AppendZero(), metricIdValue(m));
  return ResponseBody(mdesc::QueryAvailablePerfMetricBody, std::move(res));
}

xml::Value PerformanceManager::QueryPerf(Context&, const xml::Value& req) {
  xml::Value res = xml::Value::Zero(mdesc::QueryPerfResponse);
  xml::Value& list = *res.FieldByName("Returnval");
  std::optional<std::string> fault;
  const ZonedTime now(std::chrono::system_clock::now(), 0);
  for (const xml::Value& item : Field(req, "QuerySpec")->Items()) {
    const xml::Value* spec = Held(item);
    if (spec == nullptr) continue;
    MOR entity = RefField(*spec, "Entity");
    xml::Value metric = xml::Value::Zero(tdesc::PerfEntityMetric);
    SetRefField(metric, "Entity", entity);

    auto table = metricData->find(entity.Type);
    if (table == metricData->end()) {
      // The remaining specs are still answered; the fault is what the call answers.
      if (!fault) fault = "Entity";
      continue;
    }
    int64_t maxSample = Field(*spec, "MaxSample")->Int();
    if (maxSample < 0 || maxSample > kMaxPerfSamples) {
      if (!fault) fault = "maxSample";
      continue;
    }
    int64_t interval = Field(*spec, "IntervalId")->Int();
    if (interval < -1) {
      if (!fault) fault = "intervalId";
      continue;
    }
    if (interval == 0 || interval == -1) interval = kRealtimeInterval;

    const xml::Value* st = HeldField(*spec, "StartTime");
    const xml::Value* et = HeldField(*spec, "EndTime");
    ZonedTime end = et != nullptr && et->Time() ? *et->Time() : now;
    ZonedTime start = st != nullptr && st->Time() ? *st->Time()
                                                  : ZonedTime(now.seconds - std::chrono::seconds(kYearSeconds), now.nanos, 0);
    double span = static_cast<double>(unixSeconds(end) - unixSeconds(start)) +
                  static_cast<double>(end.nanos - start.nanos) / 1e9;
    int64_t count = static_cast<int64_t>(static_cast<int32_t>(std::trunc(span))) / interval + 1;
    if (count > maxSample) count = maxSample;
    if (count < 0) count = 0;

    xml::Value& samples = *metric.FieldByName("SampleInfo");
    for (int64_t k = 0; k < count; ++k) {
      xml::Value s = xml::Value::Zero(tdesc::PerfSampleInfo);
      s.FieldByName("Timestamp")
          ->SetTime(ZonedTime(end.seconds - std::chrono::seconds(k * interval), end.nanos, 0));
      s.FieldByName("Interval")->SetInt(interval);
      AssignValue(samples.AppendZero(), s);
    }
    int64_t offset = floorDiv(unixSeconds(start), interval);
    xml::Value& values = *metric.FieldByName("Value");
    for (const xml::Value& idItem : Field(*spec, "MetricId")->Items()) {
      const xml::Value* id = Held(idItem);
      if (id == nullptr) continue;
      xml::Value series = xml::Value::Zero(tdesc::PerfMetricIntSeries);
      AssignValue(*series.FieldByName("Id"), *id);
      auto rec = table->second->find(static_cast<int32_t>(Field(*id, "CounterId")->Int()));
      xml::Value& out = *series.FieldByName("Value");
      for (int64_t k = 0; k < count; ++k) {
        int64_t v = 0;
        if (rec != table->second->end() && !rec->second.empty()) {
          auto n = static_cast<int64_t>(rec->second.size());
          v = rec->second[static_cast<size_t>(((offset + k) % n + n) % n)];
        }
        int64_t q = v / 5;
        if (q > 0) {
          v += static_cast<int64_t>(static_cast<double>(q) * RandomNormal());
          if (v < 0) v = 0;
        }
        out.AppendZero().SetInt(v);
      }
      AssignValue(values.AppendZero(), series);
    }
    AssignValue(list.AppendZero(), metric);
  }
  if (fault) return entityFault(mdesc::QueryPerfBody, *fault);
  return ResponseBody(mdesc::QueryPerfBody, std::move(res));
}

}  // namespace zt::trelkit::simulator
