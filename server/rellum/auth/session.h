// The API session store: the management API's sessions in memory, at most a configured number at
// once (authentication/max_sessions), each keyed by its id (the caller's JWT) and removed by a
// cleanup at its own stored expiry. Nothing is persisted. The cleanup is a task::ClockTimer on the
// store's clock (the real one unless a test gives another), which also stamps the sessions.
//
//   InitializeSessionManager();                         // at start-up
//   ZT_TRY(auto id, GetSessionManager()->Create(ctx, jwt, identity, exp));
//   auto s = GetSessionManager()->Get(ctx, id);         // a copy; s->IsValid()
//   CloseSessionManager();                              // the last shutdown step
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/mutex.h"
#include "platform/task/task.h"
#include "platform/timex/clock.h"
#include "rellumrt/security/identity.h"

namespace zt::server::rellum::auth {

using platform::context::Context;
using SessionID = std::string;
using WallTime = std::chrono::system_clock::time_point;

// "Maximum number of sessions reached."
struct ErrTooManySessions {};
inline constexpr std::string_view kErrTooManySessions = "Maximum number of sessions reached.";

struct Session {
  rellumrt::security::UserIdentity Identity{""};
  WallTime CreatedAt{};
  WallTime LastAccessAt{};
  WallTime Expiration{};

  const std::string& UserName() const { return Identity.UserName(); }
  const std::optional<std::string>& Domain() const { return Identity.Domain(); }
  const std::vector<std::string>& Groups() const { return Identity.Groups(); }
  void SetDomain(std::optional<std::string> d) { Identity.SetDomain(std::move(d)); }
  void SetGroups(std::vector<std::string> g) { Identity.SetGroups(std::move(g)); }
  // True while now is before Expiration.
  bool IsValid() const;
  Session Copy() const { return *this; }
};

class SessionManager {
 public:
  explicit SessionManager(unsigned int maxSessions,
                          const platform::timex::Clock& clock = platform::timex::RealClock());
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // Stores a session (replacing one of the same id). A full store refuses with ErrTooManySessions
  // unless the id is already stored (replacing it does not grow the store).
  Result<SessionID> Create(const Context& ctx, const SessionID& id, const rellumrt::security::UserIdentity& identity,
                           WallTime expiration);
  // A copy of the session, its last access stamped; none when not stored. The expiry is not
  // looked at (callers use IsValid).
  std::optional<Session> Get(const Context& ctx, const SessionID& id);
  void Cancel(const Context& ctx, const SessionID& id);
  std::size_t Len() const;
  // Pending expiry items (tests).
  std::size_t QueueLen() const;
  // Whether a cleanup is armed (tests).
  bool CleanupArmed() const;
  // Stops the cleanup timer and waits for a cleanup in progress; the store stays readable.
  void Close();

 private:
  struct Item {
    SessionID ID;
    WallTime Expiration;
  };
  void resetCleanupTimer();  // with mu_ held
  void purgeExpired();       // with mu_ held
  std::string displayName(const rellumrt::security::UserIdentity& id) const;

  const platform::timex::Clock& clock_;
  mutable platform::sync::RWMutex mu_{"auth.SessionManager"};
  std::map<SessionID, Session> sessions_;
  std::vector<Item> queue_;  // a min-heap on Expiration
  std::optional<WallTime> cleanup_;  // the time the timer is armed for, while items are queued
  unsigned int maxSessions_;
  // Last: its callback uses the members above.
  platform::task::ClockTimer cleanupTimer_;
};

// Makes the process-wide store with authentication/max_sessions of the service configuration.
void InitializeSessionManager();
// The process-wide store (null before InitializeSessionManager).
std::shared_ptr<SessionManager> GetSessionManager();
// Stops the store's cleanup timer: the last step of shutdown.
void CloseSessionManager();
// Tests: replaces the process-wide store.
void SetSessionManagerForTest(std::shared_ptr<SessionManager> m);

}  // namespace zt::server::rellum::auth
