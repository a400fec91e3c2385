// StoragePolicyDSMonitor: every poll period, maps each storage policy a supervisor uses to the URLs
// of the datastores of its cluster that are compatible with the policy, and hands the whole
// mapping to the supervisor's callback. A run that fails at any step delivers nothing.
//
//   auto m = crvmonitor::NewStoragePolicyDSMonitor(client, 240s, cluster, policies, update);
//   m->Run();   // one task, at most once
//   m->Stop();  // ends the task and waits for it; a stopped monitor never runs again
//
// The task is the one task of a group the monitor owns; the poll period is measured on the clock
// the monitor is given (the real one by default), and each run's calls end on Stop and after
// kRunTimeLimit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/task/task.h"
#include "platform/timex/clock.h"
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
  // The longest one run may take: its calls to the server end then, and it delivers nothing.
  static constexpr std::chrono::minutes kRunTimeLimit{2};

  StoragePolicyDSMonitor(crvlib::types::TrelxClientPtr client, std::chrono::milliseconds pollPeriod,
                         MOR computeCluster, StoragePolicyListFunc storagePolicyListFn,
                         StoragePolicyDSMappingFunc updateStoragePolicyDSMappingFn,
                         const platform::timex::Clock& clock = platform::timex::RealClock());
  // Stop().
  ~StoragePolicyDSMonitor();
  StoragePolicyDSMonitor(const StoragePolicyDSMonitor&) = delete;
  StoragePolicyDSMonitor& operator=(const StoragePolicyDSMonitor&) = delete;

  // Starts the task: one run at once, then one run a poll period after the end of each.
  void Run();
  // Ends the task and waits for it: a pause is cut short, a run in progress has its calls to the
  // server ended (cut short, it delivers nothing and logs no failure), no further run starts. Not
  // from the monitor's callbacks.
  void Stop();

 private:
  void runOnce(const Context& stop);

  std::atomic<std::int32_t> isRunning_{0};
  crvlib::types::TrelxClientPtr trelxClient_;
  std::chrono::milliseconds pollPeriod_;
  MOR computeCluster_;
  StoragePolicyListFunc storagePolicyListFn_;
  StoragePolicyDSMappingFunc updateStoragePolicyDSMappingFn_;
  const platform::timex::Clock& clock_;
  platform::task::TaskGroup group_{Context::Background()};  // last: its task uses the members above
};

// clock: the clock of the poll period.
std::shared_ptr<StoragePolicyDSMonitor> NewStoragePolicyDSMonitor(
    crvlib::types::TrelxClientPtr client, std::chrono::milliseconds pollPeriod, MOR computeCluster,
    StoragePolicyListFunc storagePolicyListFn, StoragePolicyDSMappingFunc updateStoragePolicyDSMappingFn,
    const platform::timex::Clock& clock = platform::timex::RealClock());

}  // namespace zt::server::crvmonitor
