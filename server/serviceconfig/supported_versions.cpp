#include "server/serviceconfig/supported_versions.h"

#include <algorithm>
#include <numeric>
#include <string>

#include <re2/re2.h>

#include "server/serviceconfig/version.h"

namespace zt::server::serviceconfig::detail {
namespace errors = ::zt::platform::errors;
namespace {

Result<LooseVersion> ParseForSorting(std::string_view text) {
  auto v = ParseLooseVersion(text);
  if (!v) {
    return errors::Fail(errors::WithCause(
        ::fmt::format("Malformed version {} when sorting: {}", text, v.error().Message()), v.error()));
  }
  return v;
}

// Orders list newest first by the version text that key picks from an element.
template <class T, class Key>
Status SortByVersion(std::vector<T>& list, Key key) {
  std::vector<LooseVersion> parsed;
  parsed.reserve(list.size());
  for (const T& item : list) {
    ZT_TRY(LooseVersion v, ParseForSorting(key(item)));
    parsed.push_back(std::move(v));
  }
  std::vector<size_t> order(list.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return CompareLooseVersions(parsed[a], parsed[b]) > 0; });
  std::vector<T> sorted;
  sorted.reserve(list.size());
  for (size_t i : order)
    sorted.push_back(std::move(list[i]));
  list = std::move(sorted);
  return {};
}

}  // namespace

Status FilterZeltorVersions(ServiceConfig& config) {
  const std::string& hide = config.ClusterConfig.HideVersionUpdates;
  if (hide.empty()) return {};
  const std::string pattern = "^" + hide + "$";
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 re(pattern, options);
  if (!re.ok()) return errors::Failf("Invalid hide_version_updates pattern {}: {}", pattern, re.error());
  for (ZELTORVersionConfig& zv : config.ZeltorVersions) {
    std::erase_if(zv.SupportedKubeVersions,
                  [&](const KubeVersionConfig& kv) { return RE2::PartialMatch(kv.Version, re); });
  }
  return {};
}

Result<bool> SortHelper(std::string_view a, std::string_view b) {
  ZT_TRY(LooseVersion va, ParseForSorting(a));
  ZT_TRY(LooseVersion vb, ParseForSorting(b));
  return CompareLooseVersions(va, vb) > 0;
}

Status SortZeltorVersions(std::vector<ZELTORVersionConfig>& versions) {
  return SortByVersion(versions,
                       [](const ZELTORVersionConfig& v) -> std::string_view { return v.ZeltorVersion; });
}

Status SortKubeVersions(std::vector<KubeVersionConfig>& versions) {
  return SortByVersion(versions, [](const KubeVersionConfig& v) -> std::string_view { return v.Version; });
}

void GenerateAssetURLs(ServiceConfig& config) {
  for (ZELTORVersionConfig& zv : config.ZeltorVersions) {
    if (zv.OvfURL.empty() && !zv.OvfPathSuffix.empty())
      zv.OvfURL = std::string(kOvfURLPrefix) + zv.OvfPathSuffix;
    for (KubeVersionConfig& kv : zv.SupportedKubeVersions) {
      if (kv.HolvaneletHostpakURL.empty() && !kv.HolvaneletHostpakPathSuffix.empty()) {
        kv.HolvaneletHostpakURL = std::string(kHostpakURLPrefix) + kv.HolvaneletHostpakPathSuffix;
      }
    }
  }
}

}  // namespace zt::server::serviceconfig::detail
