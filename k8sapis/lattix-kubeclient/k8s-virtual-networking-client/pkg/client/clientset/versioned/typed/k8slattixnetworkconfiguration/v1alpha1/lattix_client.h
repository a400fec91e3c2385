// The group client of lattix.brannix.example/v1alpha1 and its one typed client (cluster-scoped).
#pragma once

#include <memory>

#include "k8sapis/lattix-kubeclient/k8s-virtual-networking-client/pkg/apis/k8slattixnetworkconfiguration/v1alpha1/types.h"
#include "k8sapis/meta/clientset.h"

namespace zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::client::clientset::versioned::typed::k8slattixnetworkconfiguration::v1alpha1 {

namespace api = ::zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::apis::k8slattixnetworkconfiguration::v1alpha1;

using LATTIXNetworkConfigurationInterface =
    meta::TypedClientFor<api::LATTIXNetworkConfiguration, api::LATTIXNetworkConfigurationList>;

class LattixV1alpha1Interface {
 public:
  virtual ~LattixV1alpha1Interface() = default;
  virtual LATTIXNetworkConfigurationInterface LATTIXNetworkConfigurations() const = 0;
  virtual const platform::k8s::RestClient* RESTClient() const = 0;
};

class LattixV1alpha1Client final : public LattixV1alpha1Interface {
 public:
  static Result<std::shared_ptr<LattixV1alpha1Client>> NewForConfig(const platform::k8s::RestConfig& config) {
    return meta::NewGroupClient<LattixV1alpha1Client>(config, api::SchemeGroupVersion);
  }
  explicit LattixV1alpha1Client(platform::k8s::RestClient rest) : rest_(std::move(rest)) {}

  LATTIXNetworkConfigurationInterface LATTIXNetworkConfigurations() const override {
    return meta::NewTypedClient<api::LATTIXNetworkConfiguration, api::LATTIXNetworkConfigurationList>(
        rest_, api::SchemeGroupVersion);
  }
  const platform::k8s::RestClient* RESTClient() const override { return &rest_; }

 private:
  platform::k8s::RestClient rest_;
};

}  // namespace zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::client::clientset::versioned::typed::k8slattixnetworkconfiguration::v1alpha1
