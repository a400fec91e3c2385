// Errors of the app-platform namespaces (nothing in the service returns them).
#pragma once

#include <string_view>

namespace zt::k8sapis::zeltor_appplatform_operator::api::v1alpha1 {

inline constexpr std::string_view ErrNamespaceNotValid = "input ZELTORNamespace is not valid";
inline constexpr std::string_view ErrNamespaceNotReady = "ZELTORNamespace is not ready";

}  // namespace zt::k8sapis::zeltor_appplatform_operator::api::v1alpha1
