// Helpers of the inventory lookups of the persistent client.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "server/crvlib/types/types.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::server::crvlib {

// A name with the finder's pattern characters ("*", "?", "[", "]", "\") made literal, so that a
// name from a caller finds only the object of exactly that name.
std::string EscapeFinderPattern(std::string_view name);

// Datastore mirror records (with their summary) ordered by free space, most first; ties keep no
// fixed order.
struct DatastoreSpaceSorter {
  std::vector<trelkit::trel25::xml::Value> Datastores;
  types::TrelxClientPtr TrelxClient;  // not used by the order
  platform::context::Context Ctx = platform::context::Context::Background();  // not used by the order

  size_t Len() const { return Datastores.size(); }
  void Swap(size_t i, size_t j) { std::swap(Datastores[i], Datastores[j]); }
  // Whether entry j has less free space than entry i.
  bool Less(size_t i, size_t j) const;
  // Sorts Datastores by Less.
  void Sort();
};

}  // namespace zt::server::crvlib
