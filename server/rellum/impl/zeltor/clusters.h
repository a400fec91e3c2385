// The service "example.brannix.corvel.namespace_management.clusters", and the check of a caller's
// read privilege on clusters that list operations filter their results with.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/setting.h"
#include "server/crvlib/types/types.h"
#include "server/rellum/corvel/namespace_management/clusters_provider.h"

namespace zt::server::rellum::impl::zeltor {

using MOR = trelkit::trel25::types::ManagedObjectReference;
using ExecutionContextPtr = std::shared_ptr<rellumrt::core::ExecutionContext>;

// Which of the clusters the caller may read ("System.Read"): a granted flag per reference, or a
// standard error.
using ClusterAuthzFn = std::function<Result<std::unordered_map<MOR, bool>>(
    const Context& ctx, const ExecutionContextPtr& exec, const std::unordered_set<MOR>& clusters)>;

// One management-server question for all clusters; unauthenticated without a caller identity,
// unauthorized when the question fails.
Result<std::unordered_map<MOR, bool>> GetClusterAuthzImpl(const Context& ctx, const ExecutionContextPtr& exec,
                                                          const std::unordered_set<MOR>& clusters);
// Every caller goes through this value; GetClusterAuthzImpl unless a test replaces it.
platform::sync::Setting<ClusterAuthzFn>& GetClusterAuthzFn();

// Marks the call as authorized by the operation itself (it filtered its result): the security
// context's typed mark, which no caller can set.
void MarkRequestAuthorized(const ExecutionContextPtr& exec);

class ClustersImpl final : public corvel::namespace_management::ClustersProvider {
 public:
  explicit ClustersImpl(std::shared_ptr<crvlib::types::ClientMaker> cm) : cm_(std::move(cm)) {}

  Status Disable(const std::string& cluster, const ExecutionContextPtr& exec) override;
  Status Enable(const std::string& cluster, const corvel::namespace_management::ClustersEnableSpec& spec,
                const ExecutionContextPtr& exec) override;
  Result<corvel::namespace_management::ClustersInfo> Get(const std::string& cluster,
                                                         const ExecutionContextPtr& exec) override;
  Result<std::vector<corvel::namespace_management::ClustersSummary>> List(const ExecutionContextPtr& exec) override;
  Status RotatePassword(const std::string& cluster, const ExecutionContextPtr& exec) override;
  Status Set(const std::string& cluster, const corvel::namespace_management::ClustersSetSpec& spec,
             const ExecutionContextPtr& exec) override;
  Status Update(const std::string& cluster, const corvel::namespace_management::ClustersUpdateSpec& spec,
                const ExecutionContextPtr& exec) override;

 private:
  std::shared_ptr<crvlib::types::ClientMaker> cm_;
};

}  // namespace zt::server::rellum::impl::zeltor
