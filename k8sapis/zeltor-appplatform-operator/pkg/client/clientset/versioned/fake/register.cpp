#include "k8sapis/zeltor-appplatform-operator/pkg/client/clientset/versioned/fake/register.h"

#include "k8sapis/zeltor-appplatform-operator/pkg/client/clientset/versioned/scheme/register.h"

namespace zt::k8sapis::zeltor_appplatform_operator::pkg::client::clientset::versioned::fake {

// The fake clientset registers the same groups as the clientset; both registries are only read
// once filled, so they are one.
const meta::SchemeBuilder& localSchemeBuilder() { return scheme::localSchemeBuilder(); }

::zt::Status AddToScheme(meta::Scheme& s) { return scheme::AddToScheme(s); }

const meta::Scheme& scheme() { return scheme::Scheme(); }

}  // namespace zt::k8sapis::zeltor_appplatform_operator::pkg::client::clientset::versioned::fake
