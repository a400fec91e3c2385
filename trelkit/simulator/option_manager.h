// The option manager (advanced settings as key and value), the artificial latency of calls and
// tasks, a request context for work outside any request, name-based identifiers and deep copies.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class OptionManager : public Object {
 public:
  explicit OptionManager(xml::Value mo) : Object(std::move(mo)) {}
  const Operations& Ops() const override;

  xml::Value QueryOptions(Context& ctx, const xml::Value& req);
  xml::Value UpdateOptions(Context& ctx, const xml::Value& req);

  // The setting whose key is exactly key (an OptionValue record held in Setting), or null.
  xml::Value* find(std::string_view key);
  // Appends an OptionValue {key, value}.
  void Append(std::string_view key, xml::Value value);
};

// Artificial latency: Delay milliseconds for every call, MethodDelay more for the named method,
// a random relative deviation of spread DelayJitter.
struct DelayConfig {
  int64_t Delay = 0;
  std::map<std::string, int64_t, std::less<>> MethodDelay;
  double DelayJitter = 0;

  bool Empty() const { return Delay <= 0 && MethodDelay.empty() && DelayJitter <= 0; }
  // The delay for method in milliseconds (never negative).
  int64_t Millis(std::string_view method) const;
  // Sleeps that long (ends early when ctx ends).
  void delay(const zt::Context& ctx, std::string_view method) const;
};

// The delay of every task run (by task name); empty unless configured. Set before a service runs.
DelayConfig& TaskDelay();

// A request context for work outside any request: the default registry, a fresh session of its
// own (a random key, an empty private registry) that no session table lists.
std::shared_ptr<Context> SpoofContext();

// The name-based (version 5, SHA-1) UUID of seed in the ISO OID name space.
std::string newUUID(std::string_view seed);

// A copy of src through its XML form (shares nothing with src).
xml::Value deepCopy(const xml::Value& src);

}  // namespace zt::trelkit::simulator
