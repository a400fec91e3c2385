// The performance manager's counter catalogue: one description per counter id of the canned
// series. Ids run in groups; inside a group a counter takes either one id per statistic (rollups
// none, average, minimum and maximum in turn) or a single id.
#include <initializer_list>
#include <utility>

#include "trelkit/simulator/corx/corx.h"
#include "trelkit/simulator/performance_manager.h"

namespace zt::trelkit::simulator {

namespace {

struct PerfBase {
  const char* name;
  const char* unit;
};

// Ids first..last of one group. With four rollups each base takes four ids (none, average,
// minimum, maximum); otherwise one id each, with the group's single rollup.
struct PerfRegion {
  int32_t first, last;
  const char* group;
  const char* stats;
  const char* rollup;  // nullptr: four rollups per base
  int32_t level;
  std::initializer_list<PerfBase> bases;
};

constexpr const char* kRollups[] = {"none", "average", "minimum", "maximum"};

void addRegion(std::map<int32_t, PerfCounterDef>& out, const PerfRegion& r) {
  std::vector<PerfBase> bases(r.bases);
  for (int32_t id = r.first; id <= r.last; ++id) {
    int32_t off = id - r.first;
    size_t block = r.rollup == nullptr ? static_cast<size_t>(off / 4) : static_cast<size_t>(off);
    if (block >= bases.size()) break;
    const PerfBase& b = bases[block];
    std::string rollup = r.rollup == nullptr ? kRollups[off % 4] : r.rollup;
    // The average of a four-rollup base is the one collected at the lowest level.
    int32_t level = r.rollup == nullptr && off % 4 != 1 ? 4 : r.level;
    out[id] = PerfCounterDef{id, r.group, b.name, rollup, r.stats, b.unit, level};
  }
}

std::map<int32_t, PerfCounterDef> buildCatalogue() {
  std::map<int32_t, PerfCounterDef> out;
  const PerfRegion regions[] = {
      {1, 8, "cpu", "rate", nullptr, 1, {{"usage", "percent"}, {"usagemhz", "megaHertz"}}},
      {9, 23, "cpu", "absolute", "average", 2,
       {{"reservedCapacity", "megaHertz"}, {"system", "millisecond"}, {"wait", "millisecond"},
        {"ready", "millisecond"}, {"idle", "millisecond"}, {"used", "millisecond"},
        {"totalCapacity", "megaHertz"}, {"capacity.provisioned", "megaHertz"},
        {"capacity.entitlement", "megaHertz"}, {"capacity.usage", "megaHertz"},
        {"capacity.demand", "megaHertz"}, {"capacity.contention", "percent"},
        {"corecount.provisioned", "number"}, {"corecount.usage", "number"},
        {"corecount.contention", "percent"}}},
      {24, 89, "mem", "absolute", nullptr, 1,
       {{"usage", "percent"}, {"granted", "kiloBytes"}, {"active", "kiloBytes"}, {"shared", "kiloBytes"},
        {"zero", "kiloBytes"}, {"unreserved", "kiloBytes"}, {"swapused", "kiloBytes"},
        {"swapunreserved", "kiloBytes"}, {"sharedcommon", "kiloBytes"}, {"heap", "kiloBytes"},
        {"heapfree", "kiloBytes"}, {"state", "number"}, {"swapped", "kiloBytes"}, {"swaptarget", "kiloBytes"},
        {"swapin", "kiloBytes"}, {"swapout", "kiloBytes"}, {"balloon", "kiloBytes"}}},
      {90, 124, "mem", "absolute", nullptr, 1,
       {{"balloontarget", "kiloBytes"}, {"consumed", "kiloBytes"}, {"overhead", "kiloBytes"},
        {"compressed", "kiloBytes"}, {"compressionRate", "kiloBytesPerSecond"},
        {"decompressionRate", "kiloBytesPerSecond"}, {"llSwapUsed", "kiloBytes"}, {"latency", "percent"},
        {"entitlement", "kiloBytes"}}},
      {125, 142, "disk", "rate", nullptr, 1,
       {{"usage", "kiloBytesPerSecond"}, {"numberRead", "number"}, {"numberWrite", "number"},
        {"read", "kiloBytesPerSecond"}, {"write", "kiloBytesPerSecond"}}},
      {143, 154, "net", "rate", nullptr, 1,
       {{"usage", "kiloBytesPerSecond"}, {"received", "kiloBytesPerSecond"},
        {"transmitted", "kiloBytesPerSecond"}}},
      {155, 172, "sys", "absolute", "latest", 1,
       {{"uptime", "second"}, {"heartbeat", "number"}, {"resourceCpuUsage", "megaHertz"},
        {"resourceMemTouched", "kiloBytes"}, {"resourceMemMapped", "kiloBytes"},
        {"resourceMemShared", "kiloBytes"}, {"resourceMemSwapped", "kiloBytes"},
        {"resourceMemOverhead", "kiloBytes"}, {"resourceMemCow", "kiloBytes"}, {"resourceMemZero", "kiloBytes"},
        {"resourceCpuRun1", "percent"}, {"resourceCpuAct1", "percent"}, {"resourceCpuMaxLimited1", "percent"},
        {"resourceCpuRun5", "percent"}, {"resourceCpuAct5", "percent"}, {"resourceCpuMaxLimited5", "percent"},
        {"resourceCpuAllocMin", "megaHertz"}, {"resourceCpuAllocMax", "megaHertz"}}},
      {173, 179, "rescpu", "absolute", "latest", 3,
       {{"actav1", "percent"}, {"actpk1", "percent"}, {"runav1", "percent"}, {"actav5", "percent"},
        {"actpk5", "percent"}, {"runav5", "percent"}, {"sampleCount", "number"}}},
      {180, 199, "disk", "absolute", "latest", 1,
       {{"capacity", "kiloBytes"}, {"provisioned", "kiloBytes"}, {"unshared", "kiloBytes"},
        {"deltaused", "kiloBytes"}, {"used", "kiloBytes"}, {"capacity.provisioned", "kiloBytes"},
        {"capacity.usage", "kiloBytes"}, {"capacity.contention", "percent"}, {"scsiReservationConflicts", "number"},
        {"scsiReservationCnflctsPct", "percent"}, {"commandsAborted", "number"}, {"busResets", "number"},
        {"maxQueueDepth", "number"}, {"maxTotalLatency", "millisecond"}, {"deviceLatency", "millisecond"},
        {"kernelLatency", "millisecond"}, {"queueLatency", "millisecond"}, {"totalLatency", "millisecond"},
        {"totalReadLatency", "millisecond"}, {"totalWriteLatency", "millisecond"}}},
      {256, 275, "vmop", "absolute", "latest", 1,
       {{"numPoweron", "number"},     {"numPoweroff", "number"},     {"numSuspend", "number"},
        {"numReset", "number"},       {"numRebootGuest", "number"},  {"numStandbyGuest", "number"},
        {"numShutdownGuest", "number"}, {"numCreate", "number"},     {"numDestroy", "number"},
        {"numRegister", "number"},    {"numUnregister", "number"},   {"numReconfigure", "number"},
        {"numClone", "number"},       {"numDeploy", "number"},       {"numChangeHost", "number"},
        {"numChangeDS", "number"},    {"numChangeHostDS", "number"}, {"numMigrate", "number"},
        {"numStorageMigrate", "number"}, {"numCrossMigrate", "number"}}},
      {276, 299, "datastore", "absolute", "latest", 1,
       {{"numberReadAveraged", "number"}, {"numberWriteAveraged", "number"}, {"read", "kiloBytesPerSecond"},
        {"write", "kiloBytesPerSecond"}, {"totalReadLatency", "millisecond"}, {"used", "kiloBytes"},
        {"provisioned", "kiloBytes"}, {"free", "kiloBytes"}, {"totalWriteLatency", "millisecond"},
        {"datastoreIops", "number"}, {"unshared", "kiloBytes"}, {"capacity", "kiloBytes"},
        {"sizeNormalizedDatastoreLatency", "microsecond"}, {"datastoreReadIops", "number"},
        {"datastoreWriteIops", "number"}, {"datastoreReadBytes", "number"}, {"datastoreWriteBytes", "number"},
        {"datastoreNormalReadLatency", "number"}, {"datastoreNormalWriteLatency", "number"},
        {"datastoreReadLoadMetric", "number"}, {"datastoreWriteLoadMetric", "number"},
        {"datastoreMaxQueueDepth", "number"}, {"datastoreVMObservedLatency", "microsecond"},
        {"siocActiveTimePercentage", "percent"}}},
      {340, 399, "storageAdapter", "rate", nullptr, 2,
       {{"commandsAveraged", "number"}, {"numberReadAveraged", "number"}, {"commandsFailed", "number"},
        {"numberWriteAveraged", "number"}, {"read", "kiloBytesPerSecond"}, {"write", "kiloBytesPerSecond"},
        {"totalReadLatency", "millisecond"}, {"totalWriteLatency", "millisecond"},
        {"maxTotalLatency", "millisecond"}, {"throughput.cont", "millisecond"}, {"OIOsPct", "percent"},
        {"outstandingIOs", "number"}, {"queued", "number"}, {"queueDepth", "number"},
        {"queueLatency", "millisecond"}}},
      {400, 499, "virtualDisk", "rate", nullptr, 2,
       {{"numberReadAveraged", "number"}, {"numberWriteAveraged", "number"}, {"read", "kiloBytesPerSecond"},
        {"write", "kiloBytesPerSecond"}, {"totalReadLatency", "millisecond"},
        {"totalWriteLatency", "millisecond"}, {"writeOIO", "number"}, {"readOIO", "number"},
        {"readLoadMetric", "number"}, {"writeLoadMetric", "number"}, {"readIOSize", "number"},
        {"writeIOSize", "number"}, {"smallSeeks", "number"}, {"mediumSeeks", "number"}, {"largeSeeks", "number"},
        {"readLatencyUS", "microsecond"}, {"writeLatencyUS", "microsecond"}, {"throughput.usage", "kiloBytesPerSecond"},
        {"throughput.cont", "millisecond"}, {"zipcacheIops", "number"}, {"zipcacheLatency", "microsecond"},
        {"zipcacheThroughput", "number"}, {"capacity.provisioned", "kiloBytes"},
        {"capacity.usage", "kiloBytes"}, {"capacity.contention", "percent"}}},
      {500, 540, "net", "rate", "average", 2,
       {{"multicastRx", "number"},    {"multicastTx", "number"},     {"broadcastRx", "number"},
        {"broadcastTx", "number"},    {"droppedRx", "number"},       {"droppedTx", "number"},
        {"packetsRx", "number"},      {"packetsTx", "number"},       {"bytesRx", "kiloBytesPerSecond"},
        {"bytesTx", "kiloBytesPerSecond"}, {"errorsRx", "number"},   {"errorsTx", "number"},
        {"unknownProtos", "number"},  {"pnicBytesRx", "kiloBytesPerSecond"},
        {"pnicBytesTx", "kiloBytesPerSecond"}, {"throughput.usage", "kiloBytesPerSecond"},
        {"throughput.provisioned", "kiloBytesPerSecond"}, {"throughput.contention", "number"},
        {"throughput.packetsPerSec", "number"}, {"throughput.droppedRx", "number"},
        {"throughput.droppedTx", "number"}, {"dvs.packetsRx", "number"}, {"dvs.packetsTx", "number"},
        {"dvs.droppedRx", "number"}, {"dvs.droppedTx", "number"}, {"dvs.bytesRx", "kiloBytesPerSecond"},
        {"dvs.bytesTx", "kiloBytesPerSecond"}, {"dvs.multicastRx", "number"}, {"dvs.multicastTx", "number"},
        {"dvs.broadcastRx", "number"}, {"dvs.broadcastTx", "number"}, {"dvs.errorsRx", "number"},
        {"dvs.errorsTx", "number"}, {"dvs.unknownProtos", "number"}, {"dvs.pnicBytesRx", "kiloBytesPerSecond"},
        {"dvs.pnicBytesTx", "kiloBytesPerSecond"}, {"dvs.throughput", "kiloBytesPerSecond"},
        {"dvs.lroRx", "number"}, {"dvs.lroTx", "number"}, {"dvs.tsoTx", "number"},
        {"dvs.queueDrops", "number"}}},
  };
  for (const PerfRegion& r : regions) addRegion(out, r);
  return out;
}

}  // namespace

const std::map<int32_t, PerfCounterDef>& PerfCounterCatalogue() {
  static const std::map<int32_t, PerfCounterDef> c = buildCatalogue();
  return c;
}

}  // namespace zt::trelkit::simulator
