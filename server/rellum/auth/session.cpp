#include "server/rellum/auth/session.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "platform/sync/setting.h"
#include "platform/timex/rfc3339.h"
#include "server/logger/logger.h"
#include "server/serviceconfig/serviceconfig.h"

namespace zt::server::rellum::auth {

namespace {

bool later(const auto& a, const auto& b) { return a.Expiration > b.Expiration; }  // heap order: earliest on top

std::string timeText(WallTime t) {
  return platform::timex::FormatRFC3339(std::chrono::time_point_cast<platform::timex::SysTime::duration>(t));
}

// A replaced manager is closed (its purge task joined) outside the lock.
platform::sync::Setting<std::shared_ptr<SessionManager>>& managerSlot() {
  static auto* s = new platform::sync::Setting<std::shared_ptr<SessionManager>>("auth.sessionManager");
  return *s;
}

}  // namespace

bool Session::IsValid() const { return std::chrono::system_clock::now() < Expiration; }

SessionManager::SessionManager(unsigned int maxSessions, const platform::timex::Clock& clock)
    : clock_(clock),
      maxSessions_(maxSessions),
      cleanupTimer_(
          clock,
          [this](const Context&) {
            std::unique_lock lock(mu_);
            purgeExpired();
          },
          "session-cleanup") {}

SessionManager::~SessionManager() { Close(); }

void SessionManager::Close() { cleanupTimer_.Stop(); }

std::string SessionManager::displayName(const rellumrt::security::UserIdentity& id) const {
  return id.Domain() ? id.UserName() + "@" + *id.Domain() : id.UserName();
}

Result<SessionID> SessionManager::Create(const Context& ctx, const SessionID& id,
                                         const rellumrt::security::UserIdentity& identity, WallTime expiration) {
  auto log = logger::CtxLog(ctx);
  std::unique_lock lock(mu_);
  // A full store still lets a stored id be replaced: that does not grow it.
  if (sessions_.size() >= maxSessions_ && !sessions_.contains(id)) {
    log.Warningf("Reached max number of sessions (%d)", maxSessions_);
    return std::unexpected(platform::errors::New(std::string(kErrTooManySessions), ErrTooManySessions{}));
  }
  auto now = clock_.Now();
  sessions_[id] = Session{identity, now, now, expiration};
  log.Infof("Created session for %s, valid till %v, available sessions left: %d", displayName(identity),
            timeText(expiration), static_cast<long long>(maxSessions_) - static_cast<long long>(sessions_.size()));
  queue_.push_back(Item{id, expiration});
  std::push_heap(queue_.begin(), queue_.end(), later<Item, Item>);
  resetCleanupTimer();
  return id;
}

// Every call of an authenticated request comes here: the log line is written after the store's lock is
// let go, so that callers on other threads do not wait for the log's write.
std::optional<Session> SessionManager::Get(const Context& ctx, const SessionID& id) {
  auto log = logger::CtxLog(ctx);
  std::optional<Session> found;
  {
    std::unique_lock lock(mu_);
    auto it = sessions_.find(id);
    if (it != sessions_.end()) {
      it->second.LastAccessAt = clock_.Now();
      found = it->second.Copy();
    }
  }
  if (!found) {
    log.Infof("Session not found");
    return std::nullopt;
  }
  log.Infof("Got session for %s", displayName(found->Identity));
  return found;
}

void SessionManager::Cancel(const Context& ctx, const SessionID& id) {
  auto log = logger::CtxLog(ctx);
  std::unique_lock lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) {
    log.Debugf("Cancel: session not found");
    return;
  }
  log.Infof("Deleting session for %s expiring at %s", displayName(it->second.Identity),
            timeText(it->second.Expiration));
  sessions_.erase(it);
  log.Infof("Sessions available: %d", static_cast<long long>(maxSessions_) - static_cast<long long>(sessions_.size()));
}

std::size_t SessionManager::Len() const {
  std::shared_lock lock(mu_);
  return sessions_.size();
}

std::size_t SessionManager::QueueLen() const {
  std::shared_lock lock(mu_);
  return queue_.size();
}

bool SessionManager::CleanupArmed() const {
  std::shared_lock lock(mu_);
  return cleanup_.has_value();
}

void SessionManager::resetCleanupTimer() {
  if (queue_.empty()) return;
  auto delay = queue_.front().Expiration - clock_.Now();
  logger::StdLog().Infof("Scheduling session cleanup in %s",
                         std::chrono::duration_cast<std::chrono::nanoseconds>(delay));
  cleanup_ = queue_.front().Expiration;
  cleanupTimer_.Reset(*cleanup_);
}

void SessionManager::purgeExpired() {
  auto log = logger::StdLog();
  log.Debugf("Removing expired sessions");
  // The caller holds mu_. Expired means now has reached the expiry (as for Session::IsValid).
  auto now = clock_.Now();
  while (true) {
    if (queue_.empty()) {
      cleanup_.reset();
      return;
    }
    const Item& item = queue_.front();
    if (now < item.Expiration) {
      resetCleanupTimer();
      return;
    }
    // Only the session's own stored expiry removes it: an item of an earlier Create of the same id
    // (since replaced with a later expiry) leaves the stored session alone.
    auto it = sessions_.find(item.ID);
    if (it == sessions_.end()) {
      log.Infof("Session expired at %s already deleted", timeText(item.Expiration));
    } else if (!(now < it->second.Expiration)) {
      log.Infof("Deleting session for %s expired at %s", displayName(it->second.Identity), timeText(item.Expiration));
      sessions_.erase(it);
      log.Infof("Sessions available: %d",
                static_cast<long long>(maxSessions_) - static_cast<long long>(sessions_.size()));
    }
    std::pop_heap(queue_.begin(), queue_.end(), later<Item, Item>);
    queue_.pop_back();
  }
}

void InitializeSessionManager() {
  unsigned int max = serviceconfig::GetServiceConfig().Authentication.MaxNumberOfSessions;
  managerSlot().Set(std::make_shared<SessionManager>(max));
}

std::shared_ptr<SessionManager> GetSessionManager() {
  return managerSlot().Get();
}

void CloseSessionManager() {
  auto m = GetSessionManager();
  if (m) m->Close();
}

void SetSessionManagerForTest(std::shared_ptr<SessionManager> m) {
  managerSlot().Set(std::move(m));
}

}  // namespace zt::server::rellum::auth
