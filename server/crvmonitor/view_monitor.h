// Long-running watchers over the inventory: ViewMonitor keeps one property-collector wait running
// over a view (a container or list view) and hands every batch of object updates to its creator's
// handler, making a new view when the server no longer knows the old one; StoragePolicyDSMonitor
// maps a supervisor's storage policies to the URLs of its cluster's compatible datastores on a
// period.
//
//   auto m = crvmonitor::NewViewMonitor(factory, {"parent"}, "HostSystem", onUpdates);
//   m->Run();      // one loop task, at most once
//   m->Stop();     // ends the loop and waits for it
//
// Both run their loop as the task of a task group they own, with their pauses measured on the
// clock they are given (the real one by default).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/mutex.h"
#include "platform/sync/setting.h"
#include "platform/task/task.h"
#include "platform/timex/clock.h"
#include "server/crvlib/types/types.h"
#include "trelkit/property/wait.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/view/view.h"

namespace zt::server::crvmonitor {

using platform::context::Context;
using MOR = trelkit::trel25::types::ManagedObjectReference;
namespace tt = ::zt::trelkit::trel25::types;

// A view of the inventory as the monitor uses it.
class CRVView {
 public:
  virtual ~CRVView() = default;
  virtual Status Destroy(const Context& ctx) const = 0;
  virtual std::string Name() const = 0;
  virtual Result<std::string> ObjectName(const Context& ctx) const = 0;
  virtual MOR Reference() const = 0;
  virtual void SetInventoryPath(std::string path) = 0;
  // The traversal from the view to the objects it holds.
  virtual tt::TraversalSpec TraversalSpec() const = 0;
};
using CRVViewPtr = std::shared_ptr<CRVView>;

// A container or list view of the library as a CRVView.
CRVViewPtr NewCRVView(trelkit::view::ManagedObjectView v);

// The pause after a failed factory call or wait (5 s; tests shorten it).
platform::sync::Setting<std::chrono::milliseconds>& waitForUpdatesRetry();

using ViewFactory = std::function<Result<CRVViewPtr>(const Context& ctx)>;
using UpdateHandler = std::function<void(std::span<const tt::ObjectUpdate> updates)>;
// The update wait: the persistent client's WaitForUpdates unless a creator gives another.
using WaitForUpdatesFunc = std::function<Status(const Context& ctx, trelkit::property::WaitFilter& filter,
                                                const crvlib::types::ObjectUpdatesFunc& f)>;
WaitForUpdatesFunc PersistentClientWait();

class ViewMonitor {
 public:
  ViewMonitor(ViewFactory factory, std::vector<std::string> props, std::string objType, UpdateHandler cb,
              WaitForUpdatesFunc wait, const platform::timex::Clock& clock = platform::timex::RealClock());
  ~ViewMonitor();
  ViewMonitor(const ViewMonitor&) = delete;
  ViewMonitor& operator=(const ViewMonitor&) = delete;

  // Makes a view through the factory and keeps it.
  Status Init();
  // Starts the loop on a task of its own, once (also after Stop nothing starts again).
  void Run();
  // The current view, or null.
  CRVViewPtr GetView() const;
  // Ends the loop and waits until it has ended (a pause or a wait in progress is cut short);
  // returns at once when the monitor never ran. Not from the update handler.
  void Stop();

 private:
  Result<CRVViewPtr> newCRVView();
  CRVViewPtr setView(CRVViewPtr v);
  void runInt();

  mutable platform::sync::RWMutex mu_{"crvmonitor.ViewMonitor"};
  CRVViewPtr view_;
  ViewFactory newCRVViewFunc_;
  std::vector<std::string> props_;
  std::string objType_;
  UpdateHandler cb_;
  WaitForUpdatesFunc wait_;
  const platform::timex::Clock& clock_;
  bool started_ = false;  // guarded by mu_
  // The loop's task; its context (the group's) is the monitor's, ended by Stop.
  platform::task::TaskGroup group_;
  const Context& ctx_ = group_.Ctx();
};

// wait: null for the persistent client's. clock: the clock of the pauses after a failure.
std::shared_ptr<ViewMonitor> NewViewMonitor(ViewFactory factory, std::vector<std::string> props, std::string objType,
                                            UpdateHandler cb, WaitForUpdatesFunc wait = nullptr,
                                            const platform::timex::Clock& clock = platform::timex::RealClock());

}  // namespace zt::server::crvmonitor
