// Storage policy names: a policy's display name turned into a name that Kubernetes accepts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/errors.h"

namespace zt::server::polmlib {
class PolmClient;
}  // namespace zt::server::polmlib

namespace zt::server::pkg::polm {

using platform::context::Context;

// The display name of the storage policy of that id, through a new policy client of the
// persistent management-server client.
Result<std::string> GetStoragePolicyName(const Context& ctx, std::string_view id);
// How GetStoragePolicyName gets its policy client (tests replace it): by default the persistent
// management-server client's GetPolmClient.
extern std::function<Result<std::shared_ptr<polmlib::PolmClient>>(const Context& ctx)> getPolmClientFn;

// Accents removed (canonical decomposition, nonspacing marks dropped, canonical composition),
// lower-cased code point by code point, every run of characters other than a-z, 0-9 and "." made
// one "-", then "0" put in front of a leading "-" or "." and after a trailing one. Text that is not
// valid UTF-8 is read with U+FFFD in place of the bad bytes. An empty name gives an empty name.
std::string ConvertStoragePolicyName(std::string_view name);

// Whether the code point is a nonspacing mark (general category Mn).
bool isMn(char32_t c);

}  // namespace zt::server::pkg::polm
