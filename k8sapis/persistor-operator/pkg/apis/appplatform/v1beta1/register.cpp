#include "k8sapis/persistor-operator/pkg/apis/appplatform/v1beta1/register.h"

namespace zt::k8sapis::persistor_operator::pkg::apis::appplatform::v1beta1 {

::zt::Status AddToScheme(meta::Scheme& scheme) {
  if (auto s = scheme.AddKind<StoragePolicy, StoragePolicyList>(SchemeGroupVersion); !s) return s;
  scheme.AddMetaKinds(SchemeGroupVersion);
  return {};
}

}  // namespace zt::k8sapis::persistor_operator::pkg::apis::appplatform::v1beta1
