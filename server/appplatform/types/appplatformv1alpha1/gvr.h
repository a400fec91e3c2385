// The group/version/resource constants through which the service reaches the app-platform
// v1alpha1 kinds with a dynamic client: group and version those of the records.
#pragma once

#include <string>

#include "k8sapis/zeltor-appplatform-operator/api/v1alpha1/types.h"
#include "platform/k8s/types.h"

namespace zt::server::appplatform::types::appplatformv1alpha1 {

namespace api = ::zt::k8sapis::zeltor_appplatform_operator::api::v1alpha1;

inline const platform::k8s::GroupVersionResource SupervisorServiceGVR{
    std::string(api::SchemeGroupVersion.Group), std::string(api::SchemeGroupVersion.Version), "supervisorservices"};

}  // namespace zt::server::appplatform::types::appplatformv1alpha1
