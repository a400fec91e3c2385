#include "server/ssolib/serviceaccount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "platform/errors/syserror.h"
#include "platform/file/file.h"
#include "platform/fmt/gofmt.h"
#include "platform/strings/numbers.h"
#include "platform/strings/strings.h"
#include "platform/task/task.h"
#include "platform/timex/rfc3339.h"
#include "server/constant/paths.h"
#include "server/logger/logger.h"
#include "server/pkg/ssolib/command.h"
#include "server/crvlib/session_client.h"

namespace zt::server::ssolib {

namespace crvsam = ::zt::server::pkg::crvsam;
namespace task = ::zt::platform::task;

namespace {

std::string timeText(SysTime t) {
  return platform::timex::FormatRFC3339(t);
}

int64_t unixSeconds(SysTime t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

// ---- Clients and clock ----

platform::sync::Setting<SvcAccountClientGetter>& getSvcAccountClientFn() {
  static auto* s = new platform::sync::Setting<SvcAccountClientGetter>("ssolib.getSvcAccountClientFn", GetSvcAcctClient);
  return *s;
}

Result<std::shared_ptr<crvsam::SvcAccountClientIf>> GetSvcAcctClient(const Context&) {
  static platform::sync::Mutex mu{"ssolib.GetSvcAcctClient"};
  static std::shared_ptr<crvsam::SvcAccountClientIf>* kept = new std::shared_ptr<crvsam::SvcAccountClientIf>;
  std::lock_guard l(mu);
  if (*kept) return *kept;
  auto c = crvlib::GetSessionOrientedClient();
  if (!c) return errors::Failf("the management server's session-oriented REST client is not made yet");
  *kept = std::make_shared<crvsam::SvcAccountClient>(std::move(c));
  return *kept;
}

platform::sync::Setting<const platform::timex::Clock*>& rotationClock() {
  static auto* s =
      new platform::sync::Setting<const platform::timex::Clock*>("ssolib.rotationClock", &platform::timex::RealClock());
  return *s;
}

// ---- serviceAccount ----

serviceAccount::serviceAccount(std::string username, std::string password, SysTime lastChange)
    : username_(std::move(username)), password_(std::move(password)), lastPasswordChange_(lastChange) {}

serviceAccount::~serviceAccount() {
  std::unique_ptr<task::ClockTimer> t;
  {
    std::lock_guard l(timerMu_);
    t = std::move(nextUpdate_);
  }
  // Stopped outside the lock: a running rotation takes it.
}

void serviceAccount::AddAfterRotateCallback(AfterPasswordRotateCallbackFunc cb) {
  std::unique_lock l(mutex_);
  afterRotateCallbacks_.push_back(std::move(cb));
}

SysTime serviceAccount::LastPasswordChange() const {
  std::shared_lock l(mutex_);
  return lastPasswordChange_;
}

std::string serviceAccount::Name() const {
  std::shared_lock l(mutex_);
  return username_;
}

std::string serviceAccount::Password() const {
  std::shared_lock l(mutex_);
  return password_;
}

void serviceAccount::SetLastPasswordChange(SysTime t) {
  std::unique_lock l(mutex_);
  lastPasswordChange_ = t;
}

void serviceAccount::SetPassword(std::string pw) {
  std::unique_lock l(mutex_);
  password_ = std::move(pw);
}

void serviceAccount::SetPasswordRotationInterval(std::chrono::nanoseconds d) {
  std::unique_lock l(mutex_);
  passwordRotateInterval_ = d;
}

Status serviceAccount::RotatePassword(const Context& ctx) {
  const auto log = server::logger::CtxLog(ctx);
  std::vector<AfterPasswordRotateCallbackFunc> callbacks;
  {
    std::unique_lock l(mutex_);
    log.Infof("Starting password rotation for Service Account %s", username_);
    const platform::timex::Clock* clock = rotationClock().Get();
    const SysTime t = clock->Now();
    auto c = getSvcAccountClientFn().Get()(ctx);
    Result<std::string> pw = c ? (*c)->ResetServiceAccountPassword(ctx, username_)
                               : Result<std::string>(errors::Fail(c.error()));
    if (!pw) {
      log.Errorf("Resetting service account password failed for %s: %v", username_, pw.error());
      std::lock_guard tl(timerMu_);
      if (nextUpdate_) {
        log.Debugf("Will retry password rotation for %s in %s", username_,
                   platform::gofmt::Sprintf("%v", std::chrono::nanoseconds(kRotateRetryInterval)));
        nextUpdate_->Reset(clock->Now() + kRotateRetryInterval);
      }
      return errors::Fail(pw.error());
    }
    password_ = std::move(*pw);
    lastPasswordChange_ = t;
    callbacks = afterRotateCallbacks_;
  }
  for (const auto& cb : callbacks)
    cb(ctx);
  return {};
}

void serviceAccount::StartTimer() {
  std::shared_lock l(mutex_);
  std::lock_guard tl(timerMu_);
  if (nextUpdate_) return;
  const SysTime due = lastPasswordChange_ + passwordRotateInterval_;
  server::logger::StdLog().Debugf("Scheduling password rotation for %s at %s (previously updated at %s)", username_,
                                  timeText(due), timeText(lastPasswordChange_));
  nextUpdate_ = std::make_unique<task::ClockTimer>(
      *rotationClock().Get(), [this](const Context& ctx) { fire(ctx); }, "ssolib.rotation");
  nextUpdate_->Reset(due);
}

void serviceAccount::fire(const Context& timerCtx) {
  Context ctx = server::logger::WithContext(timerCtx, "ServiceAccountPasswordRotation");
  const auto log = server::logger::CtxLog(ctx);
  if (auto st = RotatePassword(ctx); !st) {
    log.Errorf("Service account password rotation failed: %v", st.error());
    return;  // the rotation armed its retry
  }
  std::shared_lock l(mutex_);
  std::lock_guard tl(timerMu_);
  if (!nextUpdate_) return;
  log.Debugf("Scheduling another password rotation for %s in %s", username_,
             platform::gofmt::Sprintf("%v", passwordRotateInterval_));
  nextUpdate_->Reset(rotationClock().Get()->Now() + passwordRotateInterval_);
}

void serviceAccount::StopTimer() {
  task::ClockTimer* t;
  {
    std::lock_guard tl(timerMu_);
    t = nextUpdate_.get();
  }
  // Without the locks: Stop ends the context of a rotation in progress and waits for it, and the
  // rotation takes both. The timer, once made, lives as long as the account.
  if (t) t->Stop();
}

// ---- The account file ----

Result<AccountFileData> parsePasswordFile(const Context& ctx, const std::string& path) {
  const auto log = server::logger::CtxLog(ctx);
  platform::file::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    auto err = errors::New(fmt::format("open {}: {}", path, std::strerror(errno)));
    log.Errorf("Encountered error when opening file %s: %v", path, err);
    return errors::Fail(err);
  }
  // The file holds a password: only a regular file of ours that nobody else may read is taken.
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    auto err = errors::New(fmt::format("{}: not a regular file owned by the service with owner-only permissions (mode {:o})",
                                       path, st.st_mode & 07777));
    log.Errorf("Encountered error when opening file %s: %v", path, err);
    return errors::Fail(err);
  }
  // Three lines are read; the rest of the file is ignored.
  std::string text;
  char buf[8192];
  const size_t need = 3 * (kMaxAccountFileLine + 2);
  while (text.size() < need) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto err = errors::New(fmt::format("read {}: {}", path, std::strerror(errno)));
      log.Errorf("Encountered error when reading user/pass from %s: %v", path, err);
      return errors::Fail(err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  std::vector<std::string> lines;
  std::string_view rest(text);
  static constexpr const char* kWhat[] = {"username", "password", "timestamp"};
  while (lines.size() < 3) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.size() > kMaxAccountFileLine + 1 || (nl == std::string_view::npos && line.size() > kMaxAccountFileLine)) {
      log.Errorf("Unable to read %s from %s", kWhat[lines.size()], path);
      return errors::Failf("{}: line {} is longer than {} bytes", path, lines.size() + 1, kMaxAccountFileLine);
    }
    if (nl == std::string_view::npos && line.empty()) {
      log.Errorf("Unable to read %s from %s", kWhat[lines.size()], path);
      return errors::Failf("{}: line {} ({}) is missing", path, lines.size() + 1, kWhat[lines.size()]);
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kMaxAccountFileLine) {
      log.Errorf("Unable to read %s from %s", kWhat[lines.size()], path);
      return errors::Failf("{}: line {} is longer than {} bytes", path, lines.size() + 1, kMaxAccountFileLine);
    }
    lines.emplace_back(line);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  AccountFileData d{lines[0], lines[1], SysTime{}};
  // Seconds beyond the clock's range count as unreadable.
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;
  auto secs = platform::strings::ParseInt(lines[2], 10, 64);
  if (!secs || *secs > kMaxSeconds || *secs < -kMaxSeconds) {
    auto err = secs ? errors::New(fmt::format("strconv.ParseInt: parsing \"{}\": value out of range", lines[2]))
                    : secs.error();
    log.Warnf("Failed to parse timestamp (%s) stored in %s: %v", lines[2], path, err);
  } else {
    d.lastChange = SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::seconds(*secs)));
  }
  return d;
}

Result<std::shared_ptr<FileBackedServiceAccount>> NewFileBackedServiceAccount(const Context& ctx,
                                                                              const std::string& filename) {
  const auto log = server::logger::CtxLog(ctx);
  auto d = parsePasswordFile(ctx, filename);
  if (!d) {
    log.Errorf("Failed to parse Service Account data from file %s: %v", filename, d.error());
    return errors::Fail(d.error());
  }
  auto account = std::make_shared<serviceAccount>(d->username, std::move(d->password), d->lastChange);
  log.Debugf("Created service account representation for %s", d->username);
  auto f = std::make_shared<FileBackedServiceAccount>(account, filename);
  // The account's timer ends before the file-backed account goes (see its members).
  f->AddAfterRotateCallback([raw = f.get()](const Context& c) { raw->SaveWithRetry(c); });
  return f;
}

FileBackedServiceAccount::FileBackedServiceAccount(std::shared_ptr<ServiceAccountIf> account, std::string filename)
    : filename_(std::move(filename)), account_(std::move(account)) {}

FileBackedServiceAccount::~FileBackedServiceAccount() {
  std::unique_ptr<task::ClockTimer> t;
  {
    std::lock_guard l(retryMu_);
    stopped_ = true;
    t = std::move(retry_);
  }
  // Stopped outside the lock: a retry in progress takes it.
}

void FileBackedServiceAccount::StopTimer() {
  account_->StopTimer();
  task::ClockTimer* t;
  {
    std::lock_guard l(retryMu_);
    stopped_ = true;
    t = retry_.get();
  }
  // Without the lock: Stop waits for a retry in progress, which takes it. The timer, once made,
  // lives as long as the account.
  if (t) t->Stop();
}

std::string FileBackedServiceAccount::Filepath() const {
  if (!filename_.empty()) return filename_;
  std::string name(platform::strings::Trim(account_->Name(), "."));
  return constant::AppliancePath(constant::kServiceAccountDir) + "/." + name;
}

Status FileBackedServiceAccount::saveToTempFile(const Context& ctx, const std::string& tmp) {
  const auto log = server::logger::CtxLog(ctx);
  const std::string data =
      fmt::format("{}\n{}\n{}", account_->Name(), account_->Password(), unixSeconds(account_->LastPasswordChange()));
  if (auto st = platform::file::WriteTemporary(tmp, data, 0600); !st) {
    const auto* pe = errors::As<errors::PathError>(st.error());
    if (pe != nullptr && pe->op == "open") {
      log.Errorf("Failed to create temp file %s: %v", tmp, st.error());
    } else {
      log.Errorf("Failed to write Service Account information to, failed to write to %s: %v", tmp, st.error());
    }
    return st;
  }
  log.Infof("Service account %s data persisted to %s", account_->Name(), tmp);
  return {};
}

Status FileBackedServiceAccount::save(const Context& ctx) {
  std::lock_guard l(mutex_);
  const auto log = server::logger::CtxLog(ctx);
  const std::string path = Filepath();
  const std::string tmp = path + ".tmp";
  if (auto st = saveToTempFile(ctx, tmp); !st) {
    log.Errorf("Failed to write service account information to temp file: %v", st.error());
    return st;
  }
  if (auto st = platform::file::ReplaceWith(tmp, path); !st) {
    const auto* pe = errors::As<errors::PathError>(st.error());
    // Past the rename the data is in place; the directory's flush is best effort.
    if (pe == nullptr || pe->op == "rename") {
      log.Errorf("Failed to update file with service account data %s: %v", path, st.error());
      return st;
    }
  }
  return {};
}

void FileBackedServiceAccount::SaveWithRetry(const Context& ctx) {
  auto st = save(ctx);
  if (st) return;
  server::logger::CtxLog(ctx).Warnf("Failed to persist service account information in %s: %v ... Will retry",
                                    Filepath(), st.error());
  std::lock_guard l(retryMu_);
  if (stopped_) return;
  const platform::timex::Clock* clock = rotationClock().Get();
  if (!retry_) {
    // The destructor stops this timer before anything else goes.
    retry_ = std::make_unique<task::ClockTimer>(
        *clock, [this](const Context& c) { SaveWithRetry(c); }, "ssolib.saveRetry");
  }
  retry_->Reset(clock->Now() + kSaveRetryInterval);
}

// ---- The storage account ----

namespace {
platform::sync::Setting<std::shared_ptr<FileBackedServiceAccount>>& storageAccount() {
  static auto* s = new platform::sync::Setting<std::shared_ptr<FileBackedServiceAccount>>("ssolib.StorageServiceAccount");
  return *s;
}
}  // namespace

std::shared_ptr<FileBackedServiceAccount> StorageServiceAccount() {
  return storageAccount().Get();
}

std::shared_ptr<FileBackedServiceAccount> LoadStorageServiceAccount(const Context& ctx) {
  const std::string path = constant::AppliancePath(constant::kStorageUserFile);
  auto a = NewFileBackedServiceAccount(ctx, path);
  if (!a) {
    server::logger::CtxLog(ctx).Fatalf("Failed to load storage service account from %s, verify that firstboot succeeded",
                                       path);
  }
  storageAccount().Set(*a);
  return *a;
}

// ---- Groups ----

Status serviceAccountGroupHelperImpl::AddServiceAccountToGroup(const Context& ctx, std::string_view account,
                                                              std::string_view group) const {
  const auto log = server::logger::CtxLog(ctx);
  auto out = pkg::ssolib::runCommand(ctx, constant::AppliancePath(constant::kPythonBin),
                                     {constant::AppliancePath(constant::kServiceAccountGroupsScript), "add",
                                      std::string(account), std::string(group)});
  if (!out) {
    // The runner's own line above holds both outputs.
    log.Errorf("Unable to service account %s to group %s. Err %v, cmd output %s", account, group, out.error(), "");
    return errors::Fail(out.error());
  }
  log.Infof("Service account %s added to group %s", account, group);
  return {};
}

Status AddServiceAccountToGroups(const Context& ctx, std::string_view account, const std::vector<std::string>& groups) {
  serviceAccountGroupHelperImpl helper;
  for (const std::string& g : groups) {
    if (auto st = helper.AddServiceAccountToGroup(ctx, account, g); !st) {
      server::logger::CtxLog(ctx).Errorf("Failed to add service account (%s) to group %s: %v", account, g, st.error());
      return st;
    }
  }
  return {};
}

}  // namespace zt::server::ssolib
