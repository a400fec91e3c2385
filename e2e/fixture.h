// The fixture of the end-to-end tests: a private root with the fixture tree (ZELTORSVC_ROOT), the
// local peers, and the built zeltorsvc started in it, its output in files under the root.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "testing/daemonroot/daemon_root.h"
#include "platform/http/client/client.h"
#include "platform/pg/pg.h"
#include "testing/capture/capture.h"
#include "testing/peers/peers.h"
#include "testing/pg/harness.h"
#include "testing/support/support.h"

extern char** environ;

namespace zt::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::daemonroot::FreePort;
using test::daemonroot::PrepareServiceDatabase;
using test::daemonroot::ReadFile;
using test::daemonroot::WriteDaemonRoot;
using test::daemonroot::WriteFile;

// The daemon's login role and database in the test server (shared by the tests; made once).
inline void EnsureServiceDatabase() {
  auto st = PrepareServiceDatabase();
  ASSERT_TRUE(st) << st.error().Message();
}

class Daemon : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("zt-e2e-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    WriteFile(root_ / "etc/brannix/systemname_info.json", R"({"PNID":"crv.zeltor.test"})");
    WriteFile(root_ / "etc/brannix/zeltor/zeltorsvc.yaml",
              "logging:\n  level: debug\nclusterconfig:\n  minmasters: 1\n");
    WriteDaemonRoot(root_, ZT_RESOURCE_BUNDLE, ZT_API_METADATA_DIR);
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    peers_.reset();
    if (!HasFailure()) fs::remove_all(root_);
  }

  // Every local peer on one address, with their stub tools, CA bundle and storage account under the
  // root; the daemon's PNID and reverse-proxy port name that address.
  void StartPeers() {
    auto p = zt::test::peers::Peers::Start(
        {.root = root_.string(), .model = zt::test::peers::EnablementModel(), .control_file = ControlFile().string()});
    ASSERT_TRUE(p) << p.error().Message();
    peers_ = std::move(*p);
    const auto& s = peers_->State();
    WriteFile(root_ / "etc/brannix/systemname_info.json", "{\"PNID\":\"" + s.host + "\"}");
    WriteFile(root_ / "etc/brannix/zeltor/zeltorsvc.yaml", "logging:\n  level: debug\nrevproxyd_port: " +
                                                               std::to_string(s.port) +
                                                               "\nclusterconfig:\n  minmasters: 1\n");
  }

  // The peers' control file of failure rules, where scripts/run.sh has it.
  fs::path ControlFile() const { return root_ / "var/run/peers-control.json"; }
  // Writes the control file, as a user of scripts/run.sh does, and waits until the peers read it.
  void SetPeerRules(std::string_view rules) {
    const auto loads = peers_->Control().Loads();
    WriteFile(ControlFile(), rules);
    ASSERT_TRUE(zt::test::Eventually([&] { return peers_->Control().Loads() > loads; }))
        << peers_->Control().LastError();
  }

  std::vector<std::string> StandardArgs() const {
    return {"-configfile",
            (root_ / "etc/brannix/zeltor/zeltorsvc.yaml").string(),
            "-logfile",
            MainLog().string(),
            "-audit-logfile",
            (root_ / "var/log/zeltor/audit.log").string(),
            "-incident-logfile",
            (root_ / "var/log/zeltor/incident.log").string(),
            "-port",
            std::to_string(port_)};
  }
  fs::path MainLog() const { return root_ / "var/log/zeltor/zeltorsvc.log"; }

  void Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv_s = {ZELTORSVC_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s)
      argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    for (char** e = environ; *e; e++) {
      // A variable that extra_env_ sets is left out here (the first of two would win).
      std::string_view entry(*e);
      bool overridden = false;
      for (const auto& x : extra_env_)
        overridden = overridden || entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1);
      if (!overridden) env_s.emplace_back(*e);
    }
    env_s.push_back("ZELTORSVC_ROOT=" + root_.string());
    env_s.push_back("BRANNIX_CFG_DIR=" + (root_ / "etc/brannix").string());
    env_s.insert(env_s.end(), extra_env_.begin(), extra_env_.end());
    std::vector<char*> envp;
    for (auto& e : env_s)
      envp.push_back(e.data());
    envp.push_back(nullptr);

    fs::create_directories(root_ / "out");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (root_ / "out/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&fa, 2, (root_ / "out/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }

  // Exit status, or -1 when it did not end in time.
  int WaitExit(std::chrono::seconds timeout = 30s) {
    int code = -1;
    zt::test::Eventually(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          pid_ = -1;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        timeout);
    return code;
  }

  bool WaitForText(const fs::path& file, std::string_view text, std::chrono::seconds timeout = 30s) {
    return zt::test::Eventually([&] { return ReadFile(file).find(text) != std::string::npos; }, timeout);
  }

  std::string Stdout() const { return ReadFile(root_ / "out/stdout"); }
  std::string Stderr() const { return ReadFile(root_ / "out/stderr"); }

  fs::path root_;
  std::vector<std::string> extra_env_;  // NAME=value entries added to the daemon's environment
  int port_ = FreePort();
  pid_t pid_ = -1;
  std::unique_ptr<zt::test::peers::Peers> peers_;
};

}  // namespace zt::e2e
