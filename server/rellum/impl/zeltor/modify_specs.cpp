#include "server/rellum/impl/zeltor/modify_specs.h"

#include "server/crvlib/client.h"

namespace zt::server::rellum::impl::zeltor {

std::string cutID(std::string_view id) {
  size_t colon = id.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::string(id);
  return std::string(id.substr(0, colon));
}

platform::sync::Setting<CRVUUIDFn>& GetCRVUUIDFn() {
  static auto* s = new platform::sync::Setting<CRVUUIDFn>("zeltor.GetCRVUUIDFn", [] {
    crvlib::types::TrelxClientPtr client = crvlib::PersistentCRVClient();
    return client ? client->GetCRVUUID() : std::string();
  });
  return *s;
}

std::string toGlobalID(std::string_view id) { return std::string(id) + ":" + GetCRVUUIDFn().Get()(); }

void modifyClusterNetworkSpec(corvel::namespace_management::ClustersNetworkSpec& spec) { spec.Network = cutID(spec.Network); }

void modifyClusterSummary(corvel::namespace_management::ClustersSummary& summary) {
  summary.Cluster = toGlobalID(summary.Cluster);
}

void modifyClusterSummaryList(std::vector<corvel::namespace_management::ClustersSummary>& list) {
  for (auto& summary : list) modifyClusterSummary(summary);
}

}  // namespace zt::server::rellum::impl::zeltor
