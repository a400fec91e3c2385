// Parameters' text forms, typed getters over result rows, error helpers and identifier quoting.
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/pg/internal.h"

namespace zt::platform::pg {

namespace {

constexpr Oid kByteaOid = 17;

std::string FormatDouble(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, end);
}

// RFC 3339 in UTC with microseconds, the precision of the server's timestamps.
std::string FormatTime(SysTime t) {
  using namespace std::chrono;
  auto us = floor<microseconds>(t);
  auto day = floor<days>(us);
  year_month_day ymd{day};
  hh_mm_ss hms{us - day};
  return ::fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                       hms.subseconds().count());
}

// "2024-05-01 10:00:00.123456+00" (the server's ISO form), "2024-05-01T10:00:00Z" (RFC 3339)
// or without offset (timestamp without time zone, taken as UTC).
std::optional<SysTime> ParseTime(std::string_view s) {
  using namespace std::chrono;
  std::size_t i = 0;
  auto num = [&](std::size_t width, int& out) {
    if (i + width > s.size()) return false;
    out = 0;
    for (std::size_t k = 0; k < width; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += width;
    return true;
  };
  auto lit = [&](std::string_view chars) {
    if (i < s.size() && chars.find(s[i]) != std::string_view::npos) {
      ++i;
      return true;
    }
    return false;
  };
  int y, mo, d, h, mi, se;
  if (!num(4, y) || !lit("-") || !num(2, mo) || !lit("-") || !num(2, d) || !lit(" Tt") || !num(2, h) ||
      !lit(":") || !num(2, mi) || !lit(":") || !num(2, se)) {
    return std::nullopt;
  }
  nanoseconds frac{0};
  if (lit(".")) {
    long long ns = 0;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (digits < 9) {
        ns = ns * 10 + (s[i] - '0');
        ++digits;
      }
      ++i;
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 9; ++digits)
      ns *= 10;
    frac = nanoseconds(ns);
  }
  seconds offset{0};
  if (lit("Zz")) {
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int sign = s[i] == '-' ? -1 : 1;
    ++i;
    int oh = 0, om = 0, os = 0;
    // "+00", "+05:30", "+0530", "-03:00:00"
    auto part = [&](int& out) {
      if (i == s.size()) return true;
      lit(":");
      return num(2, out);
    };
    if (!num(2, oh) || !part(om) || !part(os)) return std::nullopt;
    offset = sign * (hours(oh) + minutes(om) + seconds(os));
  }
  if (i != s.size()) return std::nullopt;
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  return SysTime(duration_cast<SysTime::duration>(sys_days(ymd).time_since_epoch() + hours(h) + minutes(mi) +
                                                  seconds(se) + frac - offset));
}

bool ParseBool(std::string_view s, bool& out) {
  if (s == "t" || s == "true" || s == "1") {
    out = true;
    return true;
  }
  if (s == "f" || s == "false" || s == "0") {
    out = false;
    return true;
  }
  return false;
}

const PGresult* Res(const std::shared_ptr<const detail::QueryResult>& r) {
  return r ? r->get() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Param

Param::Param(SysTime t) : kind_(Kind::kTimestamp), s_(FormatTime(t)) {}

std::string Param::Text() const {
  switch (kind_) {
    case Kind::kNull:
      return "";
    case Kind::kBool:
      return b_ ? "t" : "f";
    case Kind::kInt64:
      return std::to_string(i_);
    case Kind::kDouble:
      return FormatDouble(d_);
    default:
      return s_;
  }
}

// ---------------------------------------------------------------------------------------------
// Row

int Row::ColumnCount() const {
  return PQnfields(Res(res_));
}

std::string_view Row::ColumnName(int index) const {
  const char* n = PQfname(Res(res_), index);
  return n ? n : "";
}

Result<int> Row::ColumnIndex(std::string_view name) const {
  int n = ColumnCount();
  for (int i = 0; i < n; ++i) {
    if (ColumnName(i) == name) return i;
  }
  return errors::Failf("pg: no column \"{}\" in the result", name);
}

Result<int> Row::Resolve(const Col& col) const {
  if (col.index_ < 0 && col.name_.data() != nullptr) return ColumnIndex(col.name_);
  if (col.index_ < 0 || col.index_ >= ColumnCount()) {
    return errors::Failf("pg: column index {} out of range ({} columns)", col.index_, ColumnCount());
  }
  return col.index_;
}

bool Row::IsNull(Col col) const {
  auto i = Resolve(col);
  if (!i) throw std::out_of_range(i.error().Message());
  return PQgetisnull(Res(res_), row_, *i) != 0;
}

Result<std::string_view> Row::Raw(const Col& col, int* index) const {
  ZT_TRY(int i, Resolve(col));
  if (index) *index = i;
  const PGresult* r = Res(res_);
  if (PQgetisnull(r, row_, i)) return errors::Failf("pg: column \"{}\" is NULL", ColumnName(i));
  return std::string_view(PQgetvalue(r, row_, i), static_cast<std::size_t>(PQgetlength(r, row_, i)));
}

namespace {

template <class T>
Result<std::optional<T>> Optional(const Row& row, Col col, Result<T> (Row::*get)(Col) const) {
  if (row.IsNull(col)) return std::optional<T>();
  ZT_TRY(T v, (row.*get)(col));
  return std::optional<T>(std::move(v));
}

}  // namespace

Result<std::string> Row::GetString(Col col) const {
  ZT_TRY(auto v, Raw(col));
  return std::string(v);
}

Result<std::int64_t> Row::GetInt64(Col col) const {
  int i = 0;
  ZT_TRY(auto v, Raw(col, &i));
  std::int64_t out = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || p != v.data() + v.size()) {
    return errors::Failf("pg: column \"{}\" does not hold an int64", ColumnName(i));
  }
  return out;
}

Result<bool> Row::GetBool(Col col) const {
  int i = 0;
  ZT_TRY(auto v, Raw(col, &i));
  bool out = false;
  if (!ParseBool(v, out)) return errors::Failf("pg: column \"{}\" does not hold a bool", ColumnName(i));
  return out;
}

Result<double> Row::GetDouble(Col col) const {
  int i = 0;
  ZT_TRY(auto v, Raw(col, &i));
  if (v == "NaN") return std::nan("");
  if (v == "Infinity") return HUGE_VAL;
  if (v == "-Infinity") return -HUGE_VAL;
  double out = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || p != v.data() + v.size()) {
    return errors::Failf("pg: column \"{}\" does not hold a double", ColumnName(i));
  }
  return out;
}

Result<Bytes> Row::GetBytes(Col col) const {
  int i = 0;
  ZT_TRY(auto v, Raw(col, &i));
  if (PQftype(Res(res_), i) != kByteaOid) return Bytes(v.begin(), v.end());
  std::size_t n = 0;
  unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(std::string(v).c_str()), &n);
  if (raw == nullptr) return errors::Failf("pg: column \"{}\": cannot decode bytea", ColumnName(i));
  Bytes out(raw, raw + n);
  PQfreemem(raw);
  return out;
}

Result<SysTime> Row::GetTime(Col col) const {
  int i = 0;
  ZT_TRY(auto v, Raw(col, &i));
  auto t = ParseTime(v);
  if (!t) return errors::Failf("pg: column \"{}\" does not hold a timestamp", ColumnName(i));
  return *t;
}

Result<std::string> Row::GetJSON(Col col) const {
  if (IsNull(col)) return std::string();
  return GetString(col);
}

Result<std::optional<std::string>> Row::GetOptString(Col col) const {
  return Optional<std::string>(*this, col, &Row::GetString);
}
Result<std::optional<std::int64_t>> Row::GetOptInt64(Col col) const {
  return Optional<std::int64_t>(*this, col, &Row::GetInt64);
}
Result<std::optional<bool>> Row::GetOptBool(Col col) const {
  return Optional<bool>(*this, col, &Row::GetBool);
}
Result<std::optional<double>> Row::GetOptDouble(Col col) const {
  return Optional<double>(*this, col, &Row::GetDouble);
}
Result<std::optional<Bytes>> Row::GetOptBytes(Col col) const {
  return Optional<Bytes>(*this, col, &Row::GetBytes);
}
Result<std::optional<SysTime>> Row::GetOptTime(Col col) const {
  return Optional<SysTime>(*this, col, &Row::GetTime);
}

// ---------------------------------------------------------------------------------------------
// Rows

std::size_t Rows::size() const {
  return res_ ? static_cast<std::size_t>(PQntuples(res_->get())) : 0;
}

Row Rows::operator[](std::size_t i) const {
  if (i >= size()) throw std::out_of_range("pg: row index out of range");
  return Row(res_, static_cast<int>(i));
}

int Rows::ColumnCount() const {
  return res_ ? PQnfields(res_->get()) : 0;
}

std::string_view Rows::ColumnName(int index) const {
  const char* n = res_ ? PQfname(res_->get(), index) : nullptr;
  return n ? n : "";
}

std::int64_t Rows::RowsAffected() const {
  if (!res_) return 0;
  const char* t = PQcmdTuples(const_cast<PGresult*>(res_->get()));
  return (t == nullptr || *t == '\0') ? 0 : std::strtoll(t, nullptr, 10);
}

// ---------------------------------------------------------------------------------------------
// Errors and identifiers

std::string_view SqlState(const Error& err) {
  const PgError* pe = errors::As<PgError>(err);
  return pe ? std::string_view(pe->sqlstate) : std::string_view();
}

bool IsUniqueViolation(const Error& err) {
  return SqlState(err) == "23505";
}
bool IsForeignKeyViolation(const Error& err) {
  return SqlState(err) == "23503";
}
bool IsNotNullViolation(const Error& err) {
  return SqlState(err) == "23502";
}
bool IsCheckViolation(const Error& err) {
  return SqlState(err) == "23514";
}
bool IsSerializationFailure(const Error& err) {
  return SqlState(err) == "40001";
}
bool IsDeadlockDetected(const Error& err) {
  return SqlState(err) == "40P01";
}
bool IsUndefinedTable(const Error& err) {
  return SqlState(err) == "42P01";
}
bool IsQueryCanceled(const Error& err) {
  return SqlState(err) == "57014";
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace zt::platform::pg
