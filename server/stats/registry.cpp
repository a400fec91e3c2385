// The metric registry: registration, lookups, updates with clamping, copies, the JSON form and the
// bucket sampler.
#include <openssl/sha.h>

#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <tuple>

#include "platform/encoding/base64.h"
#include "platform/json/reader.h"
#include "platform/json/record.h"
#include "platform/json/writer.h"
#include "platform/timex/rfc3339.h"
#include "platform/uuid/uuid.h"
#include "server/database/database.h"
#include "server/logger/logger.h"
#include "server/stats/internal.h"

namespace zt::server::stats {

namespace json = ::zt::platform::json;
namespace timex = ::zt::platform::timex;
namespace errors = ::zt::platform::errors;

// ---- time ----

Time ZeroTime() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::sys_days(std::chrono::year(1) / std::chrono::January / 1));
}

std::string TimeText(Time t) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  return timex::FormatRFC3339Nano(timex::ZonedTime(secs, static_cast<std::int32_t>(ns), 0));
}

Result<Time> ParseTimeText(std::string_view text) {
  ZT_TRY(timex::ZonedTime z, timex::ParseRFC3339(text));
  return std::chrono::time_point_cast<std::chrono::microseconds>(z.seconds) +
         std::chrono::microseconds(z.nanos / 1000);
}
bool IsZeroTime(Time t) {
  return t == ZeroTime();
}

namespace {
std::atomic<const timex::Clock*> g_clock{nullptr};
}  // namespace

const timex::Clock& GetClock() {
  const timex::Clock* c = g_clock.load();
  return c ? *c : timex::RealClock();
}
void SetClock(const timex::Clock* clock) {
  g_clock.store(clock);
}
Time Now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(GetClock().Now());
}

// ---- registry ----

namespace {

using metricID = std::tuple<std::string, std::string, std::string>;  // name, instance, parent

struct Registry {
  platform::sync::RWMutex mu{"stats.registry"};
  std::map<metricID, MetricPtr> values;
};

Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

metricID KeyOf(const Metric& m) {
  return {m.Name, m.Instance, m.ParentObj};
}

void registerLocked(const MetricPtr& m, MetricRegOption regopts) {
  auto& r = registry();
  const metricID key = KeyOf(*m);
  if (r.values.contains(key))
    throw std::logic_error("Tried to register already registered stat " + m->getFQN());
  m->RegOpts |= regopts;
  if (m->RegOpts & MetricRegUUID) m->UUID = platform::uuid::New();
  m->Min = 0;
  m->Max = 0;
  if (m->RegOpts & MetricRegStartUnset) {
    m->Cur = SpecialUnsetVal;
    m->InternalCur = static_cast<double>(SpecialUnsetVal);
  }
  if (!(m->RegOpts & MetricRegNoBuckets)) initBuckets(*m);
  r.values.emplace(key, m);
}

}  // namespace

std::string Metric::getFQN() const {
  std::string s = Name;
  if (!ParentObj.empty()) s += "." + ParentObj;
  if (!Instance.empty()) s += "." + Instance;
  return s;
}

void initBuckets(Metric& m) {
  const Time now = Now();
  std::vector<BucketPtr> list;
  for (std::size_t i = 0; i < kSpanCount; ++i) {
    auto b = std::make_shared<Bucket>();
    b->Span = static_cast<std::int64_t>(i);
    b->Values.assign(Spantab[i].Samples, m.Cur);
    b->nextdue = now + std::chrono::seconds(Spantab[i].Interval);
    list.push_back(std::move(b));
  }
  m.Buckets = std::move(list);
}

void Metric::Register(MetricRegOption regopts) {
  auto& r = registry();
  std::unique_lock lock(r.mu);
  registerLocked(shared_from_this(), regopts);
}

MetricPtr GetOrRegister(const std::string& name, const std::string& parent, const std::string& instance,
                        MetricRegOption regopt) {
  auto& r = registry();
  std::unique_lock lock(r.mu);
  if (auto it = r.values.find({name, instance, parent}); it != r.values.end()) return it->second;
  auto m = std::make_shared<Metric>();
  m->Name = name;
  m->Instance = instance;
  m->ParentObj = parent;
  registerLocked(m, regopt | MetricRegDynamic);
  return m;
}

MetricPtr Get(const std::string& name, const std::string& parentObj, const std::string& instance) {
  auto& r = registry();
  std::shared_lock lock(r.mu);
  auto it = r.values.find({name, instance, parentObj});
  return it == r.values.end() ? nullptr : it->second;
}

MetricPtr GetInstance(const std::string& name, const std::string& instance) {
  auto& r = registry();
  std::shared_lock lock(r.mu);
  for (const auto& [k, m] : r.values) {
    if (m->Name == name && m->Instance == instance) return m;
  }
  return nullptr;
}

std::vector<MetricPtr> GetChildMetrics(const std::string& name, const std::string& parentObj) {
  auto& r = registry();
  std::shared_lock lock(r.mu);
  std::vector<MetricPtr> out;
  for (const auto& [k, m] : r.values) {
    if (m->Name == name && m->ParentObj == parentObj) out.push_back(m);
  }
  return out;
}

void Metric::Unregister() {
  auto& r = registry();
  {
    std::unique_lock lock(r.mu);
    auto it = r.values.find(KeyOf(*this));
    if (it != r.values.end() && it->second.get() == this) r.values.erase(it);
  }
  if (RegOpts & MetricRegPersist) removeFromDB(*this);
}

void UnregisterByName(const std::string& name, const std::string& parentObj, const std::string& instance) {
  if (auto m = Get(name, parentObj, instance)) m->Unregister();
}

void removeFromDB(const Metric& m) {
  auto r = database::ExecContext(database::EnsureContext(Context::Background()),
                                 "DELETE FROM metrics WHERE name=$1 AND instance=$2 AND parent_obj=$3",
                                 {m.Name, m.Instance, m.ParentObj});
  if (!r) logger::StdLog().Errorf("Failed to delete stat %s from the DB: %v", m.getFQN(), r.error());
}

void PurgeOldMetrics(const std::string& name, const std::string& instance, const std::string& parentObj,
                     bool force) {
  if (instance.empty() && parentObj.empty()) {
    logger::StdLog().Fatalf("stats.PurgeOldMetrics() called with no object identifiers.");
  }
  const Time now = Now();
  std::vector<MetricPtr> purge;
  {
    auto& r = registry();
    std::shared_lock lock(r.mu);
    for (const auto& [k, m] : r.values) {
      std::shared_lock ml(Locks::Of(*m));
      if (!(m->RegOpts & MetricRegDynamic) || m->Name != name) continue;
      const bool match =
          (!instance.empty() && instance == m->Instance) || (!parentObj.empty() && parentObj == m->ParentObj);
      if (!match) continue;
      if (force || now - m->LastUpdate > std::chrono::seconds(40)) purge.push_back(m);
    }
  }
  for (const auto& m : purge)
    m->Unregister();
}

void PurgeOldMetricsNames(const std::vector<std::string>& names, const std::string& instance,
                          const std::string& parentObj, bool force) {
  for (const auto& n : names)
    PurgeOldMetrics(n, instance, parentObj, force);
}

// ---- values ----

void update(Metric& m, std::uint64_t value) {
  if (value > statMaxVal && !((m.RegOpts & MetricRegStartUnset) && value == SpecialUnsetVal)) {
    logger::StdLog().Debugf(
        "Stat \"%s\" has reached it's maximum possible value. You may want to check that this is intended.",
        m.Name);
    value = statMaxVal;
  }
  m.Cur = value;
  if (value <= statMaxVal) {
    if (value < m.Min) m.Min = value;
    if (value > m.Max) m.Max = value;
  }
  m.LastUpdate = Now();
}

void Metric::Update(std::uint64_t value) {
  std::unique_lock lock(Locks::Of(*this));
  update(*this, value);
}

void Metric::Inc() {
  std::unique_lock lock(Locks::Of(*this));
  update(*this, Cur + 1);
}

void Metric::Dec() {
  std::unique_lock lock(Locks::Of(*this));
  if (Cur == 0) {
    logger::StdLog().Debugf("Stat \"%s\" tried to decrement below 0, possible bug.", Name);
    return;
  }
  update(*this, Cur - 1);
}

MetricPtr Metric::Duplicate() const {
  auto c = std::make_shared<Metric>();
  std::vector<BucketPtr> src;
  {
    std::shared_lock lock(Locks::Of(*this));
    src = Buckets;
  }
  if (!src.empty()) {
    initBuckets(*c);
    for (std::size_t i = 0; i < src.size() && i < c->Buckets.size(); ++i) {
      std::shared_lock bl(Locks::Of(*src[i]));
      Bucket& d = *c->Buckets[i];
      d.Span = src[i]->Span;
      d.nextdue = src[i]->nextdue;
      d.Cursor = src[i]->Cursor;
      d.Avg = src[i]->Avg;
      d.Min = src[i]->Min;
      d.Max = src[i]->Max;
      for (std::size_t k = 0; k < d.Values.size() && k < src[i]->Values.size(); ++k)
        d.Values[k] = src[i]->Values[k];
      d.LastUpdate = src[i]->LastUpdate;
    }
  }
  c->Name = Name;
  c->Instance = Instance;
  c->ParentObj = ParentObj;
  c->RegOpts = RegOpts;
  std::shared_lock lock(Locks::Of(*this));
  c->UUID = UUID;
  c->Min = Min;
  c->Max = Max;
  c->Cur = Cur;
  c->LastUpdate = LastUpdate;
  return c;
}

void Metric::PrepareRead() {
  std::vector<BucketPtr> list;
  {
    std::shared_lock lock(Locks::Of(*this));
    list = Buckets;
  }
  for (const auto& b : list) {
    std::unique_lock bl(Locks::Of(*b));
    std::uint64_t sum = 0, count = 0;
    for (std::uint64_t v : b->Values) {
      if (v == SpecialUnsetVal) continue;
      sum += v;
      ++count;
    }
    b->Avg = sum != 0 ? sum / count : 0;
  }
}

std::string SHA256StrBase64(std::string_view input) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return platform::encoding::Base64Encode(digest);
}

void Metric::Anonymize() {
  if (!Instance.empty()) Instance = SHA256StrBase64(Instance);
  if (!ParentObj.empty()) ParentObj = SHA256StrBase64(ParentObj);
}

// ---- JSON form ----

// The JSON form of a bucket: every member required on reading.
constexpr auto JSONFields(const Bucket*) {
  constexpr unsigned kReq = json::kRequired;
  return json::Fields("stats.Bucket", json::Field("Span", &Bucket::Span, kReq),
                      json::Field("LastUpdate", &Bucket::LastUpdate, kReq),
                      json::Field("Cursor", &Bucket::Cursor, kReq), json::Field("Avg", &Bucket::Avg, kReq),
                      json::Field("Min", &Bucket::Min, kReq), json::Field("Max", &Bucket::Max, kReq),
                      json::Field("Values", &Bucket::Values, kReq));
}

namespace {

void WriteBuckets(json::Writer& w, const std::vector<BucketPtr>& list) {
  if (list.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& b : list) {
    std::shared_lock bl(Locks::Of(*b));
    (void)json::Encode(w, *b);  // integers and times only: cannot fail
  }
  w.EndArray();
}

// A metric's buckets, each written under its own lock.
struct bucketList {
  static Status Encode(json::Writer& w, const std::vector<BucketPtr>& list) {
    WriteBuckets(w, list);
    return {};
  }
};

// A metric's JSON form, copied under the metric's lock.
struct metricJSON {
  std::string Type, Instance, ParentObj, ID;
  std::uint64_t Min = 0, Max = 0, Cur = 0;
  Time LastUpdate;
  std::vector<BucketPtr> Buckets;
  static constexpr auto JSONFields() {
    return json::Fields("stats.Metric", json::Field("@type", &metricJSON::Type),
                        json::Field("Instance", &metricJSON::Instance),
                        json::Field("ParentObj", &metricJSON::ParentObj), json::Field("@id", &metricJSON::ID),
                        json::Field("Min", &metricJSON::Min), json::Field("Max", &metricJSON::Max),
                        json::Field("Cur", &metricJSON::Cur),
                        json::Field("LastUpdate", &metricJSON::LastUpdate),
                        json::FieldWith<bucketList>("Buckets", &metricJSON::Buckets));
  }
};

}  // namespace

std::string Metric::BucketsJSON() const {
  std::vector<BucketPtr> list;
  {
    std::shared_lock lock(Locks::Of(*this));
    list = Buckets;
  }
  std::string out;
  json::Writer w(out);
  WriteBuckets(w, list);
  return out;
}

std::string Metric::ToJSON() const {
  metricJSON m;
  {
    std::shared_lock lock(Locks::Of(*this));
    m = metricJSON{Name, Instance, ParentObj, UUID, Min, Max, Cur, LastUpdate, Buckets};
  }
  // Texts, integers and times only: cannot fail.
  return json::EncodeText(m).value_or(std::string());
}

Result<std::vector<BucketPtr>> DecodeBucketsJSON(std::string_view text) {
  ZT_TRY(json::Value v, json::Parse(text));
  std::vector<BucketPtr> out;
  if (v.IsNull()) return out;
  const auto* arr = v.GetArray();
  if (arr == nullptr) return errors::Failf("buckets are not a JSON array");
  for (const json::Value& e : *arr) {
    if (!e.IsObject()) return errors::Failf("bucket is not a JSON object");
    auto b = std::make_shared<Bucket>();
    ZT_CHECK(json::Decode(e, *b));
    out.push_back(std::move(b));
  }
  return out;
}

// ---- iteration ----

bool statIterateAll(const statIterator& f, std::string& buf) {
  auto& r = registry();
  std::shared_lock lock(r.mu);
  for (const auto& [k, m] : r.values) {
    if (!f(m, buf)) return false;
  }
  return true;
}

std::size_t RegisteredCount() {
  auto& r = registry();
  std::shared_lock lock(r.mu);
  return r.values.size();
}

void ResetRegistryForTest() {
  auto& r = registry();
  std::unique_lock lock(r.mu);
  r.values.clear();
}

// ---- sampling ----

void bucketSet(Bucket& b, std::uint64_t cur) {
  b.Cursor++;
  if (b.Cursor >= b.Values.size()) b.Cursor = 0;
  if (!b.Values.empty()) b.Values[b.Cursor] = cur;
  if (cur < b.Min) b.Min = cur;
  if (cur > b.Max) b.Max = cur;
  b.LastUpdate = Now();
}

void bucketTick(Metric& m, Time curtime) {
  for (std::size_t i = 0; i < kSpanCount; ++i) {
    BucketPtr b;
    std::uint64_t cur = 0;
    {
      std::shared_lock lock(Locks::Of(m));
      if (i >= m.Buckets.size()) return;
      b = m.Buckets[i];
      cur = m.Cur;
    }
    std::unique_lock bl(Locks::Of(*b));
    if (curtime >= b->nextdue) {
      bucketSet(*b, cur);
      b->nextdue = curtime + std::chrono::seconds(Spantab[i].Interval);
    }
  }
}

void allBucketTick() {
  const Time curtime = Now();
  auto& r = registry();
  std::shared_lock lock(r.mu);
  for (const auto& [k, m] : r.values)
    bucketTick(*m, curtime);
}

// ---- the start-up load and the write cycle ----

MetricPtr RegisterFromRow(const Metric& st, bool* absent_static) {
  auto& r = registry();
  std::unique_lock lock(r.mu);
  if (auto it = r.values.find(KeyOf(st)); it != r.values.end()) {
    *absent_static = false;
    return it->second;
  }
  if (!(st.RegOpts & MetricRegDynamic)) {
    *absent_static = true;
    return nullptr;
  }
  *absent_static = false;
  auto m = std::make_shared<Metric>();
  m->Name = st.Name;
  m->Instance = st.Instance;
  m->ParentObj = st.ParentObj;
  m->RegOpts = st.RegOpts;
  registerLocked(m, 0);
  return m;
}

Status ForEachPersisted(const std::function<Status(const Metric&)>& fn) {
  auto& r = registry();
  std::shared_lock lock(r.mu);
  for (const auto& [k, m] : r.values) {
    if (!(m->RegOpts & MetricRegPersist)) continue;
    ZT_CHECK(fn(*m));
  }
  return {};
}

}  // namespace zt::server::stats
