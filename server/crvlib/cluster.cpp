#include "server/crvlib/cluster.h"

#include "server/logger/logger.h"
#include "trelkit/object/request_args.h"
#include "trelkit/object/values.h"
#include "trelkit/property/collector.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::server::crvlib {

namespace errors = ::zt::platform::errors;
namespace mo = ::zt::trelkit::trel25::mo;
namespace modesc = ::zt::trelkit::trel25::mo::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace perf = ::zt::trelkit::performance;

namespace {

// The hardware summaries of the hosts, in one retrieval; null entries for hosts without one.
Result<std::vector<xml::Value>> HostSummaries(const Context& ctx, const trelkit::trel25::ClientPtr& c,
                                              std::span<const MOR> hosts) {
  std::vector<xml::Value> recs;
  const std::string ps[] = {"summary"};
  ZT_CHECK(trelkit::property::DefaultCollector(c).Retrieve(ctx, hosts, ps,
                                                           mo::Destination::List(recs, &modesc::HostSystem)));
  return recs;
}

const xml::Value* Hardware(const xml::Value& host) {
  const xml::Value* hw = trelkit::object::HeldPropertyAt(host, "summary.hardware");
  return hw != nullptr && hw->IsValid() ? hw : nullptr;
}

}  // namespace

std::shared_ptr<ClusterComputeResource> NewClusterComputeResource(trelkit::trel25::ClientPtr c, MOR ref) {
  return std::make_shared<ClusterComputeResource>(trelkit::object::ClusterComputeResource(std::move(c), std::move(ref)));
}

types::CPUInfo SumCPUCapacity(std::span<const perf::EntityMetric> metrics) {
  types::CPUInfo out;
  for (const perf::EntityMetric& m : metrics) {
    for (const perf::MetricSeries& s : m.Value) {
      for (std::int64_t v : s.Value) {
        if (v < 0) continue;
        const auto u = static_cast<std::uint64_t>(v);
        if (u > out.Max) out.Max = u;
        out.Total += u;
        if (out.Min == 0 || u < out.Min) out.Min = u;
      }
    }
  }
  out.Hosts = metrics.size();
  return out;
}

std::uint64_t SlowestClock(std::span<const std::int64_t> mhz) {
  std::uint64_t min = 0;
  for (std::int64_t v : mhz) {
    if (v <= 0) continue;
    const auto u = static_cast<std::uint64_t>(v);
    if (min == 0 || u < min) min = u;
  }
  return min;
}

Result<std::vector<trelkit::object::Datastore>> ClusterComputeResource::Datastores(const Context& ctx) const {
  return Object.Datastores(ctx);
}

Result<std::shared_ptr<types::TaskIf>> ClusterComputeResource::Reconfigure(const Context& ctx, const xml::Value& spec,
                                                                           bool modify) const {
  ZT_TRY(trelkit::object::Task t, Object.Reconfigure(ctx, spec, modify));
  return NewTaskIf(std::move(t));
}

Result<std::vector<MOR>> ClusterComputeResource::GetHostMoIDs(const Context& ctx) const {
  xml::Value cr = xml::Value::Zero(modesc::ComputeResource);
  if (Status st = Object.Properties(ctx, Object.Reference(), std::span<const std::string>{}, mo::Destination::Record(cr));
      !st) {
    logger::CtxLog(ctx).Errorf("Failed to get cluster properties: %v", st.error());
    return std::unexpected(st.error());
  }
  return trelkit::object::FieldRefs(cr, "Host");
}

Result<std::uint64_t> ClusterComputeResource::GetStaticCPUInfo(const Context& ctx) const {
  xml::Value cr = xml::Value::Zero(modesc::ComputeResource);
  ZT_CHECK(Object.Properties(ctx, Object.Reference(), std::span<const std::string>{}, mo::Destination::Record(cr)));
  std::vector<MOR> hosts = trelkit::object::FieldRefs(cr, "Host");
  if (hosts.empty()) return errors::Fail(errors::New("no hosts found in the cluster"));
  ZT_TRY(std::vector<xml::Value> recs, HostSummaries(ctx, Object.Client(), hosts));
  std::vector<std::int64_t> mhz;
  for (const xml::Value& h : recs) {
    if (const xml::Value* hw = Hardware(h)) mhz.push_back(hw->FieldByName("CpuMhz")->Int());
  }
  return SlowestClock(mhz);
}

Result<std::int64_t> ClusterComputeResource::getVCPUCount(const Context& ctx) const {
  ZT_TRY(std::vector<MOR> hosts, GetHostMoIDs(ctx));
  if (hosts.empty()) return 0;
  ZT_TRY(std::vector<xml::Value> recs, HostSummaries(ctx, Object.Client(), hosts));
  std::int64_t sum = 0;
  for (const xml::Value& h : recs) {
    const xml::Value* hw = Hardware(h);
    if (hw == nullptr) continue;
    const std::int64_t n = hw->FieldByName("NumCpuThreads")->Int();
    if (n > 0) sum += n;
  }
  return sum;
}

Result<std::vector<perf::EntityMetric>> ClusterComputeResource::getPerfCounterValues(const Context& ctx,
                                                                                     const std::string& counter) const {
  ZT_TRY(std::vector<MOR> hosts, GetHostMoIDs(ctx));
  if (hosts.empty()) return errors::Fail(errors::New("failed to get host CPU frequencies: No hosts found in the cluster"));
  perf::Manager m(Object.Client());
  ZT_TRY(xml::Value summary, m.ProviderSummary(ctx, hosts.front()));
  const xml::Value* rate = summary.FieldByName("RefreshRate");
  xml::Value spec = xml::Value::Zero(tdesc::PerfQuerySpec);
  spec.FieldByName("MaxSample")->SetInt(1);
  spec.FieldByName("IntervalId")->SetInt(rate != nullptr ? rate->Int() : 0);
  spec.FieldByName("Format")->SetStr("normal");
  const std::string names[] = {counter};
  ZT_TRY(std::vector<xml::Value> results, m.SampleByName(ctx, spec, names, hosts));
  return m.ToMetricSeries(ctx, results);
}

Status ClusterComputeResource::GetCPUInfo(const Context& ctx, types::CPUInfo& out) const {
  out = types::CPUInfo{};
  ZT_TRY(std::vector<perf::EntityMetric> metrics, getPerfCounterValues(ctx, "cpu.totalCapacity.average"));
  out = SumCPUCapacity(metrics);
  auto threads = getVCPUCount(ctx);
  if (!threads) return std::unexpected(threads.error());
  out.Threads = static_cast<std::uint64_t>(*threads);
  return {};
}

}  // namespace zt::server::crvlib
