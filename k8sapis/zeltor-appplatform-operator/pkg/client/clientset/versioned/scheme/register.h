// The app-platform operator clientset's kind registry (the service has no clientset of this operator): the v1alpha1, v1alpha2 and v1beta1 groups, in this order.
#pragma once

#include "k8sapis/meta/scheme.h"

namespace zt::k8sapis::zeltor_appplatform_operator::pkg::client::clientset::versioned::scheme {

const meta::SchemeBuilder& localSchemeBuilder();
::zt::Status AddToScheme(meta::Scheme& scheme);
// The meta kinds under version "v1" of the empty group, then AddToScheme; filled on first use, a
// registration error ends the process.
const meta::Scheme& Scheme();

}  // namespace zt::k8sapis::zeltor_appplatform_operator::pkg::client::clientset::versioned::scheme
