// The group client of brannix.example/v1alpha1 and its typed clients. The typed client of the kind
// VirtualNetwork is VirtualNetworkInterface, that of the kind VirtualNetworkInterface is
// VirtualNetworkInterfaceInterface.
#pragma once

#include <memory>
#include <string>

#include "k8sapis/lattix-kubeclient/k8s-virtual-networking-client/pkg/apis/k8svirtualnetworking/v1alpha1/types.h"
#include "k8sapis/meta/clientset.h"

namespace zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::client::clientset::versioned::typed::k8svirtualnetworking::v1alpha1 {

namespace api = ::zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::apis::k8svirtualnetworking::v1alpha1;

using EndpointGroupInterface = meta::TypedClientFor<api::EndpointGroup, api::EndpointGroupList>;
using LoadBalancerInterface = meta::TypedClientFor<api::LoadBalancer, api::LoadBalancerList>;
using LATTIXLoadBalancerMonitorInterface =
    meta::TypedClientFor<api::LATTIXLoadBalancerMonitor, api::LATTIXLoadBalancerMonitorList>;
using VirtualNetworkInterfaceInterface =
    meta::TypedClientFor<api::VirtualNetworkInterface, api::VirtualNetworkInterfaceList>;
using VirtualNetworkInterface = meta::TypedClientFor<api::VirtualNetwork, api::VirtualNetworkList>;
using VirtualRouterInterface = meta::TypedClientFor<api::VirtualRouter, api::VirtualRouterList>;

// Accessors in slot order.
class BrannixV1alpha1Interface {
 public:
  virtual ~BrannixV1alpha1Interface() = default;
  virtual EndpointGroupInterface EndpointGroups(std::string ns) const = 0;
  virtual LoadBalancerInterface LoadBalancers(std::string ns) const = 0;
  virtual LATTIXLoadBalancerMonitorInterface LATTIXLoadBalancerMonitors() const = 0;
  virtual const platform::k8s::RestClient* RESTClient() const = 0;
  virtual VirtualNetworkInterfaceInterface VirtualNetworkInterfaces(std::string ns) const = 0;
  virtual VirtualNetworkInterface VirtualNetworks(std::string ns) const = 0;
  virtual VirtualRouterInterface VirtualRouters(std::string ns) const = 0;
};

class BrannixV1alpha1Client final : public BrannixV1alpha1Interface {
 public:
  static Result<std::shared_ptr<BrannixV1alpha1Client>> NewForConfig(const platform::k8s::RestConfig& config) {
    return meta::NewGroupClient<BrannixV1alpha1Client>(config, api::SchemeGroupVersion);
  }
  explicit BrannixV1alpha1Client(platform::k8s::RestClient rest) : rest_(std::move(rest)) {}

  EndpointGroupInterface EndpointGroups(std::string ns) const override {
    return Typed<api::EndpointGroup, api::EndpointGroupList>(std::move(ns));
  }
  LoadBalancerInterface LoadBalancers(std::string ns) const override {
    return Typed<api::LoadBalancer, api::LoadBalancerList>(std::move(ns));
  }
  LATTIXLoadBalancerMonitorInterface LATTIXLoadBalancerMonitors() const override {
    return Typed<api::LATTIXLoadBalancerMonitor, api::LATTIXLoadBalancerMonitorList>({});
  }
  const platform::k8s::RestClient* RESTClient() const override { return &rest_; }
  VirtualNetworkInterfaceInterface VirtualNetworkInterfaces(std::string ns) const override {
    return Typed<api::VirtualNetworkInterface, api::VirtualNetworkInterfaceList>(std::move(ns));
  }
  VirtualNetworkInterface VirtualNetworks(std::string ns) const override {
    return Typed<api::VirtualNetwork, api::VirtualNetworkList>(std::move(ns));
  }
  VirtualRouterInterface VirtualRouters(std::string ns) const override {
    return Typed<api::VirtualRouter, api::VirtualRouterList>(std::move(ns));
  }

 private:
  template <class T, class TList>
  meta::TypedClientFor<T, TList> Typed(std::string ns) const {
    return meta::NewTypedClient<T, TList>(rest_, api::SchemeGroupVersion, std::move(ns));
  }
  platform::k8s::RestClient rest_;
};

}  // namespace zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::client::clientset::versioned::typed::k8svirtualnetworking::v1alpha1
