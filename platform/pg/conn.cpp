// One libpq connection driven in non-blocking mode, so that every wait also watches the
// Context: its end wakes the waiting thread through an eventfd, which then cancels the running
// statement on the server (PQcancel) instead of leaving it to run.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/pg/internal.h"

namespace zt::platform::pg::detail {

namespace {

using context::Clock;
using namespace std::chrono_literals;

// How long a cancelled statement may take to stop before its connection is given up.
constexpr auto kCancelGrace = 5s;

// Type OIDs of the parameters that are sent with a fixed type.
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kJsonOid = 114;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kTimestamptzOid = 1184;
constexpr Oid kNumericOid = 1700;
constexpr Oid kJsonbOid = 3802;

// Session settings the result getters rely on; given at connection start-up.
constexpr const char* kSessionOptions =
    "-c TimeZone=UTC -c DateStyle=ISO,YMD -c IntervalStyle=postgres -c bytea_output=hex "
    "-c extra_float_digits=3";

int ToMillisCeil(Clock::duration d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

void WakeUp(int fd) {
  std::uint64_t one = 1;
  ssize_t n = write(fd, &one, sizeof one);
  (void)n;  // a full counter already wakes the reader
}

std::string Where(const PGconn* pg) {
  auto get = [](const char* v) { return std::string(v ? v : ""); };
  std::string out;
  auto add = [&out](std::string_view k, const std::string& v) {
    if (v.empty()) return;
    if (!out.empty()) out += ' ';
    out.append(k).append("=").append(v);
  };
  add("host", get(PQhost(pg)));
  add("port", get(PQport(pg)));
  add("user", get(PQuser(pg)));
  add("dbname", get(PQdb(pg)));
  return out;
}

// Parses a connection string into its keywords without echoing any of it in an error.
Result<std::map<std::string, std::string>> ParseConninfo(const std::string& conninfo) {
  std::map<std::string, std::string> kv;
  if (conninfo.empty()) return kv;
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  if (opts == nullptr) {
    if (err != nullptr) PQfreemem(err);
    return errors::Failf("pg: invalid connection string (its text is not shown: it may hold a password)");
  }
  for (PQconninfoOption* o = opts; o->keyword != nullptr; ++o) {
    if (o->val != nullptr) kv[o->keyword] = o->val;
  }
  PQconninfoFree(opts);
  return kv;
}

void ApplyFields(const Config& cfg, std::map<std::string, std::string>& kv) {
  if (!cfg.host.empty()) kv["host"] = cfg.host;
  if (cfg.port != 0) kv["port"] = std::to_string(cfg.port);
  if (!cfg.user.empty()) kv["user"] = cfg.user;
  if (!cfg.password.empty()) kv["password"] = cfg.password;
  if (!cfg.dbname.empty()) kv["dbname"] = cfg.dbname;
  for (const auto& [k, v] : cfg.params)
    kv[k] = v;
}

bool IsKnownKeyword(const std::string& key) {
  PQconninfoOption* defs = PQconndefaults();
  if (defs == nullptr) return true;  // out of memory: let libpq judge at connect time
  bool found = false;
  for (PQconninfoOption* o = defs; o->keyword != nullptr; ++o) {
    if (key == o->keyword) {
      found = true;
      break;
    }
  }
  PQconninfoFree(defs);
  return found;
}

void NoticeReceiver(void* arg, const PGresult* r) {
  // FATAL arrives as a notice when the server ends an idle session (pg_terminate_backend,
  // shutdown): remember it so the connection is not handed out again.
  const char* sev = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (sev != nullptr && (std::strcmp(sev, "FATAL") == 0 || std::strcmp(sev, "PANIC") == 0)) {
    *static_cast<bool*>(arg) = true;
  }
}

// SQLSTATEs of a session the server ended before it read our statement.
bool IsTerminatedState(const char* state) {
  return state != nullptr && (std::strcmp(state, "57P01") == 0 || std::strcmp(state, "57P02") == 0 ||
                              std::strcmp(state, "57P03") == 0);
}

}  // namespace

std::string CleanMessage(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (char c : text) {
    if (c == '\n' || c == '\t' || c == '\r' || c == ' ') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    for (std::size_t pos = out.find(s); pos != std::string::npos; pos = out.find(s, pos + 5)) {
      out.replace(pos, s.size(), "xxxxx");
    }
  }
  return out;
}

Error ResultError(const PGresult* r) {
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  if (state == nullptr) return errors::New("pg: " + CleanMessage(PQresultErrorMessage(r), {}));
  auto field = [r](int code) {
    const char* v = PQresultErrorField(r, code);
    return std::string(v ? v : "");
  };
  PgError pe{
      .sqlstate = state,
      .severity = field(PG_DIAG_SEVERITY_NONLOCALIZED),
      .message = field(PG_DIAG_MESSAGE_PRIMARY),
      .detail = field(PG_DIAG_MESSAGE_DETAIL),
      .hint = field(PG_DIAG_MESSAGE_HINT),
      .schema = field(PG_DIAG_SCHEMA_NAME),
      .table = field(PG_DIAG_TABLE_NAME),
      .column = field(PG_DIAG_COLUMN_NAME),
      .constraint = field(PG_DIAG_CONSTRAINT_NAME),
  };
  std::string text = "pq: " + pe.message;
  return errors::New(std::move(text), std::move(pe));
}

Result<DialSettings> ResolveConfig(const Config& cfg) {
  if (cfg.max_open < 1) return errors::Failf("pg: max_open must be at least 1, not {}", cfg.max_open);
  if (cfg.max_idle < 0) return errors::Failf("pg: max_idle must not be negative, not {}", cfg.max_idle);
  for (const auto& [k, v] : cfg.params) {
    if (!IsKnownKeyword(k)) return errors::Failf("pg: unknown connection parameter \"{}\"", k);
  }
  ZT_TRY(auto kv, ParseConninfo(cfg.conninfo));
  ApplyFields(cfg, kv);

  DialSettings dial;
  for (const char* secret : {"password", "sslpassword"}) {
    auto it = kv.find(secret);
    if (it != kv.end() && !it->second.empty()) dial.secrets.push_back(it->second);
  }
  dial.connect_timeout = cfg.connect_timeout;
  if (dial.connect_timeout.count() == 0) {
    if (auto it = kv.find("connect_timeout"); it != kv.end()) {
      int secs = 0;
      auto [p, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), secs);
      if (ec == std::errc() && secs > 0) dial.connect_timeout = std::chrono::seconds(secs);
    }
  }
  std::string& opts = kv["options"];
  opts = opts.empty() ? std::string(kSessionOptions) : opts + " " + kSessionOptions;
  kv["client_encoding"] = "UTF8";
  for (auto& [k, v] : kv) {
    dial.keys.push_back(k);
    dial.values.push_back(v);
  }
  return dial;
}

}  // namespace zt::platform::pg::detail

namespace zt::platform::pg {

std::string Config::Describe() const {
  const Config& cfg = *this;
  auto parsed = detail::ParseConninfo(cfg.conninfo);
  std::map<std::string, std::string> kv = parsed ? *parsed : std::map<std::string, std::string>{};
  detail::ApplyFields(cfg, kv);
  std::string out;
  for (const char* k : {"host", "hostaddr", "port", "user", "dbname"}) {
    auto it = kv.find(k);
    if (it == kv.end() || it->second.empty()) continue;
    if (!out.empty()) out += ' ';
    out.append(k).append("=").append(it->second);
  }
  return out;
}

}  // namespace zt::platform::pg

namespace zt::platform::pg::detail {

// ---------------------------------------------------------------------------------------------

Result<std::unique_ptr<Conn>> Conn::Connect(const Context& ctx, const DialSettings& dial) {
  ZT_CHECK(ctx.Check());
  int efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (efd < 0) return errors::Failf("pg: eventfd: {}", std::strerror(errno));

  std::vector<const char*> keys, values;
  for (std::size_t i = 0; i < dial.keys.size(); ++i) {
    keys.push_back(dial.keys[i].c_str());
    values.push_back(dial.values[i].c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* pg = PQconnectStartParams(keys.data(), values.data(), 0);
  std::unique_ptr<Conn> c(new Conn(pg, efd));
  c->secrets_ = &dial.secrets;
  if (pg == nullptr) return errors::Failf("pg: connect: out of memory");
  auto fail = [&](std::string_view why) {
    return errors::Failf("pg: connect {}: {}", Where(pg), CleanMessage(why, dial.secrets));
  };
  if (PQstatus(pg) == CONNECTION_BAD) return fail(PQerrorMessage(pg));
  PQsetNoticeReceiver(pg, NoticeReceiver, &c->terminated_);

  auto wake = ctx.Done().OnDone([efd] { WakeUp(efd); });
  std::optional<Clock::time_point> until;
  if (dial.connect_timeout.count() > 0) until = Clock::now() + dial.connect_timeout;
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  while (st != PGRES_POLLING_OK) {
    if (st == PGRES_POLLING_FAILED) return fail(PQerrorMessage(pg));
    short revents = 0;
    switch (c->WaitSocket(st == PGRES_POLLING_READING ? POLLIN : POLLOUT, true, until, &revents)) {
      case Wait::kWoken:
        return errors::Fail(ctx.Err().value_or(context::Canceled()));
      case Wait::kTimeout:
        return fail("timeout expired");
      case Wait::kFailed:
        return fail(std::strerror(errno));
      case Wait::kReady:
        break;
    }
    st = PQconnectPoll(pg);
  }
  wake.reset();
  c->DrainWake();
  if (PQsetnonblocking(pg, 1) != 0) return fail(PQerrorMessage(pg));
  c->cancel_ = PQgetCancel(pg);
  return c;
}

Conn::~Conn() {
  if (cancel_ != nullptr) PQfreeCancel(cancel_);
  if (pg_ != nullptr) PQfinish(pg_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool Conn::Broken() const {
  return broken_ || terminated_ || PQstatus(pg_) != CONNECTION_OK;
}

bool Conn::InTransactionBlock() const {
  return PQtransactionStatus(pg_) != PQTRANS_IDLE;
}

bool Conn::CheckIdle() {
  // Whatever the server sent to an idle session is an ending (FATAL notice, then EOF) or a
  // status report; read it all and look at the state.
  for (int i = 0; i < 8; ++i) {
    if (Broken() || InTransactionBlock()) return false;
    pollfd p{PQsocket(pg_), POLLIN, 0};
    int n = poll(&p, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (PQconsumeInput(pg_) == 0) return false;
  }
  return !Broken();
}

Conn::Wait Conn::WaitSocket(short events, bool with_wake, std::optional<Clock::time_point> until,
                            short* revents) {
  int sock = PQsocket(pg_);
  if (sock < 0) return Wait::kFailed;
  for (;;) {
    pollfd fds[2] = {{sock, events, 0}, {wake_fd_, POLLIN, 0}};
    int timeout = -1;
    if (until) {
      auto left = *until - Clock::now();
      if (left <= Clock::duration::zero()) return Wait::kTimeout;
      timeout = ToMillisCeil(left);
    }
    int n = poll(fds, with_wake ? 2 : 1, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Wait::kFailed;
    }
    if (n == 0) continue;  // the deadline check above ends the wait
    if (with_wake && (fds[1].revents & POLLIN)) return Wait::kWoken;
    *revents = fds[0].revents;
    return Wait::kReady;
  }
}

void Conn::DrainWake() {
  std::uint64_t v;
  ssize_t n = read(wake_fd_, &v, sizeof v);
  (void)n;  // EAGAIN when nothing was written
}

Error Conn::LostError(std::string_view what) const {
  static const std::vector<std::string> kNone;
  return errors::New("pg: " + CleanMessage(what, secrets_ ? *secrets_ : kNone));
}

Result<ResultPtr> Conn::Exchange(const Context& ctx, const std::function<int()>& send) {
  retry_safe_ = false;
  if (auto e = ctx.Err()) return errors::Fail(*e);
  if (Broken()) {
    // Found before anything was sent: another connection may run the statement.
    broken_ = true;
    retry_safe_ = true;
    return errors::Fail(LostError("connection to server was lost"));
  }
  ++uses_;
  DrainWake();
  auto wake = ctx.Done().OnDone([fd = wake_fd_] { WakeUp(fd); });

  bool cancel_sent = false;
  std::optional<Clock::time_point> give_up;
  auto on_wake = [&] {
    DrainWake();
    if (cancel_sent) return;
    cancel_sent = true;
    give_up = Clock::now() + kCancelGrace;
    char buf[256];
    if (cancel_ == nullptr || PQcancel(cancel_, buf, sizeof buf) == 0) {
      // The request did not reach the server: do not wait for the statement to stop.
      give_up = Clock::now();
    }
  };
  auto ended = [&]() -> std::unexpected<Error> {
    broken_ = true;
    return errors::Fail(ctx.Err().value_or(context::Canceled()));
  };

  if (send() == 0) {
    broken_ = true;
    return errors::Fail(LostError(PQerrorMessage(pg_)));
  }
  for (;;) {
    int f = PQflush(pg_);
    if (f == 0) break;
    if (f < 0) {
      broken_ = true;
      return errors::Fail(LostError(PQerrorMessage(pg_)));
    }
    short rev = 0;
    switch (WaitSocket(POLLIN | POLLOUT, !cancel_sent, give_up, &rev)) {
      case Wait::kWoken:
        on_wake();
        continue;
      case Wait::kTimeout:
        return ended();
      case Wait::kFailed:
        broken_ = true;
        return errors::Fail(LostError(std::strerror(errno)));
      case Wait::kReady:
        break;
    }
    if ((rev & POLLIN) && PQconsumeInput(pg_) == 0) break;  // the results below report it
  }

  ResultPtr ok, failed;
  bool saw_ok = false;
  for (;;) {
    if (PQisBusy(pg_)) {
      short rev = 0;
      switch (WaitSocket(POLLIN, !cancel_sent, give_up, &rev)) {
        case Wait::kWoken:
          on_wake();
          continue;
        case Wait::kTimeout:
          return ended();
        case Wait::kFailed:
          broken_ = true;
          return errors::Fail(LostError(std::strerror(errno)));
        case Wait::kReady:
          break;
      }
      if (PQconsumeInput(pg_) == 0 && PQisBusy(pg_)) {
        broken_ = true;
        return errors::Fail(LostError(PQerrorMessage(pg_)));
      }
      continue;
    }
    PGresult* raw = PQgetResult(pg_);
    if (raw == nullptr) break;
    ResultPtr res(raw);
    switch (PQresultStatus(raw)) {
      case PGRES_TUPLES_OK:
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
      case PGRES_SINGLE_TUPLE:
        saw_ok = true;
        ok = std::move(res);
        break;
      case PGRES_COPY_IN:
      case PGRES_COPY_OUT:
      case PGRES_COPY_BOTH:
        broken_ = true;
        return errors::Fail(errors::New("pg: COPY is not supported"));
      default:
        if (!failed) failed = std::move(res);
        break;
    }
  }
  if (PQstatus(pg_) != CONNECTION_OK) broken_ = true;

  if (cancel_sent) {
    // A statement that stopped on our cancel leaves a clean session; one that finished first
    // may still meet the late cancel request, so its connection is not reused.
    const char* state = failed ? PQresultErrorField(failed.get(), PG_DIAG_SQLSTATE) : nullptr;
    if (state == nullptr || std::strcmp(state, "57014") != 0) broken_ = true;
    return errors::Fail(ctx.Err().value_or(context::Canceled()));
  }
  if (failed) {
    const char* state = PQresultErrorField(failed.get(), PG_DIAG_SQLSTATE);
    if (state != nullptr && std::strcmp(state, "57014") == 0) {
      // The server's statement_timeout taken from the deadline may fire just before the
      // Context's own timer does.
      if (auto dl = ctx.Deadline(); dl && *dl <= Clock::now())
        return errors::Fail(context::DeadlineExceeded());
    }
    if (broken_ && !saw_ok && IsTerminatedState(state)) retry_safe_ = true;
    return errors::Fail(ResultError(failed.get()));
  }
  if (!ok) {
    broken_ = true;
    return errors::Fail(LostError("no result from server"));
  }
  return ok;
}

Result<ResultPtr> Conn::RunSimple(const Context& ctx, const char* sql) {
  return Exchange(ctx, [&] { return PQsendQuery(pg_, sql); });
}

Result<ResultPtr> Conn::Run(const Context& ctx, std::string_view sql, const Params& params) {
  if (params.size() > 65535) return errors::Failf("pg: too many parameters ({})", params.size());
  std::string query(sql);
  if (query.find('\0') != std::string::npos) return errors::Failf("pg: statement text contains a NUL byte");

  std::size_t n = params.size();
  std::vector<Oid> types(n, 0);
  std::vector<const char*> values(n, nullptr);
  std::vector<int> lengths(n, 0);
  std::vector<int> formats(n, 0);
  std::vector<std::string> owned(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Param& p = params[i];
    switch (p.kind()) {
      case Param::Kind::kNull:
        continue;
      case Param::Kind::kBool:
        types[i] = kBoolOid;
        owned[i] = ParamAccess::Bool(p) ? "t" : "f";
        break;
      case Param::Kind::kInt64:
        types[i] = kInt8Oid;
        owned[i] = std::to_string(ParamAccess::Int(p));
        break;
      case Param::Kind::kDouble:
        types[i] = kFloat8Oid;
        owned[i] = p.Text();
        break;
      case Param::Kind::kBytes: {
        const std::string& s = ParamAccess::Str(p);
        types[i] = kByteaOid;
        values[i] = s.data();
        lengths[i] = static_cast<int>(s.size());
        formats[i] = 1;
        continue;
      }
      case Param::Kind::kText:
      case Param::Kind::kNumeric:
      case Param::Kind::kJson:
      case Param::Kind::kJsonb:
      case Param::Kind::kTimestamp: {
        const std::string& s = ParamAccess::Str(p);
        if (s.find('\0') != std::string::npos) {
          return errors::Failf("pg: parameter ${}: text contains a NUL byte", i + 1);
        }
        types[i] = p.kind() == Param::Kind::kNumeric     ? kNumericOid
                   : p.kind() == Param::Kind::kJson      ? kJsonOid
                   : p.kind() == Param::Kind::kJsonb     ? kJsonbOid
                   : p.kind() == Param::Kind::kTimestamp ? kTimestamptzOid
                                                         : 0;
        values[i] = s.c_str();
        continue;
      }
    }
    values[i] = owned[i].c_str();
  }
  return Exchange(ctx, [&] {
    return PQsendQueryParams(pg_, query.c_str(), static_cast<int>(n), types.data(), values.data(),
                             lengths.data(), formats.data(), 0);
  });
}

Status Conn::ApplyTimeout(const Context& ctx, std::optional<int> want, bool in_tx) {
  std::optional<int> cur = local_timeout_ ? *local_timeout_ : session_timeout_;
  bool fine = want ? (cur && *cur >= *want && *cur - *want <= 1000) : !cur;
  if (fine) return {};
  Result<ResultPtr> r;
  if (want) {
    r = Run(ctx,
            in_tx ? "SELECT set_config('statement_timeout', $1, true)"
                  : "SELECT set_config('statement_timeout', $1, false)",
            {std::to_string(*want)});
  } else {
    r = RunSimple(ctx, in_tx ? "SET LOCAL statement_timeout TO DEFAULT" : "RESET statement_timeout");
  }
  // After a failure the value in effect is unknown: -1 forces the next statement to set it.
  std::optional<int> now = r ? want : std::optional<int>(-1);
  if (in_tx) {
    local_timeout_ = now;
  } else {
    session_timeout_ = now;
  }
  if (!r) return errors::Fail(r.error());
  return {};
}

}  // namespace zt::platform::pg::detail
