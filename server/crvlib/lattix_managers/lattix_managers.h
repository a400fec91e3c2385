// The network manager's endpoints (the extension "example.brannix.lattix.management.lattixt" of the
// management server) in one process-wide cache: seeded at start-up, kept current from the
// extension monitor's notifications, read by the controllers, and announced to listeners on every
// change.
//
//   ZT_TRY(LattixManagerMonitor* m, InitializeLattixExtensionMonitor(ctx, extensionMonitor, extensionManager));
//   m->AddUpdateCallback([](const Context& ctx, const LATTIXServerInfoSet& set) { ... });
//   LATTIXServerInfoSet now = GetLATTIXManagers();
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/mutex.h"
#include "server/pkg/crvhelper/crvhelper.h"
#include "server/pkg/crvhelper/types/types.h"
#include "server/pkg/lattixtlib/lattixtlib.h"

namespace zt::server::crvlib::lattix_managers {

using platform::context::Context;
using pkg::lattixtlib::LATTIXServerInfoSet;

// Called with the new set after every change, inside the cache's write lock on the extension
// monitor's task: it must return quickly and must not read the cache or add callbacks.
using LattixManagerUpdateCallback = std::function<void(const Context& ctx, const LATTIXServerInfoSet& managers)>;

class LattixManagerMonitor {
 public:
  virtual ~LattixManagerMonitor() = default;
  // The callback hears of the next change (not of the current set).
  virtual void AddUpdateCallback(LattixManagerUpdateCallback cb) = 0;
};

class crvLattixAPIManagersCache final : public LattixManagerMonitor {
 public:
  void AddUpdateCallback(LattixManagerUpdateCallback cb) override;
  // Applies an extension (null: removed). An extension that gives no set leaves the cache as it is
  // and returns the error.
  Status handleChange(const Context& ctx, const trelkit::trel25::types::Extension* extension);
  LATTIXServerInfoSet managers() const;
  // Tests only: an empty set and no callbacks.
  void resetForTest();

 private:
  mutable platform::sync::RWMutex lock_{"crvlib.lattixManagersCache"};
  LATTIXServerInfoSet managers_;
  std::vector<LattixManagerUpdateCallback> listeners_;
};

// The one cache of the process.
crvLattixAPIManagersCache& lattixManagersCache();

// Looks the extension up, seeds the cache with it (a missing extension leaves it empty, with a
// warning) and registers a watcher of its key on the monitor. A failed lookup or seed is logged and
// returned, and nothing is registered.
Result<LattixManagerMonitor*> InitializeLattixExtensionMonitor(
    const Context& ctx, const std::shared_ptr<pkg::crvhelper::ExtensionMonitor>& extensionMonitor,
    const std::shared_ptr<pkg::crvhelper::types::ExtensionManagerIf>& extensionManager);

// The current set (empty until seeded).
LATTIXServerInfoSet GetLATTIXManagers();

// The extension monitor's listener of the key: applies every change to the cache under the
// start-up context.
class lattixExtWatcher final : public pkg::crvhelper::ExtensionChangeListener {
 public:
  explicit lattixExtWatcher(Context origCtx) : origCtx_(std::move(origCtx)) {}
  void ExtensionAdded(const std::string& key, const trelkit::trel25::types::Extension& extension) override;
  void ExtensionRemoved(const std::string& key) override;
  void ExtensionUpdated(const std::string& key, const trelkit::trel25::types::Extension& extension) override;

 private:
  const Context origCtx_;
};

}  // namespace zt::server::crvlib::lattix_managers
