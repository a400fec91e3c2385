#include "trelkit/trel25/types/registry.h"

#include <string>
#include <unordered_map>

namespace zt::trelkit::trel25::types {
namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using Table = std::unordered_map<std::string, const TypeDescription*, TextHash, std::equal_to<>>;

Table& T() {
  static Table t;
  return t;
}

constexpr std::string_view kPrefix = "trel25:";

}  // namespace

std::pair<const TypeDescription*, bool> Lookup(std::string_view name) {
  const Table& t = T();
  if (auto it = t.find(name); it != t.end()) return {it->second, true};
  if (name.starts_with(kPrefix)) {
    if (auto it = t.find(name.substr(kPrefix.size())); it != t.end()) return {it->second, true};
  }
  return {nullptr, false};
}

Func TypeFunc() {
  static const Func f = [](std::string_view name) { return Lookup(name); };
  return f;
}

void Add(std::string_view name, const TypeDescription* type) {
  T().insert_or_assign(std::string(name), type);
}

void AddAll(std::span<const Registration> registrations) {
  Table& t = T();
  t.reserve(t.size() + registrations.size());
  for (const Registration& r : registrations) t.insert_or_assign(std::string(r.key), r.type);
}

}  // namespace zt::trelkit::trel25::types
