#include <gtest/gtest.h>

#include "k8sapis/zeltor-appplatform-operator/pkg/client/clientset/versioned/fake/register.h"
#include "k8sapis/zeltor-appplatform-operator/pkg/client/clientset/versioned/scheme/register.h"

namespace zt::k8sapis::zeltor_appplatform_operator::pkg::client::clientset::versioned {
namespace {

TEST(AppplatformSchemes, ThreeVersions) {
  for (const meta::Scheme* s : {&scheme::Scheme(), &fake::scheme()}) {
    for (const char* k : {"TCXPLUGPlugin", "SupervisorService", "ZELTORNamespace"}) {
      EXPECT_TRUE(s->Recognizes({"appplatform.zeltor.brannix.example", "v1alpha1", k})) << k;
    }
    for (const char* k : {"SupervisorService", "SupervisorServiceDefinitionList"}) {
      EXPECT_TRUE(s->Recognizes({"appplatform.zeltor.brannix.example", "v1alpha2", k})) << k;
    }
    for (const char* k : {"StoragePolicy", "CRVUIPluginList"}) {
      EXPECT_TRUE(s->Recognizes({"appplatform.zeltor.brannix.example", "v1beta1", k})) << k;
    }
  }
  EXPECT_EQ(scheme::localSchemeBuilder().Size(), 3u);
}

}  // namespace
}  // namespace zt::k8sapis::zeltor_appplatform_operator::pkg::client::clientset::versioned
