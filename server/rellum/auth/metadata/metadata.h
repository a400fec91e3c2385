// The API metadata files of the main endpoint: under $BRANNIX_CFG_DIR/zeltor/metadata.
#pragma once

#include <string>
#include <vector>

namespace zt::server::rellum::auth::metadata {

// $BRANNIX_CFG_DIR joined with "zeltor/metadata" (relative when unset or empty).
std::string getAPIMetadataDir();
// The four files, in order: namespace management, namespaces, omnex, the data provider.
std::vector<std::string> GetAPIMetadataPaths();

}  // namespace zt::server::rellum::auth::metadata
