#include "trelkit/object/rand.h"

#include <chrono>
#include <mutex>
#include <random>

#include "platform/sync/mutex.h"

namespace zt::trelkit::object {

namespace {

struct Source {
  platform::sync::Mutex mu{"trelkit/object random source"};
  std::mt19937_64 engine{static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())};

  std::uint64_t Next() {
    std::lock_guard lock(mu);
    return engine();
  }
};

Source& TheSource() {
  static Source source;
  return source;
}

}  // namespace

std::uint32_t RandomUint32() { return static_cast<std::uint32_t>(TheSource().Next() >> 32); }

std::int32_t RandomInt31() { return static_cast<std::int32_t>(TheSource().Next() >> 33); }

}  // namespace zt::trelkit::object
