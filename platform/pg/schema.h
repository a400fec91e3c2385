// Table descriptors and the "create if missing / add missing columns" migration.
//
//   const pg::Table kUsers{
//       .name = "users",
//       .columns = {{.name = "id", .type = "bigint", .not_null = true, .primary_key = true},
//                   {.name = "name", .type = "text", .not_null = true, .default_sql = "''"},
//                   {.name = "record", .type = "jsonb"}},
//       .indexes = {{.name = "users_name_idx", .columns = {"name"}, .unique = true}},
//   };
//   ZT_CHECK(pg::EnsureTable(ctx, pool, kUsers));
#pragma once

#include <string>
#include <vector>

#include "platform/pg/pg.h"

namespace zt::platform::pg {

struct Column {
  std::string name{};
  std::string type{};  // SQL type as written in DDL: "text", "bigint", "jsonb", "timestamptz"
  bool not_null = false;
  std::string default_sql{};  // SQL expression ("''", "now()", "0"); empty for none
  bool primary_key = false;
};

struct Index {
  std::string name{};
  std::vector<std::string> columns{};
  bool unique = false;
};

struct Table {
  std::string name{};
  std::vector<Column> columns{};
  std::vector<Index> indexes{};
};

// Brings the database up to the descriptor, in one transaction (the one ctx carries, if any):
// creates the table when missing, adds the columns it lacks and creates the missing indexes.
// It never drops or changes anything: existing columns keep their type, default and
// constraints, and the primary key is only set when the table is created. Concurrent callers
// are serialised by an advisory lock on the table name.
//
// Identifiers are always quoted; types and defaults are SQL text and must come from code.
Status EnsureTable(const Context& ctx, const Pool& pool, const Table& table);

}  // namespace zt::platform::pg
