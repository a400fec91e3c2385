#include "trelkit/simulator/object_lock.h"

#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

namespace zt::trelkit::simulator {

void Latch::Lock() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return !locked_; });
  locked_ = true;
}

void Latch::Unlock() {
  {
    std::lock_guard lk(mu_);
    locked_ = false;
  }
  cv_.notify_one();
}

ObjectLock::ObjectLock() : own_(std::make_unique<Latch>()), lock_(own_.get()) {}

ObjectLock::ObjectLock(Lockable& underlying) : lock_(&underlying) {}

bool ObjectLock::tryAcquire(LockOwner owner) {
  std::lock_guard lk(state_);
  if (count_ > 0 && held_by_ == owner) {
    ++count_;
    return true;
  }
  if (count_ == 0) {
    // Nobody holds it through this object lock, so the underlying lock is free (or about to be
    // freed by the last holder's Release).
    lock_->Lock();
    held_by_ = owner;
    count_ = 1;
    return true;
  }
  return false;
}

void ObjectLock::wait() {
  lock_->Lock();
  lock_->Unlock();
}

void ObjectLock::Acquire(LockOwner owner) {
  while (!tryAcquire(owner)) wait();
}

void ObjectLock::Release(LockOwner owner) {
  std::lock_guard lk(state_);
  if (count_ == 0 || held_by_ != owner) {
    throw std::logic_error(fmt::format("Attempt to unlock on behalf of &simulator.Context{{{}}}, but is held by {}",
                                       fmt::ptr(owner),
                                       count_ == 0 ? std::string("<nil>")
                                                   : fmt::format("&simulator.Context{{{}}}", fmt::ptr(held_by_))));
  }
  if (--count_ == 0) {
    held_by_ = nullptr;
    lock_->Unlock();
  }
}

int64_t ObjectLock::HeldBy(LockOwner owner) const {
  std::lock_guard lk(state_);
  return held_by_ == owner ? count_ : 0;
}

}  // namespace zt::trelkit::simulator
