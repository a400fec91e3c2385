// The simulated kind behind each management-API type the simulator implements: the table of type
// names to the classes that serve them, in a fixed order. "BrannixDistributedVirtualSwitch" is
// served by DistributedVirtualSwitch; "GuestOperationsManager" by the generic kind (it has no
// operations of its own here).
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <typeindex>

#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

struct SimulatedKind {
  std::string_view typeName;  // the management-API type
  std::type_index kind;       // the class that implements it
  // Whether obj is of that class (or of a class derived from it).
  bool (*is)(const Object& obj);
};

// The 36 implemented types, in their fixed order (AuthorizationManager first,
// BrannixDistributedVirtualSwitch last).
std::span<const SimulatedKind> Kinds();

// The entry of a type name; nullptr for a type the simulator does not implement.
const SimulatedKind* KindOf(std::string_view typeName);

}  // namespace zt::trelkit::simulator
