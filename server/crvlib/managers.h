// The service's wrappers of four managers of the management server: a host's patch manager, the
// task manager, the event manager and the tenant manager; and the event history collector.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/crvlib/common.h"
#include "server/crvlib/types/wrappers.h"
#include "trelkit/event/event.h"
#include "trelkit/internal/object/tenant_manager.h"

namespace zt::server::crvlib {

// A host's patch manager: scans, installs and removes software packages; each call returns the
// task without waiting.
class HostPatchManager final : public types::HostPatchManagerIf {
 public:
  explicit HostPatchManager(trelkit::object::Common c) : Common(std::move(c)) {}
  Result<std::shared_ptr<types::TaskIf>> InstallHostPatchV2(
      const Context& ctx, const std::vector<std::string>& metaUrls, const std::vector<std::string>& bundleUrls,
      const std::vector<std::string>& hostpakUrls,
      const tt::HostPatchManagerPatchManagerOperationSpec* spec) const override;
  Result<std::shared_ptr<types::TaskIf>> ScanHostPatchV2(
      const Context& ctx, const std::vector<std::string>& metaUrls, const std::vector<std::string>& bundleUrls,
      const tt::HostPatchManagerPatchManagerOperationSpec* spec) const override;
  Result<std::shared_ptr<types::TaskIf>> UninstallHostPatch(
      const Context& ctx, const std::vector<std::string>& bulletinIds,
      const tt::HostPatchManagerPatchManagerOperationSpec* spec) const override;

  trelkit::object::Common Common;
};

class TaskManager final : public types::TaskManagerIf {
 public:
  explicit TaskManager(trelkit::object::Common c) : Common(std::move(c)) {}
  Result<tt::TaskInfo> CreateTask(const Context& ctx, const MOR& obj, const std::string& taskTypeID,
                                  const std::string& initiatedBy, const std::string& parentTaskKey,
                                  const std::string& activationID, bool cancelable) const override;
  trelkit::object::Common Common;
};

class HistoryCollector final : public types::HistoryCollectorIf {
 public:
  explicit HistoryCollector(trelkit::event::HistoryCollector c) : c(std::move(c)) {}
  Status Destroy(const Context& ctx) override { return c.Destroy(ctx); }
  Result<std::vector<xml::Value>> ReadNextEvents(const Context& ctx, std::int32_t maxCount) override {
    return c.ReadNextEvents(ctx, maxCount);
  }
  trelkit::event::HistoryCollector c;
};

class EventManager final : public types::EventManagerIf {
 public:
  explicit EventManager(trelkit::event::Manager m) : m(std::move(m)) {}
  Result<std::shared_ptr<types::HistoryCollectorIf>> GetCollectorForEvents(const Context& ctx,
                                                                           const xml::Value& filter) const override;
  Status PostEvent(const Context& ctx, const std::string& moID, const std::string& objType,
                   const std::string& eventID, const std::string& message, const std::string& severity,
                   const std::vector<xml::Value>& args) const override;
  trelkit::event::Manager m;
};

class TenantManager final : public commonOver<types::TenantManagerIf, trelkit::internal::object::TenantManager> {
 public:
  explicit TenantManager(trelkit::internal::object::TenantManager t) : commonOver(Object), Object(std::move(t)) {}
  Status MarkServiceProviderEntities(const Context& ctx, std::span<const MOR> entities) const override {
    return Object.MarkServiceProviderEntities(ctx, entities);
  }
  Result<std::vector<MOR>> RetrieveServiceProviderEntities(const Context& ctx) const override {
    return Object.RetrieveServiceProviderEntities(ctx);
  }
  Status UnmarkServiceProviderEntities(const Context& ctx, std::span<const MOR> entities) const override {
    return Object.UnmarkServiceProviderEntities(ctx, entities);
  }
  trelkit::internal::object::TenantManager Object;
};

// The host's patch manager ("configManager.patchManager"); a host that names none is an error.
Result<std::shared_ptr<types::HostPatchManagerIf>> GetHostPatchManager(const Context& ctx,
                                                                       const trelkit::trel25::ClientPtr& c,
                                                                       const MOR& host);
// A task of the server's task manager on the cluster with that id; the new task's reference.
Result<MOR> CreateClusterTask(const Context& ctx, const trelkit::trel25::ClientPtr& c, const std::string& clusterID,
                              const std::string& taskTypeID, const std::string& initiatedBy,
                              const std::string& parentTaskKey, const std::string& activationID, bool cancelable);

}  // namespace zt::server::crvlib
