#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "platform/timex/fake_clock.h"
#include "server/constant/paths.h"
#include "server/logger/stdlog_fixture_test.h"
#include "server/pkg/crvrestlib/crvresttest/crvresttest.h"
#include "server/pkg/ssolib/command.h"
#include "server/ssolib/serviceaccount.h"
#include "testing/restfake/svcaccounts.h"
#include "testing/support/support.h"

namespace zt::server::ssolib {
namespace {

namespace fs = std::filesystem;
namespace fake = ::zt::test::restfake;
namespace crvsam = ::zt::server::pkg::crvsam;
using namespace std::chrono_literals;
using test::Eventually;
using test::Must;
using test::MustOk;

// 2024-01-01T00:00:00Z
constexpr int64_t kStart = 1704067200;

SysTime at(int64_t secs) {
  return SysTime(std::chrono::seconds(secs));
}

void writeFile(const fs::path& p, std::string_view text, mode_t mode = 0600) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  ::chmod(p.c_str(), mode);
}

class ServiceAccountTest : public server::logger::StdLogTest {
 protected:
  void SetUp() override {
    StdLogTest::SetUp();
    constant::SetPathRoot(root_.path().string());
    f_ = Must(pkg::crvrestlib::crvresttest::Fake::Start());
    accounts_ = std::make_shared<fake::ServiceAccounts>();
    f_.srv->Install(accounts_);
    accounts_->Put("storage-user", "first-password");
    auto client = std::make_shared<crvsam::SvcAccountClient>(Must(f_.Client()));
    clientUndo_.emplace(getSvcAccountClientFn().Override(
        [client](const Context&) -> Result<std::shared_ptr<crvsam::SvcAccountClientIf>> { return client; }));
    clockUndo_.emplace(rotationClock().Override(&clock_));
    path_ = root_.path() / ".storageUser";
  }
  void TearDown() override {
    clockUndo_.reset();
    clientUndo_.reset();
    constant::SetPathRoot("");
    StdLogTest::TearDown();
  }

  std::shared_ptr<FileBackedServiceAccount> load(std::string_view text) {
    writeFile(path_, text);
    return Must(NewFileBackedServiceAccount(ctx_, path_.string()));
  }
  size_t resets() const { return f_.srv->CallsTo("POST", "/rest/corvel/svc-account-mgmt/password/").size(); }
  bool Logged(std::string_view text) const { return sink_->Text().find(text) != std::string::npos; }

  test::TempDir root_;
  pkg::crvrestlib::crvresttest::Fake f_;
  std::shared_ptr<fake::ServiceAccounts> accounts_;
  platform::timex::FakeClock clock_{at(kStart)};
  std::optional<platform::sync::Setting<SvcAccountClientGetter>::Scoped> clientUndo_;
  std::optional<platform::sync::Setting<const platform::timex::Clock*>::Scoped> clockUndo_;
  fs::path path_;
  const Context ctx_ = Context::Background();
};

TEST_F(ServiceAccountTest, AccountFiles) {
  const std::string big(kMaxAccountFileLine + 1, 'x');
  struct Case {
    const char* name;
    std::string text;
    mode_t mode = 0600;
    std::string user, password;  // user "" : the load fails
    int64_t secs = 0;
  } cases[] = {
      {"line feeds", "storage-user\np@ss word \n1700000000", 0600, "storage-user", "p@ss word ", 1700000000},
      {"windows line ends", "storage-user\r\np@ss word \r\n1700000000\r\n", 0600, "storage-user", "p@ss word ", 1700000000},
      {"later lines ignored", "u\np\n-5\nmore\nlines", 0600, "u", "p", -5},
      {"time not a number", "u\np\nyesterday", 0600, "u", "p", 0},
      {"time beyond the clock", "u\np\n99999999999999", 0600, "u", "p", 0},
      {"no third line", "u\np\n", 0600, "", "", 0},
      {"two lines without line feed", "u\np", 0600, "", "", 0},
      {"empty", "", 0600, "", "", 0},
      {"line too long", "u\n" + big + "\n1", 0600, "", "", 0},
      {"readable by others", "u\np\n1", 0644, "", "", 0},
      {"writable by the group", "u\np\n1", 0620, "", "", 0},
  };
  for (const Case& c : cases) {
    writeFile(path_, c.text, c.mode);
    auto got = parsePasswordFile(ctx_, path_.string());
    if (c.user.empty()) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got->username, c.user) << c.name;
    EXPECT_EQ(got->password, c.password) << c.name;
    EXPECT_EQ(got->lastChange, at(c.secs)) << c.name;
  }
  EXPECT_TRUE(Logged("Failed to parse timestamp (yesterday) stored in "));

  // Only a regular file is read, never through a symbolic link.
  writeFile(path_, "u\np\n1");
  fs::path link = root_.path() / "link";
  fs::create_symlink(path_, link);
  EXPECT_FALSE(parsePasswordFile(ctx_, link.string()));
  EXPECT_FALSE(parsePasswordFile(ctx_, root_.path().string()));
  EXPECT_FALSE(parsePasswordFile(ctx_, (root_.path() / "missing").string()));
  EXPECT_TRUE(Logged("Encountered error when opening file "));
  EXPECT_FALSE(Logged("p@ss word")) << "the password in the log";
}

TEST_F(ServiceAccountTest, RotationRewritesTheFile) {
  auto acct = load("storage-user\nfirst-password\n" + std::to_string(kStart - 3600));
  std::vector<std::string> order;
  acct->AddAfterRotateCallback([&](const Context&) { order.push_back("second"); });
  acct->AddAfterRotateCallback([&](const Context&) { order.push_back("third"); });
  clock_.Set(at(kStart) + 1500ms);

  MustOk(acct->RotatePassword(ctx_));
  std::string pw = *accounts_->Password("storage-user");
  EXPECT_EQ(acct->Password(), pw);
  EXPECT_NE(pw, "first-password");
  EXPECT_EQ(acct->LastPasswordChange(), at(kStart) + 1500ms) << "the time before the request";
  // ... written in whole seconds.
  EXPECT_EQ(order, (std::vector<std::string>{"second", "third"}));
  // Three lines, whole seconds, no final line feed, owner only; no temporary file left.
  EXPECT_EQ(test::ReadFile(path_), "storage-user\n" + pw + "\n" + std::to_string(kStart + 1));
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(path_.string() + ".tmp"));
  EXPECT_TRUE(Logged("Service account storage-user data persisted to "));
  EXPECT_FALSE(Logged(pw)) << "the password in the log";

  // A failed reset keeps the old password and runs no callback.
  f_.srv->Fail("POST", "/rest/corvel/svc-account-mgmt/password/", fake::Error(500, "down"), 1);
  EXPECT_FALSE(acct->RotatePassword(ctx_));
  EXPECT_EQ(acct->Password(), pw);
  EXPECT_EQ(order.size(), 2u);
  EXPECT_TRUE(Logged("Resetting service account password failed for storage-user: "));
}

TEST_F(ServiceAccountTest, TimerOnTheInjectedClock) {
  auto acct = load("storage-user\nfirst-password\n" + std::to_string(kStart - 3600));
  acct->StartTimer();
  acct->StartTimer();  // one timer only
  ASSERT_TRUE(clock_.WaitForSleepers(1, 30s));
  EXPECT_EQ(clock_.Sleepers(), 1u);

  // Due 12 hours after the last change: 11 hours from now.
  clock_.Advance(11h - 1s);
  EXPECT_EQ(resets(), 0u);
  clock_.Advance(1s);
  ASSERT_TRUE(Eventually([&] { return acct->Password() != "first-password"; }));
  ASSERT_TRUE(clock_.WaitForSleepers(1, 30s)) << "re-armed for one interval";
  std::string pw = acct->Password();
  EXPECT_TRUE(Eventually([&] { return test::ReadFile(path_) == "storage-user\n" + pw + "\n" + std::to_string(kStart + 11 * 3600); }));

  // A failure is retried 30 seconds later, then the interval again.
  f_.srv->Fail("POST", "/rest/corvel/svc-account-mgmt/password/", fake::Error(500, "down"), 1);
  clock_.Advance(12h);
  ASSERT_TRUE(Eventually([&] { return Logged("Service account password rotation failed: "); }));
  ASSERT_TRUE(clock_.WaitForSleepers(1, 30s));
  EXPECT_EQ(acct->Password(), pw);
  size_t before = resets();
  clock_.Advance(29s);
  EXPECT_EQ(resets(), before) << "not before 30 seconds";
  clock_.Advance(1s);
  ASSERT_TRUE(Eventually([&] { return acct->Password() != pw; }));
  ASSERT_TRUE(clock_.WaitForSleepers(1, 30s));
  before = resets();
  clock_.Advance(12h - 1s);
  EXPECT_EQ(resets(), before);

  // Stopped for good: a later StartTimer arms none.
  acct->StopTimer();
  ASSERT_TRUE(Eventually([&] { return clock_.Sleepers() == 0; }));
  acct->StartTimer();
  clock_.Advance(48h);
  EXPECT_EQ(clock_.Sleepers(), 0u);
  EXPECT_EQ(resets(), before);
}

// A reset that answers only once its context ends (or, should nothing end it, long after the test's
// deadline).
class HangingResets final : public crvsam::SvcAccountClientIf {
 public:
  Result<std::string> ResetServiceAccountPassword(const Context& ctx, std::string_view) override {
    entered.set_value();
    ended = ctx.Done().WaitFor(2 * test::kEventuallyDeadline);
    return errors::Failf("the reset did not finish");
  }
  Result<std::string> ChangeSvcAccountPassword(const Context&, std::string_view, std::string_view) override {
    return errors::Failf("not here");
  }
  Result<std::string> CreateServiceAccount(const Context&, std::string_view) override { return errors::Failf("not here"); }
  Status DeleteServiceAccount(const Context&, std::string_view) override { return errors::Failf("not here"); }

  std::promise<void> entered;
  std::atomic<bool> ended{false};
};

bool returnsPromptly(std::future<void>& f) {
  return f.wait_for(test::kEventuallyDeadline) == std::future_status::ready;
}

// StopTimer ends the wait for the next rotation, a reset call in progress (the call has the timer's
// context, and the reset holds the account's lock meanwhile) and an after-rotate callback in
// progress (the rotation takes the lock again afterwards to arm the next one); none runs again.
TEST_F(ServiceAccountTest, StopTimerEndsTheWaitAndARotationInProgress) {
  {
    auto acct = load("storage-user\nfirst-password\n" + std::to_string(kStart - 3600));
    acct->StartTimer();
    ASSERT_TRUE(clock_.WaitForSleepers(1, 30s));
    auto stop = std::async(std::launch::async, [&] { acct->StopTimer(); });
    ASSERT_TRUE(returnsPromptly(stop));
    EXPECT_EQ(clock_.Sleepers(), 0u);
    clock_.Advance(48h);
    EXPECT_EQ(resets(), 0u);
  }
  {
    auto hanging = std::make_shared<HangingResets>();
    auto undo = getSvcAccountClientFn().Override(
        [hanging](const Context&) -> Result<std::shared_ptr<crvsam::SvcAccountClientIf>> { return hanging; });
    auto acct = load("storage-user\nfirst-password\n1");
    acct->StartTimer();  // due long ago: at once
    hanging->entered.get_future().wait();
    auto stop = std::async(std::launch::async, [&] { acct->StopTimer(); });
    ASSERT_TRUE(returnsPromptly(stop));
    EXPECT_TRUE(hanging->ended) << "the reset's context did not end";
    EXPECT_EQ(acct->Password(), "first-password");
    EXPECT_EQ(clock_.Sleepers(), 0u) << "the retry armed after the stop";
  }
  {
    auto acct = load("storage-user\nfirst-password\n1");
    std::promise<void> entered;
    std::atomic<bool> ended{false};
    acct->AddAfterRotateCallback([&](const Context& ctx) {
      entered.set_value();
      ended = ctx.Done().WaitFor(2 * test::kEventuallyDeadline);
    });
    acct->StartTimer();
    entered.get_future().wait();
    auto stop = std::async(std::launch::async, [&] { acct->StopTimer(); });
    ASSERT_TRUE(returnsPromptly(stop));
    EXPECT_TRUE(ended) << "the callback's context did not end";
    EXPECT_NE(acct->Password(), "first-password");
    EXPECT_EQ(clock_.Sleepers(), 0u) << "the next rotation armed after the stop";
    clock_.Advance(48h);
    EXPECT_EQ(resets(), 1u);
  }
}

// An account whose Name() waits, once asked to, until the file-backed account's StopTimer reaches it.
class NameWaitsForStop final : public ServiceAccountIf {
 public:
  void AddAfterRotateCallback(AfterPasswordRotateCallbackFunc) override {}
  SysTime LastPasswordChange() const override { return at(kStart); }
  std::string Name() const override {
    std::unique_lock l(mu_);
    ++names_;
    if (hold_) {
      hold_ = false;
      held_ = true;
      cv_.notify_all();
      cv_.wait_for(l, 2 * test::kEventuallyDeadline, [&] { return stopped_; });
    }
    return "storage-user";
  }
  std::string Password() const override { return "pw"; }
  Status RotatePassword(const Context&) override { return {}; }
  void SetLastPasswordChange(SysTime) override {}
  void SetPassword(std::string) override {}
  void SetPasswordRotationInterval(std::chrono::nanoseconds) override {}
  void StartTimer() override {}
  void StopTimer() override {
    std::lock_guard l(mu_);
    stopped_ = true;
    cv_.notify_all();
  }

  void HoldNextName() {
    std::lock_guard l(mu_);
    hold_ = true;
  }
  bool WaitHeld() {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, test::kEventuallyDeadline, [&] { return held_; });
  }
  int Names() const {
    std::lock_guard l(mu_);
    return names_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable bool hold_ = false, held_ = false;
  bool stopped_ = false;
  mutable int names_ = 0;
};

// StopTimer ends the wait for the next save and a save retry in progress (which takes the retry
// lock once its save failed); no retry runs after it.
TEST_F(ServiceAccountTest, StopTimerEndsTheSaveRetries) {
  {
    auto acct = load("storage-user\nfirst-password\n1");
    fs::create_directory(path_.string() + ".tmp");
    acct->SaveWithRetry(ctx_);
    ASSERT_TRUE(clock_.WaitForSleepers(1, 30s));
    auto stop = std::async(std::launch::async, [&] { acct->StopTimer(); });
    ASSERT_TRUE(returnsPromptly(stop));
    EXPECT_EQ(clock_.Sleepers(), 0u);
    fs::remove(path_.string() + ".tmp");
    clock_.Advance(1h);
    EXPECT_FALSE(Logged("data persisted")) << "a save retried after the stop";
    fs::create_directory(path_.string() + ".tmp");
    acct->SaveWithRetry(ctx_);  // a failure after the stop is not retried
    EXPECT_EQ(clock_.Sleepers(), 0u);
  }
  // The account's file lies in a folder that does not exist under the test's root: saves fail.
  auto inner = std::make_shared<NameWaitsForStop>();
  FileBackedServiceAccount acct(inner, "");
  acct.SaveWithRetry(ctx_);
  ASSERT_TRUE(clock_.WaitForSleepers(1, 30s));
  inner->HoldNextName();
  clock_.Advance(kSaveRetryInterval);
  ASSERT_TRUE(inner->WaitHeld());
  auto stop = std::async(std::launch::async, [&] { acct.StopTimer(); });
  ASSERT_TRUE(returnsPromptly(stop));
  EXPECT_EQ(clock_.Sleepers(), 0u) << "armed again after the stop";
  const int names = inner->Names();
  clock_.Advance(kSaveRetryInterval);
  EXPECT_EQ(inner->Names(), names);
}

TEST_F(ServiceAccountTest, UnreadableTimeRotatesAtOnce) {
  auto acct = load("storage-user\nfirst-password\nnever");
  acct->StartTimer();
  ASSERT_TRUE(Eventually([&] { return acct->Password() != "first-password"; }));
  acct->StopTimer();
}

TEST_F(ServiceAccountTest, SavesAreRetriedAndNeverFollowLinks) {
  auto acct = load("storage-user\nfirst-password\n1");
  // A symbolic link at the temporary name: removed, its target untouched.
  fs::path target = root_.path() / "target";
  writeFile(target, "keep");
  fs::create_symlink(target, path_.string() + ".tmp");
  MustOk(acct->save(ctx_));
  EXPECT_EQ(test::ReadFile(target), "keep");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path_)));

  // A temporary name that cannot be taken: the save fails and is tried every 10 seconds.
  fs::create_directory(path_.string() + ".tmp");
  MustOk(acct->RotatePassword(ctx_));
  EXPECT_TRUE(Logged("Failed to persist service account information in "));
  ASSERT_TRUE(clock_.WaitForSleepers(1, 30s));
  clock_.Advance(10s);
  ASSERT_TRUE(Eventually([&] { return clock_.Sleepers() == 1 && sink_->Text().find("Will retry") != sink_->Text().rfind("Will retry"); }));
  EXPECT_NE(test::ReadFile(path_).find("first-password"), std::string::npos);
  fs::remove(path_.string() + ".tmp");
  clock_.Advance(10s);
  std::string pw = acct->Password();
  ASSERT_TRUE(Eventually([&] { return test::ReadFile(path_).find(pw) != std::string::npos; }));
  acct->StopTimer();
}

TEST_F(ServiceAccountTest, LoadStorageServiceAccount) {
  fs::create_directories(root_.path() / "etc/brannix/zeltor");
  writeFile(root_.path() / "etc/brannix/zeltor/.storageUser", "storage-user\nfirst-password\n1700000000");
  auto acct = LoadStorageServiceAccount(ctx_);
  ASSERT_NE(acct, nullptr);
  EXPECT_EQ(StorageServiceAccount(), acct);
  EXPECT_EQ(acct->Name(), "storage-user");
  EXPECT_EQ(acct->LastPasswordChange(), at(1700000000));
  MustOk(acct->RotatePassword(ctx_));
  EXPECT_EQ(test::ReadFile(root_.path() / "etc/brannix/zeltor/.storageUser"),
            "storage-user\n" + acct->Password() + "\n" + std::to_string(kStart));
}

TEST_F(ServiceAccountTest, Filepath) {
  auto a = std::make_shared<serviceAccount>("..zor-1.", "pw", at(0));
  FileBackedServiceAccount unnamed(a, "");
  EXPECT_EQ(unnamed.Filepath(), root_.path().string() + "/etc/brannix/zeltor/.zor-1");
  FileBackedServiceAccount named(a, "/x/y");
  EXPECT_EQ(named.Filepath(), "/x/y");
}

TEST_F(ServiceAccountTest, GroupsStopAtTheFirstFailure) {
  std::mutex mu;
  std::vector<std::vector<std::string>> runs;
  auto undo = pkg::ssolib::execCommand().Override(
      [&](const Context&, const std::vector<std::string>& argv) -> Result<platform::proc::Outcome> {
        std::lock_guard l(mu);
        runs.push_back(argv);
        platform::proc::Outcome o;
        o.exit_code = argv.back() == "g2" ? 1 : 0;
        return o;
      });
  auto st = AddServiceAccountToGroups(ctx_, "zor-1", {"g1", "g2", "g3"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "exit status 1");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{root_.path().string() + "/usr/bin/python",
                                                root_.path().string() +
                                                    "/usr/lib/brannix-zeltor/py-modules/service_account_groups.py",
                                                "add", "zor-1", "g1"}));
  EXPECT_TRUE(Logged("Service account zor-1 added to group g1"));
  EXPECT_TRUE(Logged("Failed to add service account (zor-1) to group g2: exit status 1"));
}

}  // namespace
}  // namespace zt::server::ssolib
