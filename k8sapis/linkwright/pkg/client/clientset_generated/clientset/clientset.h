// The network operator's clientset: the discovery client and the linkwright v1alpha1 group client,
// from one copy of the configuration.
#pragma once

#include <memory>
#include <optional>

#include "k8sapis/linkwright/pkg/client/clientset_generated/clientset/typed/v1alpha1/linkwright_client.h"

namespace zt::k8sapis::linkwright::pkg::client::clientset_generated::clientset {

class Interface {
 public:
  virtual ~Interface() = default;
  virtual const platform::k8s::DynamicClient* Discovery() const = 0;
  virtual const typed::v1alpha1::LinkwrightV1alpha1Interface* LinkwrightV1alpha1() const = 0;
};

class Clientset final : public Interface {
 public:
  static Result<std::shared_ptr<Clientset>> NewForConfig(const platform::k8s::RestConfig& config);

  const platform::k8s::DynamicClient* Discovery() const override { return discovery_ ? &*discovery_ : nullptr; }
  const typed::v1alpha1::LinkwrightV1alpha1Client* LinkwrightV1alpha1() const override {
    return linkwright_v1alpha1_.get();
  }

 private:
  std::optional<platform::k8s::DynamicClient> discovery_;
  std::shared_ptr<typed::v1alpha1::LinkwrightV1alpha1Client> linkwright_v1alpha1_;
};

}  // namespace zt::k8sapis::linkwright::pkg::client::clientset_generated::clientset
