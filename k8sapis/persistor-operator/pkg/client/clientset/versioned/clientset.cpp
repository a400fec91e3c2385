#include "k8sapis/persistor-operator/pkg/client/clientset/versioned/clientset.h"

#include "k8sapis/zeltor-appplatform-operator/api/v1beta1/types.h"

namespace zt::k8sapis::persistor_operator::pkg::client::clientset::versioned {

namespace typed::psp::v1beta1 {
Result<std::shared_ptr<PspV1beta1Client>> PspV1beta1Client::NewForConfig(const platform::k8s::RestConfig& config) {
  return meta::NewGroupClient<PspV1beta1Client>(config, api::SchemeGroupVersion);
}
}  // namespace typed::psp::v1beta1

namespace typed::appplatform::v1beta1 {
Result<std::shared_ptr<AppplatformV1beta1Client>> AppplatformV1beta1Client::NewForConfig(
    const platform::k8s::RestConfig& config) {
  return meta::NewGroupClient<AppplatformV1beta1Client>(config,
                                                        zeltor_appplatform_operator::api::v1beta1::SchemeGroupVersion);
}
}  // namespace typed::appplatform::v1beta1

Result<std::shared_ptr<Clientset>> Clientset::NewForConfig(const platform::k8s::RestConfig& config) {
  auto copy = meta::ClientsetConfig(config);
  if (!copy) return platform::errors::Fail(copy.error());
  auto cs = std::shared_ptr<Clientset>(new Clientset);
  auto app = typed::appplatform::v1beta1::AppplatformV1beta1Client::NewForConfig(*copy);
  if (!app) return platform::errors::Fail(app.error());
  cs->appplatform_v1beta1_ = std::move(*app);
  auto psp = typed::psp::v1beta1::PspV1beta1Client::NewForConfig(*copy);
  if (!psp) return platform::errors::Fail(psp.error());
  cs->psp_v1beta1_ = std::move(*psp);
  auto disc = meta::NewDiscoveryClient(*copy);
  if (!disc) return platform::errors::Fail(disc.error());
  cs->discovery_.emplace(std::move(*disc));
  return cs;
}

}  // namespace zt::k8sapis::persistor_operator::pkg::client::clientset::versioned
