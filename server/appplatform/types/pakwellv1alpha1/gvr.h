// The group/version/resource constants of the packaging resources, and the resource of an object
// read from a package's YAML.
#pragma once

#include "platform/errors/errors.h"
#include "platform/k8s/types.h"

namespace zt::server::appplatform::types::pakwellv1alpha1 {

inline const platform::k8s::GroupVersionResource PackageGVR{"data.packaging.pakwell.dev", "v1alpha1", "packages"};
inline const platform::k8s::GroupVersionResource MetadataGVR{"data.packaging.pakwell.dev", "v1alpha1",
                                                             "packagemetadatas"};
inline const platform::k8s::GroupVersionResource PackageInstallGVR{"packaging.pakwell.dev", "v1alpha1",
                                                                   "packageinstalls"};

// By the top-level "kind" (a missing or non-text kind reads as ""; "apiVersion" is not looked at):
// "Package" and "PackageMetadata" give their constants; any other kind, "PackageInstall" and ""
// included, an empty value and "unexpected resource kind: %s".
Result<platform::k8s::GroupVersionResource> GetGVR(const platform::k8s::Object& obj);

}  // namespace zt::server::appplatform::types::pakwellv1alpha1
