// The standalone host's canned performance series: for the three kinds of entity a host reports
// on (VMs, the host, resource pools) one series of 100 non-negative integer samples per counter
// id, the ids being a group number times 65536 plus an index. Built once, on first use, and only
// read afterwards; readers share the maps.
#pragma once

#include "trelkit/simulator/corx/corx.h"

namespace zt::trelkit::simulator::quarn {

using corx::SeriesMap;
using corx::TypeMap;

const SeriesMap& VmMetricData();
const SeriesMap& HostMetricData();
const SeriesMap& ResourcePoolMetricData();

// "VirtualMachine", "HostSystem", "ResourcePool".
const TypeMap& MetricData();

}  // namespace zt::trelkit::simulator::quarn
