// The group client of appplatform.zeltor.brannix.example/v1beta1 in the persistence operator's
// clientset: no typed resources, only the REST client.
#pragma once

#include <memory>

#include "k8sapis/meta/clientset.h"

namespace zt::k8sapis::persistor_operator::pkg::client::clientset::versioned::typed::appplatform::v1beta1 {

class AppplatformV1beta1Interface {
 public:
  virtual ~AppplatformV1beta1Interface() = default;
  virtual const platform::k8s::RestClient* RESTClient() const = 0;
};

class AppplatformV1beta1Client final : public AppplatformV1beta1Interface {
 public:
  static Result<std::shared_ptr<AppplatformV1beta1Client>> NewForConfig(const platform::k8s::RestConfig& config);
  explicit AppplatformV1beta1Client(platform::k8s::RestClient rest) : rest_(std::move(rest)) {}
  const platform::k8s::RestClient* RESTClient() const override { return &rest_; }

 private:
  platform::k8s::RestClient rest_;
};

}  // namespace zt::k8sapis::persistor_operator::pkg::client::clientset::versioned::typed::appplatform::v1beta1
