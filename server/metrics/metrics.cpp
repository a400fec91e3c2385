#include "server/metrics/metrics.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <prometheus/family.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include "platform/timex/clock.h"
#include "server/compatibility/compatibility.h"
#include "server/logger/logger.h"
#include "server/serviceconfig/serviceconfig.h"

namespace zt::server::metrics {

namespace errors = ::zt::platform::errors;

namespace {

enum class Kind { kCounterVec, kHistogram, kHistogramVec, kCounterFunc };

bool ValidName(std::string_view s, bool colon) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':') ||
                    (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

prometheus::Labels LabelsOf(const std::vector<std::string>& names, const std::vector<std::string>& values) {
  if (names.size() != values.size()) {
    throw std::invalid_argument("inconsistent label cardinality: expected " + std::to_string(names.size()) +
                                " label values but got " + std::to_string(values.size()));
  }
  prometheus::Labels l;
  for (std::size_t i = 0; i < names.size(); ++i)
    l[names[i]] = values[i];
  return l;
}

}  // namespace

struct CounterVec::Impl {
  Impl(const std::string& name, const std::string& help, std::vector<std::string> l)
      : labels(std::move(l)), family(name, help, {}) {}
  std::vector<std::string> labels;
  prometheus::Family<prometheus::Counter> family;
};

struct HistogramVec::Impl {
  Impl(const std::string& name, const std::string& help, std::vector<std::string> l, std::vector<double> b)
      : labels(std::move(l)), buckets(std::move(b)), family(name, help, {}) {}
  std::vector<std::string> labels;
  std::vector<double> buckets;
  prometheus::Family<prometheus::Histogram> family;
};

prometheus::Counter& CounterVec::WithLabelValues(const std::vector<std::string>& values) {
  return impl_->family.Add(LabelsOf(impl_->labels, values));
}
const std::vector<std::string>& CounterVec::LabelNames() const {
  return impl_->labels;
}
prometheus::Histogram& HistogramVec::WithLabelValues(const std::vector<std::string>& values) {
  return impl_->family.Add(LabelsOf(impl_->labels, values), impl_->buckets);
}

// What a collector declared when it was registered.
struct Desc {
  Kind kind{};
  std::string name{}, help{};
  std::vector<std::string> labels{};
  std::vector<double> buckets{};
  std::shared_ptr<CounterVec::Impl> counters{};
  std::shared_ptr<HistogramVec::Impl> histograms{};  // also the one of a plain histogram (no labels)
  prometheus::Histogram* single = nullptr;
  std::function<double()> fn{};
};

// The pedantic registry: collectors keyed by full name; every gathering is checked against the
// declarations (type, label names, bucket count, one series per label set).
class Registry {
 public:
  // The registered collector of that name and whether it was made now; an error when the name is
  // taken by a collector of another description.
  Result<std::pair<Desc*, bool>> Register(Desc d) {
    std::lock_guard lock(mu_);
    if (auto it = descs_.find(d.name); it != descs_.end()) {
      Desc& e = it->second;
      if (e.kind != d.kind || e.help != d.help || e.labels != d.labels) {
        return errors::Failf(
            "a previously registered descriptor with the same fully-qualified name as {} has different label names "
            "or a different help string",
            d.name);
      }
      return std::pair<Desc*, bool>{&e, false};
    }
    for (const auto& l : d.labels) {
      if (!ValidName(l, false) || l.starts_with("__")) return errors::Failf("\"{}\" is not a valid label name", l);
    }
    if (std::set<std::string>(d.labels.begin(), d.labels.end()).size() != d.labels.size()) {
      return errors::Failf("duplicate label names in {}", d.name);
    }
    if (!ValidName(d.name, true)) return errors::Failf("\"{}\" is not a valid metric name", d.name);
    if (d.kind == Kind::kHistogram || d.kind == Kind::kHistogramVec) {
      for (std::size_t i = 0; i < d.buckets.size(); ++i) {
        if (!std::isfinite(d.buckets[i]) || (i > 0 && d.buckets[i] <= d.buckets[i - 1])) {
          return errors::Failf("histogram buckets must be finite and in increasing order");
        }
      }
    }
    switch (d.kind) {
      case Kind::kCounterVec:
        d.counters = std::make_shared<CounterVec::Impl>(d.name, d.help, d.labels);
        break;
      case Kind::kHistogram:
        d.histograms = std::make_shared<HistogramVec::Impl>(d.name, d.help, d.labels, d.buckets);
        d.single = &d.histograms->family.Add({}, d.buckets);
        break;
      case Kind::kHistogramVec:
        d.histograms = std::make_shared<HistogramVec::Impl>(d.name, d.help, d.labels, d.buckets);
        break;
      case Kind::kCounterFunc:
        break;
    }
    auto [it, ok] = descs_.emplace(d.name, std::move(d));
    return std::pair<Desc*, bool>{&it->second, true};
  }

  Result<std::vector<prometheus::MetricFamily>> Gather() const {
    std::lock_guard lock(mu_);
    std::vector<prometheus::MetricFamily> out;
    for (const auto& [name, d] : descs_) {
      std::vector<prometheus::MetricFamily> got;
      prometheus::MetricType want = prometheus::MetricType::Counter;
      switch (d.kind) {
        case Kind::kCounterVec:
          got = d.counters->family.Collect();
          break;
        case Kind::kHistogram:
        case Kind::kHistogramVec:
          got = d.histograms->family.Collect();
          want = prometheus::MetricType::Histogram;
          break;
        case Kind::kCounterFunc: {
          prometheus::MetricFamily f;
          f.name = d.name;
          f.help = d.help;
          f.type = prometheus::MetricType::Counter;
          prometheus::ClientMetric m;
          m.counter.value = d.fn ? d.fn() : 0;
          f.metric.push_back(std::move(m));
          got.push_back(std::move(f));
          break;
        }
      }
      for (auto& f : got) {
        if (f.name != d.name || f.type != want) {
          return errors::Failf("collected metric {} does not match its description {}", f.name, d.name);
        }
        std::set<std::vector<std::string>> seen;
        for (auto& m : f.metric) {
          std::sort(m.label.begin(), m.label.end());
          std::vector<std::string> names, values;
          for (const auto& l : m.label)
            names.push_back(l.name);
          std::vector<std::string> declared = d.labels;
          std::sort(declared.begin(), declared.end());
          if (names != declared) {
            return errors::Failf("collected metric {} has a label set other than the declared one", d.name);
          }
          for (const auto& ln : d.labels) {
            for (const auto& l : m.label)
              if (l.name == ln) values.push_back(l.value);
          }
          if (!seen.insert(values).second) {
            return errors::Failf("collected metric {} was collected before with the same label values", d.name);
          }
          if (want == prometheus::MetricType::Histogram && m.histogram.bucket.size() != d.buckets.size() + 1) {
            return errors::Failf("collected histogram {} has {} buckets, {} declared", d.name,
                                 m.histogram.bucket.size(), d.buckets.size() + 1);
          }
        }
        // Series in ascending order of their label values, in the declared label order.
        auto key = [&](const prometheus::ClientMetric& m) {
          std::vector<std::string> v;
          for (const auto& ln : d.labels)
            for (const auto& l : m.label)
              if (l.name == ln) v.push_back(l.value);
          return v;
        };
        std::sort(f.metric.begin(), f.metric.end(),
                  [&](const prometheus::ClientMetric& a, const prometheus::ClientMetric& b) { return key(a) < key(b); });
        out.push_back(std::move(f));
      }
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Desc> descs_;  // ascending name
};

namespace {

// Made by InitMetrics where the metrics are supported; readers keep the one they got.
platform::sync::Setting<std::shared_ptr<Registry>>& registry() {
  static auto* s = new platform::sync::Setting<std::shared_ptr<Registry>>("metrics.registry");
  return *s;
}

const serviceconfig::PrometheusConfig& Settings() {
  return serviceconfig::GetServiceConfig().PrometheusSettings;
}

std::vector<double> BucketsOr(const std::vector<double>& b) {
  return b.empty() ? DefBuckets() : b;
}

template <class T>
Result<T> Family(const Context& ctx, std::string_view what, const std::string& full, Result<T> r) {
  if (!r) logger::CtxLog(ctx).Errorf("Failed to get %s metric %s. Err %v", std::string(what), full, r.error());
  return r;
}

Result<CounterVecPtr> getClusterCounterVec(const Context& ctx, const std::string& name, const std::string& help) {
  return Family(ctx, "cluster", getMetricName("zeltor", "cluster", name),
                getCounterVec(ctx, {"zeltor", "cluster", name, help}, {"result"}));
}
Result<HistogramPtr> getClusterHistogram(const Context& ctx, const std::string& name, const std::string& help,
                                         const std::vector<double>& buckets) {
  return Family(ctx, "cluster", getMetricName("zeltor", "cluster", name),
                getHistogram(ctx, {"zeltor", "cluster", name, help, BucketsOr(buckets)}));
}
Result<CounterVecPtr> getNamespaceCounterVec(const Context& ctx, const std::string& name, const std::string& help) {
  return Family(ctx, "namespace", getMetricName("zeltor", "namespace", name),
                getCounterVec(ctx, {"zeltor", "namespace", name, help}, {"clusterId", "result"}));
}
Result<HistogramVecPtr> getNamespaceHistogramVec(const Context& ctx, const std::string& name, const std::string& help,
                                                 const std::vector<double>& buckets) {
  return Family(ctx, "namespace", getMetricName("zeltor", "namespace", name),
                getHistogramVec(ctx, {"zeltor", "namespace", name, help, BucketsOr(buckets)}, {"clusterId"}));
}

Status CheckNames(const std::string& ns, const std::string& sub, const std::string& name) {
  if (ns.empty() || sub.empty() || name.empty()) return errors::Failf("empty metric name");
  return {};
}

}  // namespace

std::string getMetricName(const std::string& ns, const std::string& subsystem, const std::string& name) {
  return ns + "_" + subsystem + "_" + name;
}

const std::vector<double>& DefBuckets() {
  static const std::vector<double> b = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
  return b;
}

Result<std::shared_ptr<Registry>> getRegistry() {
  std::shared_ptr<Registry> r = registry().Get();
  if (r == nullptr) return errors::Failf("prometheus metrics registry doesnt exists");
  return r;
}

void ResetRegistryForTest() {
  registry().Set(nullptr);
}

bool IsPrometheusMetricsSupported(const Context& ctx) {
  auto log = logger::CtxLog(ctx);
  auto cloud = compatibility::IsCloudCrvFn().Get()(ctx);
  if (!cloud) {
    log.Errorf("Error validating if CRV is running on cloud. Err %v", cloud.error());
    return false;
  }
  if ((*cloud && Settings().IsCloudSupported) || Settings().IsOnpremSupported) {
    log.Debugf("Generation of ZELTOR service prometheus metrics is supported");
    return true;
  }
  return false;
}

Result<CounterVecPtr> getCounterVec(const Context& ctx, const CounterOpts& o, const std::vector<std::string>& labels) {
  ZT_CHECK(CheckNames(o.Namespace, o.Subsystem, o.Name));
  ZT_TRY(std::shared_ptr<Registry> r, getRegistry());
  const std::string full = getMetricName(o.Namespace, o.Subsystem, o.Name);
  ZT_TRY(auto got, r->Register(Desc{.kind = Kind::kCounterVec, .name = full, .help = o.Help, .labels = labels}));
  auto log = logger::CtxLog(ctx);
  if (got.second) {
    log.Infof("Created new counter vector %s with labels %v", full, labels);
  } else {
    log.Debugf("Returning existing counter vector %s with the same name", full);
  }
  return std::shared_ptr<CounterVec>(new CounterVec(got.first->counters));
}

Result<HistogramPtr> getHistogram(const Context& ctx, const HistogramOpts& o) {
  ZT_CHECK(CheckNames(o.Namespace, o.Subsystem, o.Name));
  ZT_TRY(std::shared_ptr<Registry> r, getRegistry());
  const std::string full = getMetricName(o.Namespace, o.Subsystem, o.Name);
  ZT_TRY(auto got, r->Register(Desc{.kind = Kind::kHistogram, .name = full, .help = o.Help, .buckets = o.Buckets}));
  auto log = logger::CtxLog(ctx);
  if (got.second) {
    log.Infof("Created new histogram %s", full);
  } else {
    log.Debugf("Returning existing histogram %s with the same name", full);
  }
  // The histogram lives as long as its family.
  return HistogramPtr(got.first->histograms, got.first->single);
}

Result<HistogramVecPtr> getHistogramVec(const Context& ctx, const HistogramOpts& o,
                                        const std::vector<std::string>& labels) {
  ZT_CHECK(CheckNames(o.Namespace, o.Subsystem, o.Name));
  ZT_TRY(std::shared_ptr<Registry> r, getRegistry());
  const std::string full = getMetricName(o.Namespace, o.Subsystem, o.Name);
  ZT_TRY(auto got, r->Register(Desc{
                       .kind = Kind::kHistogramVec, .name = full, .help = o.Help, .labels = labels, .buckets = o.Buckets}));
  auto log = logger::CtxLog(ctx);
  if (got.second) {
    log.Infof("Created new histogram vector %s with labels %v", full, labels);
  } else {
    log.Debugf("Returning existing histogram vector %s with the same name", full);
  }
  return std::shared_ptr<HistogramVec>(new HistogramVec(got.first->histograms));
}

Status createCounterFunc(const Context& ctx, const CounterOpts& o, std::function<double()> value) {
  ZT_CHECK(CheckNames(o.Namespace, o.Subsystem, o.Name));
  ZT_TRY(std::shared_ptr<Registry> r, getRegistry());
  const std::string full = getMetricName(o.Namespace, o.Subsystem, o.Name);
  ZT_TRY(auto got, r->Register(Desc{.kind = Kind::kCounterFunc, .name = full, .help = o.Help, .fn = std::move(value)}));
  auto log = logger::CtxLog(ctx);
  if (got.second) {
    log.Infof("Created new Counter Function %s", full);
  } else {
    log.Debugf("Counter Function %s already exists in the prometheus registry", full);
  }
  return {};
}

// ---- the metrics of the service ----

Result<CounterVecPtr> GetClusterEnablementCounterVec(const Context& ctx) {
  return getClusterCounterVec(ctx, "enablement", "Number of successful or failed supervisor enablement on a cluster");
}
Result<CounterVecPtr> GetClusterDisablementCounterVec(const Context& ctx) {
  return getClusterCounterVec(ctx, "disablement",
                              "Number of successful or failed of a supervisor disablement on a cluster");
}
Result<CounterVecPtr> GetClusterUpgradeCounterVec(const Context& ctx) {
  return getClusterCounterVec(ctx, "upgrade", "Number of successful or failed supervisor upgrade on a cluster");
}
Result<HistogramPtr> GetClusterEnablementTimeHistogram(const Context& ctx) {
  return getClusterHistogram(ctx, "enablement_time", "Time taken to enable supervisor on a cluster",
                             Settings().ClusterEnablementTimeBuckets);
}
Result<HistogramPtr> GetClusterDisablementTimeHistogram(const Context& ctx) {
  return getClusterHistogram(ctx, "disablement_time", "Time taken to disable supervisor on a cluster",
                             Settings().ClusterDisablementTimeBuckets);
}
Result<HistogramPtr> GetClusterUpgradeTimeHistogram(const Context& ctx) {
  // There is no bucket list of its own: the disablement one.
  return getClusterHistogram(ctx, "upgrade_time", "Time taken to upgrade supervisor on a cluster",
                             Settings().ClusterDisablementTimeBuckets);
}
Result<CounterVecPtr> GetNamespaceCreationCounterVec(const Context& ctx) {
  return getNamespaceCounterVec(ctx, "creation", "Count of successful and failed namespace creation on a supervisor");
}
Result<CounterVecPtr> GetNamespaceDeletionCounterVec(const Context& ctx) {
  return getNamespaceCounterVec(ctx, "deletion", "Count of successful and failed namespace deletion on a supervisor");
}
Result<HistogramVecPtr> GetNamespaceCreationTimeHistogramVec(const Context& ctx) {
  return getNamespaceHistogramVec(ctx, "creation_time", "Time taken to create a namespace on a supervisor",
                                  Settings().NamespaceCreationTimeBuckets);
}
Result<HistogramVecPtr> GetNamespaceDeletionTimeHistogramVec(const Context& ctx) {
  return getNamespaceHistogramVec(ctx, "deletion_time", "Time taken to delete a namespace on a supervisor",
                                  Settings().NamespaceDeletionTimeBuckets);
}

namespace {
std::chrono::nanoseconds Seconds(double s) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(s * 1e9));
}
void Children(const Result<CounterVecPtr>& v, const std::vector<std::vector<std::string>>& values) {
  if (!v) return;
  for (const auto& x : values)
    (void)(*v)->WithLabelValues(x);
}
}  // namespace

std::chrono::nanoseconds GetClusterPollInterval() {
  return Seconds(Settings().ClusterPollInterval);
}
std::chrono::nanoseconds GetNamespacePollInterval() {
  return Seconds(Settings().NamespacePollInterval);
}

void InitMetrics(const Context& ctx) {
  if (!IsPrometheusMetricsSupported(ctx)) return;
  logger::CtxLog(ctx).Infof("prometheus metrics init");
  registry().Set(std::make_shared<Registry>());
  // initClusterMetrics: every result of every cluster counter exists from the start, at 0.
  Children(GetClusterEnablementCounterVec(ctx), {{"success"}, {"failure"}, {"rollback"}});
  Children(GetClusterDisablementCounterVec(ctx), {{"success"}, {"failure"}});
  Children(GetClusterUpgradeCounterVec(ctx), {{"success"}, {"failure"}});
  (void)GetClusterEnablementTimeHistogram(ctx);
  (void)GetClusterDisablementTimeHistogram(ctx);
  (void)GetClusterUpgradeTimeHistogram(ctx);
}

void InitNamespaceMetrics(const Context& ctx, const std::string& id) {
  if (!IsPrometheusMetricsSupported(ctx)) return;
  Children(GetNamespaceCreationCounterVec(ctx), {{id, "success"}, {id, "failure"}, {id, "rollback"}});
  Children(GetNamespaceDeletionCounterVec(ctx), {{id, "success"}, {id, "failure"}});
  if (auto h = GetNamespaceCreationTimeHistogramVec(ctx)) (void)(*h)->WithLabelValues({id});
  if (auto h = GetNamespaceDeletionTimeHistogramVec(ctx)) (void)(*h)->WithLabelValues({id});
}

void CreateServiceUpTimeMetric(const Context& ctx) {
  if (!IsPrometheusMetricsSupported(ctx)) return;
  const auto start = std::chrono::steady_clock::now();
  CounterOpts o{"zeltor", "service", "up_time", "Up time of ZELTOR Service"};
  Status st = createCounterFunc(ctx, o, [start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  if (!st) {
    logger::CtxLog(ctx).Errorf("Failed to create counter function %s for service up time. Err %v",
                               getMetricName(o.Namespace, o.Subsystem, o.Name), st.error());
  }
}

Result<std::string> convertToPrometheusTextFormat(const Context& ctx) {
  if (!IsPrometheusMetricsSupported(ctx)) return std::string();
  auto log = logger::CtxLog(ctx);
  auto r = getRegistry();
  if (!r) {
    log.Errorf("Failed to get the prometheus registry. Err %v", r.error());
    return std::unexpected(r.error());
  }
  auto families = (*r)->Gather();
  if (!families) {
    log.Errorf("Unable to get the Prometheus Metrics Family. Err %v", families.error());
    return std::unexpected(families.error());
  }
  std::ostringstream out;
  prometheus::TextSerializer ser;
  for (const auto& f : *families) {
    try {
      ser.Serialize(out, std::vector<prometheus::MetricFamily>{f});
    } catch (const std::exception& e) {
      const Error err = errors::New(e.what());
      log.Errorf("Unable to encode to text for metric: %v, type: %v. Err %v", f.name,
                 f.type == prometheus::MetricType::Histogram ? std::string("HISTOGRAM") : std::string("COUNTER"), err);
      return std::unexpected(err);
    }
  }
  return out.str();
}

platform::sync::Setting<ConvertFn>& ConvertToPrometheusTextFormatFn() {
  static auto* s = new platform::sync::Setting<ConvertFn>("metrics.ConvertToPrometheusTextFormatFn",
                                                          convertToPrometheusTextFormat);
  return *s;
}

}  // namespace zt::server::metrics
