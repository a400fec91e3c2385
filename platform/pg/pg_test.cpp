#include "platform/pg/pg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <source_location>
#include <stdexcept>
#include <thread>

#include "testing/pg/harness.h"
#include "testing/support/support.h"

namespace zt::platform::pg {
namespace {

using namespace std::chrono_literals;
using context::Clock;
using ::testing::HasSubstr;
using ::testing::Not;

using zt::test::Must;
using zt::test::MustOk;

// The outcome of r without its value.
template <class T>
Status Done(Result<T> r) {
  if (!r) return errors::Fail(r.error());
  return {};
}

using zt::test::Eventually;

class PgTest : public zt::test::pg::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    std::tie(ctx_, cancel_) = context::WithTimeout(Context::Background(), 60s);
  }
  void TearDown() override {
    if (cancel_) cancel_();
    DatabaseTest::TearDown();
  }

  std::int64_t Count(const std::string& table, const Context* ctx = nullptr) {
    return Must(Must(pool().QueryRow(ctx ? *ctx : ctx_, "SELECT count(*) FROM " + table)).GetInt64(0));
  }

  Context ctx_ = Context::Background();
  context::CancelFunc cancel_;
};

// ---------------------------------------------------------------------------------------------
// Parameters and getters

TEST_F(PgTest, ParametersOfEveryTypeRoundTrip) {
  Must(pool().Exec(ctx_,
                   "CREATE TABLE v (id int PRIMARY KEY, b boolean, i bigint, d double precision, t text, "
                   "y bytea, j jsonb, js json, ts timestamptz, n numeric)"));

  const Bytes zeros{0x00, 0x01, 0x00, 0xff, 0x00};
  const std::string unicode = "Grüße, 日本語, emoji \xF0\x9F\x98\x80, quote ' \" \\ done";
  const SysTime when =
      SysTime(std::chrono::sys_days(std::chrono::year{2024} / 2 / 29)) + 23h + 59min + 58s + 123456us;
  Params row1{1,
              true,
              std::numeric_limits<std::int64_t>::max(),
              0.1,
              unicode,
              zeros,
              Param::Jsonb(R"({"a": [1, 2.5, "x"], "b": null})"),
              Param::Json(R"({"k":  "v"})"),
              when,
              std::uint64_t{18446744073709551615u}};
  EXPECT_EQ(
      Must(pool().Exec(
          ctx_,
          "INSERT INTO v (id, b, i, d, t, y, j, js, ts, n) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
          row1)),
      1);
  Params row2{2,
              false,
              std::numeric_limits<std::int64_t>::min(),
              -1.5e300,
              std::string(),
              Bytes{},
              nullptr,
              nullptr,
              std::optional<SysTime>(),
              std::optional<int>()};
  EXPECT_EQ(
      Must(pool().Exec(
          ctx_,
          "INSERT INTO v (id, b, i, d, t, y, j, js, ts, n) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
          row2)),
      1);
  EXPECT_EQ(Must(pool().Exec(ctx_, "INSERT INTO v (id) VALUES ($1)", {3})), 1);

  Row r1 = Must(pool().QueryRow(ctx_, "SELECT * FROM v WHERE id = $1", {1}));
  EXPECT_TRUE(Must(r1.GetBool("b")));
  EXPECT_EQ(Must(r1.GetInt64("i")), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(Must(r1.GetDouble("d")), 0.1);
  EXPECT_EQ(Must(r1.GetString("t")), unicode);
  EXPECT_EQ(Must(r1.GetBytes("y")), zeros);
  EXPECT_EQ(Must(r1.GetJSON("j")), R"({"a": [1, 2.5, "x"], "b": null})");
  EXPECT_EQ(Must(r1.GetJSON("js")), R"({"k":  "v"})");  // json keeps its text
  EXPECT_EQ(Must(r1.GetTime("ts")), when);
  EXPECT_EQ(Must(r1.GetString("ts")), "2024-02-29 23:59:58.123456+00");
  EXPECT_EQ(Must(r1.GetString("n")), "18446744073709551615");

  Row r2 = Must(pool().QueryRow(ctx_, "SELECT * FROM v WHERE id = $1", {2}));
  EXPECT_FALSE(Must(r2.GetBool("b")));
  EXPECT_EQ(Must(r2.GetInt64("i")), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(Must(r2.GetDouble("d")), -1.5e300);
  EXPECT_EQ(Must(r2.GetString("t")), "");
  EXPECT_FALSE(r2.IsNull("t"));  // empty text is not NULL
  EXPECT_EQ(Must(r2.GetBytes("y")), Bytes{});
  for (const char* col : {"j", "js", "ts", "n"})
    EXPECT_TRUE(r2.IsNull(col)) << col;

  // Row 3 has NULL everywhere but the key: plain getters fail, optional ones give nullopt,
  // JSON reads as "".
  Row r3 = Must(pool().QueryRow(ctx_, "SELECT * FROM v WHERE id = $1", {3}));
  EXPECT_FALSE(r3.GetString("t"));
  EXPECT_THAT(r3.GetInt64("i").error().Message(), HasSubstr("\"i\" is NULL"));
  EXPECT_EQ(Must(r3.GetOptString("t")), std::nullopt);
  EXPECT_EQ(Must(r3.GetOptInt64("i")), std::nullopt);
  EXPECT_EQ(Must(r3.GetOptBool("b")), std::nullopt);
  EXPECT_EQ(Must(r3.GetOptDouble("d")), std::nullopt);
  EXPECT_EQ(Must(r3.GetOptBytes("y")), std::nullopt);
  EXPECT_EQ(Must(r3.GetOptTime("ts")), std::nullopt);
  EXPECT_EQ(Must(r3.GetJSON("j")), "");
  EXPECT_EQ(Must(r1.GetOptInt64("i")), std::numeric_limits<std::int64_t>::max());
}

TEST_F(PgTest, UntypedParametersTakeTheirTypeFromUse) {
  // Text goes with an unknown type, so one C++ string fills uuid, inet, jsonb or integer places.
  Row r =
      Must(pool().QueryRow(ctx_, "SELECT $1::uuid, $2::inet, ($3::jsonb)->>'a', $4::int + 1, $5 + 1",
                           {"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "10.0.0.1", R"({"a":"b"})", "41", 41}));
  EXPECT_EQ(Must(r.GetString(0)), "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11");
  EXPECT_EQ(Must(r.GetString(1)), "10.0.0.1");
  EXPECT_EQ(Must(r.GetString(2)), "b");
  EXPECT_EQ(Must(r.GetInt64(3)), 42);
  EXPECT_EQ(Must(r.GetInt64(4)), 42);

  // Special doubles survive both ways.
  Row d = Must(pool().QueryRow(ctx_, "SELECT $1, $2, $3", {std::nan(""), HUGE_VAL, -HUGE_VAL}));
  EXPECT_TRUE(std::isnan(Must(d.GetDouble(0))));
  EXPECT_EQ(Must(d.GetDouble(1)), HUGE_VAL);
  EXPECT_EQ(Must(d.GetDouble(2)), -HUGE_VAL);

  // Text with a NUL byte cannot be text on the server: refused before sending.
  auto nul = pool().QueryRow(ctx_, "SELECT $1", {std::string("a\0b", 3)});
  ASSERT_FALSE(nul);
  EXPECT_THAT(nul.error().Message(), HasSubstr("$1: text contains a NUL byte"));
}

TEST_F(PgTest, TimestampsParseFromServerAndRfc3339Text) {
  const SysTime want = SysTime(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 8h;
  struct Case {
    std::string text;
    SysTime want;
  } cases[] = {
      {"2024-05-01 08:00:00+00", want},
      {"2024-05-01T10:00:00+02:00", want},
      {"2024-05-01T10:30:00+0230", want},
      {"2024-05-01t08:00:00z", want},
      {"2024-05-01 08:00:00", want},  // timestamp without time zone: UTC
      {"2024-05-01T08:00:00.5Z", want + 500ms},
      {"2024-05-01T04:59:58.999999-03:00:01", want - 1us},
  };
  for (const auto& c : cases) {
    Row r = Must(pool().QueryRow(ctx_, "SELECT $1::text", {c.text}));
    auto got = r.GetTime(0);
    ASSERT_TRUE(got) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  for (const char* bad : {"2024-05-01", "2024-13-01 00:00:00", "2024-02-30T00:00:00Z", "infinity",
                          "2024-05-01T08:00:00+", "2024-05-01T08:00:00Zjunk"}) {
    Row r = Must(pool().QueryRow(ctx_, "SELECT $1::text", {bad}));
    EXPECT_FALSE(r.GetTime(0)) << bad;
  }
  // The server's own timestamptz output reads back to the same instant.
  Row now = Must(pool().QueryRow(ctx_, "SELECT $1::timestamptz, $1::timestamptz::text",
                                 {Param::Timestamp("2024-05-01T10:00:00+02:00")}));
  EXPECT_EQ(Must(now.GetTime(0)), want);
  EXPECT_EQ(Must(now.GetString(1)), "2024-05-01 08:00:00+00");
}

TEST_F(PgTest, RowsColumnsAndGetterErrors) {
  Rows rows = Must(
      pool().Query(ctx_, "SELECT g AS n, 'x' || g AS \"Name\", 'abc' AS t FROM generate_series(1, 3) g"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.ColumnCount(), 3);
  EXPECT_EQ(rows.ColumnName(1), "Name");
  std::vector<std::int64_t> seen;
  for (Row r : rows)
    seen.push_back(Must(r.GetInt64("n")));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));
  Row last = rows[2];
  EXPECT_EQ(Must(last.GetString("Name")), "x3");  // names are exact, not folded
  EXPECT_EQ(Must(last.ColumnIndex("t")), 2);

  EXPECT_THAT(last.GetString("name").error().Message(), HasSubstr("no column \"name\""));
  EXPECT_THAT(last.GetString(7).error().Message(), HasSubstr("out of range"));
  EXPECT_THROW((void)last.IsNull("missing"), std::out_of_range);
  EXPECT_THROW((void)rows[3], std::out_of_range);
  // A value that does not parse is an error naming the column, not the value.
  auto bad = last.GetInt64("t");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), HasSubstr("\"t\" does not hold an int64"));
  EXPECT_THAT(bad.error().Message(), Not(HasSubstr("abc")));
  EXPECT_FALSE(last.GetBool("t"));
  EXPECT_FALSE(last.GetDouble("Name"));

  auto none = pool().QueryRow(ctx_, "SELECT 1 WHERE false");
  ASSERT_FALSE(none);
  EXPECT_TRUE(errors::Is(none.error(), ErrNoRows()));
  EXPECT_EQ(none.error().Message(), "sql: no rows in result set");
}

TEST_F(PgTest, ExecReportsAffectedRows) {
  Must(pool().Exec(ctx_, "CREATE TABLE a (x int)"));
  EXPECT_EQ(Must(pool().Exec(ctx_, "INSERT INTO a SELECT generate_series(1, $1::int)", {5})), 5);
  EXPECT_EQ(Must(pool().Exec(ctx_, "UPDATE a SET x = x + 1 WHERE x > $1", {2})), 3);
  EXPECT_EQ(Must(pool().Query(ctx_, "DELETE FROM a WHERE x < $1 RETURNING x", {3})).RowsAffected(), 2);
  EXPECT_EQ(Must(pool().Exec(ctx_, "SELECT 1")), 1);
  EXPECT_EQ(Must(pool().Exec(ctx_, "CREATE INDEX ON a (x)")), 0);
}

TEST_F(PgTest, InjectionTextStaysData) {
  Must(pool().Exec(ctx_, "CREATE TABLE users (name text)"));
  const std::string evil = "x'); DROP TABLE users; --";
  Must(pool().Exec(ctx_, "INSERT INTO users (name) VALUES ($1)", {evil}));
  EXPECT_EQ(Must(Must(pool().QueryRow(ctx_, "SELECT name FROM users")).GetString(0)), evil);
  EXPECT_EQ(Must(Must(pool().QueryRow(ctx_, "SELECT count(*) FROM users WHERE name = $1", {"' OR '1'='1"}))
                     .GetInt64(0)),
            0);
  // A second statement in the text is refused, not run.
  EXPECT_FALSE(pool().Exec(ctx_, "SELECT 1; DROP TABLE users"));
  EXPECT_EQ(Count("users"), 1);
}

// ---------------------------------------------------------------------------------------------
// Errors

TEST_F(PgTest, ServerErrorsCarryTheirSqlstate) {
  Must(pool().Exec(ctx_, "CREATE TABLE parent (id int PRIMARY KEY)"));
  Must(pool().Exec(
      ctx_, "CREATE TABLE child (id int PRIMARY KEY REFERENCES parent(id), v int NOT NULL CHECK (v > 0))"));
  Must(pool().Exec(ctx_, "INSERT INTO parent VALUES (1)"));

  struct Case {
    const char* sql;
    Params params;
    const char* sqlstate;
    bool (*is)(const Error&);
    const char* constraint;
  } cases[] = {
      {"INSERT INTO parent VALUES ($1)", {1}, "23505", IsUniqueViolation, "parent_pkey"},
      {"INSERT INTO child VALUES ($1, $2)", {2, 1}, "23503", IsForeignKeyViolation, "child_id_fkey"},
      {"INSERT INTO child VALUES ($1, $2)", {1, nullptr}, "23502", IsNotNullViolation, ""},
      {"INSERT INTO child VALUES ($1, $2)", {1, -1}, "23514", IsCheckViolation, "child_v_check"},
      {"SELECT * FROM missing_table", {}, "42P01", IsUndefinedTable, ""},
  };
  for (const auto& c : cases) {
    auto r = pool().Exec(ctx_, c.sql, c.params);
    ASSERT_FALSE(r) << c.sql;
    EXPECT_EQ(SqlState(r.error()), c.sqlstate) << c.sql;
    EXPECT_TRUE(c.is(r.error())) << c.sql;
    const PgError* pe = errors::As<PgError>(r.error());
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->constraint, c.constraint) << c.sql;
    EXPECT_EQ(pe->severity, "ERROR");
    EXPECT_EQ(r.error().Message(), "pq: " + pe->message);
  }

  auto dup = pool().Exec(ctx_, "INSERT INTO parent VALUES ($1)", {1});
  EXPECT_EQ(dup.error().Message(), "pq: duplicate key value violates unique constraint \"parent_pkey\"");
  const PgError* pe = errors::As<PgError>(dup.error());
  EXPECT_EQ(pe->table, "parent");
  EXPECT_EQ(pe->detail, "Key (id)=(1) already exists.");
  EXPECT_FALSE(IsForeignKeyViolation(dup.error()));
  // The payload is found through wrapping.
  EXPECT_TRUE(IsUniqueViolation(errors::Wrap(dup.error(), "save parent")));
  EXPECT_EQ(SqlState(errors::New("other")), "");
}

TEST_F(PgTest, SecretsStayOutOfErrors) {
  const std::string secret = "s3cr3t-Pa55word";
  // Nothing listens on port 1.
  Config cfg = config();
  cfg.port = 1;
  cfg.password = secret;
  Pool bad = Must(Pool::Open(cfg));
  auto r = bad.Exec(ctx_, "SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), HasSubstr("pg: connect"));
  EXPECT_THAT(r.error().Message(), HasSubstr("port=1"));
  EXPECT_THAT(r.error().Message(), Not(HasSubstr(secret)));
  EXPECT_THAT(cfg.Describe(), Not(HasSubstr(secret)));
  EXPECT_THAT(cfg.Describe(), HasSubstr("port=1"));
  bad.Close();

  // In a connection string, well formed or not.
  Config cs;
  cs.conninfo = "host=127.0.0.1 port=1 dbname=x password=" + secret;
  Pool bad2 = Must(Pool::Open(cs));
  auto r2 = bad2.Ping(ctx_);
  ASSERT_FALSE(r2);
  EXPECT_THAT(r2.error().Message(), Not(HasSubstr(secret)));
  EXPECT_EQ(cs.Describe(), "host=127.0.0.1 port=1 dbname=x");
  bad2.Close();
  cs.conninfo = "host=127.0.0.1 password=" + secret + " 'unterminated";
  auto r3 = Pool::Open(cs);
  ASSERT_FALSE(r3);
  EXPECT_THAT(r3.error().Message(), Not(HasSubstr(secret)));

  Config unknown = config();
  unknown.params["no_such_keyword"] = "1";
  EXPECT_THAT(Pool::Open(unknown).error().Message(),
              HasSubstr("unknown connection parameter \"no_such_keyword\""));
  Config zero = config();
  zero.max_open = 0;
  EXPECT_FALSE(Pool::Open(zero));
}

TEST_F(PgTest, ConninfoAndParamsAreUsed) {
  Config cs;
  cs.conninfo = fmt::format("postgresql://{}@{}:{}/{}?application_name=from_uri", config().user,
                            config().host, config().port, config().dbname);
  Pool p = Must(Pool::Open(cs));
  Row r = Must(p.QueryRow(ctx_, "SELECT current_database(), current_setting('application_name')"));
  EXPECT_EQ(Must(r.GetString(0)), config().dbname);
  EXPECT_EQ(Must(r.GetString(1)), "from_uri");
  p.Close();

  cs.params["application_name"] = "from_params";  // fields and params override the string
  Pool q = Must(Pool::Open(cs));
  EXPECT_EQ(Must(Must(q.QueryRow(ctx_, "SELECT current_setting('application_name')")).GetString(0)),
            "from_params");
  q.Close();
}

// ---------------------------------------------------------------------------------------------
// Transactions

TEST_F(PgTest, TransactionSeesItsRowsOthersDoNotUntilCommit) {
  Must(pool().Exec(ctx_, "CREATE TABLE t (x int)"));
  Tx tx = Must(pool().Begin(ctx_));
  EXPECT_TRUE(pool().InTx(tx.Ctx()));
  EXPECT_FALSE(pool().InTx(ctx_));
  Must(pool().Exec(tx.Ctx(), "INSERT INTO t VALUES ($1)", {1}));
  EXPECT_EQ(Count("t", &tx.Ctx()), 1);  // on the transaction's connection
  EXPECT_EQ(Count("t"), 0);             // on another one
  EXPECT_EQ(pool().Stats().in_use, 1);
  MustOk(tx.Commit());
  EXPECT_EQ(Count("t"), 1);
  EXPECT_EQ(pool().Stats().in_use, 0);

  // The finished transaction's context is not silently used without it.
  auto late = pool().Exec(tx.Ctx(), "INSERT INTO t VALUES (2)");
  ASSERT_FALSE(late);
  EXPECT_TRUE(errors::Is(late.error(), ErrTxDone()));
  EXPECT_TRUE(errors::Is(tx.Commit().error(), ErrTxDone()));

  Tx tx2 = Must(pool().Begin(ctx_));
  Must(pool().Exec(tx2.Ctx(), "INSERT INTO t VALUES (3)"));
  MustOk(tx2.Rollback());
  {
    Tx dropped = Must(pool().Begin(ctx_));
    Must(pool().Exec(dropped.Ctx(), "INSERT INTO t VALUES (4)"));
  }  // destroyed unfinished: rolled back
  EXPECT_EQ(Count("t"), 1);
  EXPECT_EQ(pool().Stats().in_use, 0);

  // Commit under an ended context rolls back and says why.
  auto [cctx, cancel] = context::WithCancel(ctx_);
  Tx cancelled = Must(pool().Begin(cctx));
  Must(pool().Exec(cancelled.Ctx(), "INSERT INTO t VALUES (6)"));
  cancel();
  EXPECT_TRUE(errors::Is(pool().Exec(cancelled.Ctx(), "SELECT 1").error(), context::Canceled()));
  EXPECT_TRUE(errors::Is(cancelled.Commit().error(), context::Canceled()));
  EXPECT_EQ(Count("t"), 1);

  // A transaction of another pool in the context is not this pool's business.
  Pool other = NewPool();
  Tx foreign = Must(other.Begin(ctx_));
  Must(pool().Exec(foreign.Ctx(), "INSERT INTO t VALUES (5)"));
  MustOk(foreign.Rollback());
  EXPECT_EQ(Count("t"), 2);
}

TEST_F(PgTest, WithTxCommitsOrRollsBack) {
  Must(pool().Exec(ctx_, "CREATE TABLE t (x int UNIQUE)"));
  auto insert = [&](const Context& c, int v) {
    return Done(pool().Exec(c, "INSERT INTO t VALUES ($1)", {v}));
  };

  MustOk(pool().WithTx(ctx_, [&](const Context& tx) { return insert(tx, 1); }));
  EXPECT_EQ(Count("t"), 1);

  Status failed = pool().WithTx(ctx_, [&](const Context& tx) -> Status {
    ZT_CHECK(insert(tx, 2));
    return errors::Fail(errors::New("changed my mind"));
  });
  EXPECT_EQ(failed.error().Message(), "changed my mind");

  EXPECT_THROW((void)pool().WithTx(ctx_,
                                   [&](const Context& tx) -> Status {
                                     MustOk(insert(tx, 3));
                                     throw std::logic_error("bug");
                                   }),
               std::logic_error);
  EXPECT_EQ(Count("t"), 1);
  EXPECT_EQ(pool().Stats().in_use, 0);

  // Nested WithTx joins the outer transaction: one connection, one outcome.
  Status nested = pool().WithTx(ctx_, [&](const Context& outer) -> Status {
    ZT_CHECK(insert(outer, 4));
    ZT_CHECK(pool().WithTx(outer, [&](const Context& inner) -> Status {
      EXPECT_EQ(pool().Stats().in_use, 1);
      EXPECT_EQ(Count("t", &inner), 2);  // sees the outer's row
      return insert(inner, 5);
    }));
    return errors::Fail(errors::New("outer fails"));
  });
  EXPECT_FALSE(nested);
  EXPECT_EQ(Count("t"), 1);
  EXPECT_FALSE(pool().Begin(Must(pool().Begin(ctx_)).Ctx()));  // Begin does not nest
}

TEST_F(PgTest, CommitOfAFailedTransactionFails) {
  Must(pool().Exec(ctx_, "CREATE TABLE t (x int UNIQUE)"));
  Tx tx = Must(pool().Begin(ctx_));
  Must(pool().Exec(tx.Ctx(), "INSERT INTO t VALUES (1)"));
  EXPECT_TRUE(IsUniqueViolation(pool().Exec(tx.Ctx(), "INSERT INTO t VALUES (1)").error()));
  Status st = tx.Commit();  // the error above was ignored; the server rolls back instead
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), HasSubstr("rolled back"));
  EXPECT_EQ(Count("t"), 0);
  // The connection is clean for the next user.
  EXPECT_EQ(Count("t"), 0);
}

TEST_F(PgTest, SerializationFailureIsReported) {
  Must(pool().Exec(ctx_, "CREATE TABLE acct (id int PRIMARY KEY, v int)"));
  Must(pool().Exec(ctx_, "INSERT INTO acct VALUES (1, 0)"));
  Tx a = Must(pool().Begin(ctx_, {.isolation = Isolation::kRepeatableRead}));
  Tx b = Must(pool().Begin(ctx_, {.isolation = Isolation::kRepeatableRead}));
  EXPECT_EQ(Must(Must(pool().QueryRow(a.Ctx(), "SELECT v FROM acct WHERE id = 1")).GetInt64(0)), 0);
  EXPECT_EQ(Must(Must(pool().QueryRow(b.Ctx(), "SELECT v FROM acct WHERE id = 1")).GetInt64(0)), 0);
  Must(pool().Exec(a.Ctx(), "UPDATE acct SET v = v + 1 WHERE id = 1"));
  MustOk(a.Commit());
  auto r = pool().Exec(b.Ctx(), "UPDATE acct SET v = v + 1 WHERE id = 1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsSerializationFailure(r.error()));

  Tx ro = Must(pool().Begin(ctx_, {.read_only = true}));
  EXPECT_EQ(SqlState(pool().Exec(ro.Ctx(), "DELETE FROM acct").error()), "25006");
}

// ---------------------------------------------------------------------------------------------
// Pool limits, cancellation, timeouts

TEST_F(PgTest, FourthCallerWaitsForAFreeConnection) {
  ASSERT_EQ(config().max_open, 3);
  std::vector<Tx> held;
  for (int i = 0; i < 3; ++i)
    held.push_back(Must(pool().Begin(ctx_)));
  EXPECT_EQ(pool().Stats().open, 3);

  auto waiter = std::async(std::launch::async, [&] { return pool().QueryRow(ctx_, "SELECT 42"); });
  ASSERT_TRUE(Eventually([&] { return pool().Stats().waiting == 1; }));
  EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
  MustOk(held[0].Commit());
  auto row = waiter.get();
  ASSERT_TRUE(row) << row.error().Message();
  EXPECT_EQ(Must(row->GetInt64(0)), 42);
  EXPECT_EQ(pool().Stats().open, 3);

  // A waiter whose context ends gets the context's error.
  {
    held[0] = Must(pool().Begin(ctx_));
    auto [wctx, cancel] = context::WithCancel(ctx_);
    auto cancelled = std::async(std::launch::async, [&, c = wctx] { return pool().Exec(c, "SELECT 1"); });
    ASSERT_TRUE(Eventually([&] { return pool().Stats().waiting == 1; }));
    cancel();
    auto r = cancelled.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(errors::Is(r.error(), context::Canceled()));
  }
  auto [dctx, dcancel] = context::WithTimeout(ctx_, 50ms);
  auto start = Clock::now();
  auto timed = pool().Begin(dctx);
  ASSERT_FALSE(timed);
  EXPECT_TRUE(errors::Is(timed.error(), context::DeadlineExceeded()));
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(pool().Stats().waiting, 0);

  // Closing the pool wakes waiters too.
  auto closed = std::async(std::launch::async, [&] { return pool().Exec(ctx_, "SELECT 1"); });
  ASSERT_TRUE(Eventually([&] { return pool().Stats().waiting == 1; }));
  pool().Close();
  EXPECT_TRUE(errors::Is(closed.get().error(), ErrPoolClosed()));
  held.clear();  // rolled back on connections of a closed pool: they are closed, not kept
  EXPECT_EQ(pool().Stats().open, 0);
  EXPECT_TRUE(errors::Is(pool().Exec(ctx_, "SELECT 1").error(), ErrPoolClosed()));
}

TEST_F(PgTest, IdleConnectionsAreCappedByMaxIdle) {
  Pool p = NewPool([](Config& c) { c.max_idle = 1; });
  std::vector<Tx> held;
  for (int i = 0; i < 3; ++i)
    held.push_back(Must(p.Begin(ctx_)));
  held.clear();
  EXPECT_EQ(p.Stats().open, 1);
  EXPECT_EQ(p.Stats().idle, 1);
}

TEST_F(PgTest, DeadlineStopsALongStatementQuickly) {
  auto [dctx, cancel] = context::WithTimeout(ctx_, 200ms);
  auto start = Clock::now();
  auto r = pool().Exec(dctx, "SELECT pg_sleep(10)");
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), context::DeadlineExceeded())) << r.error().Message();
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_EQ(Must(Must(pool().QueryRow(ctx_, "SELECT 1")).GetInt64(0)), 1);

  // An ended context runs nothing.
  auto again = pool().Exec(dctx, "SELECT 1");
  EXPECT_TRUE(errors::Is(again.error(), context::DeadlineExceeded()));
}

TEST_F(PgTest, CancelStopsTheStatementOnTheServer) {
  // No deadline, so only the cancel request can stop the sleep.
  auto [cctx, cancel] = context::WithCancel(Context::Background());
  Pool watcher = NewPool();
  auto running = std::async(std::launch::async,
                            [&, c = cctx] { return pool().Exec(c, "SELECT pg_sleep(30) /* cancel-me */"); });
  auto count_running = [&] {
    return Must(Must(watcher.QueryRow(ctx_,
                                      "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' "
                                      "AND query LIKE $1 AND pid <> pg_backend_pid()",
                                      {"%cancel-me%"}))
                    .GetInt64(0));
  };
  ASSERT_TRUE(Eventually([&] { return count_running() == 1; }));
  auto start = Clock::now();
  cancel();
  auto r = running.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), context::Canceled())) << r.error().Message();
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_EQ(count_running(), 0);
}

TEST_F(PgTest, StatementTimeoutFollowsTheDeadline) {
  auto setting = [&](const Context& c) {
    return Must(Must(pool().QueryRow(c, "SELECT current_setting('statement_timeout')")).GetString(0));
  };
  auto ms_of = [](const std::string& s) {
    // The server shows whole seconds as "10s", others as "9876ms".
    if (s.ends_with("ms")) return std::stoll(s.substr(0, s.size() - 2));
    if (s.ends_with("s")) return std::stoll(s.substr(0, s.size() - 1)) * 1000;
    return std::stoll(s);
  };
  // All on one connection, used in turn.
  Context bg = Context::Background();
  EXPECT_EQ(setting(bg), "0");
  auto [dctx, c1] = context::WithTimeout(bg, 10s);
  long long outside = ms_of(setting(dctx));
  EXPECT_GT(outside, 8000);
  EXPECT_LE(outside, 10000);
  EXPECT_EQ(setting(bg), "0");  // no deadline: the session's own value again

  // Inside a transaction the value is SET LOCAL and ends with the transaction.
  Tx tx = Must(pool().Begin(bg));
  auto [inner, c2] = context::WithTimeout(tx.Ctx(), 4s);
  long long local = ms_of(setting(inner));
  EXPECT_GT(local, 2000);
  EXPECT_LE(local, 4000);
  EXPECT_EQ(setting(tx.Ctx()), "0");
  EXPECT_GT(ms_of(setting(inner)), 2000);
  MustOk(tx.Commit());
  EXPECT_EQ(setting(bg), "0");
  EXPECT_EQ(pool().Stats().open, 1);
}

TEST_F(PgTest, ConfiguredStatementTimeoutIsAServerError) {
  Pool p = NewPool([](Config& c) { c.statement_timeout = 100ms; });
  auto start = Clock::now();
  auto r = p.Exec(Context::Background(), "SELECT pg_sleep(10)");
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsQueryCanceled(r.error())) << r.error().Message();
  EXPECT_FALSE(errors::Is(r.error(), context::DeadlineExceeded()));
  EXPECT_LT(Clock::now() - start, 3s);
  // A later deadline leaves the shorter default in place.
  EXPECT_EQ(Must(Must(p.QueryRow(ctx_, "SELECT current_setting('statement_timeout')")).GetString(0)),
            "100ms");
}

// ---------------------------------------------------------------------------------------------
// Broken connections

TEST_F(PgTest, TerminatedConnectionIsReplaced) {
  Pool p = NewPool([](Config& c) { c.max_open = 1; });
  Pool killer = NewPool();
  auto backend = [&] { return Must(Must(p.QueryRow(ctx_, "SELECT pg_backend_pid()")).GetInt64(0)); };
  auto kill = [&](std::int64_t pid) {
    // Waits for the backend to be gone.
    EXPECT_TRUE(
        Must(Must(killer.QueryRow(ctx_, "SELECT pg_terminate_backend($1::int, 5000)", {pid})).GetBool(0)));
  };

  std::int64_t first = backend();
  kill(first);
  std::int64_t second = backend();  // the dead idle connection is dropped, a new one opened
  EXPECT_NE(second, first);
  EXPECT_EQ(p.Stats().open, 1);

  // A transaction whose connection dies fails as a whole; the pool recovers.
  Must(p.Exec(ctx_, "CREATE TABLE t (x int)"));
  Tx tx = Must(p.Begin(ctx_));
  Must(p.Exec(tx.Ctx(), "INSERT INTO t VALUES (1)"));
  std::int64_t in_tx = Must(Must(p.QueryRow(tx.Ctx(), "SELECT pg_backend_pid()")).GetInt64(0));
  kill(in_tx);
  auto lost = p.Exec(tx.Ctx(), "INSERT INTO t VALUES (2)");
  ASSERT_FALSE(lost);
  EXPECT_FALSE(tx.Commit());
  EXPECT_EQ(Count("t"), 0);
  EXPECT_NE(backend(), in_tx);
  EXPECT_EQ(p.Stats().open, 1);
}

TEST_F(PgTest, ConcurrentUseStaysWithinTheLimit) {
  Must(pool().Exec(ctx_, "CREATE TABLE c (x int)"));
  std::vector<std::jthread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto insert = [&](const Context& c) {
          return Done(pool().Exec(c, "INSERT INTO c VALUES ($1)", {t * 100 + i}));
        };
        Status s = (i % 2 == 0) ? pool().WithTx(ctx_, insert) : insert(ctx_);
        if (!s) failures++;
        if (pool().Stats().open > 3) failures++;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Count("c"), 160);
  EXPECT_LE(pool().Stats().open, 3);
}

}  // namespace
}  // namespace zt::platform::pg
