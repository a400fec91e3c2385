// The group client of linkwright.brannix.example/v1alpha1 and its typed clients (UpdateStatus for
// all eight kinds). The typed client of the kind Network is NetworkInterface, that of the kind
// NetworkInterface is NetworkInterfaceInterface.
#pragma once

#include <memory>
#include <string>

#include "k8sapis/linkwright-api/api/v1alpha1/types.h"
#include "k8sapis/meta/clientset.h"

namespace zt::k8sapis::linkwright::pkg::client::clientset_generated::clientset::typed::v1alpha1 {

namespace api = ::zt::k8sapis::linkwright_api::api::v1alpha1;

using PellarLoadBalancerConfigInterface =
    meta::TypedClientFor<api::PellarLoadBalancerConfig, api::PellarLoadBalancerConfigList>;
using HAProxyLoadBalancerConfigInterface =
    meta::TypedClientFor<api::HAProxyLoadBalancerConfig, api::HAProxyLoadBalancerConfigList>;
using IPPoolInterface = meta::TypedClientFor<api::IPPool, api::IPPoolList>;
using LoadBalancerConfigInterface = meta::TypedClientFor<api::LoadBalancerConfig, api::LoadBalancerConfigList>;
using NetworkInterfaceInterface = meta::TypedClientFor<api::NetworkInterface, api::NetworkInterfaceList>;
using NetworkInterface = meta::TypedClientFor<api::Network, api::NetworkList>;
using PAVNET3NetworkInterfaceInterface =
    meta::TypedClientFor<api::PAVNET3NetworkInterface, api::PAVNET3NetworkInterfaceList>;
using HolvaneDistributedNetworkInterface =
    meta::TypedClientFor<api::HolvaneDistributedNetwork, api::HolvaneDistributedNetworkList>;

// Accessors in slot order.
class LinkwrightV1alpha1Interface {
 public:
  virtual ~LinkwrightV1alpha1Interface() = default;
  virtual PellarLoadBalancerConfigInterface PellarLoadBalancerConfigs() const = 0;
  virtual HAProxyLoadBalancerConfigInterface HAProxyLoadBalancerConfigs() const = 0;
  virtual IPPoolInterface IPPools() const = 0;
  virtual LoadBalancerConfigInterface LoadBalancerConfigs() const = 0;
  virtual NetworkInterfaceInterface NetworkInterfaces(std::string ns) const = 0;
  virtual NetworkInterface Networks(std::string ns) const = 0;
  virtual const platform::k8s::RestClient* RESTClient() const = 0;
  virtual PAVNET3NetworkInterfaceInterface PAVNET3NetworkInterfaces(std::string ns) const = 0;
  virtual HolvaneDistributedNetworkInterface HolvaneDistributedNetworks() const = 0;
};

class LinkwrightV1alpha1Client final : public LinkwrightV1alpha1Interface {
 public:
  static Result<std::shared_ptr<LinkwrightV1alpha1Client>> NewForConfig(const platform::k8s::RestConfig& config) {
    return meta::NewGroupClient<LinkwrightV1alpha1Client>(config, api::SchemeGroupVersion);
  }
  explicit LinkwrightV1alpha1Client(platform::k8s::RestClient rest) : rest_(std::move(rest)) {}

  PellarLoadBalancerConfigInterface PellarLoadBalancerConfigs() const override {
    return Typed<api::PellarLoadBalancerConfig, api::PellarLoadBalancerConfigList>({});
  }
  HAProxyLoadBalancerConfigInterface HAProxyLoadBalancerConfigs() const override {
    return Typed<api::HAProxyLoadBalancerConfig, api::HAProxyLoadBalancerConfigList>({});
  }
  IPPoolInterface IPPools() const override { return Typed<api::IPPool, api::IPPoolList>({}); }
  LoadBalancerConfigInterface LoadBalancerConfigs() const override {
    return Typed<api::LoadBalancerConfig, api::LoadBalancerConfigList>({});
  }
  NetworkInterfaceInterface NetworkInterfaces(std::string ns) const override {
    return Typed<api::NetworkInterface, api::NetworkInterfaceList>(std::move(ns));
  }
  NetworkInterface Networks(std::string ns) const override {
    return Typed<api::Network, api::NetworkList>(std::move(ns));
  }
  const platform::k8s::RestClient* RESTClient() const override { return &rest_; }
  PAVNET3NetworkInterfaceInterface PAVNET3NetworkInterfaces(std::string ns) const override {
    return Typed<api::PAVNET3NetworkInterface, api::PAVNET3NetworkInterfaceList>(std::move(ns));
  }
  HolvaneDistributedNetworkInterface HolvaneDistributedNetworks() const override {
    return Typed<api::HolvaneDistributedNetwork, api::HolvaneDistributedNetworkList>({});
  }

 private:
  template <class T, class TList>
  meta::TypedClientFor<T, TList> Typed(std::string ns) const {
    return meta::NewTypedClient<T, TList>(rest_, api::SchemeGroupVersion, std::move(ns));
  }
  platform::k8s::RestClient rest_;
};

}  // namespace zt::k8sapis::linkwright::pkg::client::clientset_generated::clientset::typed::v1alpha1
