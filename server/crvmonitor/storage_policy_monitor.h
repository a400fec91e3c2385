// StoragePolicyDSMonitor: every poll period, maps each storage policy a supervisor uses to the URLs
// of the datastores of its cluster that are compatible with the policy, and hands the whole
// mapping to the supervisor's callback. A run that fails at any step delivers nothing.
//
//   auto m = crvmonitor::NewStoragePolicyDSMonitor(client, 240s, cluster, policies, update);
//   m->Run();   // one task, at most once
//   m->Stop();  // no further run starts; a stopped monitor never runs again
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/context/context.h"
#include "server/crvlib/types/types.h"
#include "trelkit/trel25/types/mor.h"

namespace zt::server::crvmonitor {

using platform::context::Context;
using MOR = trelkit::trel25::types::ManagedObjectReference;

// Policy identifier to the URLs of the compatible datastores.
using StoragePolicyDSMapping = std::map<std::string, std::vector<std::string>>;
using StoragePolicyListFunc = std::function<std::vector<std::string>(const Context& ctx)>;
using StoragePolicyDSMappingFunc = std::function<void(const Context& ctx, const StoragePolicyDSMapping& mapping)>;

class StoragePolicyDSMonitor {
 public:
  StoragePolicyDSMonitor(crvlib::types::TrelxClientPtr client, std::chrono::milliseconds pollPeriod,
                         MOR computeCluster, StoragePolicyListFunc storagePolicyListFn,
                         StoragePolicyDSMappingFunc updateStoragePolicyDSMappingFn);
  // Stops the monitor and waits for a run in progress.
  ~StoragePolicyDSMonitor();
  StoragePolicyDSMonitor(const StoragePolicyDSMonitor&) = delete;
  StoragePolicyDSMonitor& operator=(const StoragePolicyDSMonitor&) = delete;

  // Starts the task: one run at once, then one run a poll period after the end of each.
  void Run();
  // Asks the task to end: a run in progress finishes, no further run starts.
  void Stop();

 private:
  void runOnce();

  std::atomic<std::int32_t> isRunning_{0};
  crvlib::types::TrelxClientPtr trelxClient_;
  Context stopCtx_ = Context::Background();  // replaced by a cancellable one; done once stopped
  platform::context::CancelFunc stop_;
  std::chrono::milliseconds pollPeriod_;
  MOR computeCluster_;
  StoragePolicyListFunc storagePolicyListFn_;
  StoragePolicyDSMappingFunc updateStoragePolicyDSMappingFn_;
  std::thread task_;
};

std::shared_ptr<StoragePolicyDSMonitor> NewStoragePolicyDSMonitor(
    crvlib::types::TrelxClientPtr client, std::chrono::milliseconds pollPeriod, MOR computeCluster,
    StoragePolicyListFunc storagePolicyListFn, StoragePolicyDSMappingFunc updateStoragePolicyDSMappingFn);

}  // namespace zt::server::crvmonitor
