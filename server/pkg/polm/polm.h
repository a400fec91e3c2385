// Storage policy names: a policy's display name turned into a name that Kubernetes accepts.
#pragma once

#include <string>
#include <string_view>

namespace zt::server::pkg::polm {

// Accents removed (canonical decomposition, nonspacing marks dropped, canonical composition),
// lower-cased code point by code point, every run of characters other than a-z, 0-9 and "." made
// one "-", then "0" put in front of a leading "-" or "." and after a trailing one. Text that is not
// valid UTF-8 is read with U+FFFD in place of the bad bytes. An empty name gives an empty name.
std::string ConvertStoragePolicyName(std::string_view name);

// Whether the code point is a nonspacing mark (general category Mn).
bool isMn(char32_t c);

}  // namespace zt::server::pkg::polm
