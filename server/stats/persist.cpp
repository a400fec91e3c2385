// Table "metrics": the start-up load and merge, the write cycle every 61 s, the sampler and
// writer tasks, and Initialize.
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/pg/schema.h"
#include "platform/task/task.h"
#include "server/database/database.h"
#include "server/logger/logger.h"
#include "server/serviceconfig/serviceconfig.h"
#include "server/stats/internal.h"
#include "server/stats/telemetry.h"

namespace zt::server::stats {

namespace pg = ::zt::platform::pg;
namespace task = ::zt::platform::task;
namespace errors = ::zt::platform::errors;
namespace context = ::zt::platform::context;

namespace {

const pg::Table& MetricsTable() {
  static const pg::Table t{
      .name = "metrics",
      .columns = {{.name = "name", .type = "text", .not_null = true, .primary_key = true},
                  {.name = "instance", .type = "text", .not_null = true, .primary_key = true},
                  {.name = "parent_obj", .type = "text", .not_null = true, .primary_key = true},
                  {.name = "reg_opts", .type = "integer"},
                  {.name = "min", .type = "bigint"},
                  {.name = "max", .type = "bigint"},
                  {.name = "cur", .type = "bigint"},
                  {.name = "last_update_timestamp", .type = "timestamptz"},
                  {.name = "json_buckets", .type = "bytea"}},
  };
  return t;
}

// PostgreSQL's timestamptz text in a UTC session ("0001-01-01 00:00:00+00", fractions kept).
Result<Time> ParsePgTime(std::string text) {
  if (auto sp = text.find(' '); sp != std::string::npos) text[sp] = 'T';
  if (text.size() >= 3 && (text.ends_with("+00") || text.ends_with("-00"))) {
    text.resize(text.size() - 3);
    text += "Z";
  } else if (text.size() >= 3 && (text[text.size() - 3] == '+' || text[text.size() - 3] == '-')) {
    text += ":00";
  }
  return ParseTimeText(text);
}

std::uint64_t ColU64(std::int64_t v) {
  return static_cast<std::uint64_t>(v);
}

// Reads one row into a record.
Result<MetricPtr> ReadRow(const pg::Row& row) {
  auto st = std::make_shared<Metric>();
  ZT_TRY(st->Name, row.GetString(0));
  ZT_TRY(st->Instance, row.GetString(1));
  ZT_TRY(st->ParentObj, row.GetString(2));
  ZT_TRY(auto opts, row.GetOptInt64(3));
  st->RegOpts = static_cast<MetricRegOption>(opts.value_or(0));
  ZT_TRY(auto mn, row.GetOptInt64(4));
  ZT_TRY(auto mx, row.GetOptInt64(5));
  ZT_TRY(auto cur, row.GetOptInt64(6));
  st->Min = ColU64(mn.value_or(0));
  st->Max = ColU64(mx.value_or(0));
  st->Cur = ColU64(cur.value_or(0));
  ZT_TRY(auto lu, row.GetOptString(7));
  if (lu) {
    ZT_TRY(st->LastUpdate, ParsePgTime(*lu));
  }
  ZT_TRY(auto jb, row.GetOptBytes(8));
  if (jb) st->JSONBuckets.assign(jb->begin(), jb->end());
  return st;
}

// The stored buckets must be six rings of the spans' lengths with their cursors inside.
Status CheckStoredBuckets(const std::vector<BucketPtr>& list) {
  if (list.size() != kSpanCount) {
    return errors::Failf("{} buckets stored, {} expected", list.size(), kSpanCount);
  }
  for (std::size_t i = 0; i < kSpanCount; ++i) {
    const Bucket& b = *list[i];
    if (b.Values.size() != Spantab[i].Samples) {
      return errors::Failf("bucket {} holds {} samples, {} expected", i, b.Values.size(), Spantab[i].Samples);
    }
    if (b.Cursor >= b.Values.size()) {
      return errors::Failf("bucket {} cursor {} is outside its ring of {}", i, b.Cursor, b.Values.size());
    }
  }
  return {};
}

}  // namespace

bool syncFromDB(Metric& st) {
  bool absent_static = false;
  MetricPtr ms = RegisterFromRow(st, &absent_static);
  if (absent_static) return false;

  const Time now = Now();
  if (!(st.RegOpts & MetricRegNoBuckets)) {
    auto decoded = DecodeBucketsJSON(st.JSONBuckets);
    Status checked = decoded ? CheckStoredBuckets(*decoded) : Status(std::unexpected(decoded.error()));
    if (!checked) {
      logger::StdLog().Errorf("Error unmarshaling stat buckets for %s: %v", st.getFQN(), checked.error());
      return false;
    }
    st.Buckets = std::move(*decoded);
  }

  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - st.LastUpdate).count();
  {
    std::unique_lock lock(Locks::Of(*ms));
    if (static_cast<std::uint64_t>(age) < 20 && IsZeroTime(ms->LastUpdate)) {
      ms->Min = st.Min;
      ms->Cur = st.Cur;
      ms->Max = st.Max;
      ms->LastUpdate = st.LastUpdate;
    }
  }
  if (st.Buckets.empty()) return true;

  std::vector<BucketPtr> target;
  {
    std::shared_lock lock(Locks::Of(*ms));
    target = ms->Buckets;
  }
  std::uint64_t highest = 0;
  for (std::size_t i = 0; i < kSpanCount && i < target.size(); ++i) {
    const Bucket& sb = *st.Buckets[i];
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - sb.LastUpdate).count();
    if (static_cast<std::uint64_t>(elapsed) > Spantab[i].Secs) continue;
    const std::int64_t interval = Spantab[i].Interval;
    const std::int64_t keep = (static_cast<std::int64_t>(Spantab[i].Secs) - elapsed) / interval;
    const std::int64_t shift = elapsed / interval;

    Bucket& mb = *target[i];
    std::unique_lock bl(Locks::Of(mb));
    const auto mlen = static_cast<std::int64_t>(mb.Values.size());
    const auto slen = static_cast<std::int64_t>(sb.Values.size());
    if (mlen == 0 || slen == 0) continue;
    std::int64_t w = static_cast<std::int64_t>(mb.Cursor) - shift;
    while (w < 0)
      w += mlen;
    std::int64_t r = static_cast<std::int64_t>(sb.Cursor);
    if (IsZeroTime(mb.LastUpdate) && keep > 0) mb.LastUpdate = sb.LastUpdate;
    for (std::int64_t k = 0; k < keep; ++k) {
      const std::uint64_t v = sb.Values[static_cast<std::size_t>(r)];
      mb.Values[static_cast<std::size_t>(w)] = v;
      if (v > mb.Max) mb.Max = v;
      if (v < mb.Min) mb.Min = v;
      if (v > highest) highest = v;
      if (--r < 0) r = slen - 1;
      if (--w < 0) w = mlen - 1;
    }
  }
  std::unique_lock lock(Locks::Of(*ms));
  if (ms->Min > 0) ms->Min = 0;
  if (highest > ms->Max) ms->Max = highest;
  return true;
}

Status initDBSchema() {
  auto db = database::Db();
  if (!db) return errors::Failf("the database is not open");
  return pg::EnsureTable(Context::Background(), db->Pool(), MetricsTable());
}

void updateStatsFromDb() {
  auto rows = database::QueryContext(
      database::EnsureContext(Context::Background()),
      "SELECT name, instance, parent_obj, reg_opts, min, max, cur, last_update_timestamp, json_buckets FROM metrics");
  if (!rows) {
    logger::StdLog().Errorf("Failed querying stats: %v", rows.error());
    return;
  }
  while (rows->Next()) {
    auto st = ReadRow(rows->Current());
    if (!st) {
      logger::StdLog().Errorf("Failed to load stat row: %v", st.error());
      break;
    }
    if (!syncFromDB(**st)) removeFromDB(**st);
  }
  (void)rows->Close();
}

void initDB() {
  if (Status st = initDBSchema(); !st) {
    logger::StdLog().Errorf("Stats DB automigrate error: %v", st.error());
    return;
  }
  updateStatsFromDb();
}

Metric& statDBUpdateDuration() {
  static auto* m = new MetricPtr(std::make_shared<Metric>());
  return **m;
}

namespace {

Status updateDB(const Metric& m, const Context& txctx) {
  MetricPtr c = m.Duplicate();
  c->JSONBuckets = c->BucketsJSON();
  auto r = database::ExecContext(
      txctx,
      "INSERT INTO metrics (name, instance, parent_obj, reg_opts, min, max, cur, last_update_timestamp, "
      "json_buckets) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT (name, instance, parent_obj) DO "
      "UPDATE SET (min, max, cur, last_update_timestamp, json_buckets) = ($5, $6, $7, $8, $9)",
      {c->Name, c->Instance, c->ParentObj, static_cast<std::int64_t>(c->RegOpts),
       static_cast<std::int64_t>(c->Min), static_cast<std::int64_t>(c->Max), static_cast<std::int64_t>(c->Cur),
       pg::Param::Timestamp(TimeText(c->LastUpdate)), pg::Param::Bytea(c->JSONBuckets)});
  if (!r) {
    logger::StdLog().Errorf("Failed to write stat \"%s\" to the DB: %v", c->getFQN(), r.error());
    return std::unexpected(r.error());
  }
  return {};
}

}  // namespace

Status allStatDBWrite() {
  auto [ctx, cancel] = context::WithTimeout(database::EnsureContext(Context::Background()), std::chrono::seconds(120));
  auto tx = database::Begin(ctx);
  if (!tx) {
    cancel();
    return std::unexpected(tx.error());
  }
  // One statement text for every metric: the server plans it once per connection.
  Status st = ForEachPersisted([&](const Metric& m) { return updateDB(m, tx->Ctx()); });
  if (!st) {
    logger::StdLog().Errorf("Failed to update stats DB: %v", st.error());
    (void)tx->Rollback();
    cancel();
    return st;
  }
  Status c = tx->Commit();
  if (!c) logger::StdLog().Errorf("Failed to commit stats DB transaction: %v", c.error());
  cancel();
  return c;
}

// ---- tasks ----

namespace {

std::mutex g_tasks_mu;
std::unique_ptr<task::TaskGroup> g_tasks;

// One write cycle, timed into "stats.db.update.duration".
void timedDBWrite() {
  const Time t0 = Now();
  (void)allStatDBWrite();
  const auto d = Now() - t0;
  if (d >= kDBWriteInterval) {
    logger::StdLog().Warningf("Stats DB update took %v", std::chrono::duration_cast<std::chrono::nanoseconds>(d));
  }
  statDBUpdateDuration().Update(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count()));
}

}  // namespace

void initTickers(const Context& ctx) {
  std::lock_guard lock(g_tasks_mu);
  if (g_tasks) return;
  g_tasks = std::make_unique<task::TaskGroup>(ctx);
  // Fixed schedules on the package's clock: a pass longer than a period runs the next one at once.
  g_tasks->Go("stats-buckets", [](const Context& c) {
    task::ClockTicker ticker(GetClock(), kBucketTickInterval);
    while (ticker.Wait(c))
      allBucketTick();
  });
  g_tasks->Go("stats-dbwrite", [](const Context& c) {
    task::ClockTicker ticker(GetClock(), kDBWriteInterval);
    while (ticker.Wait(c))
      timedDBWrite();
  });
}

void StopTickers() {
  std::unique_ptr<task::TaskGroup> g;
  {
    std::lock_guard lock(g_tasks_mu);
    g = std::move(g_tasks);
  }
  g.reset();
}

void Initialize(const Context& ctx) {
  initDB();
  initTickers(ctx);
  Metric& d = statDBUpdateDuration();
  d.Name = "stats.db.update.duration";
  d.Register(MetricRegUUID);
  RegisterJSONCallback(kCollectorZELTOR, "zeltorsvc.version", 0, versionNumberTelemetry);
  RegisterJSONCallback(kCollectorZELTOR, "stats.metrics", 1, metricsJSONCallback);
  RegisterJSONCallback(kCollectorZELTOR, std::string(kMemStatsName), 0, telemetryMemStats);
  if (serviceconfig::GetServiceConfig().IsMerrowKubernetesClustersEnabled()) {
    RegisterJSONCallback(kCollectorKELVO, "kelvo", 1, KelvoJSONCallback);
  }
}

}  // namespace zt::server::stats
