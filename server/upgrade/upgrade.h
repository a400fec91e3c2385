// Supervisor versions: the full version "<kubernetes>-zqsv<service>", the versions a supervisor may
// move to, the version of a new supervisor, the target of an automatic upgrade, the support forecast
// message, the control-plane VM image and the node-agent component of a desired version. All read
// the service configuration (zeltor_versions, newest first) and keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "server/locerrors/locerrors.h"
#include "server/serviceconfig/version.h"

namespace zt::server::upgrade {

inline constexpr std::string_view kSeparator = "-zqsv";
inline constexpr std::string_view kLegacySeparator = "-zqgm";
inline constexpr std::size_t LatestVersionIdx = 0;
inline constexpr int MajorMinorNum = 2;
inline constexpr int MajorMinorPatchNum = 3;
inline constexpr int K8sVersionCount = 3;

// The shared error values (compare with errors::Is).
const Error& errMalformedVersion();
const Error& errLatestVersionLessThanCurrentVersion();
const Error& errEmptyOvfURL();
const Error& errComponentNotFound();
// No service version is configured: "no service versions configured".
const Error& errNoServiceVersions();

// A parsed version: at least three numeric segments (padded with zeros).
struct Version {
  serviceconfig::LooseVersion v;
  std::uint64_t Segment(std::size_t i) const;
  std::size_t Segments() const { return v.segments.size(); }
};
Result<Version> NewVersion(std::string_view text);
int Compare(const Version& a, const Version& b);

Result<std::pair<std::string, std::string>> SplitVersion(std::string_view full);
std::string ConstructVersion(std::string_view service, std::string_view kube);
bool StringInSlice(std::string_view s, const std::vector<std::string>& list);

// The list (never null) and an error; with errMalformedVersion the versions found before the
// malformed configuration entry.
std::pair<std::vector<std::string>, Status> ComputeAvailableVersions(const Context& ctx, std::string_view current,
                                                                     std::string_view desired);

// The gap of the minor versions (latest − current) and an error (the gap comes with
// errLatestVersionLessThanCurrentVersion when negative, -1 with errMalformedVersion).
std::pair<std::int64_t, Status> CheckTheGapBetweenMinorVersion(const Context& ctx, std::string_view latest,
                                                               std::string_view current);
Result<std::optional<locerrors::ClustersMessage>> CreateVersionForecastMessage(const Context& ctx,
                                                                              std::string_view cluster,
                                                                              std::string_view current);

Result<bool> IsClusterVerSupported(std::string_view full);
Result<std::string> GetDesiredAutoUpgradeVersion(std::string_view current);
// "" when not set, when nothing matches or when the pattern does not compile (logged).
std::string GetForcedVersionForEnable();
Result<std::string> GetLatestVersion();
std::string NormalizeVersionPrefix(std::string_view text);
Result<Version> NormalizeVersionFromSegments(const Context& ctx, const Version& v, int n);
Result<int> CompareMajorAndMinorVersion(const Context& ctx, std::string_view a, std::string_view b);
Result<std::pair<std::uint64_t, std::uint64_t>> ExtractK8sMajMinVer(std::string_view full);
Result<std::string> ExtractK8sMajMinPatchVer(std::string_view text);
Status CheckVersionConsistency(std::string_view text);
Result<std::string> SelectOvfURL(std::string_view desired);
Result<std::pair<std::string, std::string>> SelectHolvaneletComponentFromSolutionDepot(const Context& ctx,
                                                                                      std::string_view desired);
std::optional<std::pair<std::string, std::string>> lookupLifekeepComponentForK8sVer(std::int64_t major,
                                                                                   std::int64_t minor);

}  // namespace zt::server::upgrade
