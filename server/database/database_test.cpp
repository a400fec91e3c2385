#include "server/database/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <source_location>
#include <stdexcept>

#include "platform/pg/schema.h"
#include "server/constant/paths.h"
#include "server/logger/logger.h"
#include "server/pkg/logger/memory_sink.h"
#include "testing/pg/harness.h"
#include "testing/support/support.h"

namespace zt::server::database {
namespace {

namespace errors = ::zt::platform::errors;
namespace pkglog = ::zt::server::pkg::logger;
using namespace std::chrono_literals;
using context::Clock;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using zt::test::Must;
using zt::test::MustOk;

// statement_timeout as the server shows it ("2min", "119998ms", "30s"), in milliseconds.
std::int64_t ShownMillis(std::string_view text) {
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc()) throw std::runtime_error("not a duration: " + std::string(text));
  std::string_view unit(p, text.data() + text.size() - p);
  if (unit == "ms") return n;
  if (unit == "s") return n * 1000;
  if (unit == "min") return n * 60'000;
  if (unit == "h") return n * 3'600'000;
  throw std::runtime_error("unknown unit in " + std::string(text));
}

// Captures StdLog() for the life of the object.
class LogCapture {
 public:
  LogCapture()
      : sink_(std::make_shared<pkglog::MemorySink>()),
        old_(logger::SetStdLogForTest(
            pkglog::NewLoggerWith({.output = sink_, .level = pkglog::Level::kDebug}))) {}
  ~LogCapture() { logger::SetStdLogForTest(old_); }
  std::string Text() const { return sink_->Text(); }

 private:
  std::shared_ptr<pkglog::MemorySink> sink_;
  logger::Logger old_;
};

const pg::Table kItems{.name = "items",
                       .columns = {{.name = "id", .type = "bigint", .not_null = true, .primary_key = true},
                                   {.name = "name", .type = "text", .not_null = true, .default_sql = "''"}}};

class DatabaseTest : public zt::test::pg::DatabaseTest {
 protected:
  void SetUp() override {
    zt::test::pg::DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    other_ = NewPool();
    MustOk(pg::EnsureTable(ctx_, pool(), kItems));
    SetDb(DB(pool()));
  }
  void TearDown() override {
    SetDb(std::nullopt);
    zt::test::pg::DatabaseTest::TearDown();
  }

  // Item names as a statement outside every transaction sees them.
  std::vector<std::string> CommittedNames() {
    std::vector<std::string> out;
    for (const pg::Row& row : Must(other_.Query(ctx_, "SELECT name FROM items ORDER BY id")))
      out.push_back(Must(row.GetString(0)));
    return out;
  }
  // The names as a statement run with ctx through ExecContext / QueryContext sees them.
  std::vector<std::string> NamesSeenBy(const Context& ctx) {
    std::vector<std::string> out;
    Rows rows = Must(QueryContext(ctx, "SELECT name FROM items ORDER BY id"));
    while (rows.Next())
      out.push_back(Must(rows.Current().GetString(0)));
    MustOk(rows.Close());
    return out;
  }

  Context ctx_ = Context::Background();
  pg::Pool other_;
};

// ---------------------------------------------------------------------------------------------
// The default time-out

TEST(StatementContextTest, DefaultsToExactly120SecondsAndKeepsAnOwnDeadline) {
  auto before = Clock::now();
  auto [child, cancel] = StatementContext(Context::Background());
  auto after = Clock::now();
  ASSERT_TRUE(child.Deadline().has_value());
  EXPECT_GE(*child.Deadline(), before + 120s);
  EXPECT_LE(*child.Deadline(), after + 120s);
  cancel();
  EXPECT_TRUE(child.IsDone());

  auto [own, own_cancel] = context::WithTimeout(Context::Background(), 7s);
  auto [same, same_cancel] = StatementContext(own);
  EXPECT_EQ(same.Deadline(), own.Deadline());
  same_cancel();
  EXPECT_FALSE(own.IsDone()) << "the caller's context must not be cancelled";
  // A deadline later than the default is kept as well.
  auto [late, late_cancel] = context::WithTimeout(Context::Background(), 1h);
  EXPECT_EQ(StatementContext(late).first.Deadline(), late.Deadline());
  own_cancel();
  late_cancel();
}

TEST_F(DatabaseTest, StatementsRunUnderTheDefaultOrTheContextDeadline) {
  auto shown = [&](const Context& ctx) {
    Rows rows = Must(QueryContext(ctx, "SHOW statement_timeout"));
    EXPECT_TRUE(rows.Next());
    return ShownMillis(Must(rows.Current().GetString(0)));
  };
  std::int64_t none = shown(ctx_);
  EXPECT_GT(none, 119'000);
  EXPECT_LE(none, 120'000);

  auto [own, cancel] = context::WithTimeout(ctx_, 30s);
  std::int64_t with_deadline = shown(own);
  EXPECT_GT(with_deadline, 29'000);
  EXPECT_LE(with_deadline, 30'000);
  auto [late, late_cancel] = context::WithTimeout(ctx_, 1h);
  EXPECT_GT(shown(late), 3'500'000) << "a context's own deadline is used unchanged, not capped";
  cancel();
  late_cancel();

  // Inside a transaction the default applies as well.
  Transaction tx = Must(Begin(ctx_));
  std::int64_t in_tx = shown(tx.Ctx());
  EXPECT_GT(in_tx, 119'000);
  EXPECT_LE(in_tx, 120'000);
}

TEST_F(DatabaseTest, EndedContextStopsTheStatement) {
  auto [ctx, cancel] = context::WithCancel(ctx_);
  cancel();
  auto r = ExecContext(ctx, "INSERT INTO items (id, name) VALUES (1, 'a')");
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), context::Canceled())) << r.error().Message();

  // Also for a transaction handle carried by a context that does not carry its transaction.
  Transaction tx = Must(Begin(ctx_));
  auto [c2, cancel2] = context::WithCancel(WithContext(ctx_, tx.Handle()));
  cancel2();
  auto r2 = ExecContext(c2, "INSERT INTO items (id, name) VALUES (1, 'a')");
  ASSERT_FALSE(r2);
  EXPECT_TRUE(errors::Is(r2.error(), context::Canceled())) << r2.error().Message();
}

// ---------------------------------------------------------------------------------------------
// Handles in contexts

TEST_F(DatabaseTest, HandlesFoundInContexts) {
  EXPECT_FALSE(FromContext(ctx_));
  ASSERT_TRUE(FromContextOrNew(ctx_));
  EXPECT_FALSE(FromContextOrNew(ctx_)->IsTransaction());

  Context ensured = EnsureContext(ctx_);
  ASSERT_TRUE(FromContext(ensured));
  Context again = EnsureContext(ensured);
  // A context that already carries a handle is returned as it is: the handle stays the one given.
  pg::Pool mine = NewPool();
  Context carrying = WithContext(ctx_, DB(mine));
  SetDb(DB(other_));
  Context kept = EnsureContext(carrying);
  ASSERT_TRUE(FromContext(kept));
  EXPECT_EQ(&FromContext(kept)->Pool().config(), &mine.config());
  EXPECT_EQ(&FromContextOrNew(ctx_)->Pool().config(), &other_.config());

  // Without a process-wide handle.
  SetDb(std::nullopt);
  EXPECT_FALSE(FromContextOrNew(ctx_));
  EXPECT_FALSE(FromContext(EnsureContext(ctx_)));
  auto r = ExecContext(ctx_, "SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), HasSubstr("not open"));
  // The handle carried by a context still works.
  EXPECT_TRUE(ExecContext(again, "SELECT 1"));

  EXPECT_FALSE(TxFromContext(ensured));
  EXPECT_FALSE(IsTransaction(*FromContext(ensured)));
}

TEST_F(DatabaseTest, StatementsInATransactionSeeItsRowsAndRollBackWithIt) {
  Context ctx = EnsureContext(ctx_);
  Transaction tx = Must(Begin(ctx));
  ASSERT_TRUE(TxFromContext(tx.Ctx()));
  EXPECT_TRUE(IsTransaction(tx.Handle()));
  EXPECT_FALSE(Begin(tx.Ctx())) << "a transaction is joined, not nested";

  EXPECT_EQ(Must(ExecContext(tx.Ctx(), "INSERT INTO items (id, name) VALUES (1, 'in-tx')")), 1);
  EXPECT_EQ(NamesSeenBy(tx.Ctx()), std::vector<std::string>{"in-tx"});
  EXPECT_TRUE(CommittedNames().empty());
  EXPECT_TRUE(NamesSeenBy(ctx).empty()) << "a context without the transaction runs beside it";

  // The transaction handle put into an unrelated context: statements still run on the transaction.
  Context elsewhere = WithContext(ctx_, tx.Handle());
  ASSERT_TRUE(TxFromContext(elsewhere));
  EXPECT_EQ(Must(ExecContext(elsewhere, "INSERT INTO items (id, name) VALUES (2, 'via-handle')")), 1);
  EXPECT_EQ(Must(BaseDB(tx.Handle()).Exec(ctx_, "INSERT INTO items (id, name) VALUES (3, 'via-base')")), 1);
  EXPECT_EQ(NamesSeenBy(tx.Ctx()), (std::vector<std::string>{"in-tx", "via-handle", "via-base"}));
  EXPECT_TRUE(CommittedNames().empty());

  MustOk(tx.Rollback());
  EXPECT_TRUE(CommittedNames().empty());
  EXPECT_FALSE(IsTransaction(tx.Handle()));
  EXPECT_FALSE(TxFromContext(tx.Ctx()));
  // A finished transaction's handle never falls back to running beside it.
  auto late = ExecContext(elsewhere, "INSERT INTO items (id, name) VALUES (4, 'late')");
  ASSERT_FALSE(late);
  EXPECT_TRUE(errors::Is(late.error(), pg::ErrTxDone())) << late.error().Message();
  EXPECT_TRUE(CommittedNames().empty());
}

TEST_F(DatabaseTest, TransactionOfThePgPoolIsFoundThroughTheCarriedHandle) {
  Context ctx = EnsureContext(ctx_);
  Status st = pool().WithTx(ctx, [&](const Context& txctx) -> Status {
    auto tx = TxFromContext(txctx);
    EXPECT_TRUE(tx);
    ZT_TRY(auto n, ExecContext(txctx, "INSERT INTO items (id, name) VALUES (1, 'a')"));
    EXPECT_EQ(n, 1);
    EXPECT_EQ(NamesSeenBy(WithContext(ctx_, *tx)), std::vector<std::string>{"a"});
    EXPECT_TRUE(CommittedNames().empty());
    return errors::Fail(errors::New("undo"));
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(CommittedNames().empty());
}

TEST_F(DatabaseTest, WithTxCommitsJoinsAndRollsBack) {
  Context ctx = EnsureContext(ctx_);
  MustOk(WithTx(ctx, [&](const Context& txctx) -> Status {
    ZT_TRY(auto n, ExecContext(txctx, "INSERT INTO items (id, name) VALUES (1, 'kept')"));
    (void)n;
    return {};
  }));
  EXPECT_EQ(CommittedNames(), std::vector<std::string>{"kept"});

  // An inner WithTx joins the outer transaction; the outer failure undoes both.
  Status st = WithTx(ctx, [&](const Context& outer) -> Status {
    ZT_CHECK(WithTx(outer, [&](const Context& inner) -> Status {
      EXPECT_TRUE(TxFromContext(inner));
      ZT_TRY(auto n, ExecContext(inner, "INSERT INTO items (id, name) VALUES (2, 'inner')"));
      (void)n;
      return {};
    }));
    EXPECT_EQ(NamesSeenBy(outer), (std::vector<std::string>{"kept", "inner"}));
    EXPECT_EQ(CommittedNames(), std::vector<std::string>{"kept"}) << "the inner call must not commit";
    return errors::Fail(errors::New("outer fails"));
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "outer fails");
  EXPECT_EQ(CommittedNames(), std::vector<std::string>{"kept"});

  EXPECT_THROW((void)WithTx(ctx,
                            [&](const Context& txctx) -> Status {
                              (void)ExecContext(txctx, "INSERT INTO items (id, name) VALUES (3, 'thrown')");
                              throw std::runtime_error("boom");
                            }),
               std::runtime_error);
  EXPECT_EQ(CommittedNames(), std::vector<std::string>{"kept"});
}

// ---------------------------------------------------------------------------------------------
// Rows

TEST_F(DatabaseTest, RowsReadInOrderAndCloseTwice) {
  Context ctx = EnsureContext(ctx_);
  ASSERT_EQ(Must(ExecContext(ctx, "INSERT INTO items (id, name) VALUES (1, 'a'), (2, 'b'), (3, 'c')")), 3);
  Rows rows = Must(QueryContext(ctx, "SELECT id, name FROM items WHERE id >= $1 ORDER BY id", {2}));
  EXPECT_EQ(rows.Columns(), (std::vector<std::string>{"id", "name"}));
  EXPECT_THROW((void)rows.Current(), std::out_of_range);
  std::vector<std::int64_t> ids;
  while (rows.Next())
    ids.push_back(Must(rows.Current().GetInt64("id")));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 3}));
  EXPECT_FALSE(rows.Next());
  EXPECT_THROW((void)rows.Current(), std::out_of_range);

  EXPECT_TRUE(rows.Close());
  EXPECT_TRUE(rows.Close());
  EXPECT_FALSE(rows.Next());
  EXPECT_EQ(rows.size(), 0u);

  // Statement errors come back as errors, not as Rows.
  auto bad = QueryContext(ctx, "SELECT nope FROM items");
  ASSERT_FALSE(bad);
  EXPECT_EQ(pg::SqlState(bad.error()), "42703");
}

// ---------------------------------------------------------------------------------------------
// Foreign keys

const pg::Table kClusters{.name = "clusters",
                          .columns = {{.name = "id", .type = "text", .not_null = true, .primary_key = true}}};
const pg::Table kClusterDbConfigs{
    .name = "cluster_db_configs",
    .columns = {{.name = "id", .type = "bigint", .not_null = true, .primary_key = true},
                {.name = "cluster_id", .type = "text"}}};

std::int64_t ConstraintCount(const pg::Pool& pool, std::string_view table, std::string_view name = {}) {
  auto row = pool.QueryRow(Context::Background(),
                           "SELECT count(*) FROM pg_constraint WHERE conrelid = to_regclass($1) "
                           "AND contype = 'f' AND ($2 = '' OR conname = $2)",
                           {pg::QuoteIdentifier(table), std::string(name)});
  if (!row) throw std::runtime_error(row.error().Message());
  return *row->GetInt64(0);
}

TEST(ForeignKeyNameTest, FollowsTheNamingRule) {
  EXPECT_EQ(Must(ForeignKeyName("cluster_db_configs", "cluster_id", "clusters(id)")),
            "cluster_db_configs_cluster_id_clusters_id_foreign");
  EXPECT_EQ(Must(ForeignKeyName("a--b", "c d", "e.f(g\"h)")), "a_b_c_d_e_f_g_h_foreign");
  std::string long_name = Must(ForeignKeyName(std::string(40, 't'), std::string(30, 'c'), "r(id)"));
  EXPECT_EQ(long_name.size(), 63u) << "cut to the length the server keeps";
  for (const char* dest : {"clusters", "(id)", "clusters()", "clusters(id", "clusters id)"}) {
    EXPECT_FALSE(ForeignKeyName("t", "c", dest)) << dest;
  }
}

TEST_F(DatabaseTest, AddForeignKeyAddsTheConstraintOnce) {
  MustOk(pg::EnsureTable(ctx_, pool(), kClusters));
  MustOk(pg::EnsureTable(ctx_, pool(), kClusterDbConfigs));
  DB db(pool());
  MustOk(AddForeignKey(ctx_, db, kClusterDbConfigs, "cluster_id", "clusters(id)", "CASCADE", "CASCADE"));
  MustOk(AddForeignKey(ctx_, db, kClusterDbConfigs, "cluster_id", "clusters(id)", "CASCADE", "CASCADE"));
  EXPECT_EQ(
      ConstraintCount(pool(), "cluster_db_configs", "cluster_db_configs_cluster_id_clusters_id_foreign"), 1);
  EXPECT_EQ(ConstraintCount(pool(), "cluster_db_configs"), 1);

  // The constraint holds, with its actions.
  auto orphan = pool().Exec(ctx_, "INSERT INTO cluster_db_configs (id, cluster_id) VALUES (1, 'none')");
  ASSERT_FALSE(orphan);
  EXPECT_TRUE(pg::IsForeignKeyViolation(orphan.error()));
  MustOk([&]() -> Status {
    ZT_TRY(auto a, pool().Exec(ctx_, "INSERT INTO clusters (id) VALUES ('c1')"));
    ZT_TRY(auto b, pool().Exec(ctx_, "INSERT INTO cluster_db_configs (id, cluster_id) VALUES (1, 'c1')"));
    ZT_TRY(auto c, pool().Exec(ctx_, "DELETE FROM clusters"));
    (void)a, (void)b, (void)c;
    return {};
  }());
  EXPECT_EQ(Must(Must(pool().QueryRow(ctx_, "SELECT count(*) FROM cluster_db_configs")).GetInt64(0)), 0);
}

TEST_F(DatabaseTest, AddForeignKeyRefusesUnknownActionsAndReferences) {
  MustOk(pg::EnsureTable(ctx_, pool(), kClusters));
  MustOk(pg::EnsureTable(ctx_, pool(), kClusterDbConfigs));
  DB db(pool());
  struct Case {
    const char* dest;
    const char* on_delete;
    const char* on_update;
  };
  for (const Case& c : std::vector<Case>{{"clusters(id)", "CASCADE; DROP TABLE clusters", "CASCADE"},
                                         {"clusters(id)", "CASCADE", "DROP"},
                                         {"clusters(id)", "", "CASCADE"},
                                         {"clusters(id)", "SET  NULL", "CASCADE"},
                                         {"clusters", "CASCADE", "CASCADE"},
                                         {"clusters(id", "CASCADE", "CASCADE"}}) {
    Status st = AddForeignKey(ctx_, db, kClusterDbConfigs, "cluster_id", c.dest, c.on_delete, c.on_update);
    EXPECT_FALSE(st) << c.dest << " " << c.on_delete << " " << c.on_update;
  }
  EXPECT_EQ(ConstraintCount(pool(), "cluster_db_configs"), 0);
  EXPECT_TRUE(pool().Exec(ctx_, "SELECT 1 FROM clusters")) << "the table must still exist";

  // Every listed action is accepted, in any case.
  Status st =
      AddForeignKey(ctx_, db, kClusterDbConfigs, "cluster_id", "clusters(id)", "set null", "No Action");
  EXPECT_TRUE(st) << st.error().Message();
  EXPECT_EQ(ConstraintCount(pool(), "cluster_db_configs"), 1);
  for (const char* action : {"RESTRICT", "SET DEFAULT"}) {
    Must(pool().Exec(ctx_,
                     "ALTER TABLE cluster_db_configs DROP CONSTRAINT "
                     "cluster_db_configs_cluster_id_clusters_id_foreign"));
    MustOk(AddForeignKey(ctx_, db, kClusterDbConfigs, "cluster_id", "clusters(id)", action, action));
  }

  LogCapture log;
  EXPECT_FALSE(AddForeignKey(ctx_, db, pg::Table{}, "cluster_id", "clusters(id)", "CASCADE", "CASCADE"));
}

TEST_F(DatabaseTest, AddForeignKeyQuotesOddNames) {
  const pg::Table parent{
      .name = "Parent \"Tab\"",
      .columns = {{.name = "I d", .type = "bigint", .not_null = true, .primary_key = true}}};
  const pg::Table child{.name = "child-tab; x",
                        .columns = {{.name = "id", .type = "bigint", .not_null = true, .primary_key = true},
                                    {.name = "Parent\"Ref", .type = "bigint"}}};
  MustOk(pg::EnsureTable(ctx_, pool(), parent));
  MustOk(pg::EnsureTable(ctx_, pool(), child));
  DB db(pool());
  for (int i = 0; i < 2; ++i)
    MustOk(AddForeignKey(ctx_, db, child, "Parent\"Ref", "Parent \"Tab\"(I d)", "RESTRICT", "CASCADE"));
  std::string name = Must(ForeignKeyName(child.name, "Parent\"Ref", "Parent \"Tab\"(I d)"));
  EXPECT_EQ(name, "child_tab_x_Parent_Ref_Parent_Tab_I_d_foreign");
  EXPECT_EQ(ConstraintCount(pool(), child.name, name), 1);
  EXPECT_EQ(ConstraintCount(pool(), child.name), 1);

  // A name longer than the server keeps is still found the second time.
  const pg::Table longer{.name = std::string(50, 'l'),
                         .columns = {{.name = "id", .type = "bigint", .not_null = true, .primary_key = true},
                                     {.name = "parent_reference_id", .type = "bigint"}}};
  MustOk(pg::EnsureTable(ctx_, pool(), longer));
  for (int i = 0; i < 2; ++i)
    MustOk(
        AddForeignKey(ctx_, db, longer, "parent_reference_id", "Parent \"Tab\"(I d)", "CASCADE", "CASCADE"));
  EXPECT_EQ(ConstraintCount(pool(), longer.name), 1);
}

TEST_F(DatabaseTest, AddForeignKeyInATransactionRollsBackWithIt) {
  MustOk(pg::EnsureTable(ctx_, pool(), kClusters));
  MustOk(pg::EnsureTable(ctx_, pool(), kClusterDbConfigs));
  Transaction tx = Must(Begin(EnsureContext(ctx_)));
  MustOk(AddForeignKey(ctx_, tx.Handle(), kClusterDbConfigs, "cluster_id", "clusters(id)", "CASCADE",
                       "CASCADE"));
  MustOk(AddForeignKey(tx.Ctx(), tx.Handle(), kClusterDbConfigs, "cluster_id", "clusters(id)", "CASCADE",
                       "CASCADE"));
  MustOk(tx.Rollback());
  EXPECT_EQ(ConstraintCount(pool(), "cluster_db_configs"), 0);
}

// ---------------------------------------------------------------------------------------------
// Errors, names, pools

TEST_F(DatabaseTest, IsUniqueViolationError) {
  Context ctx = EnsureContext(ctx_);
  ASSERT_TRUE(ExecContext(ctx, "INSERT INTO items (id, name) VALUES (1, 'a')"));
  auto dup = ExecContext(ctx, "INSERT INTO items (id, name) VALUES (1, 'b')");
  ASSERT_FALSE(dup);
  auto not_null = ExecContext(ctx, "INSERT INTO items (id, name) VALUES (2, NULL)");
  ASSERT_FALSE(not_null);
  struct Case {
    const char* what;
    Error err;
    bool want;
  };
  for (const Case& c : std::vector<Case>{
           {"duplicate key", dup.error(), true},
           {"wrapped duplicate key", errors::Wrap(errors::Wrap(dup.error(), "save item"), "catalog"), true},
           {"payload with 23505", errors::New("x", pg::PgError{.sqlstate = "23505"}), true},
           {"plain error", errors::New("pq: duplicate key value violates unique constraint"), false},
           {"not-null violation", not_null.error(), false},
           {"other code", errors::New("x", pg::PgError{.sqlstate = "23503"}), false},
       }) {
    EXPECT_EQ(IsUniqueViolationError(c.err), c.want) << c.what << ": " << c.err.Message();
  }
}

TEST_F(DatabaseTest, TableNamePoolsAndTheirFailures) {
  LogCapture log;
  DB db(pool());
  EXPECT_EQ(TableName(db, kItems), "items");
  EXPECT_EQ(TableName(db, pg::Table{}), "");
  EXPECT_THAT(log.Text(), HasSubstr("Failed to parse table model to get table name: "));

  ASSERT_TRUE(SQLDB(db));
  EXPECT_EQ(&SQLDB(db)->config(), &pool().config());
  Transaction tx = Must(Begin(EnsureContext(ctx_)));
  EXPECT_FALSE(SQLDB(tx.Handle()));
  EXPECT_THAT(log.Text(), HasSubstr("Failed to get sqlDB from gormDB: "));
  EXPECT_FALSE(Close(tx.Handle()));
  EXPECT_TRUE(BaseDB(tx.Handle()).IsTransaction());
  EXPECT_FALSE(BaseDB(db).IsTransaction());
  MustOk(tx.Rollback());

  pg::Pool mine = NewPool();
  MustOk(Close(DB(mine)));
  auto closed = mine.Exec(ctx_, "SELECT 1");
  ASSERT_FALSE(closed);
  EXPECT_TRUE(errors::Is(closed.error(), pg::ErrPoolClosed()));

  SetDb(std::nullopt);
  CloseDb();
  EXPECT_THAT(log.Text(), ContainsRegex("error .*Failed to close the database handle: database: the database "
                                        "handle is not open"));
}

// ---------------------------------------------------------------------------------------------
// InitDb

class TempRoot {
 public:
  TempRoot() {
    char tmpl[] = "/tmp/zt-database-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    old_ = constant::PathRoot();
    constant::SetPathRoot(dir_);
  }
  ~TempRoot() {
    constant::SetPathRoot(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_, old_;
};

TEST(DbConfigTest, CarriesThePasswordFileAndNoPassword) {
  {
    TempRoot root;
    pg::Config cfg = DbConfig();
    EXPECT_EQ(cfg.conninfo, "user=zeltoruser dbname=CRVDB sslmode=disable");
    EXPECT_EQ(cfg.params,
              (std::map<std::string, std::string>{{"passfile", root.dir() + "/etc/brannix/zeltor/.pgpass"}}));
    EXPECT_EQ(cfg.max_open, 3);
    EXPECT_EQ(cfg.max_idle, 3);
    EXPECT_TRUE(cfg.host.empty());
    EXPECT_TRUE(cfg.password.empty());
    EXPECT_THAT(cfg.conninfo, Not(HasSubstr("password")));
  }
  if (constant::PathRoot().empty()) {
    EXPECT_EQ(DbConfig().params.at("passfile"), "/etc/brannix/zeltor/.pgpass");
  }
}

TEST_F(DatabaseTest, InitDbConnectsWithThePasswordFile) {
  SetDb(std::nullopt);
  TempRoot root;
  const std::string secret = "pw-do-not-show-7f3a";
  std::filesystem::create_directories(root.dir() + "/etc/brannix/zeltor");
  const std::string passfile = root.dir() + "/etc/brannix/zeltor/.pgpass";
  {
    std::ofstream out(passfile);
    out << "*:*:*:*:" << secret << "\n";
  }
  ASSERT_EQ(chmod(passfile.c_str(), 0600), 0);

  pg::Config cfg = DbConfig();
  ASSERT_EQ(cfg.params.at("passfile"), passfile);
  // The test server's database and user in place of the appliance's.
  cfg.host = config().host;
  cfg.port = config().port;
  cfg.user = config().user;
  cfg.dbname = config().dbname;
  EXPECT_THAT(cfg.Describe(), Not(HasSubstr(secret)));
  MustOk(InitDb(ctx_, cfg));
  ASSERT_TRUE(Db());
  EXPECT_EQ(Db()->Pool().config().params.at("passfile"), passfile);
  EXPECT_EQ(Db()->Pool().config().max_open, 3);
  EXPECT_EQ(Db()->Pool().config().max_idle, 3);
  EXPECT_EQ(Must(ExecContext(ctx_, "INSERT INTO items (id, name) VALUES (1, 'a')")), 1);
  EXPECT_EQ(CommittedNames(), std::vector<std::string>{"a"});

  CloseDb();
  auto after = ExecContext(ctx_, "SELECT 1");
  ASSERT_FALSE(after);
  EXPECT_TRUE(errors::Is(after.error(), pg::ErrPoolClosed()));
}

pg::Config Unreachable() {
  pg::Config cfg = DbConfig();
  cfg.host = "127.0.0.1";
  cfg.port = 1;
  return cfg;
}

TEST(InitDbTest, UnreachableServerFailsAndLeavesNoHandle) {
  SetDb(std::nullopt);
  Status st = InitDb(Context::Background(), Unreachable());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), StartsWith("pg: "));
  EXPECT_FALSE(Db());
}

TEST(InitDbDeathTest, UnreachableServerIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(InitDbOrExit(Context::Background(), Unreachable()), ::testing::ExitedWithCode(1),
              "fatal .*Failed to connect to the database: pg: ");
}

}  // namespace
}  // namespace zt::server::database
