// Process-wide values that are set now and then (at start-up, by tests) and read often:
//
//   Setting<std::shared_ptr<Provider>>& CurrentProvider() {
//     static auto* s = new Setting<std::shared_ptr<Provider>>("trace.provider");
//     return *s;
//   }
//   CurrentProvider().Set(p);            // replaces the value for every later Get
//   auto p = CurrentProvider().Get();    // a copy, taken under the lock
//   auto undo = CurrentProvider().Override(fake);  // a test's value until undo goes out of scope
//
// The value is guarded by the deadlock-reporting Mutex, or by a plain std::mutex (M) where the
// reporting lock cannot be used: by the detector's own settings and by state the detector's
// reports pass through. A replaced value is destroyed after the lock is released, so destructors
// that take locks of their own never run under it.
#pragma once

#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/sync/mutex.h"

namespace zt::platform::sync {

template <class T, class M = Mutex>
class Setting {
 public:
  // name names the lock in the detector's reports.
  explicit Setting(std::string name, T initial = T{}) requires std::is_constructible_v<M, std::string>
      : mu_(std::move(name)), value_(std::move(initial)) {}
  explicit Setting(T initial = T{}) requires(!std::is_constructible_v<M, std::string>)
      : value_(std::move(initial)) {}
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

  T Get() const {
    std::lock_guard lock(mu_);
    return value_;
  }

  void Set(T value) { (void)Exchange(std::move(value)); }

  // Sets value and returns the one it replaces.
  T Exchange(T value) {
    std::lock_guard lock(mu_);
    return std::exchange(value_, std::move(value));
  }

  // Sets value until the returned guard ends, then puts back the value it replaced. Guards end in
  // the reverse order of their making.
  class [[nodiscard]] Scoped {
   public:
    Scoped(Scoped&& o) noexcept : setting_(std::exchange(o.setting_, nullptr)), saved_(std::move(o.saved_)) {}
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    Scoped& operator=(Scoped&&) = delete;
    ~Scoped() {
      if (setting_ != nullptr) setting_->Set(std::move(saved_));
    }

   private:
    friend class Setting;
    Scoped(Setting* s, T saved) : setting_(s), saved_(std::move(saved)) {}
    Setting* setting_;
    T saved_;
  };
  Scoped Override(T value) { return Scoped(this, Exchange(std::move(value))); }

 private:
  mutable M mu_;
  T value_;
};

}  // namespace zt::platform::sync
