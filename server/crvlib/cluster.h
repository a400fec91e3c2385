// The service's cluster wrapper: its hosts, the slowest host CPU clock and the current CPU
// capacity from the performance counters.
//
//   auto cl = crvlib::NewClusterComputeResource(c, ref);
//   types::CPUInfo info;
//   ZT_CHECK(cl->GetCPUInfo(ctx, info));   // info.Total, Min, Max, Hosts, Threads
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "server/crvlib/common.h"
#include "server/crvlib/types/wrappers.h"
#include "trelkit/object/compute_resource.h"
#include "trelkit/performance/manager.h"

namespace zt::server::crvlib {

class ClusterComputeResource final : public commonOver<types::ClusterComputeResourceIf, trelkit::object::ClusterComputeResource> {
 public:
  explicit ClusterComputeResource(trelkit::object::ClusterComputeResource o) : commonOver(Object), Object(std::move(o)) {}

  Result<std::vector<trelkit::object::Datastore>> Datastores(const Context& ctx) const override;
  Status GetCPUInfo(const Context& ctx, types::CPUInfo& out) const override;
  Result<std::vector<MOR>> GetHostMoIDs(const Context& ctx) const override;
  Result<std::uint64_t> GetStaticCPUInfo(const Context& ctx) const override;
  Result<std::shared_ptr<types::TaskIf>> Reconfigure(const Context& ctx, const xml::Value& spec,
                                                     bool modify) const override;

  // The hardware threads of all hosts (0 for a cluster without hosts).
  Result<std::int64_t> getVCPUCount(const Context& ctx) const;
  // One sample of the counter for every host at the first host's refresh rate.
  Result<std::vector<trelkit::performance::EntityMetric>> getPerfCounterValues(const Context& ctx,
                                                                               const std::string& counter) const;

  trelkit::object::ClusterComputeResource Object;
};

std::shared_ptr<ClusterComputeResource> NewClusterComputeResource(trelkit::trel25::ClientPtr c, MOR ref);

// Total, smallest and largest of the samples and the number of entities; a negative sample is no
// capacity and is left out.
types::CPUInfo SumCPUCapacity(std::span<const trelkit::performance::EntityMetric> metrics);
// The slowest of the host clocks; a host reporting 0 or less has no clock and is passed over.
std::uint64_t SlowestClock(std::span<const std::int64_t> mhz);

}  // namespace zt::server::crvlib
