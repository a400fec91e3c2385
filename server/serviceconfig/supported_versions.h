// The load-time treatment of the supported-version lists: hiding Kubernetes versions, ordering
// newest first and filling in asset URLs.
#pragma once

#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "server/serviceconfig/serviceconfig.h"

namespace zt::server::serviceconfig::detail {

inline constexpr std::string_view kOvfURLPrefix = "https://%%CRVPNID%%:5480/zeltoragent/";
inline constexpr std::string_view kHostpakURLPrefix = "https://%%CRVPNID%%/zeltor/holvanelet/";

// Removes, from every service version, the Kubernetes versions whose whole text matches
// ClusterConfig.HideVersionUpdates; nothing when it is empty. Service versions always stay.
Status FilterZeltorVersions(ServiceConfig& config);

// True when a is the greater version; an error names the text that is not a version.
Result<bool> SortHelper(std::string_view a, std::string_view b);

// Newest first; entries with equal versions may come in any order.
Status SortZeltorVersions(std::vector<ZELTORVersionConfig>& versions);
Status SortKubeVersions(std::vector<KubeVersionConfig>& versions);

// Fills empty image and host-package URLs from their path suffixes; given URLs stay.
void GenerateAssetURLs(ServiceConfig& config);

}  // namespace zt::server::serviceconfig::detail
