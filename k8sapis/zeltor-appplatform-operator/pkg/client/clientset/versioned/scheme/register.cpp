#include "k8sapis/zeltor-appplatform-operator/pkg/client/clientset/versioned/scheme/register.h"

#include "k8sapis/zeltor-appplatform-operator/api/v1alpha1/types.h"
#include "k8sapis/zeltor-appplatform-operator/api/v1alpha2/types.h"
#include "k8sapis/zeltor-appplatform-operator/api/v1beta1/types.h"
#include "platform/verify/verify.h"

namespace zt::k8sapis::zeltor_appplatform_operator::pkg::client::clientset::versioned::scheme {

namespace api = ::zt::k8sapis::zeltor_appplatform_operator::api;

const meta::SchemeBuilder& localSchemeBuilder() {
  static const meta::SchemeBuilder builder(
      std::vector<meta::AddToSchemeFunc>{api::v1alpha1::AddToScheme, api::v1alpha2::AddToScheme, api::v1beta1::AddToScheme});
  return builder;
}

::zt::Status AddToScheme(meta::Scheme& scheme) { return localSchemeBuilder().AddToScheme(scheme); }

const meta::Scheme& Scheme() {
  static const meta::Scheme* registry = [] {
    auto* s = new meta::Scheme;
    s->AddUnversionedMetaKinds();
    auto st = AddToScheme(*s);
    platform::verify::Cond(st.has_value(), st.has_value() ? std::string() : st.error().Message());
    return s;
  }();
  return *registry;
}

}  // namespace zt::k8sapis::zeltor_appplatform_operator::pkg::client::clientset::versioned::scheme
