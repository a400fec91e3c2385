// crvsim as a program: it writes its state file (0600), answers RetrieveServiceContent and a
// login with the state file's credentials over HTTPS, and exits 0 on SIGTERM.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/http/client/client.h"
#include "platform/url/url.h"
#include "testing/support/support.h"
#include "trelkit/session/manager.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/typereg/typereg.h"

extern char** environ;

namespace zt::trelkit {
namespace crvsim_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

// A running crvsim, killed when the test leaves it running.
struct Crvsim {
  pid_t pid = 0;
  ~Crvsim() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Starts crvsim with args (and extra environment entries) and waits for its state file.
void Start(Crvsim& c, std::vector<std::string> args, const std::string& state, std::vector<std::string> env = {}) {
  args.insert(args.begin(), CRVSIM_BINARY);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  ASSERT_EQ(posix_spawn(&c.pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
  ASSERT_TRUE(test::Eventually([&] { return std::filesystem::exists(state); }));
}

TEST(Crvsim, StartsServesAndStopsOnSIGTERM) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  test::TempDir dir;
  std::string state = (dir.path() / "state.json").string();
  Crvsim reap;
  Start(reap, {"-tls", "-state-file", state, "-listen", "127.0.0.1:0"}, state);
  pid_t pid = reap.pid;
  struct stat st {};
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto j = nlohmann::json::parse(test::ReadFile(state));
  std::string url = j.at("url");
  EXPECT_TRUE(url.starts_with("https://127.0.0.1:")) << url;
  EXPECT_TRUE(url.ends_with("/sdk")) << url;
  EXPECT_EQ(url.find('@'), std::string::npos);  // no user information
  std::string password = j.at("password");
  EXPECT_GE(password.size(), 16u);
  EXPECT_EQ(std::string(j.at("thumbprint")).size(), 59u);

  auto u = test::Must(platform::url::Parse(url));
  auto sc = trel25::soap::NewClient(u, false);
  test::MustOk(sc->SetRootCAs(std::string(j.at("ca_file"))));
  auto client = test::Must(trel25::NewClient(zt::Context::Background(), sc));
  EXPECT_EQ(client->ServiceContent.About.ApiType, "CorvelHub");
  session::Manager m(client);
  auto wrong = m.Login(zt::Context::Background(), session::UserInfo{j.at("username"), std::string("wrong")});
  EXPECT_FALSE(wrong.has_value());
  test::MustOk(m.Login(zt::Context::Background(), session::UserInfo{j.at("username"), password}));

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  reap.pid = 0;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The certificate file goes with the server.
  EXPECT_FALSE(std::filesystem::exists(std::string(j.at("ca_file"))));
}

TEST(Crvsim, SecureCookiesOnlyWhenTheSwitchSaysExactlyTrue) {
  for (std::string value : {"true", "True"}) {
    SCOPED_TRACE(value);
    test::TempDir dir;
    std::string state = (dir.path() / "state.json").string();
    Crvsim c;
    Start(c, {"-state-file", state}, state, {"CRVSIM_SECURE_COOKIES=" + value});
    auto j = nlohmann::json::parse(test::ReadFile(state));
    EXPECT_FALSE(j.contains("ca_file"));  // plain HTTP
    auto http = test::Must(platform::http::client::Client::Create());
    platform::http::client::Request r;
    r.method = "POST";
    r.url = std::string(j.at("url"));
    r.body = "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body><Login xmlns=\"urn:trel25\">"
             "<_this type=\"SessionManager\">SessionManager</_this><userName>" +
             std::string(j.at("username")) + "</userName><password>" + std::string(j.at("password")) +
             "</password></Login></Body></Envelope>";
    auto res = test::Must(http.Do(zt::Context::Background(), r));
    ASSERT_EQ(res.status, 200) << res.body;
    std::string cookie = res.headers.GetOr("Set-Cookie", "");
    EXPECT_TRUE(cookie.ends_with("; HttpOnly; Secure") == (value == "true")) << cookie;
  }
}

// The private datastore roots (crvsim-datastores-*) in dir.
std::vector<std::filesystem::path> PrivateRoots(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("crvsim-datastores-")) out.push_back(e.path());
  }
  return out;
}

TEST(Crvsim, DatastoresLieBelowTheGivenRootOrAPrivateOneRemovedAtExit) {
  test::TempDir dir;
  std::string state = (dir.path() / "state.json").string();
  {
    Crvsim c;
    Start(c, {"-state-file", state}, state, {"TMPDIR=" + dir.path().string()});
    std::vector<std::filesystem::path> roots = PrivateRoots(dir.path());
    ASSERT_EQ(roots.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(roots[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
    c.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(PrivateRoots(dir.path()).empty());
  }
  {
    // A root of the caller's stays, and no private one is made.
    std::filesystem::create_directories(dir.path() / "root");
    std::filesystem::remove(state);
    Crvsim c;
    Start(c, {"-state-file", state, "-datastore-root", (dir.path() / "root").string()}, state,
          {"TMPDIR=" + dir.path().string()});
    EXPECT_TRUE(PrivateRoots(dir.path()).empty());
    ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
    ASSERT_EQ(::waitpid(c.pid, nullptr, 0), c.pid);
    c.pid = 0;
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "root"));
  }
  {
    // Not a directory: refused at start.
    std::string file = test::Must(dir.Write("plain", "x"));
    std::string arg0 = CRVSIM_BINARY, flag = "-datastore-root";
    char* argv[] = {arg0.data(), flag.data(), file.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  }
}

}  // namespace
}  // namespace crvsim_test
}  // namespace zt::trelkit
