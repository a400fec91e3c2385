#include <gtest/gtest.h>

#include "k8sapis/meta/convert.h"
#include "server/appplatform/types/appplatformv1alpha1/gvr.h"
#include "server/appplatform/types/appplatformv1alpha2/gvr.h"
#include "server/appplatform/types/pakwellv1alpha1/gvr.h"
#include "server/appplatform/types/pakwellv1alpha1/types.h"

namespace zt::server::appplatform::types::pakwellv1alpha1 {
namespace {

namespace meta = ::zt::k8sapis::meta;

TEST(Pakwell, GetGVR) {
  struct Case {
    const char* what;
    const char* obj;
    std::string want;
  } cases[] = {
      {"package", R"({"kind":"Package","apiVersion":"other.example/v9"})", "packages.data.packaging.pakwell.dev"},
      {"metadata", R"({"kind":"PackageMetadata"})", "packagemetadatas.data.packaging.pakwell.dev"},
      {"install", R"({"kind":"PackageInstall"})", "error: unexpected resource kind: PackageInstall"},
      {"lower case", R"({"kind":"package"})", "error: unexpected resource kind: package"},
      {"no kind", R"({"apiVersion":"v1"})", "error: unexpected resource kind: "},
      {"kind not text", R"({"kind":5})", "error: unexpected resource kind: "},
  };
  for (const auto& c : cases) {
    auto r = GetGVR(platform::k8s::Object::parse(c.obj));
    EXPECT_EQ(r ? r->GroupResource() : "error: " + r.error().Message(), c.want) << c.what;
    if (r) {
      EXPECT_EQ(r->version, "v1alpha1");
    }
  }
  EXPECT_EQ(PackageInstallGVR.GroupResource(), "packageinstalls.packaging.pakwell.dev");
  EXPECT_EQ(appplatformv1alpha1::SupervisorServiceGVR,
            (platform::k8s::GroupVersionResource{"appplatform.zeltor.brannix.example", "v1alpha1", "supervisorservices"}));
  EXPECT_EQ(appplatformv1alpha2::SupervisorServiceDefinitionGVR.version, "v1alpha2");
}

TEST(Pakwell, JSONFormAndUnstructured) {
  PackageInstall install;
  Package pkg;
  EXPECT_EQ(meta::ToJSONText(install),
            R"({"metadata":{"creationTimestamp":null},"spec":{},)"
            R"("status":{"observedGeneration":0,"conditions":null,"friendlyDescription":""}})");
  EXPECT_EQ(meta::ToJSONText(pkg),
            R"({"metadata":{"creationTimestamp":null},"spec":{"releasedAt":null,"valuesSchema":{"openAPIv3":null}}})");

  auto obj = platform::k8s::Object::parse(R"({"apiVersion":"packaging.pakwell.dev/v1alpha1","kind":"PackageInstall",
    "metadata":{"name":"svc","namespace":"ns"},
    "spec":{"packageRef":{"refName":"svc.example.com","versionSelection":{"constraints":"1.2.3"}},"syncPeriod":"10m0s",
            "values":[{"secretRef":{"name":"svc-values"}}],"canceled":true},
    "status":{"observedGeneration":3,"conditions":[{"type":"ReconcileSucceeded","status":"True"}],
              "friendlyDescription":"Reconcile succeeded","version":"1.2.3"}})");
  auto got = meta::FromUnstructured<PackageInstall>(obj);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->Spec.PackageRef->VersionSelection.Constraints, "1.2.3");
  EXPECT_EQ(got->Spec.SyncPeriod->Value, std::chrono::minutes(10));
  EXPECT_TRUE(got->Spec.Canceled);
  EXPECT_EQ(got->Status.GenericStatus.ObservedGeneration, 3);
  EXPECT_EQ((*got->Status.GenericStatus.Conditions)[0].Type, "ReconcileSucceeded");
  EXPECT_EQ(got->Status.Version, "1.2.3");
  auto round = meta::ToUnstructured(*got);
  round["metadata"].erase("creationTimestamp");
  EXPECT_EQ(round, obj);

  Package withSchema;
  withSchema.Spec.ValuesSchema.OpenAPIv3.Text = R"({"type":"object","properties":{"a":{"type":"string"}}})";
  withSchema.Spec.ReleasedAt = meta::Time::At(std::chrono::sys_days(std::chrono::year(2024) / 6 / 1));
  auto text = meta::ToJSONText(withSchema);
  EXPECT_NE(text.find(R"("releasedAt":"2024-06-01T00:00:00Z")"), std::string::npos) << text;
  auto back = meta::FromJSONText<Package>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(nlohmann::json::parse(back->Spec.ValuesSchema.OpenAPIv3.Text),
            nlohmann::json::parse(withSchema.Spec.ValuesSchema.OpenAPIv3.Text));
}

}  // namespace
}  // namespace zt::server::appplatform::types::pakwellv1alpha1
