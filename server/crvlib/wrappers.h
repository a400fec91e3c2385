// The wrappers the persistent client's getters hand out: each holds exactly one library object
// and answers its interface with that object's operations.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "server/crvlib/client.h"
#include "server/pkg/crvhelper/types/types.h"
#include "trelkit/object/authorization_manager.h"
#include "trelkit/object/datastore.h"
#include "trelkit/object/extension_manager.h"
#include "trelkit/object/host_system.h"
#include "trelkit/object/internal_records.h"
#include "trelkit/object/task.h"

namespace zt::server::crvlib {

// The common object operations over a library object obj (a trelkit::object::Common).
template <class If, class Obj>
class commonOver : public virtual If {
 public:
  explicit commonOver(Obj& o) : obj_(o) {}
  std::string Name() const override { return obj_.Name(); }
  Result<std::string> ObjectName(const Context& ctx) const override { return obj_.ObjectName(ctx); }
  Status Properties(const Context& ctx, const MOR& ref, std::span<const std::string> ps,
                    const trelkit::trel25::mo::Destination& dst) const override {
    return obj_.Properties(ctx, ref, ps, dst);
  }
  MOR Reference() const override { return obj_.Reference(); }
  void SetInventoryPath(std::string path) override { obj_.SetInventoryPath(std::move(path)); }

 private:
  Obj& obj_;
};

class Datastore final : public commonOver<types::DatastoreIf, trelkit::object::Datastore> {
 public:
  explicit Datastore(trelkit::object::Datastore d) : commonOver(ds), ds(std::move(d)) {}
  Result<std::vector<std::shared_ptr<trelkit::object::HostSystem>>> AttachedHosts(const Context& ctx) const override;
  Context HostContext(const Context& ctx, const trelkit::object::HostSystem& host) const override;
  Status UploadFile(const Context& ctx, const std::string& file, const std::string& path,
                    const soap::Upload* param) const override;

  trelkit::object::Datastore ds;
};

class Task final : public commonOver<types::TaskExtensionIf, trelkit::object::Task> {
 public:
  explicit Task(trelkit::object::Task task) : commonOver(t), t(std::move(task)) {}
  Status Wait(const Context& ctx) const override;
  Result<trelkit::trel25::types::TaskInfo> WaitForResult(
      const Context& ctx, const std::shared_ptr<trelkit::trel25::progress::Sinker>& sink) const override;
  Status Cancel(const Context& ctx) const override;
  Status SetDescription(const Context& ctx, const trelkit::trel25::types::LocalizableMessage& d) const override;
  Status SetState(const Context& ctx, const std::string& state, const std::optional<xml::Value>& result,
                  const std::optional<trelkit::trel25::types::LocalizedMethodFault>& fault) const override;
  Status UpdateProgress(const Context& ctx, std::int32_t percentDone) const override;

  trelkit::object::Task t;
};

class AuthorizationManagerInternal final : public types::AuthorizationManagerInternalIf {
 public:
  explicit AuthorizationManagerInternal(trelkit::object::AuthorizationManager am) : m(std::move(am)) {}
  Status DisableMethods(const Context& ctx, std::span<const MOR> entities,
                        std::span<const trelkit::object::DisabledMethodRequest> methods,
                        const std::string& source) const override;
  Status EnableMethods(const Context& ctx, std::span<const MOR> entities, std::span<const std::string> methods,
                       const std::string& source) const override;

  trelkit::object::AuthorizationManager m;
};

class ExtensionManager final : public pkg::crvhelper::types::ExtensionManagerIf {
 public:
  explicit ExtensionManager(trelkit::object::ExtensionManager em) : m(std::move(em)) {}
  Result<std::optional<trelkit::trel25::types::Extension>> Find(const Context& ctx,
                                                                const std::string& key) const override;

  trelkit::object::ExtensionManager m;
};

}  // namespace zt::server::crvlib
