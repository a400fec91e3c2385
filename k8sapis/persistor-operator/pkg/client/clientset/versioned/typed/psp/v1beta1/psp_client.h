// The group client of psp.zeltor.brannix.example/v1beta1 and its typed clients (every kind
// namespaced; ResourceCheckReports, PSPRecencyRequests and PVCDisruptionBudgets have no
// UpdateStatus).
#pragma once

#include <memory>
#include <string>

#include "k8sapis/meta/clientset.h"
#include "k8sapis/persistor-operator/pkg/apis/psp/v1beta1/types.h"

namespace zt::k8sapis::persistor_operator::pkg::client::clientset::versioned::typed::psp::v1beta1 {

namespace api = ::zt::k8sapis::persistor_operator::pkg::apis::psp::v1beta1;

using DrainRequestInterface = meta::TypedClientFor<api::DrainRequest, api::DrainRequestList>;
using PSPRecencyRequestInterface = meta::TypedClientFor<api::PSPRecencyRequest, api::PSPRecencyRequestList>;
using PVCDisruptionBudgetInterface = meta::TypedClientFor<api::PVCDisruptionBudget, api::PVCDisruptionBudgetList>;
using PersistenceInstanceInfoInterface =
    meta::TypedClientFor<api::PersistenceInstanceInfo, api::PersistenceInstanceInfoList>;
using PersistenceServiceConfigurationInterface =
    meta::TypedClientFor<api::PersistenceServiceConfiguration, api::PersistenceServiceConfigurationList>;
using ResourceCheckReportInterface = meta::TypedClientFor<api::ResourceCheckReport, api::ResourceCheckReportList>;
using ResourceCheckInterface = meta::TypedClientFor<api::ResourceCheck, api::ResourceCheckList>;
using StatefulDrainNodeInterface = meta::TypedClientFor<api::StatefulDrainNode, api::StatefulDrainNodeList>;
using StatefulReadyNodeInterface = meta::TypedClientFor<api::StatefulReadyNode, api::StatefulReadyNodeList>;

// Accessors in slot order; each returns a new typed client bound to the namespace.
class PspV1beta1Interface {
 public:
  virtual ~PspV1beta1Interface() = default;
  virtual DrainRequestInterface DrainRequests(std::string ns) const = 0;
  virtual PSPRecencyRequestInterface PSPRecencyRequests(std::string ns) const = 0;
  virtual PVCDisruptionBudgetInterface PVCDisruptionBudgets(std::string ns) const = 0;
  virtual PersistenceInstanceInfoInterface PersistenceInstanceInfos(std::string ns) const = 0;
  virtual PersistenceServiceConfigurationInterface PersistenceServiceConfigurations(std::string ns) const = 0;
  virtual const platform::k8s::RestClient* RESTClient() const = 0;
  virtual ResourceCheckReportInterface ResourceCheckReports(std::string ns) const = 0;
  virtual ResourceCheckInterface ResourceChecks(std::string ns) const = 0;
  virtual StatefulDrainNodeInterface StatefulDrainNodes(std::string ns) const = 0;
  virtual StatefulReadyNodeInterface StatefulReadyNodes(std::string ns) const = 0;
};

class PspV1beta1Client final : public PspV1beta1Interface {
 public:
  // The group/version above, the API path "/apis", the default user agent.
  static Result<std::shared_ptr<PspV1beta1Client>> NewForConfig(const platform::k8s::RestConfig& config);
  explicit PspV1beta1Client(platform::k8s::RestClient rest) : rest_(std::move(rest)) {}

  DrainRequestInterface DrainRequests(std::string ns) const override { return Typed<api::DrainRequest, api::DrainRequestList>(ns); }
  PSPRecencyRequestInterface PSPRecencyRequests(std::string ns) const override {
    return Typed<api::PSPRecencyRequest, api::PSPRecencyRequestList>(ns);
  }
  PVCDisruptionBudgetInterface PVCDisruptionBudgets(std::string ns) const override {
    return Typed<api::PVCDisruptionBudget, api::PVCDisruptionBudgetList>(ns);
  }
  PersistenceInstanceInfoInterface PersistenceInstanceInfos(std::string ns) const override {
    return Typed<api::PersistenceInstanceInfo, api::PersistenceInstanceInfoList>(ns);
  }
  PersistenceServiceConfigurationInterface PersistenceServiceConfigurations(std::string ns) const override {
    return Typed<api::PersistenceServiceConfiguration, api::PersistenceServiceConfigurationList>(ns);
  }
  const platform::k8s::RestClient* RESTClient() const override { return &rest_; }
  ResourceCheckReportInterface ResourceCheckReports(std::string ns) const override {
    return Typed<api::ResourceCheckReport, api::ResourceCheckReportList>(ns);
  }
  ResourceCheckInterface ResourceChecks(std::string ns) const override {
    return Typed<api::ResourceCheck, api::ResourceCheckList>(ns);
  }
  StatefulDrainNodeInterface StatefulDrainNodes(std::string ns) const override {
    return Typed<api::StatefulDrainNode, api::StatefulDrainNodeList>(ns);
  }
  StatefulReadyNodeInterface StatefulReadyNodes(std::string ns) const override {
    return Typed<api::StatefulReadyNode, api::StatefulReadyNodeList>(ns);
  }

 private:
  template <class T, class TList>
  meta::TypedClientFor<T, TList> Typed(std::string ns) const {
    return meta::NewTypedClient<T, TList>(rest_, api::SchemeGroupVersion, std::move(ns));
  }
  platform::k8s::RestClient rest_;
};

}  // namespace zt::k8sapis::persistor_operator::pkg::client::clientset::versioned::typed::psp::v1beta1
