#include "k8sapis/linkwright/pkg/client/clientset_generated/clientset/clientset.h"

namespace zt::k8sapis::linkwright::pkg::client::clientset_generated::clientset {

Result<std::shared_ptr<Clientset>> Clientset::NewForConfig(const platform::k8s::RestConfig& config) {
  auto copy = meta::ClientsetConfig(config);
  if (!copy) return platform::errors::Fail(copy.error());
  auto cs = std::shared_ptr<Clientset>(new Clientset);
  auto group = typed::v1alpha1::LinkwrightV1alpha1Client::NewForConfig(*copy);
  if (!group) return platform::errors::Fail(group.error());
  cs->linkwright_v1alpha1_ = std::move(*group);
  auto disc = meta::NewDiscoveryClient(*copy);
  if (!disc) return platform::errors::Fail(disc.error());
  cs->discovery_.emplace(std::move(*disc));
  return cs;
}

}  // namespace zt::k8sapis::linkwright::pkg::client::clientset_generated::clientset
