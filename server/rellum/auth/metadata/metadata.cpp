#include "server/rellum/auth/metadata/metadata.h"

#include <cstdlib>

#include "platform/path/path.h"

namespace zt::server::rellum::auth::metadata {

std::string getAPIMetadataDir() {
  const char* dir = std::getenv("BRANNIX_CFG_DIR");
  return platform::path::Join({dir ? dir : "", "zeltor/metadata"});
}

std::vector<std::string> GetAPIMetadataPaths() {
  const std::string dir = getAPIMetadataDir();
  return {
      platform::path::Join({dir, "zeltorsvc-provider/example.brannix.corvel.namespace_management_metadata.json"}),
      platform::path::Join({dir, "zeltorsvc-provider/example.brannix.corvel.namespaces_metadata.json"}),
      platform::path::Join({dir, "zeltorsvc-provider/example.brannix.omnex_metadata.json"}),
      platform::path::Join({dir, "ds-provider/example.brannix.omnex.data.provider_metadata.json"}),
  };
}

}  // namespace zt::server::rellum::auth::metadata
