// Accounts of the management server's single sign-on domain whose passwords the service rotates
// itself, on a timer, through the service-account management service; and the storage service
// account, kept in a file that survives restarts.
//
//   ZT_TRY(auto acct, ssolib::NewFileBackedServiceAccount(ctx, path));   // file: name, password, time
//   acct->AddAfterRotateCallback([](const Context& c) { ... });
//   (void)acct->RotatePassword(ctx);
//   acct->StartTimer();                // every 12 hours after the last change; 30 s after a failure
//   ...
//   acct->StopTimer();
//
// The account file holds three lines (user name, password, last change in Unix seconds) joined by
// line feeds, no final line feed, mode 0600. It is written to "<file>.tmp", created exclusively
// (a symbolic link there is never followed), synced and renamed into place; a file that is not a
// regular file of the service's user with owner-only permissions is refused on load. The password
// never reaches a log line. Timers run on the clock of rotationClock() (tests inject one).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/mutex.h"
#include "platform/sync/setting.h"
#include "platform/task/task.h"
#include "platform/timex/clock.h"
#include "server/pkg/crvsam/crvsam.h"

namespace zt::server::ssolib {

using platform::context::Context;
using platform::timex::SysTime;
namespace errors = ::zt::platform::errors;

inline constexpr std::chrono::hours kPasswordRotateInterval{12};
inline constexpr std::chrono::seconds kRotateRetryInterval{30};
inline constexpr std::chrono::seconds kSaveRetryInterval{10};
// The longest line of an account file.
inline constexpr size_t kMaxAccountFileLine = 64 * 1024;

using AfterPasswordRotateCallbackFunc = std::function<void(const Context&)>;

class ServiceAccountIf {
 public:
  virtual ~ServiceAccountIf() = default;
  virtual void AddAfterRotateCallback(AfterPasswordRotateCallbackFunc cb) = 0;
  virtual SysTime LastPasswordChange() const = 0;
  virtual std::string Name() const = 0;
  virtual std::string Password() const = 0;
  virtual Status RotatePassword(const Context& ctx) = 0;
  virtual void SetLastPasswordChange(SysTime t) = 0;
  virtual void SetPassword(std::string pw) = 0;
  virtual void SetPasswordRotationInterval(std::chrono::nanoseconds d) = 0;
  virtual void StartTimer() = 0;
  virtual void StopTimer() = 0;
};

// The client the rotations reset passwords with; by default GetSvcAcctClient. Replaceable.
using SvcAccountClientGetter = std::function<Result<std::shared_ptr<pkg::crvsam::SvcAccountClientIf>>(const Context&)>;
platform::sync::Setting<SvcAccountClientGetter>& getSvcAccountClientFn();
// The process-wide client over the management server's process-wide session-oriented REST client
// (crvlib::GetSessionOrientedClient, sessions signed as "corveld-extension"), made on first
// success and reused.
Result<std::shared_ptr<pkg::crvsam::SvcAccountClientIf>> GetSvcAcctClient(const Context& ctx);

// The clock of the rotation and save timers (the real one by default).
platform::sync::Setting<const platform::timex::Clock*>& rotationClock();

class serviceAccount final : public ServiceAccountIf {
 public:
  serviceAccount(std::string username, std::string password, SysTime lastChange);
  ~serviceAccount() override;

  void AddAfterRotateCallback(AfterPasswordRotateCallbackFunc cb) override;
  SysTime LastPasswordChange() const override;
  std::string Name() const override;
  std::string Password() const override;
  // Resets the password under the write lock (readers wait for the new one); on success runs the
  // callbacks in order, outside the lock. A failure keeps the old password, runs no callback and,
  // once the timer exists, re-arms it for 30 seconds.
  Status RotatePassword(const Context& ctx) override;
  void SetLastPasswordChange(SysTime t) override;
  void SetPassword(std::string pw) override;
  void SetPasswordRotationInterval(std::chrono::nanoseconds d) override;
  // Arms the timer for the last change plus the interval (at once when that has passed); nothing
  // when a timer exists, also a stopped one.
  void StartTimer() override;
  // Stops the timer for good: a rotation in progress has its context ended (its reset call ends)
  // and is waited for (from the timer's own rotation, without waiting for itself).
  void StopTimer() override;

 private:
  // The timer's callback, with the timer task's context (which StopTimer ends).
  void fire(const Context& timerCtx);

  mutable platform::sync::RWMutex mutex_{"ssolib.serviceAccount"};
  std::string username_;
  std::string password_;  // a secret
  SysTime lastPasswordChange_;
  // Taken after mutex_ when both are held; StopTimer takes it alone, so that it does not wait for
  // a reset in progress (which holds mutex_) before ending it.
  platform::sync::Mutex timerMu_{"ssolib.serviceAccount.timer"};
  std::unique_ptr<platform::task::ClockTimer> nextUpdate_;  // guarded by timerMu_; made once
  std::vector<AfterPasswordRotateCallbackFunc> afterRotateCallbacks_;
  std::chrono::nanoseconds passwordRotateInterval_ = kPasswordRotateInterval;
};

class FileBackedServiceAccount final : public ServiceAccountIf {
 public:
  FileBackedServiceAccount(std::shared_ptr<ServiceAccountIf> account, std::string filename);
  ~FileBackedServiceAccount() override;

  void AddAfterRotateCallback(AfterPasswordRotateCallbackFunc cb) override { account_->AddAfterRotateCallback(std::move(cb)); }
  SysTime LastPasswordChange() const override { return account_->LastPasswordChange(); }
  std::string Name() const override { return account_->Name(); }
  std::string Password() const override { return account_->Password(); }
  Status RotatePassword(const Context& ctx) override { return account_->RotatePassword(ctx); }
  void SetLastPasswordChange(SysTime t) override { account_->SetLastPasswordChange(t); }
  void SetPassword(std::string pw) override { account_->SetPassword(std::move(pw)); }
  void SetPasswordRotationInterval(std::chrono::nanoseconds d) override { account_->SetPasswordRotationInterval(d); }
  void StartTimer() override { account_->StartTimer(); }
  void StopTimer() override;

  // Saves the account; on failure ("Failed to persist service account information in ... Will
  // retry") tries again every 10 seconds until a save succeeds or the timer is stopped.
  void SaveWithRetry(const Context& ctx);
  // The file's path: the file name, or kServiceAccountDir joined with "." and the account name
  // stripped of leading and trailing dots.
  std::string Filepath() const;
  Status save(const Context& ctx);

 private:
  Status saveToTempFile(const Context& ctx, const std::string& tmp);

  std::string filename_;
  platform::sync::Mutex mutex_{"ssolib.FileBackedServiceAccount"};  // serialises writes of the file
  platform::sync::Mutex retryMu_{"ssolib.FileBackedServiceAccount.retry"};
  std::unique_ptr<platform::task::ClockTimer> retry_;  // guarded by retryMu_; made once
  bool stopped_ = false;                               // guarded by retryMu_
  // Declared last, so destroyed first: its timer's task (which may be saving this file) ends
  // while the members above still exist.
  std::shared_ptr<ServiceAccountIf> account_;
};

struct AccountFileData {
  std::string username;
  std::string password;  // a secret
  SysTime lastChange;
};
// Reads an account file (see above); a third line that is not a number gives the Unix epoch.
Result<AccountFileData> parsePasswordFile(const Context& ctx, const std::string& path);

// The account of the file, with the 12-hour interval and the file's SaveWithRetry as its first
// after-rotate callback.
Result<std::shared_ptr<FileBackedServiceAccount>> NewFileBackedServiceAccount(const Context& ctx,
                                                                              const std::string& filename);

// The storage service account of constant::kStorageUserFile, set once by LoadStorageServiceAccount
// at start-up (which ends the process when the file does not load).
std::shared_ptr<FileBackedServiceAccount> StorageServiceAccount();
std::shared_ptr<FileBackedServiceAccount> LoadStorageServiceAccount(const Context& ctx);

// Adds the account to each group in order through the appliance's group script; stops at the
// first failure and returns it.
Status AddServiceAccountToGroups(const Context& ctx, std::string_view account, const std::vector<std::string>& groups);

class serviceAccountGroupHelperImpl {
 public:
  // One run of "<python> <script> add <account> <group>", with the tool runner's time limit.
  Status AddServiceAccountToGroup(const Context& ctx, std::string_view account, std::string_view group) const;
};

}  // namespace zt::server::ssolib
