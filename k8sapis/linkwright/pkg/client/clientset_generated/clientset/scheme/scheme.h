// The network operator clientset's kind registry: the linkwright v1alpha1 group.
#pragma once

#include "k8sapis/meta/scheme.h"

namespace zt::k8sapis::linkwright::pkg::client::clientset_generated::clientset::scheme {

const meta::SchemeBuilder& localSchemeBuilder();
::zt::Status AddToScheme(meta::Scheme& scheme);
// The meta kinds under version "v1" of the empty group, then AddToScheme; filled on first use, a
// registration error ends the process.
const meta::Scheme& Scheme();

}  // namespace zt::k8sapis::linkwright::pkg::client::clientset_generated::clientset::scheme
