// The service's internal statistics: named unsigned 64-bit metrics in one process-wide registry,
// keyed by name, instance and parent object, each with up to six time buckets (rings of periodic
// samples from five minutes to a year back), sampled every 20 s, persisted in table "metrics" every
// 61 s and merged back at start-up (Initialize).
//
//   auto m = std::make_shared<stats::Metric>();
//   m->Name = "cluster.usage.cpu"; m->Instance = clusterID;
//   m->Register(stats::MetricRegUUID | stats::MetricRegPersist);
//   m->Update(42);
//   auto copy = m->Duplicate();  // readers work on copies
//
// Time comes from an injectable clock (SetClock), so sampling and the merge run in tests on a
// FakeClock. The package's own steps (sampling, the table, the locks) are in internal.h.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/mutex.h"
#include "platform/timex/clock.h"

namespace zt::server::stats {

// Times of the statistics: microseconds, so that the zero time (year 1) is representable.
using Time = std::chrono::sys_time<std::chrono::microseconds>;

// Registration options (a flag set, stored with a metric's row).
using MetricRegOption = std::uint16_t;
inline constexpr MetricRegOption MetricRegNoBuckets = 1;
inline constexpr MetricRegOption MetricRegUUID = 2;
inline constexpr MetricRegOption MetricRegPersist = 4;
inline constexpr MetricRegOption MetricRegDynamic = 8;
inline constexpr MetricRegOption MetricRegStartUnset = 16;

// One bucket span: its length, its samples and the seconds between two samples.
struct spanTo {
  std::uint64_t Secs;
  std::uint64_t Samples;
  std::int64_t Interval;
};
inline constexpr std::size_t kSpanCount = 6;
inline constexpr std::array<spanTo, kSpanCount> Spantab = {{
    {300, 15, 300 / 15},
    {3600, 180, 3600 / 180},
    {86400, 288, 86400 / 288},
    {604800, 336, 604800 / 336},
    {2592000, 360, 2592000 / 360},
    {31536000, 365, 31536000 / 365},
}};

// The largest storable value (a ring of 365 of them sums to at most 2^64 - 1) and the marker of a
// value not yet set.
inline constexpr std::uint64_t statMaxVal = UINT64_MAX / Spantab[kSpanCount - 1].Samples;
inline constexpr std::uint64_t SpecialUnsetVal = statMaxVal + 1;
static_assert(statMaxVal == 50539024859478223ull);

// The zero time (no update yet): 0001-01-01T00:00:00Z.
Time ZeroTime();
bool IsZeroTime(Time t);
// RFC 3339 with up to nine fraction digits, in UTC; and back (any offset).
std::string TimeText(Time t);
Result<Time> ParseTimeText(std::string_view text);

// The clock of the package (the real one unless replaced). Replace it only while nothing samples.
const platform::timex::Clock& GetClock();
void SetClock(const platform::timex::Clock* clock);  // nullptr: the real clock
Time Now();

struct Locks;

class Bucket {
 public:
  std::int64_t Span = 0;
  Time LastUpdate = ZeroTime();
  Time nextdue = ZeroTime();
  std::uint64_t Cursor = 0;
  std::uint64_t Avg = 0;
  std::uint64_t Min = 0;
  std::uint64_t Max = 0;
  std::vector<std::uint64_t> Values;

 private:
  friend struct Locks;  // internal.h
  mutable platform::sync::RWMutex mu_{"stats.bucket"};
};
using BucketPtr = std::shared_ptr<Bucket>;

class Metric;
using MetricPtr = std::shared_ptr<Metric>;

class Metric : public std::enable_shared_from_this<Metric> {
 public:
  std::string Name;
  std::string Instance;
  std::string ParentObj;
  std::string UUID;
  MetricRegOption RegOpts = 0;
  double InternalCur = 0;
  std::uint64_t Min = 0;
  std::uint64_t Max = 0;
  std::uint64_t Cur = 0;
  Time LastUpdate = ZeroTime();
  std::vector<BucketPtr> Buckets;
  std::string JSONBuckets;  // only in table copies and rows read back

  // Name[.ParentObj][.Instance]
  std::string getFQN() const;

  // Registers the metric (held by a shared_ptr). A key already registered is a programming
  // error: std::logic_error "Tried to register already registered stat <fqn>".
  void Register(MetricRegOption regopts);
  // Removes it; a persisted metric's row is deleted (outside the registry's lock).
  void Unregister();

  void Update(std::uint64_t value);
  void Inc();
  void Dec();

  // A consistent, unregistered copy with its buckets (InternalCur and JSONBuckets not copied).
  MetricPtr Duplicate() const;
  // Computes every bucket's Avg over the set samples.
  void PrepareRead();
  // Replaces a non-empty Instance and ParentObj by SHA256StrBase64 of them.
  void Anonymize();

  // The JSON form (keys "@type", "Instance", "ParentObj", "@id", "Min", "Max", "Cur", "LastUpdate",
  // "Buckets"); exact unsigned integers.
  std::string ToJSON() const;
  // The JSON array of the buckets ("null" without buckets).
  std::string BucketsJSON() const;

 private:
  friend struct Locks;  // internal.h
  mutable platform::sync::RWMutex mu_{"stats.metric"};
};

// ---- the registry ----

MetricPtr GetOrRegister(const std::string& name, const std::string& parent, const std::string& instance,
                        MetricRegOption regopt);
MetricPtr Get(const std::string& name, const std::string& parentObj, const std::string& instance);
MetricPtr GetInstance(const std::string& name, const std::string& instance);
std::vector<MetricPtr> GetChildMetrics(const std::string& name, const std::string& parentObj);
void UnregisterByName(const std::string& name, const std::string& parentObj, const std::string& instance);
void PurgeOldMetrics(const std::string& name, const std::string& instance, const std::string& parentObj,
                     bool force);
void PurgeOldMetricsNames(const std::vector<std::string>& names, const std::string& instance,
                          const std::string& parentObj, bool force);

// "base64(SHA-256(input))", 44 characters.
std::string SHA256StrBase64(std::string_view input);

// ---- start and stop ----

// The start of the statistics: table set-up and load, the two tasks, "stats.db.update.duration"
// and the telemetry callbacks.
void Initialize(const Context& ctx = Context::Background());

// Stops the sampler and the table writer that Initialize started (tests and the orderly shutdown).
void StopTickers();

}  // namespace zt::server::stats
