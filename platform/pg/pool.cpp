#include <algorithm>
#include <climits>

#include "platform/pg/internal.h"

namespace zt::platform::pg {

namespace {

using context::Clock;
using detail::Conn;
using detail::PoolImpl;
using detail::QueryResult;
using detail::ResultPtr;
using detail::TxState;

// The transaction a Context carries. The key is a constant, so it needs no initialisation.
constexpr context::Key<std::shared_ptr<TxState>> kTxKey{"pg.tx"};

// How long a rollback may take once the caller's Context has gone.
constexpr auto kRollbackLimit = std::chrono::seconds(5);

int ClampMillis(long long ms) {
  return static_cast<int>(std::clamp<long long>(ms, 1, INT_MAX));
}

std::int64_t Affected(const PGresult* r) {
  const char* t = PQcmdTuples(const_cast<PGresult*>(r));
  return (t == nullptr || *t == '\0') ? 0 : std::strtoll(t, nullptr, 10);
}

}  // namespace

const Error& ErrNoRows() {
  static const Error e = errors::New("sql: no rows in result set");
  return e;
}

const Error& ErrTxDone() {
  static const Error e = errors::New("sql: transaction has already been committed or rolled back");
  return e;
}

const Error& ErrPoolClosed() {
  static const Error e = errors::New("pg: pool is closed");
  return e;
}

namespace detail {

Result<std::unique_ptr<Conn>> PoolImpl::Acquire(const Context& ctx) {
  std::unique_ptr<context::DoneCallback> wake;  // destroyed after the lock below is released
  std::unique_lock l(mu);
  for (;;) {
    if (closed) return errors::Fail(ErrPoolClosed());
    if (auto e = ctx.Err()) return errors::Fail(*e);
    while (!idle.empty()) {
      std::unique_ptr<Conn> c = std::move(idle.back());
      idle.pop_back();
      l.unlock();
      if (c->CheckIdle()) return c;
      c.reset();
      l.lock();
      --open;
    }
    if (open < cfg.max_open) {
      ++open;
      l.unlock();
      auto c = Conn::Connect(ctx, dial);
      if (!c) {
        l.lock();
        --open;
        l.unlock();
        cv.notify_all();
      }
      return c;
    }
    if (!wake) {
      // Registered unlocked: the callback takes the lock, and runs at once if ctx has ended.
      l.unlock();
      wake = ctx.Done().OnDone([this] {
        { std::lock_guard g(mu); }
        cv.notify_all();
      });
      l.lock();
      continue;
    }
    ++waiting;
    cv.wait(l);
    --waiting;
  }
}

void PoolImpl::Release(std::unique_ptr<Conn> c) {
  bool reusable = !c->Broken() && !c->InTransactionBlock();
  {
    std::lock_guard l(mu);
    if (reusable && !closed && static_cast<int>(idle.size()) < cfg.max_idle) {
      idle.push_back(std::move(c));
    } else {
      --open;
    }
  }
  cv.notify_all();
  c.reset();  // closes outside the lock when not kept
}

void PoolImpl::Close() {
  std::vector<std::unique_ptr<Conn>> gone;
  {
    std::lock_guard l(mu);
    closed = true;
    open -= static_cast<int>(idle.size());
    gone.swap(idle);
  }
  cv.notify_all();
}

std::shared_ptr<TxState> PoolImpl::TxOf(const Context& ctx) const {
  const auto* st = ctx.Value(kTxKey);
  if (st == nullptr || !*st || (*st)->pool.get() != this) return nullptr;
  return *st;
}

Result<std::optional<int>> PoolImpl::TimeoutFor(const Context& ctx) const {
  std::optional<int> ms;
  if (auto left = ctx.Remaining()) {
    if (*left <= Clock::duration::zero())
      return errors::Fail(ctx.Err().value_or(context::DeadlineExceeded()));
    ms = ClampMillis(std::chrono::ceil<std::chrono::milliseconds>(*left).count());
  }
  if (cfg.statement_timeout.count() > 0) {
    int d = ClampMillis(cfg.statement_timeout.count());
    if (!ms || d < *ms) ms = d;
  }
  return ms;
}

Result<std::shared_ptr<const QueryResult>> PoolImpl::Run(const Context& ctx, std::string_view sql,
                                                         const Params& params) {
  if (auto tx = TxOf(ctx)) {
    ZT_TRY(auto r, tx->Run(ctx, sql, params));
    return std::make_shared<const QueryResult>(std::move(r));
  }
  for (int attempt = 0;; ++attempt) {
    ZT_TRY(auto conn, Acquire(ctx));
    auto r = [&]() -> Result<ResultPtr> {
      ZT_TRY(auto ms, TimeoutFor(ctx));
      ZT_CHECK(conn->ApplyTimeout(ctx, ms, false));
      return conn->Run(ctx, sql, params);
    }();
    bool retry = !r && attempt == 0 && conn->RetrySafe();
    Release(std::move(conn));
    if (retry) continue;
    if (!r) return errors::Fail(r.error());
    return std::make_shared<const QueryResult>(std::move(*r));
  }
}

Result<ResultPtr> TxState::Run(const Context& ctx, std::string_view sql, const Params& params) {
  std::lock_guard l(mu);
  if (done) return errors::Fail(ErrTxDone());
  ZT_TRY(auto ms, pool->TimeoutFor(ctx));
  ZT_CHECK(conn->ApplyTimeout(ctx, ms, true));
  return conn->Run(ctx, sql, params);
}

Status TxState::Finish(const Context& ctx, bool commit) {
  std::unique_ptr<Conn> c;
  Status st;
  {
    std::lock_guard l(mu);
    if (done) return errors::Fail(ErrTxDone());
    done = true;
    c = std::move(conn);
    if (commit && ctx.IsDone()) {
      commit = false;
      st = errors::Fail(ctx.Err().value_or(context::Canceled()));
    }
    if (c->Broken()) {
      // The server rolls back the transaction of a session it lost.
      if (commit)
        st = errors::Fail(errors::New("pg: commit: connection lost, the transaction was not committed"));
    } else if (commit) {
      // COMMIT runs to its end even if the caller's Context ends meanwhile.
      auto r = c->RunSimple(context::WithoutCancel(ctx), "COMMIT");
      if (!r) {
        st = errors::Fail(r.error());
      } else if (std::string_view(PQcmdStatus(r->get())) == "ROLLBACK") {
        st = errors::Fail(
            errors::New("pg: commit: the transaction was rolled back because a statement in it had failed"));
      }
    } else {
      auto [rctx, cancel] = context::WithTimeout(context::WithoutCancel(ctx), kRollbackLimit);
      (void)c->RunSimple(rctx, "ROLLBACK");  // on failure the connection is broken and dropped
      cancel();
    }
    c->EndTx();
  }
  pool->Release(std::move(c));
  return st;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------

Result<Pool> Pool::Open(Config cfg) {
  ZT_TRY(auto dial, detail::ResolveConfig(cfg));
  auto impl = std::make_shared<PoolImpl>();
  cfg.max_idle = std::min(cfg.max_idle, cfg.max_open);
  impl->cfg = std::move(cfg);
  impl->dial = std::move(dial);
  return Pool(std::move(impl));
}

Status Pool::Ping(const Context& ctx) const {
  ZT_TRY(auto r, Query(ctx, "SELECT 1"));
  (void)r;
  return {};
}

Result<std::int64_t> Pool::Exec(const Context& ctx, std::string_view sql, const Params& params) const {
  if (!impl_) return errors::Fail(ErrPoolClosed());
  ZT_TRY(auto r, impl_->Run(ctx, sql, params));
  return Affected(r->get());
}

Result<Rows> Pool::Query(const Context& ctx, std::string_view sql, const Params& params) const {
  if (!impl_) return errors::Fail(ErrPoolClosed());
  ZT_TRY(auto r, impl_->Run(ctx, sql, params));
  return PoolImpl::MakeRows(std::move(r));
}

Result<Row> Pool::QueryRow(const Context& ctx, std::string_view sql, const Params& params) const {
  ZT_TRY(Rows rows, Query(ctx, sql, params));
  if (rows.empty()) return errors::Fail(ErrNoRows());
  return rows[0];
}

bool Pool::InTx(const Context& ctx) const {
  if (!impl_) return false;
  auto st = impl_->TxOf(ctx);
  return st && !st->done;
}

Result<Tx> Pool::Begin(const Context& ctx, TxOptions opts) const {
  if (!impl_) return errors::Fail(ErrPoolClosed());
  if (InTx(ctx)) return errors::Failf("pg: Begin: the context already carries a transaction of this pool");
  std::string sql = "BEGIN";
  switch (opts.isolation) {
    case Isolation::kDefault:
      break;
    case Isolation::kReadCommitted:
      sql += " ISOLATION LEVEL READ COMMITTED";
      break;
    case Isolation::kRepeatableRead:
      sql += " ISOLATION LEVEL REPEATABLE READ";
      break;
    case Isolation::kSerializable:
      sql += " ISOLATION LEVEL SERIALIZABLE";
      break;
  }
  if (opts.read_only) sql += " READ ONLY";

  for (int attempt = 0;; ++attempt) {
    ZT_TRY(auto conn, impl_->Acquire(ctx));
    auto r = [&]() -> Result<ResultPtr> {
      ZT_TRY(auto ms, impl_->TimeoutFor(ctx));
      ZT_CHECK(conn->ApplyTimeout(ctx, ms, false));
      return conn->RunSimple(ctx, sql.c_str());
    }();
    if (!r) {
      bool retry = attempt == 0 && conn->RetrySafe();
      impl_->Release(std::move(conn));
      if (retry) continue;
      return errors::Fail(r.error());
    }
    auto st = std::make_shared<TxState>();
    st->pool = impl_;
    st->conn = std::move(conn);
    return Tx(ctx.WithValue(kTxKey, st), st);
  }
}

Status Pool::WithTx(const Context& ctx, const std::function<Status(const Context&)>& fn,
                    TxOptions opts) const {
  if (InTx(ctx)) return fn(ctx);
  ZT_TRY(Tx tx, Begin(ctx, opts));
  Status s;
  try {
    s = fn(tx.Ctx());
  } catch (...) {
    (void)tx.Rollback();
    throw;
  }
  if (!s) {
    (void)tx.Rollback();
    return s;
  }
  return tx.Commit();
}

PoolStats Pool::Stats() const {
  if (!impl_) return {};
  std::lock_guard l(impl_->mu);
  PoolStats s;
  s.open = impl_->open;
  s.idle = static_cast<int>(impl_->idle.size());
  s.in_use = s.open - s.idle;
  s.waiting = impl_->waiting;
  return s;
}

const Config& Pool::config() const {
  static const Config kNone;
  return impl_ ? impl_->cfg : kNone;
}

void Pool::Close() const {
  if (impl_) impl_->Close();
}

// ---------------------------------------------------------------------------------------------

Tx::Tx(Context ctx, std::shared_ptr<TxState> st) : ctx_(std::move(ctx)), st_(std::move(st)) {}

Tx::Tx(Tx&& o) noexcept : ctx_(o.ctx_), st_(std::move(o.st_)) {}

Tx& Tx::operator=(Tx&& o) noexcept {
  if (this != &o) {
    if (st_) (void)st_->Finish(ctx_, false);
    ctx_ = o.ctx_;
    st_ = std::move(o.st_);
  }
  return *this;
}

Tx::~Tx() {
  if (st_) (void)st_->Finish(ctx_, false);
}

Status Tx::Commit() {
  if (!st_) return errors::Fail(ErrTxDone());
  return st_->Finish(ctx_, true);
}

Status Tx::Rollback() {
  if (!st_) return errors::Fail(ErrTxDone());
  return st_->Finish(ctx_, false);
}

}  // namespace zt::platform::pg
