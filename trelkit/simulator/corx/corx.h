// The management server's canned performance series: for six kinds of entity (VMs, hosts,
// resource pools, clusters, datastores, datacenters) one series of non-negative integer samples
// per counter id, which the simulated performance manager replays. Built once, on first use, and
// only read afterwards; readers share the maps.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zt::trelkit::simulator::corx {

// Counter id -> samples in recording order.
using SeriesMap = std::map<int32_t, std::vector<int64_t>>;
// Managed-object type name -> its series.
using TypeMap = std::map<std::string, const SeriesMap*, std::less<>>;

const SeriesMap& VmMetricData();
const SeriesMap& HostMetricData();
const SeriesMap& ResourcePoolMetricData();
const SeriesMap& ClusterMetricData();
const SeriesMap& DatastoreMetricData();
const SeriesMap& DatacenterMetricData();

// "VirtualMachine", "HostSystem", "ResourcePool", "ClusterComputeResource", "Datastore",
// "Datacenter".
const TypeMap& MetricData();

}  // namespace zt::trelkit::simulator::corx
