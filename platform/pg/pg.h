// PostgreSQL access: a connection pool, $n-parameter statements, typed rows, transactions carried in
// the Context, statement timeouts from the Context deadline, and errors that carry the SQLSTATE.
//
//   ZT_TRY(pg::Pool pool, pg::Pool::Open(cfg));
//   ZT_TRY(auto n, pool.Exec(ctx, "UPDATE t SET v = $1 WHERE id = $2", {"x", int64_t{7}}));
//   ZT_TRY(pg::Row row, pool.QueryRow(ctx, "SELECT v FROM t WHERE id = $1", {7}));
//   ZT_TRY(std::string v, row.GetString("v"));
//
// Values only ever travel as parameters: there is no call that splices a value into SQL text.
//
// Error texts: a server error reads "pq: <primary message>" (for example
// `pq: duplicate key value violates unique constraint "t_pkey"`) and carries a PgError payload
// (errors::As<PgError>(err)); client-side failures read "pg: ...". A statement stopped because its
// Context ended returns the Context's own error (context::Canceled() / DeadlineExceeded()).
// Passwords never appear in any error text.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"

namespace zt::platform::pg {

using Bytes = std::vector<std::uint8_t>;
using SysTime = std::chrono::system_clock::time_point;

// ---------------------------------------------------------------------------------------------
// Configuration

struct Config {
  // Connection settings. Empty / zero fields are left to libpq's defaults (PGHOST, PGPORT,
  // PGUSER, PGPASSWORD, PGDATABASE, ... from the environment).
  std::string host{};
  int port = 0;
  std::string user{};
  std::string password{};  // never written to errors or logs
  std::string dbname{};
  // A libpq connection string ("host=... dbname=..." or "postgresql://..."); the fields above
  // and `params` override what it sets.
  std::string conninfo{};
  // Further libpq keywords (sslmode, application_name, options, ...).
  std::map<std::string, std::string> params{};

  // Pool limits as the daemon uses them.
  int max_open = 3;
  int max_idle = 3;
  // Server-side statement timeout when the Context has no (earlier) deadline; zero means none.
  std::chrono::milliseconds statement_timeout{0};
  // Limit of one connection attempt besides the Context; zero means only the Context.
  std::chrono::milliseconds connect_timeout{0};

  // "host=... port=... user=... dbname=..." without any secret, for logs.
  std::string Describe() const;
};

// ---------------------------------------------------------------------------------------------
// Parameters

// One statement parameter. Implicit from the usual C++ values:
//   nullptr / std::nullopt       -> NULL
//   bool                         -> boolean
//   any integer                  -> bigint (unsigned values above INT64_MAX go as numeric)
//   double / float               -> double precision
//   std::string / string_view / const char* (a null pointer is NULL) -> text of unknown type, so the server
//   takes the
//                                   type from the place it is used (text, uuid, inet, jsonb, ...)
//   Bytes                        -> bytea (sent in binary, zero bytes kept)
//   SysTime                      -> timestamptz, as RFC 3339 UTC text with microseconds
//                                   (years 1 to 9999)
//   std::optional<T>             -> NULL or T
// and through the named makers Json / Jsonb / Bytea / Timestamp.
class Param {
 public:
  enum class Kind { kNull, kBool, kInt64, kDouble, kText, kNumeric, kBytes, kJson, kJsonb, kTimestamp };

  Param() = default;
  Param(std::nullptr_t) {}
  Param(std::nullopt_t) {}
  Param(bool b) : kind_(Kind::kBool), b_(b) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) Param(I i) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
      if (i > static_cast<std::uint64_t>(INT64_MAX)) {
        kind_ = Kind::kNumeric;
        s_ = std::to_string(i);
        return;
      }
    }
    kind_ = Kind::kInt64;
    i_ = static_cast<std::int64_t>(i);
  }
  Param(double d) : kind_(Kind::kDouble), d_(d) {}
  Param(float f) : Param(static_cast<double>(f)) {}
  Param(std::string s) : kind_(Kind::kText), s_(std::move(s)) {}
  Param(std::string_view s) : Param(std::string(s)) {}
  Param(const char* s) {
    if (s != nullptr) *this = Param(std::string(s));
  }
  Param(char* s) : Param(static_cast<const char*>(s)) {}
  // Other pointers would silently turn into bool.
  template <class T>
  Param(T*) = delete;
  Param(const Bytes& b) : kind_(Kind::kBytes), s_(b.begin(), b.end()) {}
  Param(SysTime t);
  template <class T>
  Param(const std::optional<T>& v) {
    if (v) *this = Param(*v);
  }

  static Param Json(std::string text) { return Param(Kind::kJson, std::move(text)); }
  static Param Jsonb(std::string text) { return Param(Kind::kJsonb, std::move(text)); }
  static Param Bytea(std::string_view data) { return Param(Kind::kBytes, std::string(data)); }
  // RFC 3339 text ("2024-05-01T10:00:00Z", offsets allowed), sent as timestamptz.
  static Param Timestamp(std::string rfc3339) { return Param(Kind::kTimestamp, std::move(rfc3339)); }

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  // The value as sent: the text form, or the raw bytes for bytea; empty for NULL.
  std::string Text() const;

 private:
  Param(Kind k, std::string s) : kind_(k), s_(std::move(s)) {}
  friend struct ParamAccess;

  Kind kind_ = Kind::kNull;
  bool b_ = false;
  std::int64_t i_ = 0;
  double d_ = 0;
  std::string s_;  // text forms; the raw bytes of bytea
};

using Params = std::vector<Param>;

// ---------------------------------------------------------------------------------------------
// Results

namespace detail {
class QueryResult;
class Conn;
struct PoolImpl;
struct TxState;
}  // namespace detail

// A column chosen by index (from 0) or by its exact name.
class Col {
 public:
  template <std::integral I>
  Col(I index) : index_(static_cast<int>(index)) {}
  Col(std::string_view name) : name_(name) {}
  Col(const char* name) : name_(name) {}
  Col(const std::string& name) : name_(name) {}

 private:
  friend class Row;
  int index_ = -1;
  std::string_view name_;
};

// One row of a result. Cheap to copy; keeps the result alive.
//
// Getters fail on a NULL value (use the GetOpt... forms where NULL is allowed), on an unknown
// column and on text that does not parse as the asked type. Values come in PostgreSQL's text
// form: timestamptz as "2024-05-01 10:00:00+00" (sessions run with TimeZone UTC and DateStyle
// ISO), bytea decoded by GetBytes, jsonb as the server prints it.
class Row {
 public:
  int ColumnCount() const;
  std::string_view ColumnName(int index) const;
  // The index of the column with exactly this name (the first one if repeated).
  Result<int> ColumnIndex(std::string_view name) const;

  // Throws std::out_of_range for a column that does not exist (a programming fault).
  bool IsNull(Col col) const;

  Result<std::string> GetString(Col col) const;
  Result<std::int64_t> GetInt64(Col col) const;
  Result<bool> GetBool(Col col) const;
  Result<double> GetDouble(Col col) const;
  Result<Bytes> GetBytes(Col col) const;
  // timestamptz / timestamp (taken as UTC) / RFC 3339 text.
  Result<SysTime> GetTime(Col col) const;
  // JSON / JSONB text; NULL reads as "" (the convention of the daemon's stored records).
  Result<std::string> GetJSON(Col col) const;

  Result<std::optional<std::string>> GetOptString(Col col) const;
  Result<std::optional<std::int64_t>> GetOptInt64(Col col) const;
  Result<std::optional<bool>> GetOptBool(Col col) const;
  Result<std::optional<double>> GetOptDouble(Col col) const;
  Result<std::optional<Bytes>> GetOptBytes(Col col) const;
  Result<std::optional<SysTime>> GetOptTime(Col col) const;

 private:
  friend class Rows;
  Row(std::shared_ptr<const detail::QueryResult> r, int row) : res_(std::move(r)), row_(row) {}
  Result<int> Resolve(const Col& col) const;
  // The raw text of a non-NULL value, or an error naming the column.
  Result<std::string_view> Raw(const Col& col, int* index = nullptr) const;

  std::shared_ptr<const detail::QueryResult> res_;
  int row_ = 0;
};

// All rows of a statement's result, held in memory.
class Rows {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Row;
    Row operator*() const { return (*rows_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator t = *this;
      ++i_;
      return t;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    friend class Rows;
    iterator(const Rows* r, std::size_t i) : rows_(r), i_(i) {}
    const Rows* rows_;
    std::size_t i_;
  };

  Rows() = default;
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  Row operator[](std::size_t i) const;
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }
  int ColumnCount() const;
  std::string_view ColumnName(int index) const;
  // The count of the command tag: rows touched by INSERT/UPDATE/DELETE/MERGE (with or without
  // RETURNING), rows returned by SELECT; 0 for commands without one.
  std::int64_t RowsAffected() const;

 private:
  friend struct detail::PoolImpl;
  explicit Rows(std::shared_ptr<const detail::QueryResult> r) : res_(std::move(r)) {}
  std::shared_ptr<const detail::QueryResult> res_;
};

// ---------------------------------------------------------------------------------------------
// Errors

// The server's report of a failed statement, found with errors::As<PgError>(err).
// `detail` may quote data values (for example the duplicate key): do not log it blindly.
struct PgError {
  std::string sqlstate{};  // five characters, "23505"
  std::string severity{};  // ERROR, FATAL, PANIC
  std::string message{};
  std::string detail{};
  std::string hint{};
  std::string schema{};
  std::string table{};
  std::string column{};
  std::string constraint{};
};

// The SQLSTATE of err or of one of its causes, "" when it did not come from the server.
std::string_view SqlState(const Error& err);
bool IsUniqueViolation(const Error& err);       // 23505
bool IsForeignKeyViolation(const Error& err);   // 23503
bool IsNotNullViolation(const Error& err);      // 23502
bool IsCheckViolation(const Error& err);        // 23514
bool IsSerializationFailure(const Error& err);  // 40001
bool IsDeadlockDetected(const Error& err);      // 40P01
bool IsUndefinedTable(const Error& err);        // 42P01
bool IsQueryCanceled(const Error& err);         // 57014 (statement timeout, cancel from elsewhere)

// QueryRow found no row: "sql: no rows in result set".
const Error& ErrNoRows();
// A statement, Commit or Rollback on a finished transaction:
// "sql: transaction has already been committed or rolled back".
const Error& ErrTxDone();
// The pool was closed: "pg: pool is closed".
const Error& ErrPoolClosed();

// ---------------------------------------------------------------------------------------------
// Identifiers

// `"name"` with embedded double quotes doubled. For identifiers that come from code (table
// descriptors); values always go as parameters.
std::string QuoteIdentifier(std::string_view name);

// ---------------------------------------------------------------------------------------------
// Pool and transactions

enum class Isolation { kDefault, kReadCommitted, kRepeatableRead, kSerializable };

struct TxOptions {
  Isolation isolation = Isolation::kDefault;
  bool read_only = false;
};

struct PoolStats {
  int open = 0;  // connections open, in use or idle (connecting ones included)
  int idle = 0;
  int in_use = 0;
  int waiting = 0;  // callers waiting for a free connection
};

class Tx;

// A pool of connections to one database. Pool is a handle: copies share the same pool, which
// lives until the last copy (and the last transaction on it) is gone. Thread-safe.
//
// Connections are opened on demand up to max_open; a caller that finds none free waits until
// one is released or its Context ends (then the Context's error is returned). Released
// connections are kept up to max_idle. A connection that broke (or was cancelled mid-statement)
// is dropped and replaced by a new one on demand; an idle connection the server closed is found
// before reuse, and a statement whose connection the server had already terminated before it
// ran is retried once on a fresh connection.
//
// Every statement honours its Context: it is not started when the Context has ended; while it
// runs, the end of the Context cancels it on the server and returns the Context's error; and a
// deadline becomes the server's statement_timeout (the remaining time rounded up to ms, or the
// configured default when shorter). The timeout is re-sent only when the value in effect is too
// short or more than one second too long, since the client cancels at the deadline exactly.
//
// With a Context that carries a transaction of this pool (from Begin / WithTx), statements run
// on that transaction's connection instead (one at a time).
class Pool {
 public:
  // Checks the configuration; connects only when first used (see Ping).
  static Result<Pool> Open(Config cfg);

  // A handle to no pool: every call fails with ErrPoolClosed().
  Pool() = default;

  Status Ping(const Context& ctx) const;

  // One statement with $1..$n parameters; returns the rows affected.
  Result<std::int64_t> Exec(const Context& ctx, std::string_view sql, const Params& params = {}) const;
  Result<Rows> Query(const Context& ctx, std::string_view sql, const Params& params = {}) const;
  // The first row; ErrNoRows() when there is none.
  Result<Row> QueryRow(const Context& ctx, std::string_view sql, const Params& params = {}) const;

  // Starts a transaction on a connection of its own. Fails when ctx already carries an open
  // transaction of this pool (nest with WithTx instead).
  Result<Tx> Begin(const Context& ctx, TxOptions opts = {}) const;

  // Runs fn with a Context carrying a new transaction: commits when fn succeeds, rolls back when
  // it fails or throws (the exception is rethrown). When ctx already carries an open transaction
  // of this pool, fn runs in that one: nothing is committed or rolled back here, the outer
  // WithTx decides (so an inner failure should be passed up for the outer one to roll back).
  Status WithTx(const Context& ctx, const std::function<Status(const Context& txctx)>& fn,
                TxOptions opts = {}) const;

  // True when ctx carries an open transaction of this pool.
  bool InTx(const Context& ctx) const;

  PoolStats Stats() const;
  const Config& config() const;

  // Closes idle connections now and in-use ones when released; later calls fail with
  // ErrPoolClosed() and waiting callers are woken with it. Idempotent.
  void Close() const;

 private:
  explicit Pool(std::shared_ptr<detail::PoolImpl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<detail::PoolImpl> impl_;
};

// An open transaction. Statements join it through Ctx(): pool.Exec(tx.Ctx(), ...).
// Destroying an unfinished Tx rolls it back. When Ctx() has ended, Commit rolls back and returns
// the Context's error.
class Tx {
 public:
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) noexcept;
  ~Tx();

  // The Context carrying this transaction (derived from the one given to Begin).
  const Context& Ctx() const { return ctx_; }

  // Fails with a PgError when the server refuses the commit (for example 40001), and with an
  // error when a statement in the transaction had failed (the server rolled it back instead).
  Status Commit();
  Status Rollback();

 private:
  friend class Pool;
  Tx(Context ctx, std::shared_ptr<detail::TxState> st);
  Context ctx_;
  std::shared_ptr<detail::TxState> st_;
};

}  // namespace zt::platform::pg
