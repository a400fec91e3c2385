#include <gtest/gtest.h>

#include "k8sapis/meta/convert.h"
#include "k8sapis/zeltor-appplatform-operator/api/v1alpha1/types.h"

namespace zt::k8sapis::zeltor_appplatform_operator::api::v1alpha1 {
namespace {

TEST(AppplatformV1alpha1, JSONForm) {
  SupervisorService svc;
  svc.Spec.ServiceID = "svc";
  SupervisorService chosen;
  chosen.Spec.Versions = std::vector<std::string>{"1.0.0", "1.1.0"};
  chosen.Spec.Enabled = true;
  chosen.Spec.Version = "1.1.0";
  chosen.Status.ServiceConfig = "svc-config-secret";
  ZELTORNamespace ns;
  ns.Spec.SpolmPolicies = std::vector<std::string>{"gold"};
  TCXPLUGPlugin plugin;
  plugin.Spec.Fetch.HTTP = TCXPLUGPluginFetchHTTP{.URL = "https://x", .SecretRef = TCXPLUGPluginFetchLocalRef{"s"}};

  struct Case {
    const char* what;
    std::string got;
    std::string want;
  } cases[] = {
      {"no versions, not enabled", meta::ToJSONText(svc),
       R"({"metadata":{"creationTimestamp":null},"spec":{"serviceId":"svc","versions":null},"status":{}})"},
      {"enabled with a version", meta::ToJSONText(chosen),
       R"({"metadata":{"creationTimestamp":null},"spec":{"versions":["1.0.0","1.1.0"],"enabled":true,)"
       R"("version":"1.1.0"},"status":{"serviceConfig":"svc-config-secret"}})"},
      {"status before spec", meta::ToJSONText(ns),
       R"({"metadata":{"creationTimestamp":null},"status":{},"spec":{"spolmPolicies":["gold"]}})"},
      {"plug-in fetch", meta::ToJSONText(plugin),
       R"({"metadata":{"creationTimestamp":null},"spec":{"fetch":{"http":{"url":"https://x","secretRef":)"
       R"({"name":"s"}}}},"status":{}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  meta::Scheme s;
  ASSERT_TRUE(AddToScheme(s).has_value());
  EXPECT_EQ(SchemeBuilder().Size(), 3u);
  EXPECT_EQ(s.Resource({"appplatform.zeltor.brannix.example", "v1alpha1", "SupervisorService"})->Plural,
            "supervisorservices");
}

}  // namespace
}  // namespace zt::k8sapis::zeltor_appplatform_operator::api::v1alpha1
