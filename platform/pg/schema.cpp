#include "platform/pg/schema.h"

#include <set>

#include "platform/strings/strings.h"

namespace zt::platform::pg {

namespace {

// NAMEDATALEN - 1: longer names would be cut short by the server.
constexpr std::size_t kMaxIdentifier = 63;

Status CheckName(std::string_view what, std::string_view name) {
  if (name.empty()) return errors::Failf("pg: {} has no name", what);
  if (name.size() > kMaxIdentifier)
    return errors::Failf("pg: {} name \"{}\" is longer than 63 bytes", what, name);
  if (name.find('\0') != std::string_view::npos)
    return errors::Failf("pg: {} name contains a NUL byte", what);
  return {};
}

Status Validate(const Table& t) {
  ZT_CHECK(CheckName("table", t.name));
  if (t.columns.empty()) return errors::Failf("pg: table \"{}\" has no columns", t.name);
  std::set<std::string_view> cols;
  for (const Column& c : t.columns) {
    ZT_CHECK(CheckName("column", c.name));
    if (c.type.empty()) return errors::Failf("pg: column \"{}\".\"{}\" has no type", t.name, c.name);
    if (!cols.insert(c.name).second)
      return errors::Failf("pg: column \"{}\".\"{}\" is listed twice", t.name, c.name);
  }
  std::set<std::string_view> idx;
  for (const Index& i : t.indexes) {
    ZT_CHECK(CheckName("index", i.name));
    if (!idx.insert(i.name).second) return errors::Failf("pg: index \"{}\" is listed twice", i.name);
    if (i.columns.empty()) return errors::Failf("pg: index \"{}\" has no columns", i.name);
    for (const std::string& c : i.columns) {
      if (!cols.contains(c)) return errors::Failf("pg: index \"{}\" names unknown column \"{}\"", i.name, c);
    }
  }
  return {};
}

std::string ColumnSql(const Column& c) {
  std::string s = QuoteIdentifier(c.name) + " " + c.type;
  if (c.not_null) s += " NOT NULL";
  if (!c.default_sql.empty()) s += " DEFAULT " + c.default_sql;
  return s;
}

std::string QuotedList(const std::vector<std::string>& names) {
  return strings::Join(names, ", ", [](const std::string& n) { return QuoteIdentifier(n); });
}

std::string CreateTableSql(const Table& t) {
  std::string s = "CREATE TABLE IF NOT EXISTS " + QuoteIdentifier(t.name) + " (";
  std::vector<std::string> pk;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    if (i > 0) s += ", ";
    s += ColumnSql(t.columns[i]);
    if (t.columns[i].primary_key) pk.push_back(t.columns[i].name);
  }
  if (!pk.empty()) s += ", PRIMARY KEY (" + QuotedList(pk) + ")";
  return s + ")";
}

// A stable advisory-lock key for the table name (64-bit FNV-1a).
std::int64_t LockKey(std::string_view name) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : std::string_view("zt.pg.EnsureTable:"))
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  for (char c : name)
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return static_cast<std::int64_t>(h);
}

Result<bool> RelationExists(const Context& ctx, const Pool& pool, std::string_view name) {
  ZT_TRY(Row row, pool.QueryRow(ctx, "SELECT to_regclass($1) IS NOT NULL", {QuoteIdentifier(name)}));
  return row.GetBool(0);
}

}  // namespace

Status EnsureTable(const Context& ctx, const Pool& pool, const Table& t) {
  ZT_CHECK(Validate(t));
  Status st = pool.WithTx(ctx, [&](const Context& tx) -> Status {
    ZT_CHECK(pool.Exec(tx, "SELECT pg_advisory_xact_lock($1)", {LockKey(t.name)}));
    ZT_TRY(bool exists, RelationExists(tx, pool, t.name));
    if (!exists) {
      ZT_CHECK(pool.Exec(tx, CreateTableSql(t)));
    } else {
      ZT_TRY(Rows have, pool.Query(tx,
                                   "SELECT attname FROM pg_attribute "
                                   "WHERE attrelid = to_regclass($1) AND attnum > 0 AND NOT attisdropped",
                                   {QuoteIdentifier(t.name)}));
      std::set<std::string> present;
      for (Row r : have) {
        ZT_TRY(std::string name, r.GetString(0));
        present.insert(std::move(name));
      }
      for (const Column& c : t.columns) {
        if (present.contains(c.name)) continue;
        ZT_CHECK(pool.Exec(
            tx, "ALTER TABLE " + QuoteIdentifier(t.name) + " ADD COLUMN IF NOT EXISTS " + ColumnSql(c)));
      }
    }
    for (const Index& i : t.indexes) {
      ZT_TRY(bool have_index, RelationExists(tx, pool, i.name));
      if (have_index) continue;
      ZT_CHECK(pool.Exec(tx, std::string("CREATE ") + (i.unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS " +
                                 QuoteIdentifier(i.name) + " ON " + QuoteIdentifier(t.name) + " (" +
                                 QuotedList(i.columns) + ")"));
    }
    return {};
  });
  if (!st) return errors::Fail(errors::Wrapf(st.error(), "pg: ensure table \"{}\"", t.name));
  return {};
}

}  // namespace zt::platform::pg
