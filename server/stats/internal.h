// The statistics' own steps, shared by the registry, the sampler, the table code and the
// telemetry, and used by the package's tests: the locks of metrics and buckets, updates, bucket
// sampling, the table's write cycle and start-up load, and the tasks. Code outside the package uses
// stats.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/mutex.h"
#include "server/stats/stats.h"

namespace zt::server::stats {

// The locks: a metric's guards its values and its bucket list, a bucket's its ring.
struct Locks {
  static platform::sync::RWMutex& Of(const Metric& m) { return m.mu_; }
  static platform::sync::RWMutex& Of(const Bucket& b) { return b.mu_; }
};

// ---- values and buckets ----

// Sets the value, clamped to statMaxVal (SpecialUnsetVal stays for a metric that starts unset),
// with its minimum, maximum and update time. The metric's write lock is held.
void update(Metric& m, std::uint64_t value);
// Gives the metric its six buckets, each ring filled with the current value.
void initBuckets(Metric& m);
// One sample into each bucket whose interval is due at curtime.
void bucketTick(Metric& m, Time curtime);
// Advances the ring's cursor and stores cur there, with the bucket's minimum, maximum and time.
void bucketSet(Bucket& b, std::uint64_t cur);
// Decodes the JSON array of buckets; an error when it is not one or a number does not fit.
Result<std::vector<BucketPtr>> DecodeBucketsJSON(std::string_view json);

// ---- the registry ----

// Calls f with each registered metric, under the registry's read lock, until it answers false
// (then false).
using statIterator = std::function<bool(const MetricPtr& m, std::string& buf)>;
bool statIterateAll(const statIterator& f, std::string& buf);

// The number of registered metrics; and (tests) an empty registry again.
std::size_t RegisteredCount();
void ResetRegistryForTest();

// The registered metric of a row's key: the one registered, else a new one for a dynamic row
// (nullptr and *absent_static for a static metric nobody registered).
MetricPtr RegisterFromRow(const Metric& row, bool* absent_static);
// fn on every persisted metric, in key order, under the registry's read lock; stops at an error.
Status ForEachPersisted(const std::function<Status(const Metric&)>& fn);

// ---- sampling and persistence ----

// One sampling pass over the registry (every 20 s).
void allBucketTick();
// One write cycle of every persisted metric into table "metrics", in one transaction.
Status allStatDBWrite();

inline constexpr std::chrono::seconds kBucketTickInterval{20};
inline constexpr std::chrono::seconds kDBWriteInterval{61};

// The built-in metric "stats.db.update.duration".
Metric& statDBUpdateDuration();

// A persisted metric's row leaves table "metrics".
void removeFromDB(const Metric& m);
// Merges a row read from the table into the registry (false: the row is deleted).
bool syncFromDB(Metric& row);

// Creates or migrates table "metrics" and merges its rows into the registry.
Status initDBSchema();
void updateStatsFromDb();
void initDB();

// Starts the sampler and the table writer on the clock of the package; they run until ctx ends.
// (The entry point gives the process's background context.)
void initTickers(const Context& ctx);

}  // namespace zt::server::stats
