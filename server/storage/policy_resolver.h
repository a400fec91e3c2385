// Datastore selection by storage policy: the datastores of a supervisor's cluster that the storage
// policy service finds compatible with a policy, and of those the accessible one with the most
// free space.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::server::crvlib::types {
class TrelxClientIf;
class ClusterComputeResourceIf;
}  // namespace zt::server::crvlib::types
namespace zt::server::polmlib {
class PolmClient;
}  // namespace zt::server::polmlib

namespace zt::server::storage {

using platform::context::Context;
namespace xml = ::zt::trelkit::trel25::xml;

// What the resolver reads of a supervisor's desired configuration: its compute cluster.
struct PolicyClusterConfig {
  std::shared_ptr<crvlib::types::ClusterComputeResourceIf> ComputeCluster;
};

// Datastore mirror records (Self, Name, Summary with FreeSpace and Accessible) are what the
// operations hand out. Errors are localized errors carried in zt::Error.
class PolicyResolver {
 public:
  virtual ~PolicyResolver() = default;
  virtual Result<xml::Value> DatastoreFromPolicyID(const Context& ctx, const PolicyClusterConfig& cfg,
                                                   std::string_view id) = 0;
  virtual Result<std::vector<xml::Value>> DatastoresBackingStoragePolicy(const Context& ctx,
                                                                         const PolicyClusterConfig& cfg,
                                                                         std::string_view id) = 0;
  // Sorts datastores in place, most free space first.
  virtual Result<xml::Value> MostAvailableDatastore(const Context& ctx, std::vector<xml::Value>& datastores,
                                                    std::string_view id) = 0;
};

class DefaultPolicyResolver final : public PolicyResolver {
 public:
  DefaultPolicyResolver(std::shared_ptr<crvlib::types::TrelxClientIf> trelxClient,
                        std::shared_ptr<polmlib::PolmClient> polmClient)
      : trelxClient_(std::move(trelxClient)), polmClient_(std::move(polmClient)) {}

  Result<xml::Value> DatastoreFromPolicyID(const Context& ctx, const PolicyClusterConfig& cfg,
                                           std::string_view id) override;
  Result<std::vector<xml::Value>> DatastoresBackingStoragePolicy(const Context& ctx,
                                                                 const PolicyClusterConfig& cfg,
                                                                 std::string_view id) override;
  Result<xml::Value> MostAvailableDatastore(const Context& ctx, std::vector<xml::Value>& datastores,
                                            std::string_view id) override;

 private:
  std::shared_ptr<crvlib::types::TrelxClientIf> trelxClient_;
  std::shared_ptr<polmlib::PolmClient> polmClient_;
};

}  // namespace zt::server::storage
