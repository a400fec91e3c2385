// Labels of the network operator's resources.
#pragma once

#include <string_view>

namespace zt::k8sapis::linkwright_api::api::v1alpha1 {

// With the value "true": the IP pools that serve load balancer front ends.
inline constexpr std::string_view LBServiceFrontendLabel = "linkwright.brannix.example/lbservicefrontend";

}  // namespace zt::k8sapis::linkwright_api::api::v1alpha1
