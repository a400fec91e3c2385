// The name-to-type registry: turns the type name of an xsi:type attribute into the description
// of the record type the XML decoder creates.
//
// One process-wide table, filled by the start-up registrations (every registration precedes the
// first lookup) and only read afterwards, by any number of tasks without a lock. Names are
// compared byte for byte.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <utility>

namespace zt::trelkit::trel25::xml {
// The run-time description of a record (or text) type that the XML codec works with.
struct TypeDescription;
}  // namespace zt::trelkit::trel25::xml

namespace zt::trelkit::trel25::types {

using TypeDescription = xml::TypeDescription;

// A type-lookup function: the description of a name, and whether the name was found (null and
// false when not).
using Func = std::function<std::pair<const TypeDescription*, bool>(std::string_view name)>;

// The registry's lookup: the name itself, then the name with one leading "trel25:" removed;
// nothing else is normalised (no case folding, no other prefix, the prefix removed only once).
std::pair<const TypeDescription*, bool> Lookup(std::string_view name);

// The lookup as a Func; every call gives the same stateless function.
Func TypeFunc();

// Enters one name; an entry made later under the same name replaces the earlier one. Only the
// start-up registrations call it.
void Add(std::string_view name, const TypeDescription* type);

// One registration of a generated package: the key, the type it names and the schema file that
// declares it (relative to the source root).
struct Registration {
  std::string_view key;
  const TypeDescription* type;
  std::string_view file;
};

// Enters every registration, in order.
void AddAll(std::span<const Registration> registrations);

}  // namespace zt::trelkit::trel25::types
