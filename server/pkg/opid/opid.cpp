#include "server/pkg/opid/opid.h"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

namespace zt::server::pkg::opid {

namespace {

// The package's own key of the operation id; only this file can name it.
constexpr platform::context::Key<std::string> kOpIDKey{"opID"};

std::uint32_t UnixSecondsLow32() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(secs));
}

// lastOpID: seeded on first use (InitOpIDCounter makes that first use happen at start-up).
std::atomic<std::uint32_t>& LastOpID() {
  static std::atomic<std::uint32_t> last{UnixSecondsLow32()};
  return last;
}

}  // namespace

void InitOpIDCounter() {
  (void)LastOpID();
}

std::string GenerateOpID(std::string_view prefix) {
  // fetch_add wraps modulo 2^32: ffffffff is followed by 00000000.
  std::uint32_t id = LastOpID().fetch_add(1, std::memory_order_relaxed) + 1;
  if (prefix.empty()) return ::fmt::format("{:08x}", id);
  return ::fmt::format("{}-{:04x}", prefix, id & 0xffffu);
}

Context ContextWithNewOpID(const Context& ctx, std::string id) {
  return ctx.WithValue(kOpIDKey, id).WithValue(SoapOpIDKey, std::move(id));
}

Context ContextWithSubOpID(const Context& ctx, std::string_view id) {
  std::string current = OpID(ctx);
  if (id.empty()) return ContextWithNewOpID(ctx, GenerateOpID(current));
  if (!current.empty()) return ContextWithNewOpID(ctx, ::fmt::format("{}-{}", current, id));
  return ContextWithNewOpID(ctx, std::string(id));
}

std::string OpID(const Context& ctx) {
  const std::string* id = ctx.Value(kOpIDKey);
  return id ? *id : std::string();
}

void SetOpIDCounterForTest(std::uint32_t value) {
  LastOpID().store(value, std::memory_order_relaxed);
}

std::uint32_t OpIDCounterForTest() {
  return LastOpID().load(std::memory_order_relaxed);
}

}  // namespace zt::server::pkg::opid
