#include <gtest/gtest.h>

#include "k8sapis/meta/convert.h"
#include "k8sapis/zeltor-appplatform-operator/api/v1beta1/types.h"

namespace zt::k8sapis::zeltor_appplatform_operator::api::v1beta1 {
namespace {

TEST(AppplatformV1beta1, JSONForm) {
  StoragePolicy sp;
  sp.Spec.VolumeBindingMode = "Immediate";
  sp.Status.ReconcileStatus = "Done";
  sp.Status.StoragePolicyID = "id";
  CRVUIPlugin ui;
  ui.Spec.Name = "p";
  ui.Status.IngressPort = 443;
  ui.Status.SAMLHookURLs.emplace();
  EXPECT_EQ(meta::ToJSONText(sp), R"({"metadata":{"creationTimestamp":null},"spec":{"volumebindingmode":"Immediate"},)"
                                  R"("status":{"reconcilestatus":"Done","storagePolicyID":"id"}})");
  EXPECT_EQ(meta::ToJSONText(ui),
            R"({"metadata":{"creationTimestamp":null},"status":{"ingressPort":443},"spec":{"name":"p"}})");
  meta::Scheme s;
  ASSERT_TRUE(AddToScheme(s).has_value());
  EXPECT_EQ(s.Resource({"appplatform.zeltor.brannix.example", "v1beta1", "CRVUIPlugin"})->Plural, "crvuiplugins");
}

}  // namespace
}  // namespace zt::k8sapis::zeltor_appplatform_operator::api::v1beta1
