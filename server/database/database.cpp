#include "server/database/database.h"

#include <array>
#include <cctype>
#include <mutex>
#include <stdexcept>

#include "platform/strings/strings.h"
#include "platform/sync/setting.h"
#include "server/constant/paths.h"
#include "server/logger/logger.h"

namespace zt::server::database {

namespace errors = ::zt::platform::errors;
namespace context = ::zt::platform::context;

namespace {

constexpr context::Key<DB> kConnectionKey{"connection"};

// PostgreSQL keeps the first 63 bytes of an identifier (NAMEDATALEN - 1).
constexpr std::size_t kMaxIdentifierBytes = 63;

// The process's database handle (sDb).
platform::sync::Setting<std::optional<DB>>& Handle() {
  static platform::sync::Setting<std::optional<DB>> db("database.sDb");
  return db;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

namespace detail {

// The Context a statement runs under and what releases it.
struct StatementScope {
  explicit StatementScope(Context c) : ctx(std::move(c)) {}
  ~StatementScope() { Release(); }
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;

  void Release() {
    link.reset();  // waits for a running link callback
    for (auto& c : cancels)
      c();
  }

  Context ctx;
  // The caller's Context when ctx is derived from a transaction's Context instead.
  std::optional<Context> caller;
  std::vector<context::CancelFunc> cancels;
  std::unique_ptr<context::DoneCallback> link;
};

}  // namespace detail

namespace {

using detail::StatementScope;

// The Context for a statement of ctx on db. A transaction handle whose transaction ctx does not
// carry runs its statements on that transaction: under a child of the transaction's Context that
// ends with ctx (cancellation and deadline). With default_timeout, a ctx without deadline gets
// kDefaultStatementTimeout.
Result<std::unique_ptr<StatementScope>> Bind(const Context& ctx, const DB& db, bool default_timeout) {
  std::unique_ptr<StatementScope> s;
  const Context* tx = db.TxContext();
  if (tx != nullptr && !db.Pool().InTx(ctx)) {
    ZT_CHECK(ctx.Check());
    auto deadline = ctx.Deadline();
    auto [c, cancel] = deadline ? context::WithDeadline(*tx, *deadline) : context::WithCancel(*tx);
    s = std::make_unique<StatementScope>(std::move(c));
    s->caller = ctx;
    s->cancels.push_back(cancel);
    s->link = ctx.Done().OnDone(cancel);
  } else {
    s = std::make_unique<StatementScope>(ctx);
  }
  if (default_timeout && !ctx.Deadline()) {
    auto [c, cancel] = context::WithTimeout(s->ctx, kDefaultStatementTimeout);
    s->ctx = std::move(c);
    s->cancels.push_back(cancel);
  }
  return s;
}

// A failure of a statement run under a scope: the caller's own error when its Context ended.
Error Failure(const StatementScope& s, const Error& err) {
  if (s.caller) {
    if (auto e = s.caller->Err()) return *e;
  }
  return err;
}

Result<DB> HandleOf(const Context& ctx) {
  auto db = FromContextOrNew(ctx);
  if (!db) return errors::Fail(errors::New("database: the database handle is not open"));
  return *db;
}

// The referential action as written in SQL, from the fixed list only.
Result<std::string_view> Action(std::string_view clause, std::string_view action) {
  static constexpr std::array<std::string_view, 5> kActions{"CASCADE", "RESTRICT", "SET NULL", "SET DEFAULT",
                                                            "NO ACTION"};
  std::string up = platform::strings::ToUpper(action);
  for (auto a : kActions) {
    if (up == a) return a;
  }
  return errors::Failf(
      "database: {} action {} is not one of CASCADE, RESTRICT, SET NULL, SET DEFAULT, NO ACTION", clause,
      platform::gofmt::Quote(action));
}

// "table(column)" split into its two names.
Result<std::pair<std::string_view, std::string_view>> SplitReference(std::string_view dest) {
  auto open = dest.find('(');
  if (open == std::string_view::npos || open == 0 || dest.size() < open + 3 || dest.back() != ')') {
    return errors::Failf("database: foreign key reference {} is not of the form table(column)",
                         platform::gofmt::Quote(dest));
  }
  return std::pair{dest.substr(0, open), dest.substr(open + 1, dest.size() - open - 2)};
}

Result<std::string> QuotedReference(std::string_view dest) {
  ZT_TRY(auto parts, SplitReference(dest));
  return pg::QuoteIdentifier(parts.first) + "(" + pg::QuoteIdentifier(parts.second) + ")";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// DB

DB DB::Transaction(pg::Pool pool, Context tx_ctx) {
  DB db(std::move(pool));
  db.tx_ = std::move(tx_ctx);
  return db;
}

bool DB::IsTransaction() const {
  return tx_ && pool_.InTx(*tx_);
}

// ---------------------------------------------------------------------------------------------
// The process-wide handle

pg::Config DbConfig() {
  pg::Config cfg;
  cfg.conninfo = std::string(kConnectionSettings);
  cfg.params["passfile"] = constant::AppliancePath(constant::kPgPassFile);
  cfg.max_open = kMaxOpenConns;
  cfg.max_idle = kMaxIdleConns;
  return cfg;
}

Status InitDb(const Context& ctx, pg::Config cfg) {
  ZT_TRY(pg::Pool pool, pg::Pool::Open(std::move(cfg)));
  if (auto st = pool.Ping(ctx); !st) {
    pool.Close();
    return st;
  }
  SetDb(DB(std::move(pool)));
  return {};
}

void InitDbOrExit(const Context& ctx, pg::Config cfg) {
  if (auto st = InitDb(ctx, std::move(cfg)); !st) {
    logger::StdLog().Fatalf("Failed to connect to the database: %v", st.error());
  }
}

void CloseDb() {
  Status st;
  if (auto db = Db()) {
    st = Close(*db);
  } else {
    st = errors::Fail(errors::New("database: the database handle is not open"));
  }
  if (!st) logger::StdLog().Errorf("Failed to close the database handle: %v", st.error());
}

std::optional<DB> Db() {
  return Handle().Get();
}

void SetDb(std::optional<DB> db) {
  Handle().Set(std::move(db));
}

// ---------------------------------------------------------------------------------------------
// Handles in a Context

Context WithContext(const Context& ctx, const DB& db) {
  return ctx.WithValue(kConnectionKey, db);
}

std::optional<DB> FromContext(const Context& ctx) {
  const DB* db = ctx.Value(kConnectionKey);
  if (db == nullptr) return std::nullopt;
  if (db->TxContext() == nullptr && db->Pool().InTx(ctx)) return DB::Transaction(db->Pool(), ctx);
  return *db;
}

std::optional<DB> FromContextOrNew(const Context& ctx) {
  if (auto db = FromContext(ctx)) return db;
  return Db();
}

Context EnsureContext(const Context& ctx) {
  if (ctx.Value(kConnectionKey) != nullptr) return ctx;
  if (auto db = Db()) return WithContext(ctx, *db);
  return ctx;
}

std::optional<DB> TxFromContext(const Context& ctx) {
  auto db = FromContext(ctx);
  if (db && db->IsTransaction()) return db;
  return std::nullopt;
}

bool IsTransaction(const DB& db) {
  return db.IsTransaction();
}

Result<Transaction> Begin(const Context& ctx, pg::TxOptions opts) {
  ZT_TRY(DB db, HandleOf(ctx));
  if (db.IsTransaction()) {
    return errors::Fail(errors::New("database: Begin: the context is already inside a transaction"));
  }
  ZT_TRY(pg::Tx tx, db.Pool().Begin(ctx, opts));
  DB txdb = DB::Transaction(db.Pool(), tx.Ctx());
  Context txctx = WithContext(tx.Ctx(), txdb);
  return Transaction(std::move(tx), std::move(txdb), std::move(txctx));
}

Status WithTx(const Context& ctx, const std::function<Status(const Context&)>& fn, pg::TxOptions opts) {
  if (TxFromContext(ctx)) return fn(ctx);
  ZT_TRY(Transaction tx, Begin(ctx, opts));
  Status st;
  try {
    st = fn(tx.Ctx());
  } catch (...) {
    (void)tx.Rollback();
    throw;
  }
  if (!st) {
    (void)tx.Rollback();
    return st;
  }
  return tx.Commit();
}

// ---------------------------------------------------------------------------------------------
// Pools and plain SQL

std::optional<pg::Pool> SQLDB(const DB& db) {
  if (db.TxContext() != nullptr) {
    logger::StdLog().Errorf("Failed to get sqlDB from gormDB: %v",
                            errors::New("database: a transaction handle has no connection pool of its own"));
    return std::nullopt;
  }
  return db.Pool();
}

Status Close(const DB& db) {
  auto pool = SQLDB(db);
  if (!pool) return errors::Fail(errors::New("database: cannot close the pool of a transaction handle"));
  pool->Close();
  return {};
}

Result<std::int64_t> SQLBase::Exec(const Context& ctx, std::string_view sql, const pg::Params& params) const {
  ZT_TRY(auto scope, Bind(ctx, db_, false));
  auto r = db_.Pool().Exec(scope->ctx, sql, params);
  if (!r) return errors::Fail(Failure(*scope, r.error()));
  return r;
}

Result<pg::Rows> SQLBase::Query(const Context& ctx, std::string_view sql, const pg::Params& params) const {
  ZT_TRY(auto scope, Bind(ctx, db_, false));
  auto r = db_.Pool().Query(scope->ctx, sql, params);
  if (!r) return errors::Fail(Failure(*scope, r.error()));
  return r;
}

Result<pg::Row> SQLBase::QueryRow(const Context& ctx, std::string_view sql, const pg::Params& params) const {
  ZT_TRY(auto scope, Bind(ctx, db_, false));
  auto r = db_.Pool().QueryRow(scope->ctx, sql, params);
  if (!r) return errors::Fail(Failure(*scope, r.error()));
  return r;
}

SQLBase BaseDB(const DB& db) {
  return SQLBase(db);
}

std::pair<Context, context::CancelFunc> StatementContext(const Context& ctx) {
  if (ctx.Deadline()) return {ctx, [] {}};
  return context::WithTimeout(ctx, kDefaultStatementTimeout);
}

Rows::Rows(pg::Rows rows, std::unique_ptr<detail::StatementScope> scope)
    : rows_(std::move(rows)), scope_(std::move(scope)) {}
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&& o) noexcept {
  if (this != &o) {
    (void)Close();
    rows_ = std::move(o.rows_);
    next_ = std::exchange(o.next_, 0);
    scope_ = std::move(o.scope_);
  }
  return *this;
}
Rows::~Rows() {
  (void)Close();
}

bool Rows::Next() {
  if (next_ >= rows_.size()) {
    next_ = rows_.size() + 1;
    return false;
  }
  ++next_;
  return true;
}

pg::Row Rows::Current() const {
  if (next_ == 0 || next_ > rows_.size()) throw std::out_of_range("database: Rows: no current row");
  return rows_[next_ - 1];
}

std::vector<std::string> Rows::Columns() const {
  std::vector<std::string> out;
  for (int i = 0; i < rows_.ColumnCount(); ++i)
    out.emplace_back(rows_.ColumnName(i));
  return out;
}

Status Rows::Close() {
  rows_ = {};
  next_ = 0;
  if (scope_) scope_->Release();
  return {};
}

Result<std::int64_t> ExecContext(const Context& ctx, std::string_view sql, const pg::Params& params) {
  ZT_TRY(DB db, HandleOf(ctx));
  ZT_TRY(auto scope, Bind(ctx, db, true));
  auto r = db.Pool().Exec(scope->ctx, sql, params);
  if (!r) return errors::Fail(Failure(*scope, r.error()));
  return r;
}

Result<Rows> QueryContext(const Context& ctx, std::string_view sql, const pg::Params& params) {
  ZT_TRY(DB db, HandleOf(ctx));
  ZT_TRY(auto scope, Bind(ctx, db, true));
  auto r = db.Pool().Query(scope->ctx, sql, params);
  if (!r) return errors::Fail(Failure(*scope, r.error()));
  return Rows(std::move(*r), std::move(scope));
}

// ---------------------------------------------------------------------------------------------
// Schema helpers

std::string TableName(const DB& db, const pg::Table& model) {
  (void)db;
  if (model.name.empty()) {
    logger::StdLog().Errorf("Failed to parse table model to get table name: %v",
                            errors::New("database: the table descriptor has no name"));
  }
  return model.name;
}

Result<std::string> ForeignKeyName(std::string_view table, std::string_view column, std::string_view dest) {
  ZT_TRY(std::string ref, QuotedReference(dest));
  std::string joined = std::string(table) + "_" + std::string(column) + "_" + ref + "_foreign";
  std::string name;
  bool in_run = false;
  for (char c : joined) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      name += c;
      in_run = false;
    } else if (!in_run) {
      name += '_';
      in_run = true;
    }
  }
  if (name.size() > kMaxIdentifierBytes) name.resize(kMaxIdentifierBytes);
  return name;
}

Status AddForeignKey(const Context& ctx, const DB& db, const pg::Table& model, std::string_view column,
                     std::string_view dest, std::string_view on_delete, std::string_view on_update) {
  std::string table = TableName(db, model);
  if (table.empty())
    return errors::Fail(errors::New("database: AddForeignKey: the table descriptor has no name"));
  if (column.empty()) return errors::Fail(errors::New("database: AddForeignKey: no column given"));
  ZT_TRY(auto del, Action("ON DELETE", on_delete));
  ZT_TRY(auto upd, Action("ON UPDATE", on_update));
  ZT_TRY(std::string ref, QuotedReference(dest));
  ZT_TRY(std::string name, ForeignKeyName(table, column, dest));

  SQLBase base = BaseDB(db);
  ZT_TRY(pg::Row row, base.QueryRow(ctx,
                                    "SELECT count(*) FROM information_schema.table_constraints "
                                    "WHERE table_schema = current_schema() AND table_name = $1 "
                                    "AND constraint_name = $2",
                                    {table, name}));
  ZT_TRY(std::int64_t n, row.GetInt64(0));
  if (n > 0) return {};

  std::string sql = ::fmt::format(
      "ALTER TABLE {} ADD CONSTRAINT {} FOREIGN KEY ({}) REFERENCES {} ON DELETE {} ON UPDATE {}",
      pg::QuoteIdentifier(table), pg::QuoteIdentifier(name), pg::QuoteIdentifier(column), ref, del, upd);
  ZT_TRY(auto affected, base.Exec(ctx, sql));
  (void)affected;
  return {};
}

bool IsUniqueViolationError(const Error& err) {
  return pg::IsUniqueViolation(err);
}

}  // namespace zt::server::database
