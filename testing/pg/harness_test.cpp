#include "testing/pg/harness.h"

#include <gtest/gtest.h>

#include <map>

namespace zt::test::pg {
namespace {

TEST(ServerConfig, NeedsHostAndPort) {
  std::map<std::string, std::string> env;
  auto lookup = [&](const char* k) -> const char* {
    auto it = env.find(k);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  auto none = ServerConfig(lookup);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(),
            "PostgreSQL not available: set PGHOST/PGPORT (scripts/test.sh starts one)");
  env["PGHOST"] = "127.0.0.1";
  EXPECT_FALSE(ServerConfig(lookup));
  env["PGPORT"] = "54x";
  EXPECT_FALSE(ServerConfig(lookup));
  env["PGPORT"] = "5433";
  auto cfg = ServerConfig(lookup);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->host, "127.0.0.1");
  EXPECT_EQ(cfg->port, 5433);
  EXPECT_EQ(cfg->user, "postgres");
  EXPECT_EQ(cfg->dbname, "postgres");
}

class HarnessTest : public DatabaseTest {
 protected:
  Context ctx_ = Context::Background();
};

TEST_F(HarnessTest, GivesThisProgramItsOwnDatabase) {
  auto row = pool().QueryRow(ctx_, "SELECT current_database()");
  ASSERT_TRUE(row) << row.error().Message();
  EXPECT_EQ(*row->GetString(0), config().dbname);
  EXPECT_TRUE(config().dbname.starts_with("zt_test_testpg_test_")) << config().dbname;
  EXPECT_EQ(Database()->dbname, config().dbname);
}

// Both tests create the same table: each starts with an empty schema, also when they run in one
// process.
TEST_F(HarnessTest, StartsEmptyA) {
  ASSERT_TRUE(pool().Exec(ctx_, "CREATE TABLE t (x int)"));
}
TEST_F(HarnessTest, StartsEmptyB) {
  ASSERT_TRUE(pool().Exec(ctx_, "CREATE TABLE t (x int)"));
}

}  // namespace
}  // namespace zt::test::pg
