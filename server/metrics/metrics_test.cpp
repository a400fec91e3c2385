// The Prometheus metrics; the exposition is read back by the reference parser of the format (the
// Python client's, Debian's python3-prometheus-client) and checked by promtool (Debian's prometheus).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/compatibility/compatibility.h"
#include "server/metrics/metrics.h"
#include "server/serviceconfig/serviceconfig.h"
#include "testing/support/support.h"

namespace zt::server::metrics {
namespace {

namespace sc = serviceconfig;
namespace errors = ::zt::platform::errors;

// Parses the text with prometheus_client's parser and returns one line per sample:
// "<family> <type> <sample name>{<sorted labels>} <value>".
std::vector<std::string> ParseExposition(const std::string& text) {
  test::TempDir dir;
  const auto file = dir.path() / "metrics.txt";
  std::ofstream(file) << text;
  const std::string script =
      "import sys\n"
      "from prometheus_client.parser import text_string_to_metric_families\n"
      "for f in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
      "    for s in f.samples:\n"
      "        labels = ','.join('%s=%s' % kv for kv in sorted(s.labels.items()))\n"
      "        print('%s %s %s{%s} %r' % (f.name, f.type, s.name, labels, s.value))\n";
  std::ofstream(dir.path() / "parse.py") << script;
  // Debian's interpreter, where python3-prometheus-client installs the parser.
  const std::string cmd = "/usr/bin/python3 " + (dir.path() / "parse.py").string() + " " + file.string() + " 2>&1";
  std::vector<std::string> lines;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {"popen failed"};
  char buf[4096];
  std::string all;
  while (std::fgets(buf, sizeof buf, p) != nullptr)
    all += buf;
  const int rc = ::pclose(p);
  std::istringstream in(all);
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  if (rc != 0) lines.insert(lines.begin(), "parser failed");
  return lines;
}

// What promtool (Debian's prometheus package) finds wrong with the text: "" for nothing. The
// exposition must parse and pass the linter, except for two naming rules that the service's fixed
// names do not follow: counter names end in "_total", label names are snake case ("clusterId").
// Without promtool: nullopt, which is a failure under CI.
std::optional<std::string> PromtoolProblems(const std::string& text) {
  if (::access("/usr/bin/promtool", X_OK) != 0) return std::nullopt;
  test::TempDir dir;
  const auto file = dir.path() / "metrics.txt";
  std::ofstream(file) << text;
  const std::string cmd = "/usr/bin/promtool check metrics < " + file.string() + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::string all;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p) != nullptr)
    all += buf;
  const int status = ::pclose(p);
  const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (rc == 0) return std::string();
  if (rc != 3) return "promtool exit " + std::to_string(rc) + ": " + all;  // 1: the text does not parse
  std::string problems;
  std::istringstream in(all);
  for (std::string l; std::getline(in, l);) {
    if (l.empty() || l.ends_with(" counter metrics should have \"_total\" suffix") ||
        l.ends_with(" label names should be written in 'snake_case' not 'camelCase'")) {
      continue;
    }
    problems += l + "\n";
  }
  return problems;
}

void ExpectPromtoolAccepts(const std::string& text) {
  const auto problems = PromtoolProblems(text);
  if (!problems) {
    const char* ci = std::getenv("CI");
    EXPECT_FALSE(ci != nullptr && std::string_view(ci) == "true") << "promtool (package prometheus) is missing";
    return;
  }
  EXPECT_EQ(*problems, "") << text;
}

class Metrics : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = sc::GetServiceConfig();
    cloud_fn_.emplace(compatibility::IsCloudCrvFn().Override([this](const Context&) -> Result<bool> {
      if (cloud_error_) return errors::Failf("Failed to validate where Corvel is hosted. Error: down");
      return cloud_;
    }));
    Configure(false, true);
    ResetRegistryForTest();
  }
  void TearDown() override {
    ResetRegistryForTest();
    cloud_fn_.reset();
    sc::SetServiceConfigForTest(saved_);
  }
  void Configure(bool cloud_ok, bool onprem_ok, std::function<void(sc::PrometheusConfig&)> more = {}) {
    sc::ServiceConfig cfg = sc::DefaultServiceConfig();
    cfg.PrometheusSettings.IsCloudSupported = cloud_ok;
    cfg.PrometheusSettings.IsOnpremSupported = onprem_ok;
    if (more) more(cfg.PrometheusSettings);
    sc::SetServiceConfigForTest(cfg);
  }
  std::string Render() {
    auto t = ConvertToPrometheusTextFormatFn().Get()(ctx_);
    EXPECT_TRUE(t) << t.error().Message();
    return t ? *t : "";
  }
  Context ctx_ = Context::Background();
  bool cloud_ = false;
  bool cloud_error_ = false;
  sc::ServiceConfig saved_;
  std::optional<platform::sync::Setting<compatibility::IsCloudCrvFunc>::Scoped> cloud_fn_;
};

TEST_F(Metrics, SupportTable) {
  struct Case {
    bool cloud, error, cloud_ok, onprem_ok, want;
  };
  for (const Case& tc : std::vector<Case>{{false, false, true, false, false},
                                         {true, false, true, false, true},
                                         {true, false, false, true, true},
                                         {false, false, false, true, true},
                                         {true, true, true, true, false},
                                         {false, false, false, false, false}}) {
    cloud_ = tc.cloud;
    cloud_error_ = tc.error;
    Configure(tc.cloud_ok, tc.onprem_ok);
    EXPECT_EQ(IsPrometheusMetricsSupported(ctx_), tc.want)
        << tc.cloud << tc.error << tc.cloud_ok << tc.onprem_ok;
  }
}

TEST_F(Metrics, UnsupportedMeansNoRegistry) {
  Configure(true, false);  // on premises, only cloud metrics enabled
  InitMetrics(ctx_);
  auto v = GetClusterEnablementCounterVec(ctx_);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Message(), "prometheus metrics registry doesnt exists");
  EXPECT_EQ(Render(), "");
  // Supported later (a passing cloud check): rendering reports the missing registry.
  cloud_ = true;
  auto t = convertToPrometheusTextFormat(ctx_);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Message(), "prometheus metrics registry doesnt exists");
}

TEST_F(Metrics, FirstExpositionParses) {
  InitMetrics(ctx_);
  CreateServiceUpTimeMetric(ctx_);
  const std::string text = Render();
  EXPECT_THAT(text, ::testing::HasSubstr("# HELP zeltor_cluster_enablement Number of successful or failed supervisor "
                                         "enablement on a cluster\n# TYPE zeltor_cluster_enablement counter\n"
                                         "zeltor_cluster_enablement{result=\"failure\"} 0\n"));
  ExpectPromtoolAccepts(text);
  const auto lines = ParseExposition(text);
  std::map<std::string, int> samples;
  for (const auto& l : lines) {
    std::istringstream in(l);
    std::string fam, type;
    in >> fam >> type;
    samples[fam + " " + type]++;
  }
  EXPECT_EQ(samples, (std::map<std::string, int>{
                         {"zeltor_cluster_disablement counter", 2},
                         {"zeltor_cluster_disablement_time histogram", 14},  // 12 buckets, count, sum
                         {"zeltor_cluster_enablement counter", 3},
                         {"zeltor_cluster_enablement_time histogram", 14},
                         {"zeltor_cluster_upgrade counter", 2},
                         {"zeltor_cluster_upgrade_time histogram", 14},
                         {"zeltor_service_up_time counter", 1},
                     }))
      << text;
  EXPECT_THAT(lines, ::testing::Contains("zeltor_cluster_enablement counter zeltor_cluster_enablement_total{result=rollback} 0.0"));
  EXPECT_THAT(lines, ::testing::Contains(
                         "zeltor_cluster_enablement_time histogram zeltor_cluster_enablement_time_bucket{le=0.005} 0.0"));
  EXPECT_THAT(lines, ::testing::Contains(
                         "zeltor_cluster_upgrade_time histogram zeltor_cluster_upgrade_time_count{} 0.0"));
}

TEST_F(Metrics, NamespacesDurationsAndSharedCollectors) {
  Configure(false, true, [](sc::PrometheusConfig& p) {
    p.ClusterDisablementTimeBuckets = {1, 10};
    p.ClusterEnablementTimeBuckets = {5};
    p.ClusterPollInterval = 1.5;
  });
  InitMetrics(ctx_);
  InitNamespaceMetrics(ctx_, "domain-c8");
  InitNamespaceMetrics(ctx_, "domain-c8");
  auto a = GetNamespaceCreationCounterVec(ctx_);
  auto b = GetNamespaceCreationCounterVec(ctx_);
  ASSERT_TRUE(a && b);
  (*a)->WithLabelValues({"domain-c8", "success"}).Increment();
  (*b)->WithLabelValues({"domain-c8", "success"}).Increment();
  (**GetClusterUpgradeTimeHistogram(ctx_)).Observe(3.0);
  (*GetNamespaceDeletionTimeHistogramVec(ctx_))->WithLabelValues({"domain-c8"}).Observe(0.2);
  EXPECT_EQ(GetClusterPollInterval(), std::chrono::milliseconds(1500));

  const std::string text = Render();
  ExpectPromtoolAccepts(text);
  const auto lines = ParseExposition(text);
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("zeltor_namespace_creation counter zeltor_namespace_creation_total{clusterId=domain-c8,result=success} 2.0"));
  int ns_counter = 0, ns_hist_count = 0;
  for (const auto& l : lines) {
    if (l.starts_with("zeltor_namespace_creation counter") || l.starts_with("zeltor_namespace_deletion counter")) ns_counter++;
    if (l.find("_time_count{clusterId=domain-c8}") != std::string::npos) ns_hist_count++;
  }
  EXPECT_EQ(ns_counter, 5);
  EXPECT_EQ(ns_hist_count, 2);
  // The upgrade histogram uses the disablement bounds: 3 s is above 1 and below 10.
  EXPECT_TRUE(has("zeltor_cluster_upgrade_time histogram zeltor_cluster_upgrade_time_bucket{le=1} 0.0"));
  EXPECT_TRUE(has("zeltor_cluster_upgrade_time histogram zeltor_cluster_upgrade_time_bucket{le=10} 1.0"));
  EXPECT_TRUE(has("zeltor_cluster_enablement_time histogram zeltor_cluster_enablement_time_bucket{le=5} 0.0"));
  EXPECT_TRUE(has("zeltor_namespace_deletion_time histogram zeltor_namespace_deletion_time_sum{clusterId=domain-c8} 0.2"));
}

// A collector handed out before the registry was made anew stays usable: it shares its family with
// the old registry, not the new one, which starts from zero.
TEST_F(Metrics, CollectorsOutliveAReplacedRegistry) {
  InitMetrics(ctx_);
  auto h = GetClusterEnablementTimeHistogram(ctx_);
  auto v = GetClusterEnablementCounterVec(ctx_);
  ASSERT_TRUE(h && v);
  InitMetrics(ctx_);
  (*h)->Observe(1.0);
  (*v)->WithLabelValues({"success"}).Increment();
  const std::string text = Render();
  EXPECT_THAT(text, ::testing::HasSubstr("zeltor_cluster_enablement{result=\"success\"} 0\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("zeltor_cluster_enablement_time_count 0\n"));
  ResetRegistryForTest();
  (*h)->Observe(2.0);
  EXPECT_EQ((*h)->Collect().histogram.sample_count, 2u);
}

TEST_F(Metrics, RegistrationErrors) {
  InitMetrics(ctx_);
  auto empty = getCounterVec(ctx_, {"zeltor", "", "x", "h"}, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "empty metric name");
  // The same name with other labels or help: an error, the registered collector stays.
  EXPECT_FALSE(getCounterVec(ctx_, {"zeltor", "cluster", "enablement", "other"}, {"result"}));
  EXPECT_FALSE(getCounterVec(ctx_, {"zeltor", "cluster", "enablement",
                                     "Number of successful or failed supervisor enablement on a cluster"},
                             {"result", "x"}));
  EXPECT_FALSE(getHistogram(ctx_, {"zeltor", "cluster", "bad", "h", {2, 1}}));
  EXPECT_TRUE(createCounterFunc(ctx_, {"zeltor", "service", "up_time", "Up time of ZELTOR Service"}, [] { return 1.0; }));
  EXPECT_TRUE(createCounterFunc(ctx_, {"zeltor", "service", "up_time", "Up time of ZELTOR Service"}, [] { return 2.0; }));
  EXPECT_THAT(Render(), ::testing::HasSubstr("zeltor_service_up_time 1\n"));
}

}  // namespace
}  // namespace zt::server::metrics
