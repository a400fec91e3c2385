#include <gtest/gtest.h>

#include "server/crvlib/helper/pnid.h"
#include "server/serviceconfig/serviceconfig.h"
#include "server/upgrade/upgrade.h"

namespace zt::server::upgrade {
namespace {

namespace sc = serviceconfig;
using platform::errors::Is;

sc::KubeVersionConfig K(std::string v, std::vector<std::string> from = {}) {
  sc::KubeVersionConfig k;
  k.Version = std::move(v);
  k.SupportedUpgradeFrom = std::move(from);
  return k;
}
sc::ZELTORVersionConfig S(std::string v, std::vector<sc::KubeVersionConfig> kube, std::string ovf = "") {
  sc::ZELTORVersionConfig s;
  s.ZeltorVersion = std::move(v);
  s.SupportedKubeVersions = std::move(kube);
  s.OvfURL = std::move(ovf);
  return s;
}

class Versions : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = sc::GetServiceConfig(); }
  void TearDown() override { sc::SetServiceConfigForTest(saved_); }
  void Use(std::vector<sc::ZELTORVersionConfig> list, std::function<void(sc::ServiceConfig&)> more = {}) {
    sc::ServiceConfig cfg = sc::DefaultServiceConfig();
    cfg.ZeltorVersions = std::move(list);
    if (more) more(cfg);
    sc::SetServiceConfigForTest(cfg);
  }
  Context ctx_ = Context::Background();
  sc::ServiceConfig saved_;
};

TEST_F(Versions, SplitAndConstruct) {
  auto a = SplitVersion("1.22.6-zqsv0.0.17-100");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->first, "1.22.6");
  EXPECT_EQ(a->second, "0.0.17-100");
  auto b = SplitVersion("a-zqsvb-zqsvc");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->first + "|" + b->second, "a|b");
  auto c = SplitVersion("1.22.6");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "malformed version when splitting version: 1.22.6");
  EXPECT_EQ(ConstructVersion("1.0.0", "v1.21.3"), "v1.21.3-zqsv1.0.0");
  EXPECT_EQ(NormalizeVersionPrefix("1.2-zqgm1-zqgm2"), "1.2-zqsv1-zqsv2");
  EXPECT_TRUE(StringInSlice("a", {"b", "a"}));
  EXPECT_FALSE(StringInSlice("a", {"A"}));
}

TEST_F(Versions, ParserRules) {
  struct Case {
    std::string_view a, b;
    int want;
  };
  for (const Case& tc : std::vector<Case>{{"1.21", "1.21.0", 0},
                                         {"v1.21.0+b.1", "1.21.0", 0},
                                         {"1.21.0", "1.21.0-rc.1", 1},
                                         {"1.21.0beta", "1.21.0-beta", 0},
                                         {"1.21.0-1", "1.21.0-rc", -1},
                                         {"1.21.0-rc", "1.21.0-rc.1", -1},
                                         {"1.21.0-rc", "1.21.0-rc.x", 1},
                                         {"1.21.0-rc.10", "1.21.0-rc.9", 1},
                                         {"2", "1.99.99", 1}}) {
    SCOPED_TRACE(std::string(tc.a) + " vs " + std::string(tc.b));
    auto a = NewVersion(tc.a);
    auto b = NewVersion(tc.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(Compare(*a, *b), tc.want);
  }
  EXPECT_EQ(NewVersion("1.21")->Segments(), 3u);
  for (std::string_view bad : {"", "x", "1..2", "1.2_3", "1.2-"})
    EXPECT_FALSE(NewVersion(bad)) << bad;

  EXPECT_EQ(*ExtractK8sMajMinPatchVer("v1.22.6+b"), "1.22.6");
  EXPECT_EQ(*ExtractK8sMajMinPatchVer("1.22"), "1.22.0");
  EXPECT_TRUE(Is(ExtractK8sMajMinPatchVer("z").error(), errMalformedVersion()));
  for (std::string_view bad : {".1.2", "1.2.", "12", ""})
    EXPECT_TRUE(Is(CheckVersionConsistency(bad).error(), errMalformedVersion())) << bad;
  EXPECT_TRUE(CheckVersionConsistency("1.2"));
  EXPECT_EQ(*CompareMajorAndMinorVersion(ctx_, "1.22.9", "v1.22.0"), 0);
  EXPECT_EQ(*CompareMajorAndMinorVersion(ctx_, "1.21.9", "1.22.0"), -1);
  auto v = NewVersion("1.22.6");
  EXPECT_EQ(NormalizeVersionFromSegments(ctx_, *v, 2)->Segment(2), 0u);
  EXPECT_TRUE(Is(NormalizeVersionFromSegments(ctx_, *v, 4).error(), errMalformedVersion()));
}

TEST_F(Versions, AvailableVersions) {
  Use({S("1.1.0", {K("1.22.2", {"1.21"}), K("1.21.9", {"1.20"})}),
       S("1.0.0", {K("1.21.3", {"1.20"}), K("1.20.8", {"1.19"})})});
  struct Case {
    std::string current, desired;
    std::vector<std::string> want;
  };
  for (const Case& tc : std::vector<Case>{
           {"1.21.3-zqsv1.0.0", "1.21.3-zqsv1.0.0", {"1.22.2-zqsv1.1.0"}},
           {"1.20.8-zqsv1.0.0", "1.20.8-zqsv1.0.0", {"1.21.9-zqsv1.1.0", "1.21.3-zqsv1.0.0"}},
           // A service version below the desired one is never offered.
           {"1.20.8-zqsv1.0.0", "1.21.3-zqsv1.1.0", {"1.21.9-zqsv1.1.0"}},
           {"1.19.1-zqsv0.9.0", "1.19.1-zqsv0.9.0", {"1.20.8-zqsv1.0.0"}},
       }) {
    SCOPED_TRACE(tc.current + " -> " + tc.desired);
    auto [got, st] = ComputeAvailableVersions(ctx_, tc.current, tc.desired);
    EXPECT_TRUE(st);
    EXPECT_EQ(got, tc.want);
  }
  auto [none, split] = ComputeAvailableVersions(ctx_, "1.21.3", "1.21.3-zqsv1.0.0");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(split.error().Message(), "malformed version when splitting version: 1.21.3");

  // An entry 1.21.0 matches here, but not in the automatic-upgrade choice (text equality there).
  Use({S("2.0.0", {K("1.22.1", {"1.21.0"}), K("1.22.0", {"1.21"})}), S("1.x", {K("1.21.3", {"1.20"})})});
  auto [got, st] = ComputeAvailableVersions(ctx_, "1.21.3-zqsv1.0.0", "1.21.3-zqsv1.0.0");
  EXPECT_EQ(got, (std::vector<std::string>{"1.22.1-zqsv2.0.0", "1.22.0-zqsv2.0.0"}));
  EXPECT_TRUE(Is(st.error(), errMalformedVersion()));  // "1.x", with what came before it
  EXPECT_EQ(*GetDesiredAutoUpgradeVersion("1.21.3-zqsv1.0.0"), "1.22.0-zqsv2.0.0");
  EXPECT_EQ(*GetDesiredAutoUpgradeVersion("1.19.3-zqsv1.0.0"), "");
}

TEST_F(Versions, ForecastSupportAndLatest) {
  Use({S("3.0.0", {K("1.24.1"), K("1.23.0")})});
  locerrors::SetErrMsgMap({{"en",
                            {{"corvel.zeltor.cluster.upgrade.version.warning", "Upgrade {0} soon."},
                             {"corvel.zeltor.cluster.upgrade.version.error", "Upgrade {0} now."}}}});
  struct Case {
    std::string current;
    std::optional<std::string> severity;
  };
  for (const Case& tc : std::vector<Case>{{"1.24.0", std::nullopt}, {"1.23.5", std::nullopt},
                                         {"1.22.9", "WARNING"}, {"1.21.0", "ERROR"}, {"1.20.0", "ERROR"}}) {
    SCOPED_TRACE(tc.current);
    auto m = CreateVersionForecastMessage(ctx_, "domain-c8", tc.current);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->has_value(), tc.severity.has_value());
    if (tc.severity) {
      EXPECT_EQ((*m)->Severity, *tc.severity);
      EXPECT_EQ((*m)->Details->Id, *tc.severity == "WARNING" ? "corvel.zeltor.cluster.upgrade.version.warning"
                                                             : "corvel.zeltor.cluster.upgrade.version.error");
      EXPECT_EQ((*m)->Details->DefaultMessage, *tc.severity == "WARNING" ? "Upgrade domain-c8 soon." : "Upgrade domain-c8 now.");
    }
  }
  EXPECT_TRUE(Is(CreateVersionForecastMessage(ctx_, "c", "1.25.0").error(), errLatestVersionLessThanCurrentVersion()));
  auto [gap, st] = CheckTheGapBetweenMinorVersion(ctx_, "2.0", "1.24");
  EXPECT_EQ(gap, -24);
  EXPECT_TRUE(Is(st.error(), errLatestVersionLessThanCurrentVersion()));

  EXPECT_EQ(*GetLatestVersion(), "1.24.1-zqsv3.0.0");
  EXPECT_TRUE(*IsClusterVerSupported("1.23.9-zqsv1.0.0"));
  EXPECT_FALSE(*IsClusterVerSupported("1.22.9-zqsv1.0.0"));
  EXPECT_FALSE(*IsClusterVerSupported(""));
  EXPECT_FALSE(IsClusterVerSupported("1.23.9"));

  // No service version at all: an error, not a crash.
  Use({});
  for (auto err : {GetLatestVersion().error(), IsClusterVerSupported("1.2.3-zqsv1").error(),
                   GetDesiredAutoUpgradeVersion("1.2.3-zqsv1").error(),
                   CreateVersionForecastMessage(ctx_, "c", "1.2.3").error()}) {
    EXPECT_EQ(err.Message(), "no service versions configured");
  }
}

TEST_F(Versions, ForcedVersion) {
  struct Case {
    std::string pattern, want;
  };
  for (const Case& tc : std::vector<Case>{{"", ""},
                                         {"1\\.22\\..*-zqsv1\\.0\\.0", "1.22.5-zqsv1.0.0"},
                                         {".*-zqsv2.*", "1.23.1-zqsv2.0.0"},
                                         {"1.22", ""},  // anchored at both ends
                                         {"1.2(", ""},  // does not compile: logged, nothing forced
                                         {"9.*", ""}}) {
    SCOPED_TRACE(tc.pattern);
    Use({S("2.0.0", {K("1.23.1")}), S("1.0.0", {K("1.22.5"), K("1.21.0")})},
        [&](sc::ServiceConfig& c) { c.ClusterConfig.ForceVersionForEnable = tc.pattern; });
    EXPECT_EQ(GetForcedVersionForEnable(), tc.want);
  }
}

TEST_F(Versions, OvfURLAndComponents) {
  crvlib::helper::SetCrvPNIDForTest("crv.example");
  const std::vector<sc::ZELTORVersionConfig> list = {
      S("2.0.0-9", {K("1.24.2"), K("1.23.4")}, "https://%%CRVPNID%%:5480/zeltoragent/two.ovf"),
      S("1.0.0", {K("1.23.4"), K("1.22.1")}, "https://h/one.ovf"), S("0.9.0", {K("1.21.0")}, "")};
  struct Case {
    std::string desired;
    std::string want;
    const Error* err;
  };
  Use(list);
  for (const Case& tc : std::vector<Case>{
           {"1.24.2-zqsv2.0.0-9", "https://crv.example:5480/zeltoragent/two.ovf", nullptr},
           {"1.23.4-zqsv2.0.0-1", "https://crv.example:5480/zeltoragent/two.ovf", nullptr},
           // The newest service version with the desired minor wins, even over an exact older match.
           {"1.23.4-zqsv1.0.0", "https://crv.example:5480/zeltoragent/two.ovf", nullptr},
           {"1.22.0-zqsv1.0.0", "https://h/one.ovf", nullptr},
           {"1.21.0-zqsv0.9.0", "", nullptr},  // its entry has no URL, and 1.21 is not in the latest
           {"1.19.0-zqsv0.1.0", "", nullptr},
           {"1.22.-zqsv1.0.0", "", &errMalformedVersion()},
       }) {
    SCOPED_TRACE(tc.desired);
    auto got = SelectOvfURL(tc.desired);
    if (tc.err) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(Is(got.error(), *tc.err));
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, tc.want);
    }
  }
  // The latest service version ships the minor, but the first matching entry has no URL.
  Use({S("2.0.0", {K("1.24.2")}, ""), S("1.0.0", {K("1.24.1")}, "https://h/one.ovf")});
  EXPECT_TRUE(Is(SelectOvfURL("1.24.1-zqsv1.0.0").error(), errEmptyOvfURL()));
  // The override wins, whatever the version.
  Use(list, [](sc::ServiceConfig& c) { c.KubeVM.OvfURL = "https://%%CRVPNID%%/x.ovf"; });
  EXPECT_EQ(*SelectOvfURL("nonsense"), "https://crv.example/x.ovf");

  auto comps = [&](std::map<std::string, std::vector<std::string>> m) {
    Use(list, [&](sc::ServiceConfig& c) { c.LIFEKEEPSolutionConfig.Components = m; });
  };
  comps({{"Brannix-Holvanelet-1-22", {"5.0", "4.0"}}});
  auto c = SelectHolvaneletComponentFromSolutionDepot(ctx_, "1.24.0-zqsv2.0.0");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->first + " " + c->second, "Brannix-Holvanelet-1-22 5.0");
  comps({{"Brannix-Holvanelet-1-21", {"1"}}, {"Brannix-Holvanelet-1-24", {}}});
  EXPECT_TRUE(Is(SelectHolvaneletComponentFromSolutionDepot(ctx_, "1.24.0-zqsv2.0.0").error(), errComponentNotFound()));
  EXPECT_TRUE(Is(SelectHolvaneletComponentFromSolutionDepot(ctx_, "1.1.0-zqsv2.0.0").error(), errComponentNotFound()));
  EXPECT_FALSE(lookupLifekeepComponentForK8sVer(1, -1));
}

}  // namespace
}  // namespace zt::server::upgrade
