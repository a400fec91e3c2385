// The persistence operator's clientset: the discovery client, then the appplatform v1beta1 and the
// psp v1beta1 group clients, all from one copy of the configuration sharing one rate limiter.
#pragma once

#include <memory>

#include "k8sapis/persistor-operator/pkg/client/clientset/versioned/typed/appplatform/v1beta1/appplatform_client.h"
#include "k8sapis/persistor-operator/pkg/client/clientset/versioned/typed/psp/v1beta1/psp_client.h"

namespace zt::k8sapis::persistor_operator::pkg::client::clientset::versioned {

class Interface {
 public:
  virtual ~Interface() = default;
  virtual const platform::k8s::DynamicClient* Discovery() const = 0;
  virtual const typed::appplatform::v1beta1::AppplatformV1beta1Interface* AppplatformV1beta1() const = 0;
  virtual const typed::psp::v1beta1::PspV1beta1Interface* PspV1beta1() const = 0;
};

class Clientset final : public Interface {
 public:
  // The burst check and the shared limiter, then the group clients and the discovery client in
  // this order; the first error and no clientset.
  static Result<std::shared_ptr<Clientset>> NewForConfig(const platform::k8s::RestConfig& config);

  const platform::k8s::DynamicClient* Discovery() const override { return discovery_ ? &*discovery_ : nullptr; }
  const typed::appplatform::v1beta1::AppplatformV1beta1Client* AppplatformV1beta1() const override {
    return appplatform_v1beta1_.get();
  }
  const typed::psp::v1beta1::PspV1beta1Client* PspV1beta1() const override { return psp_v1beta1_.get(); }

 private:
  std::optional<platform::k8s::DynamicClient> discovery_;
  std::shared_ptr<typed::appplatform::v1beta1::AppplatformV1beta1Client> appplatform_v1beta1_;
  std::shared_ptr<typed::psp::v1beta1::PspV1beta1Client> psp_v1beta1_;
};

}  // namespace zt::k8sapis::persistor_operator::pkg::client::clientset::versioned
