// The name-to-type registry: turns the type name of an xsi:type attribute into the description
// of the record type the XML decoder creates.
//
// One process-wide table, filled by the start-up registrations (trelkit/typereg, before the
// first lookup), then sealed and only read afterwards, by any number of tasks without a lock.
// Every key is entered once: a second entry under a key, and any entry after sealing, is refused
// with an error and leaves the table as it was. Names are compared byte for byte.
#pragma once

#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/errors/errors.h"
#include "trelkit/trel25/types/registration.h"

namespace zt::trelkit::trel25::xml {
// The run-time description of a record (or text) type that the XML codec works with.
struct TypeDescription;
}  // namespace zt::trelkit::trel25::xml

namespace zt::trelkit::trel25::types {

using TypeDescription = xml::TypeDescription;

// A type-lookup function: the description of a name, and whether the name was found (null and
// false when not).
using Func = std::function<std::pair<const TypeDescription*, bool>(std::string_view name)>;

// A name table. The process has one, behind the functions below; a test may make its own.
// Add, AddAll and Seal run on one task (the start-up), before any lookup.
class Registry {
 public:
  // Enters one name. Refused (an error, nothing entered) when the name is entered already or
  // the registry is sealed.
  Status Add(std::string_view name, const TypeDescription* type);
  // Enters every registration, in order, or none of them: refused as a whole when a key is
  // entered already, repeats within registrations, or the registry is sealed.
  Status AddAll(std::span<const Registration> registrations);
  // Ends the start-up: every later Add and AddAll is refused.
  void Seal();
  bool Sealed() const;

  // The name itself, then the name with one leading "trel25:" removed; nothing else is
  // normalised (no case folding, no other prefix, the prefix removed only once).
  std::pair<const TypeDescription*, bool> Lookup(std::string_view name) const;

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  Status Refusal(std::string_view name, std::string_view file) const;

  std::unordered_map<std::string, const TypeDescription*, TextHash, std::equal_to<>> table_;
  std::atomic<bool> sealed_{false};
};

// The process-wide registry's lookup (Registry::Lookup).
std::pair<const TypeDescription*, bool> Lookup(std::string_view name);

// The lookup as a Func; every call gives the same stateless function.
Func TypeFunc();

// Registry::Add, AddAll and Seal of the process-wide registry. Only the start-up registrations
// call them (and tests that stand in for them).
Status Add(std::string_view name, const TypeDescription* type);
Status AddAll(std::span<const Registration> registrations);
void Seal();
bool Sealed();

}  // namespace zt::trelkit::trel25::types
