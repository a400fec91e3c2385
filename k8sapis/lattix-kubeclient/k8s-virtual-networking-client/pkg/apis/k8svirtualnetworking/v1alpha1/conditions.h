// Conditions of the virtual networking records.
#pragma once

#include <algorithm>

#include "k8sapis/lattix-kubeclient/k8s-virtual-networking-client/pkg/apis/k8svirtualnetworking/v1alpha1/types.h"

namespace zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::apis::k8svirtualnetworking::v1alpha1 {

// A VIF is realized when its status holds a condition of type "Ready" with status "True".
inline bool IsRealized(const VirtualNetworkInterface& vif) {
  const auto& conds = vif.Status.Conditions;
  return conds && std::any_of(conds->begin(), conds->end(), [](const VirtualNetworkCondition& c) {
           return c.Type == VirtualNetworkConditionReady && c.Status == "True";
         });
}

}  // namespace zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::apis::k8svirtualnetworking::v1alpha1
