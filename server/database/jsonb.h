// Jsonb: a column holding a raw JSON value, kept as its bytes.
//
//   ZT_TRY(auto n, pool.Exec(ctx, "INSERT INTO t (id, doc) VALUES ($1, $2)", {7, doc.Value()}));
//   database::Jsonb doc;
//   ZT_CHECK(doc.Scan(row, "doc"));
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/errors/errors.h"
#include "platform/pg/pg.h"

namespace zt::server::database {

namespace pg = ::zt::platform::pg;

// A value as the database hands it to Scan: NULL, a boolean, an integer, a double, a text, a byte
// sequence or a time.
using DbValue = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, pg::Bytes, pg::SysTime>;

// The column type of a Jsonb column in PostgreSQL.
inline constexpr std::string_view kJsonbColumnType = "jsonb";

class Jsonb {
 public:
  Jsonb() = default;
  // Takes the bytes as they are (not checked).
  explicit Jsonb(std::string raw) : raw_(std::move(raw)) {}

  const std::string& Raw() const { return raw_; }
  bool Empty() const { return raw_.empty(); }

  // The statement parameter: NULL when empty, else the bytes as jsonb.
  pg::Param Value() const;

  // Reads a database value: a byte sequence must be one JSON value (the JSON reader's error when
  // not) and is kept without the white space around it; NULL reads as empty; any other value fails
  // with "Failed to unmarshal JSONB value:" followed by the value's text.
  Status Scan(const DbValue& value);
  // Scan of a column of a row (NULL or its bytes).
  Status Scan(const pg::Row& row, pg::Col col);

  // The JSON form: the raw value, or null when empty.
  std::string MarshalJSON() const;
  // Keeps any JSON value as its raw bytes (white space around it dropped); fails on invalid JSON.
  Status UnmarshalJSON(std::string_view data);

  // The column type for a dialect: "jsonb" for "postgres", "JSON" for "sqlite", else "".
  static std::string_view GormDBDataType(std::string_view dialect);

  friend bool operator==(const Jsonb&, const Jsonb&) = default;

 private:
  std::string raw_;
};

// The Go-style default text of a database value ("<nil>", "true", "42", "1.5", the text, the
// bytes, "2024-05-01 10:00:00 +0000 UTC").
std::string DbValueText(const DbValue& value);

}  // namespace zt::server::database
