// The hand-written methods of the VM operator's records: conditions of VMs and VM images, and the
// namespaced name of the namespaced kinds.
#pragma once

#include <string>

#include "k8sapis/guestwright-api/api/v1alpha1/types.h"

namespace zt::k8sapis::guestwright_api::api::v1alpha1 {

// status.conditions itself (not a copy); an absent list reads as an empty one.
inline const Conditions& GetConditions(const VirtualMachine& vm) { return vm.Status.Conditions; }
inline void SetConditions(VirtualMachine& vm, Conditions c) { vm.Status.Conditions = std::move(c); }
inline const Conditions& GetConditions(const VirtualMachineImage& img) { return img.Status.Conditions; }
inline void SetConditions(VirtualMachineImage& img, Conditions c) { img.Status.Conditions = std::move(c); }

// Namespace, "/" and name ("ns1/vm1"; "/vm1" without a namespace).
inline std::string NamespacedName(const VirtualMachine& r) {
  return meta::NamespacedName{r.ObjectMeta.Namespace, r.ObjectMeta.Name}.String();
}
inline std::string NamespacedName(const VirtualMachineService& r) {
  return meta::NamespacedName{r.ObjectMeta.Namespace, r.ObjectMeta.Name}.String();
}
inline std::string NamespacedName(const VirtualMachineSetResourcePolicy& r) {
  return meta::NamespacedName{r.ObjectMeta.Namespace, r.ObjectMeta.Name}.String();
}

}  // namespace zt::k8sapis::guestwright_api::api::v1alpha1
