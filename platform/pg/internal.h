// Private to platform/pg: the libpq connection, the pool's state and the result holder.
#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pg/pg.h"

namespace zt::platform::pg {

struct ParamAccess {
  static bool Bool(const Param& p) { return p.b_; }
  static std::int64_t Int(const Param& p) { return p.i_; }
  static const std::string& Str(const Param& p) { return p.s_; }
};

namespace detail {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

class QueryResult {
 public:
  explicit QueryResult(ResultPtr r) : res_(std::move(r)) {}
  const PGresult* get() const { return res_.get(); }

 private:
  ResultPtr res_;
};

// Error built from a failed result: "pq: <primary message>" with a PgError payload, or
// "pg: <libpq text>" when the server sent none.
Error ResultError(const PGresult* r);
// Removes secrets and folds libpq's multi-line texts onto one line.
std::string CleanMessage(std::string_view text, const std::vector<std::string>& secrets);

// Everything needed to open a connection, resolved once from a Config.
struct DialSettings {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  std::vector<std::string> secrets;  // texts to keep out of error messages
  std::chrono::milliseconds connect_timeout{0};
};
Result<DialSettings> ResolveConfig(const Config& cfg);

// One libpq connection in non-blocking mode. Not thread-safe: owned by the pool (idle), by one
// statement, or by a transaction.
class Conn {
 public:
  static Result<std::unique_ptr<Conn>> Connect(const Context& ctx, const DialSettings& dial);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs one statement with the extended protocol (sql is a single statement).
  Result<ResultPtr> Run(const Context& ctx, std::string_view sql, const Params& params);
  // Runs fixed text with the simple protocol (BEGIN, SET ..., COMMIT).
  Result<ResultPtr> RunSimple(const Context& ctx, const char* sql);

  // Brings the server's statement_timeout to what a statement under ctx needs.
  Status ApplyTimeout(const Context& ctx, std::optional<int> ms, bool in_tx);
  // Forgets SET LOCAL values once a transaction has ended.
  void EndTx() { local_timeout_.reset(); }

  // Before reuse from the idle list: false when the server has closed the connection.
  bool CheckIdle();
  bool Broken() const;
  bool InTransactionBlock() const;
  // The last failed Run was a connection the server had terminated before the statement ran
  // (nothing executed), so it may be retried on another connection.
  bool RetrySafe() const { return retry_safe_; }
  std::int64_t uses() const { return uses_; }

 private:
  Conn(PGconn* pg, int wake_fd) : pg_(pg), wake_fd_(wake_fd) {}
  enum class Wait { kReady, kWoken, kTimeout, kFailed };
  Wait WaitSocket(short events, bool with_wake, std::optional<context::Clock::time_point> until,
                  short* revents);
  void DrainWake();
  Result<ResultPtr> Exchange(const Context& ctx, const std::function<int()>& send);
  Error LostError(std::string_view what) const;

  PGconn* pg_;
  int wake_fd_;
  PGcancel* cancel_ = nullptr;
  const std::vector<std::string>* secrets_ = nullptr;
  bool broken_ = false;
  bool terminated_ = false;  // the server announced the end of the session
  bool retry_safe_ = false;
  std::int64_t uses_ = 0;
  // statement_timeout in ms as set by this pool: nullopt is the session's own default.
  std::optional<int> session_timeout_;
  // In a transaction, a SET LOCAL value (whose inner nullopt means "TO DEFAULT").
  std::optional<std::optional<int>> local_timeout_;
};

struct PoolImpl {
  Config cfg;
  DialSettings dial;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Conn>> idle;
  int open = 0;
  int waiting = 0;
  bool closed = false;

  Result<std::unique_ptr<Conn>> Acquire(const Context& ctx);
  void Release(std::unique_ptr<Conn> c);
  void Close();

  // The transaction of this pool that ctx carries, or nullptr.
  std::shared_ptr<TxState> TxOf(const Context& ctx) const;
  // A statement on the transaction's connection or on one from the pool.
  Result<std::shared_ptr<const QueryResult>> Run(const Context& ctx, std::string_view sql,
                                                 const Params& params);
  // Statement timeout in ms wanted for a statement under ctx (nullopt: none).
  Result<std::optional<int>> TimeoutFor(const Context& ctx) const;
  static Rows MakeRows(std::shared_ptr<const QueryResult> r) { return Rows(std::move(r)); }
};

struct TxState {
  std::shared_ptr<PoolImpl> pool;
  std::mutex mu;
  std::unique_ptr<Conn> conn;
  std::atomic<bool> done{false};  // written under mu

  Result<ResultPtr> Run(const Context& ctx, std::string_view sql, const Params& params);
  Status Finish(const Context& ctx, bool commit);
};

}  // namespace detail
}  // namespace zt::platform::pg
