// The group/version/resource constants through which the service reaches the app-platform
// v1alpha2 kinds with a dynamic client: group and version those of the records.
#pragma once

#include <string>

#include "k8sapis/zeltor-appplatform-operator/api/v1alpha2/types.h"
#include "platform/k8s/types.h"

namespace zt::server::appplatform::types::appplatformv1alpha2 {

namespace api = ::zt::k8sapis::zeltor_appplatform_operator::api::v1alpha2;

inline const platform::k8s::GroupVersionResource SupervisorServiceGVR{
    std::string(api::SchemeGroupVersion.Group), std::string(api::SchemeGroupVersion.Version), "supervisorservices"};
inline const platform::k8s::GroupVersionResource SupervisorServiceDefinitionGVR{
    std::string(api::SchemeGroupVersion.Group), std::string(api::SchemeGroupVersion.Version),
    "supervisorservicedefinitions"};

}  // namespace zt::server::appplatform::types::appplatformv1alpha2
