#include "testing/pg/harness.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

namespace zt::test::pg {

namespace {

namespace pgl = ::zt::platform::pg;
namespace errors = ::zt::platform::errors;
using namespace std::chrono_literals;

constexpr auto kAdminTimeout = 60s;

std::string ProgramName() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string name = ec ? std::string("test") : exe.filename().string();
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    out += ok ? c : '_';
    if (out.size() == 40) break;
  }
  return out;
}

struct State {
  std::mutex mu;
  std::optional<pgl::Config> db;
  pgl::Pool admin;
  bool used = false;  // a test has run on the database (its schema needs a reset)
};

State& Shared() {
  static State s;
  return s;
}

Status AdminExec(const pgl::Pool& admin, const std::string& sql) {
  auto [ctx, cancel] = platform::context::WithTimeout(Context::Background(), kAdminTimeout);
  auto r = admin.Exec(ctx, sql);
  cancel();
  if (!r) return errors::Fail(r.error());
  return {};
}

void DropDatabase() {
  State& s = Shared();
  std::lock_guard l(s.mu);
  if (!s.db) return;
  auto st =
      AdminExec(s.admin, "DROP DATABASE IF EXISTS " + pgl::QuoteIdentifier(s.db->dbname) + " WITH (FORCE)");
  if (!st)
    std::fprintf(stderr, "testpg: drop database %s: %s\n", s.db->dbname.c_str(),
                 st.error().Message().c_str());
  s.admin.Close();
  s.db.reset();
}

class DropAtEnd : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest&) override { DropDatabase(); }
};

// Empties the database for the next test: everything the tests create lives in "public".
Status ResetSchema(const pgl::Pool& pool) {
  auto [ctx, cancel] = platform::context::WithTimeout(Context::Background(), kAdminTimeout);
  auto r = pool.Exec(ctx, "DROP SCHEMA IF EXISTS public CASCADE");
  if (r) r = pool.Exec(ctx, "CREATE SCHEMA public");
  cancel();
  if (!r) return errors::Fail(r.error());
  return {};
}

}  // namespace

Result<pgl::Config> ServerConfig(const std::function<const char*(const char*)>& getenv) {
  const char* host = getenv("PGHOST");
  const char* port = getenv("PGPORT");
  if (host == nullptr || *host == '\0' || port == nullptr || *port == '\0')
    return errors::Fail(errors::New(kNotAvailable));
  pgl::Config cfg;
  cfg.host = host;
  std::string_view p(port);
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), cfg.port);
  if (ec != std::errc() || end != p.data() + p.size() || cfg.port <= 0) {
    return errors::Failf("{} (PGPORT \"{}\" is not a port)", kNotAvailable, p);
  }
  const char* user = getenv("PGUSER");
  cfg.user = (user != nullptr && *user != '\0') ? user : "postgres";
  if (const char* pw = getenv("PGPASSWORD")) cfg.password = pw;
  cfg.dbname = "postgres";
  return cfg;
}

Result<pgl::Config> ServerConfig() {
  return ServerConfig([](const char* name) -> const char* { return std::getenv(name); });
}

Result<pgl::Config> Database() {
  State& s = Shared();
  std::lock_guard l(s.mu);
  if (s.db) return *s.db;
  ZT_TRY(pgl::Config server, ServerConfig());
  server.max_open = 1;
  server.max_idle = 1;
  ZT_TRY(pgl::Pool admin, pgl::Pool::Open(server));
  std::string name = "zt_test_" + ProgramName() + "_" + std::to_string(getpid());
  std::string quoted = pgl::QuoteIdentifier(name);
  auto st = AdminExec(admin, "DROP DATABASE IF EXISTS " + quoted + " WITH (FORCE)");
  if (st) st = AdminExec(admin, "CREATE DATABASE " + quoted);
  if (!st) {
    admin.Close();
    return errors::Fail(errors::Wrapf(st.error(), "{} (server {})", kNotAvailable, server.Describe()));
  }
  ::testing::UnitTest::GetInstance()->listeners().Append(new DropAtEnd);
  pgl::Config db = server;
  db.dbname = name;
  db.max_open = pgl::Config{}.max_open;
  db.max_idle = pgl::Config{}.max_idle;
  s.db = db;
  s.admin = std::move(admin);
  return db;
}

void DatabaseTest::SetUp() {
  auto db = Database();
  if (!db) GTEST_FAIL() << db.error().Message();
  config_ = *db;
  auto pool = pgl::Pool::Open(config_);
  if (!pool) GTEST_FAIL() << pool.error().Message();
  pool_ = *pool;
  bool reset;
  {
    State& s = Shared();
    std::lock_guard l(s.mu);
    reset = s.used;
    s.used = true;
  }
  if (reset) {
    auto st = ResetSchema(pool_);
    if (!st) GTEST_FAIL() << "reset test database: " << st.error().Message();
  }
}

void DatabaseTest::TearDown() {
  for (auto& p : extra_)
    p.Close();
  extra_.clear();
  pool_.Close();
}

pgl::Pool DatabaseTest::NewPool(const std::function<void(pgl::Config&)>& adjust) {
  pgl::Config cfg = config_;
  if (adjust) adjust(cfg);
  auto pool = pgl::Pool::Open(cfg);
  if (!pool) {
    ADD_FAILURE() << "open pool: " << pool.error().Message();
    return {};
  }
  extra_.push_back(*pool);
  return *pool;
}

}  // namespace zt::test::pg
