// Small inventory operations: objects of one kind under a container, a host's
// transport-node id, global ids and the numeric order of ids.
//
//   auto refs = crvlib::getObjectsListOfKind(ctx, c, folder, "VirtualMachine");
//   std::sort(ids.begin(), ids.end(), crvlib::ByMoRefID{});   // "domain-c2" before "domain-c10"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/crvlib/common.h"

namespace zt::server::crvlib {

// The references of every object of kind below container (a recursive container view, destroyed
// on every way out; a failed destroy is ignored). View and search errors are returned as they are.
Result<std::vector<MOR>> getObjectsListOfKind(const Context& ctx, const trelkit::trel25::ClientPtr& c,
                                              const MOR& container, const std::string& kind);
// "config.network.lattixTransportNodeId" of the host; InvalidTransportNodeError (message
// "corvel.zeltor.lattix.invalid.transport.node", the host id) when the host has none.
Result<std::string> GetTransportNodeID(const Context& ctx, const trelkit::trel25::ClientPtr& c, const MOR& host);

// Global ids: the id, ":" and the management server's instance UUID (of the persistent client
// unless one is given; the empty UUID when there is no persistent client).
std::string ToIdlang1ID(std::string_view id, std::string_view uuid);
std::string ToIdlang1ID(std::string_view id);
// The id unchanged when it holds ":" anywhere, otherwise ToIdlang1ID.
std::string NormalizeToIdlang1(std::string_view id, std::string_view uuid);
std::string NormalizeToIdlang1(std::string_view id);
std::vector<std::string> NormalizeToIdlang1IDs(const std::vector<std::string>& ids);

// The number at the end of an id ("domain-c8" gives 8, "vm-007" gives 7), or -1 (an id of digits
// only, an id ending in a non-digit, an empty id, trailing numerals that are not ASCII digits or
// that overflow 64 bits). Numerals beyond ASCII are told by a table of the Unicode number ranges
// (decimal digits of the common scripts, Roman numerals, circled, fractions, superscripts), not
// by the full Unicode database.
std::int64_t ObjectIndex(std::string_view id);
// Sort orders by ObjectIndex, ascending (equal indexes keep no particular order).
struct ByMoRef {
  bool operator()(const MOR& a, const MOR& b) const { return ObjectIndex(a.Value) < ObjectIndex(b.Value); }
};
struct ByMoRefID {
  bool operator()(const std::string& a, const std::string& b) const { return ObjectIndex(a) < ObjectIndex(b); }
};

}  // namespace zt::server::crvlib
