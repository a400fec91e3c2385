#include "platform/sync/setting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/mutex.h"

namespace zt::platform::sync {
namespace {

TEST(SettingTest, GetSetExchange) {
  Setting<std::string> s("test.setting", "initial");
  EXPECT_EQ(s.Get(), "initial");
  s.Set("second");
  EXPECT_EQ(s.Get(), "second");
  EXPECT_EQ(s.Exchange("third"), "second");
  EXPECT_EQ(s.Get(), "third");

  Setting<int, std::mutex> plain;
  EXPECT_EQ(plain.Get(), 0);
  plain.Set(4);
  EXPECT_EQ(plain.Get(), 4);
}

TEST(SettingTest, OverridesEndInReverseOrder) {
  Setting<std::string> s("test.override", "base");
  {
    auto outer = s.Override("outer");
    EXPECT_EQ(s.Get(), "outer");
    {
      auto inner = s.Override("inner");
      EXPECT_EQ(s.Get(), "inner");
      auto moved = std::move(inner);  // the moved-from guard restores nothing
    }
    EXPECT_EQ(s.Get(), "outer");
  }
  EXPECT_EQ(s.Get(), "base");
}

// A replaced value is destroyed after the lock is released: a destructor that reads the setting
// (as a logger's flush may) must not deadlock or be reported.
TEST(SettingTest, ReplacedValueDiesOutsideTheLock) {
  struct Probe {
    Setting<std::shared_ptr<Probe>>* owner = nullptr;
    bool* saw_unlocked = nullptr;
    ~Probe() {
      if (owner != nullptr) {
        (void)owner->Get();  // would wait forever under the setting's own lock
        *saw_unlocked = true;
      }
    }
  };
  Setting<std::shared_ptr<Probe>> s("test.probe");
  bool saw_unlocked = false;
  auto p = std::make_shared<Probe>();
  p->owner = &s;
  p->saw_unlocked = &saw_unlocked;
  s.Set(std::move(p));
  const auto before = GetDetectorCounters().recursive_lock_reports;
  s.Set(nullptr);
  EXPECT_TRUE(saw_unlocked);
  EXPECT_EQ(GetDetectorCounters().recursive_lock_reports, before);
}

TEST(SettingTest, ReadersSeeWholeValues) {
  Setting<std::string> s("test.race", std::string(64, 'a'));
  std::atomic<bool> torn{false};
  std::vector<std::jthread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const std::string v = s.Get();
        if (v != std::string(64, 'a') && v != std::string(128, 'b')) torn = true;
      }
    });
  }
  for (int i = 0; i < 2000; ++i)
    s.Set(i % 2 ? std::string(64, 'a') : std::string(128, 'b'));
  readers.clear();
  EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace zt::platform::sync
