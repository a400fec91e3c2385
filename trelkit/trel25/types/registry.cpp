#include "trelkit/trel25/types/registry.h"

#include <string>
#include <unordered_set>

namespace zt::trelkit::trel25::types {
namespace {

namespace errors = ::zt::platform::errors;

constexpr std::string_view kPrefix = "trel25:";

Registry& Process() {
  static Registry r;
  return r;
}

}  // namespace

Status Registry::Refusal(std::string_view name, std::string_view file) const {
  std::string where = file.empty() ? std::string() : " (" + std::string(file) + ")";
  if (Sealed()) {
    return errors::Failf("type registry: key \"{}\"{} comes after start-up: the registry is sealed", name, where);
  }
  return errors::Failf("type registry: key \"{}\"{} is registered already", name, where);
}

Status Registry::Add(std::string_view name, const TypeDescription* type) {
  if (Sealed() || table_.contains(name)) return Refusal(name, "");
  table_.emplace(std::string(name), type);
  return {};
}

Status Registry::AddAll(std::span<const Registration> registrations) {
  if (Sealed()) {
    if (registrations.empty()) return {};
    return Refusal(registrations.front().key, registrations.front().file);
  }
  std::unordered_set<std::string_view> batch;
  batch.reserve(registrations.size());
  for (const Registration& r : registrations) {
    if (table_.contains(r.key) || !batch.insert(r.key).second) return Refusal(r.key, r.file);
  }
  table_.reserve(table_.size() + registrations.size());
  for (const Registration& r : registrations) table_.emplace(std::string(r.key), r.type);
  return {};
}

void Registry::Seal() { sealed_.store(true, std::memory_order_release); }

bool Registry::Sealed() const { return sealed_.load(std::memory_order_acquire); }

std::pair<const TypeDescription*, bool> Registry::Lookup(std::string_view name) const {
  if (auto it = table_.find(name); it != table_.end()) return {it->second, true};
  if (name.starts_with(kPrefix)) {
    if (auto it = table_.find(name.substr(kPrefix.size())); it != table_.end()) return {it->second, true};
  }
  return {nullptr, false};
}

std::pair<const TypeDescription*, bool> Lookup(std::string_view name) { return Process().Lookup(name); }

Func TypeFunc() {
  static const Func f = [](std::string_view name) { return Lookup(name); };
  return f;
}

Status Add(std::string_view name, const TypeDescription* type) { return Process().Add(name, type); }

Status AddAll(std::span<const Registration> registrations) { return Process().AddAll(registrations); }

void Seal() { Process().Seal(); }

bool Sealed() { return Process().Sealed(); }

}  // namespace zt::trelkit::trel25::types
