// Supervisors loaded from their table at start-up.
#pragma once

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "server/database/database.h"
#include "server/kubelifecycle/kube_instance_catalog.h"

namespace zt::server::kubelifecycle {

inline constexpr const char* kClusterDbConfigsTable = "cluster_db_configs";

// Reads every row of cluster_db_configs into catalog. Rows whose state is neither "APPLY" nor
// "REMOVE" or whose desired configuration does not decode are logged and left out. A database
// without the table holds no supervisors yet: logged as a warning, nothing loaded.
Status LoadCatalogFromDB(const Context& ctx, const database::DB& db, KubeInstanceCatalog& catalog);

// "cluster" up to its last colon; the whole value when it has none or only the first character is one.
std::string ClusterIDFromKey(std::string_view cluster_key);

}  // namespace zt::server::kubelifecycle
