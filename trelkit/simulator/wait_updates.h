// The update side of a simulated property collector: the pending list that the registry's change
// hooks fill, the list of the collector's filters, and the wait for updates (WaitForUpdatesEx):
// the first call (empty version) answers everything the filters select as "enter" updates and
// version "-"; later calls look at the pending list every 20 ms and answer the changes the
// filters cover, until the wait's time limit or its cancellation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/sync/mutex.h"
#include "trelkit/simulator/property_collector.h"
#include "trelkit/simulator/property_filter.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::simulator {

// The period at which a wait looks at the pending list.
inline constexpr std::chrono::milliseconds kWaitTick{20};
// The most updates a collector keeps pending; beyond it the oldest are dropped (a collector that
// is registered but no longer waited on must not grow without end).
inline constexpr std::size_t kMaxPendingUpdates = 50000;

// The answer of one wait: an UpdateSet record, nothing (time limit, single look without
// changes), or a fault.
struct WaitAnswer {
  std::optional<xml::Value> updateSet;
  std::optional<PcFault> fault;
};

struct WaitRequest {
  std::string version;
  // WaitOptions.maxWaitSeconds: > 0 a time limit, 0 a single look, negative or none no limit.
  std::optional<int32_t> maxWaitSeconds;
};

class CollectorState {
 public:
  // Looks a filter up for the caller (in the caller's session); null when it is gone.
  using FilterLookup = std::function<std::shared_ptr<PropertyFilter>(const MOR& ref)>;

  explicit CollectorState(MOR self) : self_(std::move(self)) {}

  const MOR& Self() const { return self_; }

  // ---- change hooks ----
  void PutObject(const MOR& obj);
  // changes: PropertyChange records as the registry applied them (op set, lists wrapped).
  void UpdateObject(const MOR& obj, const std::vector<xml::Value>& changes);
  void RemoveObject(const MOR& obj);
  std::size_t Pending() const;

  // ---- the filter list, in creation order ----
  void AddFilter(const MOR& filter);
  // Removes the first equal entry; false when there is none.
  bool RemoveFilter(const MOR& filter);
  std::vector<MOR> Filters() const;

  // Ends the wait in progress (it answers RequestCanceled); no effect on later waits.
  void CancelWait();
  // The number of waits in progress.
  int Waiting() const { return waiting_.load(); }

  // One WaitForUpdatesEx. registerHandler runs for an empty version, before the current state
  // is read. The wait also ends when ctx ends (client gone, server closing): RequestCanceled.
  WaitAnswer Wait(const platform::context::Context& ctx, ObjectSource& src, const FilterLookup& lookup,
                  const WaitRequest& req, const std::function<void()>& registerHandler);

 private:
  void queue(std::string_view kind, const MOR& obj, std::vector<xml::Value> changes);
  // The entering computation: "enter" updates of every object a filter selects that it has not
  // entered yet, one PropertyFilterUpdate per filter, appended to filterSet.
  std::optional<PcFault> enter(ObjectSource& src, const FilterLookup& lookup, bool skipMissing,
                               std::vector<xml::Value>& filterSet);

  MOR self_;
  mutable platform::sync::Mutex mu_{"simulator.PropertyCollector"};
  std::deque<xml::Value> pending_;  // ObjectUpdate records
  bool overflowed_ = false;
  platform::context::CancelFunc cancel_;
  std::vector<MOR> filters_;
  std::atomic<int> waiting_{0};
};

}  // namespace zt::trelkit::simulator
