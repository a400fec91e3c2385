// The start-up registration of the SOAP schema types: one function that enters the registry keys
// of every generated schema package and then seals the registry. The daemon, the simulator and
// the test binaries register through it, so all of them see the same table.
#pragma once

#include <span>
#include <string_view>

#include "platform/errors/errors.h"
#include "trelkit/trel25/types/registration.h"

namespace zt::trelkit::typereg {

// A generated schema package whose keys the start-up registration enters.
struct Package {
  std::string_view path;
  std::span<const trel25::types::Registration> (*registrations)();
};

// The packages in the order InitTypeRegistry enters them: the management API's types first,
// then the packages that build on them.
std::span<const Package> Packages();

// Enters every package's registrations (Packages, in order), then seals the registry, so that no
// key can be added afterwards; then fills the mirror registry of trelkit/trel25/mo (whose records
// are no SOAP types). Call it before anything decodes a reply, on the start-up task. It runs
// once: a later call does nothing and gives the first call's result. An error (a key entered
// already, e.g. by a stand-in registration) leaves the registry sealed with the packages entered
// before the refused one.
Status InitTypeRegistry();

}  // namespace zt::trelkit::typereg
