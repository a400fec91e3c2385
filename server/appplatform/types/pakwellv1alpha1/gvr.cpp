#include "server/appplatform/types/pakwellv1alpha1/gvr.h"

namespace zt::server::appplatform::types::pakwellv1alpha1 {

Result<platform::k8s::GroupVersionResource> GetGVR(const platform::k8s::Object& obj) {
  std::string kind;
  if (obj.is_object()) {
    auto it = obj.find("kind");
    if (it != obj.end() && it->is_string()) kind = it->get<std::string>();
  }
  if (kind == "Package") return PackageGVR;
  if (kind == "PackageMetadata") return MetadataGVR;
  return platform::errors::Failf("unexpected resource kind: {}", kind);
}

}  // namespace zt::server::appplatform::types::pakwellv1alpha1
