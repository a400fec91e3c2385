// The container plug-in clientset's kind registry: the network configuration group, then the
// virtual networking group.
#pragma once

#include "k8sapis/meta/scheme.h"

namespace zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::client::clientset::versioned::scheme {

const meta::SchemeBuilder& localSchemeBuilder();
::zt::Status AddToScheme(meta::Scheme& scheme);
// The meta kinds under version "v1" of the empty group, then AddToScheme; filled on first use, a
// registration error ends the process.
const meta::Scheme& Scheme();

}  // namespace zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::client::clientset::versioned::scheme
