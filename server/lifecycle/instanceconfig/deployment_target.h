// Where a supervisor is placed: its fault-domain zones, each with the compute clusters behind it.
#pragma once

#include <string>
#include <vector>

#include "trelkit/trel25/types/mor.h"

namespace zt::server::lifecycle::instanceconfig {

using MOR = trelkit::trel25::types::ManagedObjectReference;

// One zone: its name and the clusters associated with it.
struct FaultDomainZone {
  std::string ID;
  std::vector<MOR> ClusterComputeResources;
};

struct DeploymentTarget {
  std::vector<FaultDomainZone> FaultDomainZones;
};

}  // namespace zt::server::lifecycle::instanceconfig
