#include "k8sapis/linkwright/pkg/client/clientset_generated/clientset/scheme/scheme.h"

#include "k8sapis/linkwright-api/api/v1alpha1/types.h"
#include "platform/verify/verify.h"

namespace zt::k8sapis::linkwright::pkg::client::clientset_generated::clientset::scheme {

const meta::SchemeBuilder& localSchemeBuilder() {
  static const meta::SchemeBuilder builder(
      std::vector<meta::AddToSchemeFunc>{::zt::k8sapis::linkwright_api::api::v1alpha1::AddToScheme});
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

}  // namespace zt::k8sapis::linkwright::pkg::client::clientset_generated::clientset::scheme
