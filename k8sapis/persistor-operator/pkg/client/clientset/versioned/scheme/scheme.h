// The persistence operator clientset's kind registry: the appplatform v1beta1 group (StoragePolicy),
// then the psp v1beta1 group.
#pragma once

#include "k8sapis/meta/scheme.h"

namespace zt::k8sapis::persistor_operator::pkg::client::clientset::versioned::scheme {

// The groups' AddToScheme functions in clientset order.
const meta::SchemeBuilder& localSchemeBuilder();
::zt::Status AddToScheme(meta::Scheme& scheme);
// The registry: the meta kinds under version "v1" of the empty group, then AddToScheme. Filled on
// first use; a registration error ends the process.
const meta::Scheme& Scheme();

}  // namespace zt::k8sapis::persistor_operator::pkg::client::clientset::versioned::scheme
