// The persistence operator module's name for the app-platform storage policy: the very records of
// the app-platform operator's v1beta1 group (one definition), registered by this package's own
// AddToScheme under the same group/version.
#pragma once

#include "k8sapis/meta/scheme.h"
#include "k8sapis/zeltor-appplatform-operator/api/v1beta1/types.h"

namespace zt::k8sapis::persistor_operator::pkg::apis::appplatform::v1beta1 {

namespace upstream = ::zt::k8sapis::zeltor_appplatform_operator::api::v1beta1;

using upstream::StoragePolicy;
using upstream::StoragePolicyList;
using upstream::StoragePolicySpec;
using upstream::StoragePolicyStatus;
inline constexpr meta::GroupVersion SchemeGroupVersion = upstream::SchemeGroupVersion;

// Registers StoragePolicy and StoragePolicyList under SchemeGroupVersion, with the meta kinds.
::zt::Status AddToScheme(meta::Scheme& scheme);

}  // namespace zt::k8sapis::persistor_operator::pkg::apis::appplatform::v1beta1
