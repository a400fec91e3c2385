#include "platform/pg/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "testing/pg/harness.h"

namespace zt::platform::pg {
namespace {

using ::testing::HasSubstr;

class SchemaTest : public zt::test::pg::DatabaseTest {
 protected:
  // Column name -> "type|not null|default" as the catalog has them.
  std::map<std::string, std::string> Columns(const std::string& table) {
    auto rows = pool().Query(
        ctx_,
        "SELECT attname, format_type(atttypid, atttypmod), attnotnull, "
        "coalesce(pg_get_expr(d.adbin, d.adrelid), '') "
        "FROM pg_attribute a LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
        "WHERE attrelid = to_regclass($1) AND attnum > 0 AND NOT attisdropped",
        {QuoteIdentifier(table)});
    EXPECT_TRUE(rows) << rows.error().Message();
    std::map<std::string, std::string> out;
    if (!rows) return out;
    for (Row r : *rows) {
      out[*r.GetString(0)] =
          *r.GetString(1) + "|" + (*r.GetBool(2) ? "not null" : "null") + "|" + *r.GetString(3);
    }
    return out;
  }
  std::set<std::string> Indexes(const std::string& table) {
    auto rows = pool().Query(ctx_, "SELECT indexdef FROM pg_indexes WHERE tablename = $1", {table});
    EXPECT_TRUE(rows) << rows.error().Message();
    std::set<std::string> out;
    if (rows) {
      for (Row r : *rows)
        out.insert(*r.GetString(0));
    }
    return out;
  }

  Context ctx_ = Context::Background();
};

const Table kV1{
    .name = "items",
    .columns = {{.name = "id", .type = "bigint", .not_null = true, .primary_key = true},
                {.name = "name", .type = "text", .not_null = true, .default_sql = "''"}},
};

const Table kV2{
    .name = "items",
    .columns = {{.name = "id", .type = "bigint", .not_null = true, .primary_key = true},
                {.name = "name", .type = "text", .not_null = true, .default_sql = "''"},
                {.name = "record", .type = "jsonb"},
                {.name = "state", .type = "integer", .not_null = true, .default_sql = "7"}},
    .indexes = {{.name = "items_name_idx", .columns = {"name"}, .unique = true},
                {.name = "items_state_idx", .columns = {"state", "id"}}},
};

TEST_F(SchemaTest, CreatesTheTableWithKeysDefaultsAndIndexes) {
  ASSERT_TRUE(EnsureTable(ctx_, pool(), kV2));
  EXPECT_EQ(Columns("items"), (std::map<std::string, std::string>{{"id", "bigint|not null|"},
                                                                  {"name", "text|not null|''::text"},
                                                                  {"record", "jsonb|null|"},
                                                                  {"state", "integer|not null|7"}}));
  EXPECT_EQ(Indexes("items"), (std::set<std::string>{
                                  "CREATE UNIQUE INDEX items_pkey ON public.items USING btree (id)",
                                  "CREATE UNIQUE INDEX items_name_idx ON public.items USING btree (name)",
                                  "CREATE INDEX items_state_idx ON public.items USING btree (state, id)",
                              }));
  ASSERT_TRUE(pool().Exec(ctx_, "INSERT INTO items (id, name) VALUES (1, 'a')"));
  EXPECT_TRUE(IsUniqueViolation(pool().Exec(ctx_, "INSERT INTO items (id, name) VALUES (1, 'b')").error()));
  EXPECT_TRUE(IsUniqueViolation(pool().Exec(ctx_, "INSERT INTO items (id, name) VALUES (2, 'a')").error()));

  // JSONB NULL reads back as empty text.
  auto row = pool().QueryRow(ctx_, "SELECT record FROM items WHERE id = 1");
  ASSERT_TRUE(row);
  EXPECT_EQ(*row->GetJSON("record"), "");
}

TEST_F(SchemaTest, AddsMissingColumnsAndIndexesAndIsIdempotent) {
  ASSERT_TRUE(EnsureTable(ctx_, pool(), kV1));
  ASSERT_TRUE(pool().Exec(ctx_, "INSERT INTO items (id, name) VALUES (1, 'kept')"));
  // A column the descriptor does not know about stays.
  ASSERT_TRUE(pool().Exec(ctx_, "ALTER TABLE items ADD COLUMN extra text"));

  for (int run = 0; run < 2; ++run) {
    auto st = EnsureTable(ctx_, pool(), kV2);
    ASSERT_TRUE(st) << "run " << run << ": " << st.error().Message();
  }
  auto cols = Columns("items");
  EXPECT_EQ(cols.size(), 5u);
  EXPECT_EQ(cols["state"], "integer|not null|7");
  EXPECT_EQ(cols["extra"], "text|null|");
  EXPECT_EQ(Indexes("items").size(), 3u);

  auto row = pool().QueryRow(ctx_, "SELECT name, state, record FROM items WHERE id = 1");
  ASSERT_TRUE(row) << row.error().Message();
  EXPECT_EQ(*row->GetString("name"), "kept");
  EXPECT_EQ(*row->GetInt64("state"), 7);  // the default filled the existing row
  EXPECT_EQ(*row->GetJSON("record"), "");

  // The older descriptor removes nothing.
  ASSERT_TRUE(EnsureTable(ctx_, pool(), kV1));
  EXPECT_EQ(Columns("items").size(), 5u);
  EXPECT_EQ(Indexes("items").size(), 3u);
}

TEST_F(SchemaTest, QuotesIdentifiers) {
  EXPECT_EQ(QuoteIdentifier("plain"), "\"plain\"");
  EXPECT_EQ(QuoteIdentifier("a\"b"), "\"a\"\"b\"");

  const Table odd{
      .name = "We\"ird Table",
      .columns = {{.name = "Mixed Case", .type = "text", .primary_key = true},
                  {.name = "select", .type = "int"}},
      .indexes = {{.name = "odd \"idx\"", .columns = {"select"}}},
  };
  ASSERT_TRUE(EnsureTable(ctx_, pool(), odd));
  ASSERT_TRUE(EnsureTable(ctx_, pool(), odd));
  ASSERT_TRUE(pool().Exec(
      ctx_, "INSERT INTO \"We\"\"ird Table\" (\"Mixed Case\", \"select\") VALUES ($1, $2)", {"k", 1}));
  EXPECT_EQ(Columns("We\"ird Table").size(), 2u);
  EXPECT_EQ(Indexes("We\"ird Table").size(), 2u);
}

TEST_F(SchemaTest, RunsInTheCallersTransaction) {
  Status st = pool().WithTx(ctx_, [&](const Context& tx) -> Status {
    ZT_CHECK(EnsureTable(tx, pool(), kV2));
    return errors::Fail(errors::New("abort"));
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(Columns("items").empty());  // rolled back with the caller's transaction

  // A failing step leaves nothing half done: a NOT NULL column without default cannot be added
  // to a table with rows.
  ASSERT_TRUE(EnsureTable(ctx_, pool(), kV1));
  ASSERT_TRUE(pool().Exec(ctx_, "INSERT INTO items (id) VALUES (1)"));
  Table bad = kV2;
  bad.columns.push_back({.name = "must", .type = "text", .not_null = true});
  auto r = EnsureTable(ctx_, pool(), bad);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), HasSubstr("pg: ensure table \"items\": pq: "));
  EXPECT_EQ(SqlState(r.error()), "23502");
  EXPECT_EQ(Columns("items").size(), 2u);
}

TEST_F(SchemaTest, RejectsBadDescriptors) {
  struct Case {
    Table table;
    const char* error;
  } cases[] = {
      {Table{.name = ""}, "table has no name"},
      {Table{.name = "t"}, "has no columns"},
      {Table{.name = std::string(64, 'x'), .columns = {{.name = "a", .type = "int"}}},
       "longer than 63 bytes"},
      {Table{.name = "t", .columns = {{.name = "a", .type = ""}}}, "has no type"},
      {Table{.name = "t", .columns = {{.name = "a", .type = "int"}, {.name = "a", .type = "int"}}},
       "listed twice"},
      {Table{.name = "t",
             .columns = {{.name = "a", .type = "int"}},
             .indexes = {{.name = "i", .columns = {"b"}}}},
       "unknown column \"b\""},
      {Table{.name = "t", .columns = {{.name = "a", .type = "int"}}, .indexes = {{.name = "i"}}},
       "has no columns"},
  };
  for (const auto& c : cases) {
    auto st = EnsureTable(ctx_, pool(), c.table);
    ASSERT_FALSE(st) << c.error;
    EXPECT_THAT(st.error().Message(), HasSubstr(c.error));
  }
}

}  // namespace
}  // namespace zt::platform::pg
