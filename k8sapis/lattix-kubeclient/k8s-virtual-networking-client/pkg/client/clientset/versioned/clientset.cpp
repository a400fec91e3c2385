#include "k8sapis/lattix-kubeclient/k8s-virtual-networking-client/pkg/client/clientset/versioned/clientset.h"

namespace zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::client::clientset::versioned {

Result<std::shared_ptr<Clientset>> Clientset::NewForConfig(const platform::k8s::RestConfig& config) {
  auto copy = meta::ClientsetConfig(config);
  if (!copy) return platform::errors::Fail(copy.error());
  auto cs = std::shared_ptr<Clientset>(new Clientset);
  auto lattix = typed::k8slattixnetworkconfiguration::v1alpha1::LattixV1alpha1Client::NewForConfig(*copy);
  if (!lattix) return platform::errors::Fail(lattix.error());
  cs->lattix_v1alpha1_ = std::move(*lattix);
  auto brannix = typed::k8svirtualnetworking::v1alpha1::BrannixV1alpha1Client::NewForConfig(*copy);
  if (!brannix) return platform::errors::Fail(brannix.error());
  cs->brannix_v1alpha1_ = std::move(*brannix);
  auto disc = meta::NewDiscoveryClient(*copy);
  if (!disc) return platform::errors::Fail(disc.error());
  cs->discovery_.emplace(std::move(*disc));
  return cs;
}

}  // namespace zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::client::clientset::versioned
