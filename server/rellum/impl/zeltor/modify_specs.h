// Identifiers of inventory objects between the API's global form (bare managed-object id, ":" and
// the management server's instance UUID) and the bare ids the service works with.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync/setting.h"
#include "server/rellum/corvel/namespace_management/types.h"

namespace zt::server::rellum::impl::zeltor {

// The text before its last ":" when that colon stands past the first character; else unchanged.
std::string cutID(std::string_view id);

// The management server's instance UUID, read at every use (the persistent client's by default).
using CRVUUIDFn = std::function<std::string()>;
platform::sync::Setting<CRVUUIDFn>& GetCRVUUIDFn();

// id, ":" and the UUID, always (a global id gets a second suffix).
std::string toGlobalID(std::string_view id);

void modifyClusterNetworkSpec(corvel::namespace_management::ClustersNetworkSpec& spec);
void modifyClusterSummary(corvel::namespace_management::ClustersSummary& summary);
void modifyClusterSummaryList(std::vector<corvel::namespace_management::ClustersSummary>& list);

}  // namespace zt::server::rellum::impl::zeltor
