// Folders, resource pools and entity removal: the write side of the persistent client and the
// service's resource-pool wrapper.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "server/crvlib/common.h"
#include "server/crvlib/types/wrappers.h"
#include "trelkit/object/resource_pool.h"

namespace zt::server::crvlib {

class ResourcePool final : public commonOver<types::ResourcePoolIf, trelkit::object::ResourcePool> {
 public:
  explicit ResourcePool(trelkit::object::ResourcePool p) : commonOver(Object), Object(std::move(p)) {}
  Result<std::shared_ptr<types::ResourcePoolIf>> Create(const Context& ctx, const std::string& name,
                                                        const xml::Value& spec) const override;
  trelkit::object::ResourcePool Object;
};

std::shared_ptr<ResourcePool> NewResourcePool(trelkit::trel25::ClientPtr c, MOR ref);

// A folder named name in the VM folder of the datacenter at dcPath (taken literally, patterns
// characters included).
Result<MOR> CreateFolderInDatacenter(const Context& ctx, const trelkit::trel25::ClientPtr& c,
                                     const std::string& dcPath, const std::string& name);
// The namespace's folder (named after the namespace) and resource pool, by the in-house methods.
Result<MOR> CreateNamespaceFolder(const Context& ctx, const trelkit::trel25::ClientPtr& c, const MOR& parent,
                                  const std::string& namespaceID);
Result<MOR> CreateNamespaceResourcePool(const Context& ctx, const trelkit::trel25::ClientPtr& c, const MOR& parent,
                                        const std::string& namespaceID, const xml::Value& spec);
// Reads the pool's configuration and writes it back with the given values: reservations replace
// the current ones or, with increment, are added to them (an absent current value counts as 0);
// limits always replace. Nothing is sent when no value is given.
Status ApplyValuesToResourcePool(const Context& ctx, const trelkit::trel25::ClientPtr& c, const MOR& pool,
                                 std::optional<std::int64_t> cpuLimit, std::optional<std::int64_t> memoryLimit,
                                 std::optional<std::int64_t> cpuReservation,
                                 std::optional<std::int64_t> memoryReservation, bool increment);
// Destroy_Task of the entity, waited for.
Status DestroyEntity(const Context& ctx, const trelkit::trel25::ClientPtr& c, const MOR& ref);

}  // namespace zt::server::crvlib
