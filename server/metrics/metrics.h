// The service's Prometheus metrics: outcomes and durations of supervisor enablement, disablement
// and upgrade, of namespace creation and deletion per supervisor, and the service's up time, in one
// process-wide registry that exists only when the configuration enables metrics for the kind of
// management server. The registry is pedantic: every gathering checks what the collectors produce
// against what they declared. The metrics API receives it in the Prometheus text format.
//
//   if (auto v = metrics::GetClusterEnablementCounterVec(ctx)) (*v)->WithLabelValues({"success"}).Increment();
//   if (auto h = metrics::GetNamespaceCreationTimeHistogramVec(ctx)) (*h)->WithLabelValues({id}).Observe(secs);
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <prometheus/counter.h>
#include <prometheus/histogram.h>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/setting.h"

namespace zt::server::metrics {

class Registry;

// A counter family with label names; children are made on first use and never removed.
class CounterVec {
 public:
  prometheus::Counter& WithLabelValues(const std::vector<std::string>& values);
  const std::vector<std::string>& LabelNames() const;

  // Made by the registry only.
  struct Impl;
  explicit CounterVec(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

class HistogramVec {
 public:
  prometheus::Histogram& WithLabelValues(const std::vector<std::string>& values);

  // Made by the registry only.
  struct Impl;
  explicit HistogramVec(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

using CounterVecPtr = std::shared_ptr<CounterVec>;
// Shares the ownership of the registry's histogram: it stays usable when the registry is replaced.
using HistogramPtr = std::shared_ptr<prometheus::Histogram>;
using HistogramVecPtr = std::shared_ptr<HistogramVec>;

// Counter options (namespace, subsystem, name, help); histogram options add the upper bounds.
struct CounterOpts {
  std::string Namespace, Subsystem, Name, Help;
};
struct HistogramOpts {
  std::string Namespace, Subsystem, Name, Help;
  std::vector<double> Buckets;
};

// "%s_%s_%s"
std::string getMetricName(const std::string& ns, const std::string& subsystem, const std::string& name);

// The client's default upper bounds, 0.005 to 10.
const std::vector<double>& DefBuckets();

// ---- exported operations ----

bool IsPrometheusMetricsSupported(const Context& ctx);
void InitMetrics(const Context& ctx);
void InitNamespaceMetrics(const Context& ctx, const std::string& clusterID);

Result<CounterVecPtr> GetClusterEnablementCounterVec(const Context& ctx);
Result<CounterVecPtr> GetClusterDisablementCounterVec(const Context& ctx);
Result<CounterVecPtr> GetClusterUpgradeCounterVec(const Context& ctx);
Result<HistogramPtr> GetClusterEnablementTimeHistogram(const Context& ctx);
Result<HistogramPtr> GetClusterDisablementTimeHistogram(const Context& ctx);
Result<HistogramPtr> GetClusterUpgradeTimeHistogram(const Context& ctx);
Result<CounterVecPtr> GetNamespaceCreationCounterVec(const Context& ctx);
Result<CounterVecPtr> GetNamespaceDeletionCounterVec(const Context& ctx);
Result<HistogramVecPtr> GetNamespaceCreationTimeHistogramVec(const Context& ctx);
Result<HistogramVecPtr> GetNamespaceDeletionTimeHistogramVec(const Context& ctx);

std::chrono::nanoseconds GetClusterPollInterval();
std::chrono::nanoseconds GetNamespacePollInterval();

void CreateServiceUpTimeMetric(const Context& ctx);

// The renderer the metrics service calls through (convertToPrometheusTextFormat unless replaced).
using ConvertFn = std::function<Result<std::string>(const Context& ctx)>;
platform::sync::Setting<ConvertFn>& ConvertToPrometheusTextFormatFn();
Result<std::string> convertToPrometheusTextFormat(const Context& ctx);

// ---- generic get-or-create (registry of the process) ----

Result<CounterVecPtr> getCounterVec(const Context& ctx, const CounterOpts& opts, const std::vector<std::string>& labels);
Result<HistogramPtr> getHistogram(const Context& ctx, const HistogramOpts& opts);
Result<HistogramVecPtr> getHistogramVec(const Context& ctx, const HistogramOpts& opts,
                                        const std::vector<std::string>& labels);
Status createCounterFunc(const Context& ctx, const CounterOpts& opts, std::function<double()> value);

// The registry, or "prometheus metrics registry doesnt exists".
Result<std::shared_ptr<Registry>> getRegistry();
// Tests: drops the registry.
void ResetRegistryForTest();

}  // namespace zt::server::metrics
