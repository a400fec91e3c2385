// Helpers of the zone clients.
#pragma once

#include <string>
#include <vector>

#include "trelkit/trel25/types/mor.h"

namespace zt::trelkit_internal::rellum::corvel::consumptiondomains::internal {

using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;

// References of type "ClusterComputeResource" with the identifiers as values, in list order.
std::vector<MOR> ClusterMoIdToMoRef(const std::vector<std::string>& ids);

}  // namespace zt::trelkit_internal::rellum::corvel::consumptiondomains::internal
