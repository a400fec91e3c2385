// The per-object lock of the simulator: re-entrant for its owner (a request context), exclusive
// between owners. Unlike a mutex it may be released on another thread than the one that took it:
// a task takes its target's lock on the request's thread and its body releases it when it ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sync/mutex.h"

namespace zt::trelkit::simulator {

// The underlying lock of an ObjectLock: lock and unlock, from any thread.
class Lockable {
 public:
  virtual ~Lockable() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

// A binary lock that any thread may unlock.
class Latch final : public Lockable {
 public:
  explicit Latch(std::string name = "simulator.Latch") : mu_(std::move(name)) {}
  void Lock() override;
  void Unlock() override;

 private:
  platform::sync::Mutex mu_;
  std::condition_variable_any cv_;
  bool locked_ = false;
};

// A lock whose lock and unlock do nothing: the property collector and the session manager are
// their own locks and never make callers wait.
class NopLock final : public Lockable {
 public:
  void Lock() override {}
  void Unlock() override {}
};

// Identity of the owner of an object lock (the request context's address).
using LockOwner = const void*;

class ObjectLock {
 public:
  // Around a new latch of its own.
  ObjectLock();
  // Around a lock that an object keeps itself (not owned).
  explicit ObjectLock(Lockable& underlying);
  ObjectLock(const ObjectLock&) = delete;
  ObjectLock& operator=(const ObjectLock&) = delete;

  // Waits until the lock is free or held by owner, then holds it once more for owner.
  void Acquire(LockOwner owner);
  // Gives one hold back; throws std::logic_error "Attempt to unlock on behalf of ..., but is held
  // by ..." when owner does not hold it.
  void Release(LockOwner owner);

  // How often owner holds the lock (0 for another owner or none).
  int64_t HeldBy(LockOwner owner) const;

 private:
  bool tryAcquire(LockOwner owner);
  void wait();

  std::unique_ptr<Latch> own_;
  Lockable* lock_;
  mutable platform::sync::Mutex state_{"simulator.ObjectLock.state"};
  LockOwner held_by_ = nullptr;
  int64_t count_ = 0;
};

}  // namespace zt::trelkit::simulator
