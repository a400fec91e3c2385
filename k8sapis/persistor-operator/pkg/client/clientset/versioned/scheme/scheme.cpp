#include "k8sapis/persistor-operator/pkg/client/clientset/versioned/scheme/scheme.h"

#include "k8sapis/persistor-operator/pkg/apis/appplatform/v1beta1/register.h"
#include "k8sapis/persistor-operator/pkg/apis/psp/v1beta1/types.h"
#include "platform/verify/verify.h"

namespace zt::k8sapis::persistor_operator::pkg::client::clientset::versioned::scheme {

const meta::SchemeBuilder& localSchemeBuilder() {
  static const meta::SchemeBuilder builder(
      std::vector<meta::AddToSchemeFunc>{apis::appplatform::v1beta1::AddToScheme, apis::psp::v1beta1::AddToScheme});
  return builder;
}

::zt::Status AddToScheme(meta::Scheme& scheme) { return localSchemeBuilder().AddToScheme(scheme); }

const meta::Scheme& Scheme() {
  static const meta::Scheme* scheme = [] {
    auto* s = new meta::Scheme;
    s->AddUnversionedMetaKinds();
    auto st = AddToScheme(*s);
    platform::verify::Cond(st.has_value(), st.has_value() ? std::string() : st.error().Message());
    return s;
  }();
  return *scheme;
}

}  // namespace zt::k8sapis::persistor_operator::pkg::client::clientset::versioned::scheme
