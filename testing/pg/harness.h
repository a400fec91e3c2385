// PostgreSQL for tests: each test program gets a database of its own on the server that
// scripts/test.sh starts (PGHOST/PGPORT/PGUSER in the environment), dropped when the program's
// tests end.
//
//   class StoreTest : public zt::test::pg::DatabaseTest {};
//   TEST_F(StoreTest, Saves) { ASSERT_TRUE(pool().Exec(ctx, "CREATE TABLE t (x int)")); ... }
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pg/pg.h"

namespace zt::test::pg {

// The text of the error when no server is configured.
inline constexpr const char* kNotAvailable =
    "PostgreSQL not available: set PGHOST/PGPORT (scripts/test.sh starts one)";

// The server named by PGHOST/PGPORT (PGUSER, default "postgres"; PGPASSWORD if set), with the
// "postgres" database. Fails with kNotAvailable when PGHOST or PGPORT is unset.
Result<platform::pg::Config> ServerConfig();
// The same from another source of environment variables.
Result<platform::pg::Config> ServerConfig(const std::function<const char*(const char*)>& getenv);

// This program's database "zt_test_<program>_<pid>": created on the first call (a leftover of
// that name from an earlier, crashed run is dropped first) and dropped after the last test
// (GoogleTest's end of program). Thread-safe; later calls return the same database.
Result<platform::pg::Config> Database();

// Fixture of tests against PostgreSQL. SetUp fails the test with kNotAvailable when no server
// is configured; every test starts with an empty "public" schema in the program's database.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The database's configuration (pool defaults: 3 open, 3 idle).
  const platform::pg::Config& config() const { return config_; }
  // A pool on the database, closed after the test.
  const platform::pg::Pool& pool() const { return pool_; }
  // Another pool on the database with changed settings, closed after the test.
  platform::pg::Pool NewPool(const std::function<void(platform::pg::Config&)>& adjust = {});

 private:
  platform::pg::Config config_;
  platform::pg::Pool pool_;
  std::vector<platform::pg::Pool> extra_;
};

}  // namespace zt::test::pg
