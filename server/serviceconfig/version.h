// Loose version numbers, as the supported-version lists write them.
//
// A version is an optional leading "v", dot-separated numeric segments, an optional pre-release part
// after "-" (or right after the numbers when it begins with a letter, "1.2.3beta.1") and optional
// build metadata after "+": "v1.21.0", "1.20", "1.21.0-rc.1+brx.2".
// Segments compare numerically with missing segments counting as 0; a version with a pre-release part
// ranks below the same version without one; two pre-release parts compare piece by piece (numeric
// pieces numerically and below text pieces, text pieces byte-wise, a missing piece below a numeric
// piece and above a text piece); build
// metadata is ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace zt::server::serviceconfig {

struct LooseVersion {
  std::vector<std::string> segments;    // decimal digits without leading zeros ("0" for zero)
  std::vector<std::string> prerelease;  // pieces after "-"; empty for a release
  std::string build;                    // after "+", not compared
};

Result<LooseVersion> ParseLooseVersion(std::string_view text);

// Negative, zero or positive as a is older than, equal to or newer than b.
int CompareLooseVersions(const LooseVersion& a, const LooseVersion& b);

}  // namespace zt::server::serviceconfig
