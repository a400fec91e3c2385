#include "server/upgrade/upgrade.h"

#include <re2/re2.h>

#include <charconv>

#include "platform/fmt/gofmt.h"
#include "server/crvlib/helper/pnid.h"
#include "server/logger/logger.h"
#include "server/pkg/locerror/locmsg.h"
#include "server/serviceconfig/serviceconfig.h"

namespace zt::server::upgrade {

namespace errors = ::zt::platform::errors;
using serviceconfig::GetServiceConfig;

const Error& errMalformedVersion() {
  static const Error e = errors::New("malformed version encountered while creating version value");
  return e;
}
const Error& errLatestVersionLessThanCurrentVersion() {
  static const Error e = errors::New("latest version is less than current version");
  return e;
}
const Error& errEmptyOvfURL() {
  static const Error e = errors::New("failed to find ovf url based on given desired version");
  return e;
}
const Error& errComponentNotFound() {
  static const Error e =
      errors::New("unable to find a component in the zeltor solution depot which matches the desired version");
  return e;
}
const Error& errNoServiceVersions() {
  static const Error e = errors::New("no service versions configured");
  return e;
}

namespace {

std::unexpected<Error> Malformed() {
  return std::unexpected(errMalformedVersion());
}

// Parses text, logging a failure with the parser's error.
Result<Version> Parse(const Context& ctx, std::string_view text) {
  auto v = NewVersion(text);
  if (!v) {
    logger::CtxLog(ctx).Errorf("Failed to create version value from %s: %v", std::string(text), v.error());
    return Malformed();
  }
  return v;
}

const serviceconfig::ZELTORVersionConfig* Latest() {
  const auto& list = GetServiceConfig().ZeltorVersions;
  return list.empty() ? nullptr : &list[LatestVersionIdx];
}

std::string ReplacePNID(std::string url) {
  static constexpr std::string_view kPlaceholder = "%%CRVPNID%%";
  const std::string& pnid = crvlib::helper::GetCrvPNID();
  for (std::size_t at = url.find(kPlaceholder); at != std::string::npos; at = url.find(kPlaceholder, at + pnid.size()))
    url.replace(at, kPlaceholder.size(), pnid);
  return url;
}

}  // namespace

// ---- versions ----

std::uint64_t Version::Segment(std::size_t i) const {
  if (i >= v.segments.size()) return 0;
  std::uint64_t n = 0;
  const std::string& s = v.segments[i];
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() ? n : UINT64_MAX;
}

Result<Version> NewVersion(std::string_view text) {
  ZT_TRY(serviceconfig::LooseVersion lv, serviceconfig::ParseLooseVersion(text));
  while (lv.segments.size() < static_cast<std::size_t>(MajorMinorPatchNum))
    lv.segments.emplace_back("0");
  return Version{std::move(lv)};
}

int Compare(const Version& a, const Version& b) {
  const int c = serviceconfig::CompareLooseVersions(a.v, b.v);
  return (c > 0) - (c < 0);
}

Result<std::pair<std::string, std::string>> SplitVersion(std::string_view full) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = full.find(kSeparator, start);
    pieces.push_back(full.substr(start, at == std::string_view::npos ? full.npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + kSeparator.size();
  }
  if (pieces.size() < 2) return errors::Failf("malformed version when splitting version: {}", full);
  return std::pair<std::string, std::string>{std::string(pieces[0]), std::string(pieces[1])};
}

std::string ConstructVersion(std::string_view service, std::string_view kube) {
  return std::string(kube) + std::string(kSeparator) + std::string(service);
}

bool StringInSlice(std::string_view s, const std::vector<std::string>& list) {
  for (const auto& e : list)
    if (e == s) return true;
  return false;
}

Result<Version> NormalizeVersionFromSegments(const Context& ctx, const Version& v, int n) {
  if (n < 1 || static_cast<std::size_t>(n) > v.Segments()) {
    logger::CtxLog(ctx).Errorf("Failed to create version value from %d segments of a version with %d",
                               n, static_cast<int>(v.Segments()));
    return Malformed();
  }
  std::string text;
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += ".";
    text += v.v.segments[static_cast<std::size_t>(i)];
  }
  return Parse(ctx, text);
}

std::pair<std::vector<std::string>, Status> ComputeAvailableVersions(const Context& ctx, std::string_view current,
                                                                     std::string_view desired) {
  std::vector<std::string> out;
  auto cur = SplitVersion(current);
  if (!cur) return {out, std::unexpected(cur.error())};
  auto des = SplitVersion(desired);
  if (!des) return {out, std::unexpected(des.error())};
  auto cs = Parse(ctx, cur->second);
  if (!cs) return {out, std::unexpected(cs.error())};
  auto ck = Parse(ctx, cur->first);
  if (!ck) return {out, std::unexpected(ck.error())};
  auto ds = Parse(ctx, des->second);
  if (!ds) return {out, std::unexpected(ds.error())};
  auto dk = Parse(ctx, des->first);
  if (!dk) return {out, std::unexpected(dk.error())};
  auto cmm = NormalizeVersionFromSegments(ctx, *ck, MajorMinorNum);
  if (!cmm) return {out, std::unexpected(cmm.error())};

  for (const auto& sv : GetServiceConfig().ZeltorVersions) {
    auto s = Parse(ctx, sv.ZeltorVersion);
    if (!s) return {out, std::unexpected(s.error())};
    if (Compare(*cs, *s) > 0 || Compare(*ds, *s) > 0) continue;
    const bool same_service = Compare(*s, *cs) == 0;
    for (const auto& kv : sv.SupportedKubeVersions) {
      auto k = Parse(ctx, kv.Version);
      if (!k) return {out, std::unexpected(k.error())};
      if (Compare(*ck, *k) > 0 || Compare(*dk, *k) > 0 || (same_service && Compare(*k, *ck) == 0)) continue;
      for (const auto& from : kv.SupportedUpgradeFrom) {
        auto f = Parse(ctx, from);
        if (!f) return {out, std::unexpected(f.error())};
        if (Compare(*f, *cmm) == 0) {
          out.push_back(ConstructVersion(sv.ZeltorVersion, kv.Version));
          break;
        }
      }
    }
  }
  return {out, {}};
}

std::pair<std::int64_t, Status> CheckTheGapBetweenMinorVersion(const Context& ctx, std::string_view latest,
                                                               std::string_view current) {
  auto l = Parse(ctx, latest);
  if (!l) return {-1, std::unexpected(l.error())};
  auto c = Parse(ctx, current);
  if (!c) return {-1, std::unexpected(c.error())};
  const std::int64_t gap = static_cast<std::int64_t>(l->Segment(1)) - static_cast<std::int64_t>(c->Segment(1));
  if (gap < 0) {
    logger::CtxLog(ctx).Errorf("latest version is less than current version: current version %v, latest version %v",
                               std::string(current), std::string(latest));
    return {gap, std::unexpected(errLatestVersionLessThanCurrentVersion())};
  }
  return {gap, {}};
}

Result<std::optional<locerrors::ClustersMessage>> CreateVersionForecastMessage(const Context& ctx,
                                                                              std::string_view cluster,
                                                                              std::string_view current) {
  const auto* latest = Latest();
  if (latest == nullptr || latest->SupportedKubeVersions.empty()) return std::unexpected(errNoServiceVersions());
  auto [gap, st] = CheckTheGapBetweenMinorVersion(ctx, latest->SupportedKubeVersions[LatestVersionIdx].Version, current);
  if (!st) return std::unexpected(st.error());
  if (gap < 2) return std::optional<locerrors::ClustersMessage>{};
  const bool warn = gap == 2;
  auto catalog = locerrors::ErrMsgMap();
  const pkg::locerror::MsgCatalog empty;
  auto msg = pkg::locerror::CreateSingleLocMsgCtx(
      ctx, catalog ? *catalog : empty,
      warn ? "corvel.zeltor.cluster.upgrade.version.warning" : "corvel.zeltor.cluster.upgrade.version.error",
      std::string(cluster));
  return std::optional<locerrors::ClustersMessage>(locerrors::ClustersMessage{
      .Severity = warn ? "WARNING" : "ERROR", .Details = std::make_shared<locerrors::LocalizableMessage>(std::move(msg))});
}

Result<std::pair<std::uint64_t, std::uint64_t>> ExtractK8sMajMinVer(std::string_view full) {
  ZT_TRY(auto parts, SplitVersion(full));
  auto k = NewVersion(parts.first);
  if (!k) return Malformed();
  return std::pair<std::uint64_t, std::uint64_t>{k->Segment(0), k->Segment(1)};
}

Result<bool> IsClusterVerSupported(std::string_view full) {
  if (full.empty()) return false;
  const auto* latest = Latest();
  if (latest == nullptr) return std::unexpected(errNoServiceVersions());
  auto mm = ExtractK8sMajMinVer(full);
  if (!mm) {
    logger::StdLog().Debugf("Error while exracting major and minor versions");
    return std::unexpected(mm.error());
  }
  for (const auto& kv : latest->SupportedKubeVersions) {
    auto k = NewVersion(kv.Version);
    if (!k) return Malformed();
    if (k->Segment(0) == mm->first && k->Segment(1) == mm->second) {
      logger::StdLog().Debugf("The cluster's major.minor version is present in the config");
      return true;
    }
  }
  return false;
}

Result<std::string> GetDesiredAutoUpgradeVersion(std::string_view current) {
  ZT_TRY(auto mm, ExtractK8sMajMinVer(current));
  const std::string want = std::to_string(mm.first) + "." + std::to_string(mm.second);
  const auto* latest = Latest();
  if (latest == nullptr) return std::unexpected(errNoServiceVersions());
  for (const auto& kv : latest->SupportedKubeVersions) {
    for (const auto& from : kv.SupportedUpgradeFrom) {
      if (from == want) return ConstructVersion(latest->ZeltorVersion, kv.Version);
    }
  }
  return std::string();
}

std::string GetForcedVersionForEnable() {
  const std::string& pattern = GetServiceConfig().ClusterConfig.ForceVersionForEnable;
  if (pattern.empty()) return "";
  RE2 re("^" + pattern + "$", RE2::Quiet);
  if (!re.ok()) {
    logger::StdLog().Errorf("Invalid force_version_for_enable pattern %q: %s", pattern, re.error());
    return "";
  }
  for (const auto& sv : GetServiceConfig().ZeltorVersions) {
    for (const auto& kv : sv.SupportedKubeVersions) {
      std::string full = ConstructVersion(sv.ZeltorVersion, kv.Version);
      if (RE2::PartialMatch(full, re)) return full;
    }
  }
  return "";
}

Result<std::string> GetLatestVersion() {
  const auto* latest = Latest();
  if (latest == nullptr || latest->SupportedKubeVersions.empty()) return std::unexpected(errNoServiceVersions());
  return ConstructVersion(latest->ZeltorVersion, latest->SupportedKubeVersions[LatestVersionIdx].Version);
}

std::string NormalizeVersionPrefix(std::string_view text) {
  std::string s(text);
  for (std::size_t at = s.find(kLegacySeparator); at != std::string::npos;
       at = s.find(kLegacySeparator, at + kSeparator.size()))
    s.replace(at, kLegacySeparator.size(), kSeparator);
  return s;
}

Result<int> CompareMajorAndMinorVersion(const Context& ctx, std::string_view a, std::string_view b) {
  auto va = Parse(ctx, a);
  if (!va) return std::unexpected(va.error());
  auto vb = Parse(ctx, b);
  if (!vb) return std::unexpected(vb.error());
  ZT_TRY(Version ma, NormalizeVersionFromSegments(ctx, *va, MajorMinorNum));
  ZT_TRY(Version mb, NormalizeVersionFromSegments(ctx, *vb, MajorMinorNum));
  return Compare(ma, mb);
}

Result<std::string> ExtractK8sMajMinPatchVer(std::string_view text) {
  auto v = NewVersion(text);
  if (!v) return Malformed();
  std::string out;
  for (std::size_t i = 0; i < v->Segments(); ++i) {
    if (i > 0) out += ".";
    out += v->v.segments[i];
  }
  return out;
}

Status CheckVersionConsistency(std::string_view text) {
  if (text.starts_with(".") || text.ends_with(".") || text.find('.') == std::string_view::npos) return Malformed();
  return {};
}

Result<std::string> SelectOvfURL(std::string_view desired) {
  const auto& cfg = GetServiceConfig();
  if (!cfg.KubeVM.OvfURL.empty()) return ReplacePNID(cfg.KubeVM.OvfURL);
  ZT_TRY(auto parts, SplitVersion(desired));
  ZT_CHECK(CheckVersionConsistency(parts.first));
  const std::string desired_svc = parts.second.substr(0, parts.second.find('-'));
  std::optional<std::pair<std::uint64_t, std::uint64_t>> mm;
  std::optional<std::string> url;
  for (const auto& sv : cfg.ZeltorVersions) {
    const std::string svc = sv.ZeltorVersion.substr(0, sv.ZeltorVersion.find('-'));
    for (const auto& kv : sv.SupportedKubeVersions) {
      bool match = ConstructVersion(sv.ZeltorVersion, kv.Version) == desired ||
                   (kv.Version == parts.first && svc == desired_svc);
      if (!match) {
        if (!mm) {
          auto x = ExtractK8sMajMinVer(desired);
          if (!x) {
            logger::StdLog().Debugf("Error while exracting major and minor versions");
            return std::unexpected(x.error());
          }
          mm = *x;
        }
        auto k = NewVersion(kv.Version);
        if (!k) return Malformed();
        if (k->Segment(0) == mm->first && k->Segment(1) == mm->second) {
          logger::StdLog().Debugf("The cluster's major,minor version: %s is present in the config", std::string(desired));
          match = true;
        }
      }
      if (match) {
        url = sv.OvfURL;
        break;
      }
    }
    if (url) break;
  }
  if (url && !url->empty()) return ReplacePNID(*url);
  ZT_TRY(bool supported, IsClusterVerSupported(desired));
  if (supported) return std::unexpected(errEmptyOvfURL());
  return std::string();
}

std::optional<std::pair<std::string, std::string>> lookupLifekeepComponentForK8sVer(std::int64_t major,
                                                                                   std::int64_t minor) {
  if (minor < 0) return std::nullopt;
  const std::string name = platform::gofmt::Sprintf("Brannix-Holvanelet-%d-%d", major, minor);
  const auto& comps = GetServiceConfig().GetSolutionComponents();
  auto it = comps.find(name);
  // A component without any version cannot be chosen.
  if (it == comps.end() || it->second.empty()) return std::nullopt;
  return std::pair<std::string, std::string>{name, it->second.front()};
}

Result<std::pair<std::string, std::string>> SelectHolvaneletComponentFromSolutionDepot(const Context& ctx,
                                                                                      std::string_view desired) {
  ZT_TRY(auto mm, ExtractK8sMajMinVer(desired));
  const auto major = static_cast<std::int64_t>(mm.first);
  const auto minor = static_cast<std::int64_t>(mm.second);
  for (std::int64_t back = 0; back <= 2; ++back) {
    if (auto c = lookupLifekeepComponentForK8sVer(major, minor - back)) {
      logger::CtxLog(ctx).Debugf("for the cluster desired version %s, selected component name  %s with hostpak version %s",
                                 std::string(desired), c->first, c->second);
      return *c;
    }
  }
  logger::CtxLog(ctx).Errorf("failed to find a holvanelet component for the desired version %s: %v",
                             std::string(desired), std::string("<nil>"));
  return std::unexpected(errComponentNotFound());
}

}  // namespace zt::server::upgrade
