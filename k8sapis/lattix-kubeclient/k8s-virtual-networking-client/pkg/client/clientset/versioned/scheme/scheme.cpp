#include "k8sapis/lattix-kubeclient/k8s-virtual-networking-client/pkg/client/clientset/versioned/scheme/scheme.h"

#include "k8sapis/lattix-kubeclient/k8s-virtual-networking-client/pkg/apis/k8slattixnetworkconfiguration/v1alpha1/types.h"
#include "k8sapis/lattix-kubeclient/k8s-virtual-networking-client/pkg/apis/k8svirtualnetworking/v1alpha1/types.h"
#include "platform/verify/verify.h"

namespace zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::client::clientset::versioned::scheme {

const meta::SchemeBuilder& localSchemeBuilder() {
  static const meta::SchemeBuilder builder(std::vector<meta::AddToSchemeFunc>{
      apis::k8slattixnetworkconfiguration::v1alpha1::AddToScheme, apis::k8svirtualnetworking::v1alpha1::AddToScheme});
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

}  // namespace zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::client::clientset::versioned::scheme
