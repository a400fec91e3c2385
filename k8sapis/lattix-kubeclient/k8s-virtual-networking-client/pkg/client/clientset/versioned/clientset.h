// The container plug-in's clientset: the discovery client, then the network configuration and the
// virtual networking group clients, all from one copy of the configuration.
#pragma once

#include <memory>
#include <optional>

#include "k8sapis/lattix-kubeclient/k8s-virtual-networking-client/pkg/client/clientset/versioned/typed/k8slattixnetworkconfiguration/v1alpha1/lattix_client.h"
#include "k8sapis/lattix-kubeclient/k8s-virtual-networking-client/pkg/client/clientset/versioned/typed/k8svirtualnetworking/v1alpha1/brannix_client.h"

namespace zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::client::clientset::versioned {

class Interface {
 public:
  virtual ~Interface() = default;
  virtual const platform::k8s::DynamicClient* Discovery() const = 0;
  virtual const typed::k8slattixnetworkconfiguration::v1alpha1::LattixV1alpha1Interface* LattixV1alpha1() const = 0;
  virtual const typed::k8svirtualnetworking::v1alpha1::BrannixV1alpha1Interface* BrannixV1alpha1() const = 0;
};

class Clientset final : public Interface {
 public:
  static Result<std::shared_ptr<Clientset>> NewForConfig(const platform::k8s::RestConfig& config);

  const platform::k8s::DynamicClient* Discovery() const override { return discovery_ ? &*discovery_ : nullptr; }
  const typed::k8slattixnetworkconfiguration::v1alpha1::LattixV1alpha1Client* LattixV1alpha1() const override {
    return lattix_v1alpha1_.get();
  }
  const typed::k8svirtualnetworking::v1alpha1::BrannixV1alpha1Client* BrannixV1alpha1() const override {
    return brannix_v1alpha1_.get();
  }

 private:
  std::optional<platform::k8s::DynamicClient> discovery_;
  std::shared_ptr<typed::k8slattixnetworkconfiguration::v1alpha1::LattixV1alpha1Client> lattix_v1alpha1_;
  std::shared_ptr<typed::k8svirtualnetworking::v1alpha1::BrannixV1alpha1Client> brannix_v1alpha1_;
};

}  // namespace zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::client::clientset::versioned
