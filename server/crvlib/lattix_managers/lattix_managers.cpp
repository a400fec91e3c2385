#include "server/crvlib/lattix_managers/lattix_managers.h"

#include <mutex>
#include <shared_mutex>

#include "server/logger/logger.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::server::crvlib::lattix_managers {

namespace errors = ::zt::platform::errors;
namespace tt = ::zt::trelkit::trel25::types;
using pkg::lattixtlib::kLattixExtensionKey;

crvLattixAPIManagersCache& lattixManagersCache() {
  static auto* cache = new crvLattixAPIManagersCache();  // never destroyed: readers may run at exit
  return *cache;
}

void crvLattixAPIManagersCache::AddUpdateCallback(LattixManagerUpdateCallback cb) {
  std::unique_lock l(lock_);
  listeners_.push_back(std::move(cb));
}

LATTIXServerInfoSet crvLattixAPIManagersCache::managers() const {
  std::shared_lock l(lock_);
  return managers_;
}

void crvLattixAPIManagersCache::resetForTest() {
  std::unique_lock l(lock_);
  managers_ = {};
  listeners_.clear();
}

Status crvLattixAPIManagersCache::handleChange(const Context& ctx, const tt::Extension* extension) {
  LATTIXServerInfoSet next;
  if (extension != nullptr) {
    ZT_TRY(next, pkg::lattixtlib::GetServerInfos(ctx, extension));
  }
  std::unique_lock l(lock_);
  const bool unchanged = (next.empty() && managers_.empty()) || next.Equal(managers_);
  if (unchanged) return {};
  auto log = logger::CtxLog(ctx);
  if (next.empty()) {
    log.Infof("Received update that LATTIX managers are no longer registered");
  } else {
    log.Infof("Received updated LATTIX Managers: %s. Version: %s", next.String(), next.Version());
  }
  managers_ = next;
  for (const LattixManagerUpdateCallback& cb : listeners_) cb(ctx, managers_);
  return {};
}

LATTIXServerInfoSet GetLATTIXManagers() { return lattixManagersCache().managers(); }

Result<LattixManagerMonitor*> InitializeLattixExtensionMonitor(
    const Context& ctx, const std::shared_ptr<pkg::crvhelper::ExtensionMonitor>& extensionMonitor,
    const std::shared_ptr<pkg::crvhelper::types::ExtensionManagerIf>& extensionManager) {
  auto log = logger::CtxLog(ctx);
  const std::string key(kLattixExtensionKey);
  if (!extensionMonitor || !extensionManager) {
    Error err = errors::New("no extension monitor or extension manager");
    log.Errorf("Received error: %s", err.Message());
    return errors::Fail(err);
  }
  auto ext = extensionManager->Find(ctx, key);
  if (!ext) {
    log.Errorf("Received error: %s", ext.error().Message());
    return std::unexpected(ext.error());
  }
  crvLattixAPIManagersCache& cache = lattixManagersCache();
  if (*ext) {
    if (Status st = cache.handleChange(ctx, &**ext); !st) {
      log.Errorf("Received error seeding lattixManagersCache: %s", st.error().Message());
      return std::unexpected(st.error());
    }
  } else {
    log.Warningf("Lattix-T extension '%s' not found", key);
  }
  extensionMonitor->AddExtensionChangeListener(key, std::make_shared<lattixExtWatcher>(ctx));
  return &cache;
}

// The notifications name the extension by key, version and server count: its record (servers,
// thumbprints, descriptions) is not written into the log.
void lattixExtWatcher::ExtensionAdded(const std::string& key, const tt::Extension& extension) {
  auto log = logger::CtxLog(origCtx_);
  log.Infof("Received extension added notification - %s - version: %s, servers: %d", key, extension.Version,
            extension.Server.size());
  if (Status st = lattixManagersCache().handleChange(origCtx_, &extension); !st) {
    log.Errorf("An error occurred handling extension change: %v", st.error());
  }
}

void lattixExtWatcher::ExtensionUpdated(const std::string& key, const tt::Extension& extension) {
  auto log = logger::CtxLog(origCtx_);
  log.Infof("Received extension update notification - %s - version: %s, servers: %d", key, extension.Version,
            extension.Server.size());
  if (Status st = lattixManagersCache().handleChange(origCtx_, &extension); !st) {
    log.Errorf("An error occurred handling extension change: %v", st.error());
  }
}

void lattixExtWatcher::ExtensionRemoved(const std::string& key) {
  auto log = logger::CtxLog(origCtx_);
  log.Infof("Received extension removal notification - %s", key);
  if (Status st = lattixManagersCache().handleChange(origCtx_, nullptr); !st) {
    log.Errorf("An error occurred handling extension change: %v", st.error());
  }
}

}  // namespace zt::server::crvlib::lattix_managers
