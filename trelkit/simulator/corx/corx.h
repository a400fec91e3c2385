// The management server's canned performance series: for six kinds of entity (VMs, hosts,
// resource pools, clusters, datastores, datacenters) one series of non-negative integer samples
// per counter id, which the simulated performance manager replays. Built once, on first use, and
// only read afterwards; readers share the maps.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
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

// Counter ids written with ranges: {a, b} pairs, a single id being {a, a}.
std::vector<int32_t> Ids(std::initializer_list<std::pair<int32_t, int32_t>> ranges);

// A type's series for the ids of list, each n samples long unless lengths says otherwise: the
// ids of zeros zero throughout, those of constants one repeated positive value each, the rest
// deterministic recorded-looking values (never negative; salt tells the types apart).
SeriesMap Synthesize(int salt, const std::vector<int32_t>& list, size_t n, const std::map<int32_t, size_t>& lengths,
                     const std::set<int32_t>& zeros, const std::set<int32_t>& constants);

}  // namespace zt::trelkit::simulator::corx
