#include "server/database/jsonb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/json/reader.h"
#include "platform/pg/schema.h"
#include "testing/pg/harness.h"

namespace zt::server::database {
namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;

pg::Bytes B(std::string_view s) {
  return pg::Bytes(s.begin(), s.end());
}

TEST(JsonbTest, ValueIsNullWhenEmptyElseTheJsonbBytes) {
  EXPECT_TRUE(Jsonb().Value().IsNull());
  pg::Param p = Jsonb(R"({"a":1})").Value();
  EXPECT_EQ(p.kind(), pg::Param::Kind::kJsonb);
  EXPECT_EQ(p.Text(), R"({"a":1})");
}

TEST(JsonbTest, ScanReadsBytesAsJson) {
  struct Case {
    std::string in;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{R"({"a": [1, 2]})", R"({"a": [1, 2]})"},
                                         {" \n[true] \t", "[true]"},
                                         {"\"text\"", "\"text\""},
                                         {"null", "null"},
                                         {"12.50", "12.50"}}) {
    Jsonb j("old");
    Status st = j.Scan(B(c.in));
    ASSERT_TRUE(st) << c.in << ": " << st.error().Message();
    EXPECT_EQ(j.Raw(), c.want) << c.in;
  }

  // NULL reads back as empty.
  Jsonb j("[1]");
  ASSERT_TRUE(j.Scan(nullptr));
  EXPECT_TRUE(j.Empty());
}

TEST(JsonbTest, ScanOfInvalidJsonGivesTheDecodersError) {
  for (std::string_view in : {R"({"a":)", "", "[1,]", "{} {}", "nul"}) {
    Jsonb j("[1]");
    Status st = j.Scan(B(in));
    ASSERT_FALSE(st) << in;
    auto parsed = platform::json::Parse(in);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(st.error().Message(), parsed.error().Message());
    EXPECT_EQ(j.Raw(), "[1]") << "a failed scan keeps the value";
  }
}

TEST(JsonbTest, ScanOfOtherValuesFails) {
  using SysTime = pg::SysTime;
  struct Case {
    DbValue value;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {std::int64_t{42}, "Failed to unmarshal JSONB value:42"},
           {1.5, "Failed to unmarshal JSONB value:1.5"},
           {true, "Failed to unmarshal JSONB value:true"},
           {std::string(R"({"a":1})"), R"(Failed to unmarshal JSONB value:{"a":1})"},
           {SysTime(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h + 500ms),
            "Failed to unmarshal JSONB value:2024-05-01 10:00:00.5 +0000 UTC"},
           {SysTime(std::chrono::sys_days(std::chrono::year(1999) / 12 / 31) + 23h + 59min + 58s),
            "Failed to unmarshal JSONB value:1999-12-31 23:59:58 +0000 UTC"},
       }) {
    Jsonb j("[1]");
    Status st = j.Scan(c.value);
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_EQ(j.Raw(), "[1]");
  }
}

TEST(JsonbTest, JsonForm) {
  EXPECT_EQ(Jsonb().MarshalJSON(), "null");
  EXPECT_EQ(Jsonb(R"({"b":[1,2]})").MarshalJSON(), R"({"b":[1,2]})");

  Jsonb j;
  ASSERT_TRUE(j.UnmarshalJSON(R"( {"x": "y"} )"));
  EXPECT_EQ(j.Raw(), R"({"x": "y"})");
  ASSERT_TRUE(j.UnmarshalJSON("null"));
  EXPECT_EQ(j.Raw(), "null") << "JSON null is kept as a value";
  EXPECT_FALSE(j.UnmarshalJSON("{"));
  EXPECT_EQ(j.Raw(), "null");
}

TEST(JsonbTest, ColumnTypeByDialect) {
  EXPECT_EQ(Jsonb::GormDBDataType("postgres"), "jsonb");
  EXPECT_EQ(Jsonb::GormDBDataType("sqlite"), "JSON");
  EXPECT_EQ(Jsonb::GormDBDataType("mysql"), "");
  EXPECT_EQ(kJsonbColumnType, "jsonb");
}

class JsonbDbTest : public zt::test::pg::DatabaseTest {};

TEST_F(JsonbDbTest, StoresEmptyAsNullAndReadsItBackEmpty) {
  const Context ctx = Context::Background();
  const pg::Table docs{.name = "docs",
                       .columns = {{.name = "id", .type = "bigint", .not_null = true, .primary_key = true},
                                   {.name = "doc", .type = std::string(Jsonb::GormDBDataType("postgres"))}}};
  ASSERT_TRUE(pg::EnsureTable(ctx, pool(), docs));
  auto ins = [&](int id, const Jsonb& j) {
    auto r = pool().Exec(ctx, "INSERT INTO docs (id, doc) VALUES ($1, $2)", {id, j.Value()});
    if (!r) throw std::runtime_error(r.error().Message());
  };
  ins(1, Jsonb());
  ins(2, Jsonb(R"({"b":[1, 2], "a":"x"})"));

  auto rows = pool().Query(ctx, "SELECT id, doc, doc IS NULL AS is_null FROM docs ORDER BY id");
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->size(), 2u);

  EXPECT_EQ((*rows)[0].GetBool("is_null").value_or(false), true);
  Jsonb first("[1]");
  Status st = first.Scan((*rows)[0], "doc");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_TRUE(first.Empty());

  EXPECT_EQ((*rows)[1].GetBool("is_null").value_or(true), false);
  Jsonb second;
  ASSERT_TRUE(second.Scan((*rows)[1], "doc"));
  EXPECT_EQ(second.Raw(), R"({"a": "x", "b": [1, 2]})");
  // The stored value is real jsonb, not text.
  auto kind = pool().QueryRow(ctx, "SELECT jsonb_typeof(doc->'b') FROM docs WHERE id = 2");
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->GetString(0).value_or(""), "array");
}

}  // namespace
}  // namespace zt::server::database
