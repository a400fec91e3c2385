// The inventory path of an object, from the chain of its ancestors.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "trelkit/trel25/types/mor.h"

namespace zt::trelkit::internal {

// What InventoryPath reads of one managed entity: the reference to its parent (none for the root
// folder) and its name.
struct Entity {
  std::optional<trel25::types::ManagedObjectReference> Parent;
  std::string Name;
};

// The inventory path of the last entity of chain, which runs from the root folder down to the
// object itself: "/" joined with the name of every entity that has a parent, in order, the
// result cleaned lexically after each join (runs of "/" become one, "." elements go, ".." removes
// itself and the element before it, and at the root is dropped; no trailing "/"). Names are not
// escaped: a "/" in a name makes further levels, an empty name adds nothing. "/" for an empty
// chain or one of the root folder only.
std::string InventoryPath(std::span<const Entity> chain);

}  // namespace zt::trelkit::internal
