// What the e2e tests and the daemon benchmark share of a daemon run: its private root with the
// fixture tree, and its login role and database in the test server. No test framework here.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/pg/pg.h"
#include "testing/pg/harness.h"

namespace zt::test::daemonroot {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The fixture tree under root that every run starts from: the feature and version files, the
// solution file, the resource bundle and the API metadata files the build writes (where
// BRANNIX_CFG_DIR points the daemon). The callers add the system name and the daemon's configuration.
inline void WriteDaemonRoot(const fs::path& root, const fs::path& resource_bundle, const fs::path& api_metadata) {
  WriteFile(root / "etc/brannix/zeltor/features.yaml", "zeltorfeatures:\n  ZELTOR_VMService: true\n");
  WriteFile(root / "etc/brannix/zeltor/zeltor_versions.yaml",
            "zeltor_versions:\n  - zeltor_version: 1.0.0\n    supported_k8s_versions:\n      - version: 1.28.3\n");
  WriteFile(root / "storage/lifecycle/brannix-zeltor/holvanelet/holvane-zeltor-solution.json",
            R"({"nameSpec":{"name":"zeltor"},"versionSpec":{"version":"1.0.0"}})");
  fs::copy_file(resource_bundle, root / "etc/brannix/zeltor/zeltorsvcResourceBundle.zip",
                fs::copy_options::overwrite_existing);
  fs::copy(api_metadata, root / "etc/brannix/zeltor/metadata", fs::copy_options::recursive);
}

// The daemon's login role and database in the test server (PGHOST/PGPORT), made when missing; runs
// that start at the same moment may both try.
inline Status PrepareServiceDatabase() {
  ZT_TRY(auto cfg, zt::test::pg::ServerConfig());
  cfg.dbname = "postgres";
  ZT_TRY(auto pool, zt::platform::pg::Pool::Open(cfg));
  auto [ctx, cancel] = zt::platform::context::WithTimeout(zt::Context::Background(), std::chrono::seconds(60));
  ZT_TRY([[maybe_unused]] auto role,
         pool.Exec(ctx,
                   "DO $$ BEGIN CREATE ROLE zeltoruser LOGIN; EXCEPTION WHEN duplicate_object OR unique_violation "
                   "THEN NULL; END $$"));
  ZT_TRY(auto exists, pool.Query(ctx, "SELECT 1 FROM pg_database WHERE datname = 'CRVDB'"));
  if (exists.size() == 0) {
    auto r = pool.Exec(ctx, "CREATE DATABASE \"CRVDB\" OWNER zeltoruser");
    if (!r && zt::platform::pg::SqlState(r.error()) != "42P04" && zt::platform::pg::SqlState(r.error()) != "23505") {
      return zt::platform::errors::Fail(r.error());
    }
  }
  return {};
}

// A loopback port nobody listens on right now.
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace zt::test::daemonroot
