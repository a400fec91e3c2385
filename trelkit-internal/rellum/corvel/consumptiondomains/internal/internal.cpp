#include "trelkit-internal/rellum/corvel/consumptiondomains/internal/internal.h"

namespace zt::trelkit_internal::rellum::corvel::consumptiondomains::internal {

std::vector<MOR> ClusterMoIdToMoRef(const std::vector<std::string>& ids) {
  std::vector<MOR> out;
  out.reserve(ids.size());
  for (const std::string& id : ids)
    out.push_back(MOR{"ClusterComputeResource", id});
  return out;
}

}  // namespace zt::trelkit_internal::rellum::corvel::consumptiondomains::internal
