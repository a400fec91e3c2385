// The service's database: the process-wide handle, handles and open transactions carried in a
// Context, plain SQL with a default time-out, foreign keys and table names.
//
// A handle (DB) is a connection pool, or an open transaction on one. Contexts carry a handle under
// the key "connection"; the transaction itself travels the way platform/pg carries it (pg::Tx::Ctx()),
// so a statement run through the pool with a Context that carries a transaction runs on that
// transaction. Tables are described by pg::Table descriptors (a model's table name is the
// descriptor's name) and created with pg::EnsureTable.
//
//   database::InitDbOrExit();                        // start-up
//   Context ctx = database::EnsureContext(parent);
//   ZT_CHECK(database::WithTx(ctx, [&](const Context& txctx) -> Status {
//     ZT_TRY(auto n, database::ExecContext(txctx, "UPDATE t SET v = $1 WHERE id = $2", {"x", 7}));
//     ...
//   }));
//   database::CloseDb();                             // shutdown
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/pg/pg.h"
#include "platform/pg/schema.h"

namespace zt::server::database {

namespace pg = ::zt::platform::pg;
namespace context = ::zt::platform::context;

// Connection settings of the service's database (no host: the local server; libpq's environment,
// PGHOST and PGPORT, still applies).
inline constexpr std::string_view kConnectionSettings = "user=zeltoruser dbname=CRVDB sslmode=disable";
inline constexpr int kMaxOpenConns = 3;
inline constexpr int kMaxIdleConns = 3;
// Time-out of ExecContext and QueryContext statements whose Context has no deadline.
inline constexpr std::chrono::seconds kDefaultStatementTimeout{120};
// Name of the Context key that carries the handle.
inline constexpr std::string_view kContextKey = "connection";

// A database handle: a connection pool, or an open transaction on one. Cheap to copy.
class DB {
 public:
  // A handle on the pool.
  explicit DB(pg::Pool pool) : pool_(std::move(pool)) {}
  // The handle of the transaction that tx_ctx carries (the Context of a pg::Tx begun on pool, or
  // one derived from it).
  static DB Transaction(pg::Pool pool, Context tx_ctx);

  const pg::Pool& Pool() const { return pool_; }
  // True when the handle is inside a transaction that can still commit or roll back.
  bool IsTransaction() const;
  // The Context carrying the handle's transaction; nullptr for a pool handle.
  const Context* TxContext() const { return tx_ ? &*tx_ : nullptr; }

 private:
  pg::Pool pool_;
  std::optional<Context> tx_;
};

// ---------------------------------------------------------------------------------------------
// The process-wide handle

// What InitDb connects with: kConnectionSettings, the password file (constant::kPgPassFile under
// the appliance root) as libpq's "passfile" parameter, and the pool limits.
pg::Config DbConfig();

// Opens the process-wide handle and checks that the database answers (a Ping), so that an
// unreachable database is found at start-up. On failure nothing changes.
Status InitDb(const Context& ctx = Context::Background(), pg::Config cfg = DbConfig());
// InitDb, ending the process on failure with the fatal line "Failed to connect to the database: %v".
void InitDbOrExit(const Context& ctx = Context::Background(), pg::Config cfg = DbConfig());

// Closes the pool of the process-wide handle; a failure is logged at error level.
void CloseDb();

// The process-wide handle; nullopt before InitDb.
std::optional<DB> Db();
// Replaces the process-wide handle (nullopt: none). For start-up code and tests.
void SetDb(std::optional<DB> db);

// ---------------------------------------------------------------------------------------------
// Handles in a Context

// A child of ctx carrying db.
Context WithContext(const Context& ctx, const DB& db);
// The handle ctx carries. A carried pool handle whose Context also carries an open transaction of
// that pool (pg::Pool::Begin / WithTx on it) is returned as that transaction's handle.
std::optional<DB> FromContext(const Context& ctx);
// FromContext, else the process-wide handle; nullopt when there is neither.
std::optional<DB> FromContextOrNew(const Context& ctx);
// ctx when it carries a handle; else a child carrying the process-wide handle; ctx unchanged
// when that is not open.
Context EnsureContext(const Context& ctx);
// The handle ctx carries when it is inside an open transaction.
std::optional<DB> TxFromContext(const Context& ctx);
bool IsTransaction(const DB& db);

// The transaction that ctx carries (TxFromContext), else a new one on FromContextOrNew: fn runs
// with a Context carrying it, and a new transaction is committed when fn succeeds and rolled back
// when it fails or throws. A transaction joined from ctx is left to its owner to finish.
Status WithTx(const Context& ctx, const std::function<Status(const Context& txctx)>& fn,
              pg::TxOptions opts = {});

class Transaction;
// Begins a transaction on FromContextOrNew(ctx). Fails when ctx is already inside one (use
// TxFromContext or WithTx to join it).
Result<Transaction> Begin(const Context& ctx, pg::TxOptions opts = {});

// An open transaction begun by Begin. Ctx() carries it and its handle; destroying an unfinished
// Transaction rolls it back.
class Transaction {
 public:
  const Context& Ctx() const { return ctx_; }
  const DB& Handle() const { return db_; }
  Status Commit() { return tx_.Commit(); }
  Status Rollback() { return tx_.Rollback(); }

 private:
  friend Result<Transaction> Begin(const Context& ctx, pg::TxOptions opts);
  Transaction(pg::Tx tx, DB db, Context ctx) : tx_(std::move(tx)), db_(std::move(db)), ctx_(std::move(ctx)) {}
  pg::Tx tx_;
  DB db_;
  Context ctx_;
};

// ---------------------------------------------------------------------------------------------
// Pools and plain SQL

// The handle's connection pool. A transaction handle has none of its own: nullopt, and the
// failure is logged at error level.
std::optional<pg::Pool> SQLDB(const DB& db);
// Closes the handle's pool (for handles of other databases). Fails for a transaction handle.
Status Close(const DB& db);

// What runs SQL directly: the handle's transaction when it is inside one, else its pool. A
// statement given a Context that carries a transaction of the pool runs on that transaction.
// Statements take the Context's deadline only (no default time-out).
class SQLBase {
 public:
  explicit SQLBase(DB db) : db_(std::move(db)) {}
  Result<std::int64_t> Exec(const Context& ctx, std::string_view sql, const pg::Params& params = {}) const;
  Result<pg::Rows> Query(const Context& ctx, std::string_view sql, const pg::Params& params = {}) const;
  Result<pg::Row> QueryRow(const Context& ctx, std::string_view sql, const pg::Params& params = {}) const;
  bool IsTransaction() const { return db_.IsTransaction(); }

 private:
  DB db_;
};
SQLBase BaseDB(const DB& db);

// The Context a statement of ExecContext / QueryContext runs under: ctx itself when it has a
// deadline, else a child with kDefaultStatementTimeout. Call the cancel function when done.
std::pair<Context, context::CancelFunc> StatementContext(const Context& ctx);

namespace detail {
struct StatementScope;
}  // namespace detail

class Rows;
// Runs a query like ExecContext (below); the caller closes the Rows.
Result<Rows> QueryContext(const Context& ctx, std::string_view sql, const pg::Params& params = {});

// Result rows of QueryContext, together with the release of the statement's time-out. Close
// releases it; closing again is harmless. Destroying unclosed Rows closes them.
class Rows {
 public:
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  ~Rows();

  // Moves to the next row (the first one on the first call); false at the end and after Close.
  bool Next();
  // The row Next moved to. Throws std::out_of_range when there is none (a programming fault).
  pg::Row Current() const;
  std::vector<std::string> Columns() const;
  // All rows, in order (empty after Close).
  const pg::Rows& All() const { return rows_; }
  std::size_t size() const { return rows_.size(); }
  pg::Rows::iterator begin() const { return rows_.begin(); }
  pg::Rows::iterator end() const { return rows_.end(); }

  // Releases the rows, then cancels the time-out. Always succeeds: rows are held in memory.
  Status Close();

 private:
  friend Result<Rows> QueryContext(const Context&, std::string_view, const pg::Params&);
  Rows(pg::Rows rows, std::unique_ptr<detail::StatementScope> scope);

  pg::Rows rows_;
  std::size_t next_ = 0;  // index of the row after the current one
  std::unique_ptr<detail::StatementScope> scope_;
};

// Runs a statement with the handle of FromContextOrNew(ctx) under StatementContext(ctx) and
// returns the rows affected. With a transaction in ctx (or a transaction handle) the statement
// runs on that transaction.
Result<std::int64_t> ExecContext(const Context& ctx, std::string_view sql, const pg::Params& params = {});

// ---------------------------------------------------------------------------------------------
// Schema helpers

// The table name of a model: the descriptor's name. An unnamed descriptor is logged at error
// level and gives "".
std::string TableName(const DB& db, const pg::Table& model);

// The name AddForeignKey gives the constraint: table, column, the quoted reference and "foreign"
// joined by "_", each run of characters other than ASCII letters and digits made one "_", cut to
// PostgreSQL's 63-byte identifier limit ("cluster_db_configs_cluster_id_clusters_id_foreign").
Result<std::string> ForeignKeyName(std::string_view table, std::string_view column, std::string_view dest);

// Adds the foreign key "column references dest" to the model's table, unless the table already
// has a constraint of that name. dest is "table(column)"; on_delete and on_update are one of
// CASCADE, RESTRICT, SET NULL, SET DEFAULT, NO ACTION (any case), anything else is refused.
// Identifiers are quoted. Runs on the handle (inside its transaction, if any) without time-out.
Status AddForeignKey(const Context& ctx, const DB& db, const pg::Table& model, std::string_view column,
                     std::string_view dest, std::string_view on_delete, std::string_view on_update);

// True when err is, or wraps, a PostgreSQL error with the SQLSTATE "23505".
bool IsUniqueViolationError(const Error& err);

}  // namespace zt::server::database
