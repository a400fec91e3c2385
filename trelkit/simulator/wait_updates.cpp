#include "trelkit/simulator/wait_updates.h"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::simulator {

namespace desc = ::zt::trelkit::trel25::types::desc;
namespace types = ::zt::trelkit::trel25::types;
namespace context = ::zt::platform::context;
using xml::Value;

namespace {

struct UpdateIdx {
  size_t ouKind = *Value::FieldIndex(desc::ObjectUpdate, "Kind");
  size_t ouObj = *Value::FieldIndex(desc::ObjectUpdate, "Obj");
  size_t ouChangeSet = *Value::FieldIndex(desc::ObjectUpdate, "ChangeSet");
  size_t pfuFilter = *Value::FieldIndex(desc::PropertyFilterUpdate, "Filter");
  size_t pfuObjectSet = *Value::FieldIndex(desc::PropertyFilterUpdate, "ObjectSet");
  size_t usVersion = *Value::FieldIndex(desc::UpdateSet, "Version");
  size_t usFilterSet = *Value::FieldIndex(desc::UpdateSet, "FilterSet");
  size_t rrObjects = *Value::FieldIndex(desc::RetrieveResult, "Objects");
  size_t ocObj = *Value::FieldIndex(desc::ObjectContent, "Obj");
  size_t ocPropSet = *Value::FieldIndex(desc::ObjectContent, "PropSet");
  size_t dpName = *Value::FieldIndex(desc::DynamicProperty, "Name");
  size_t dpVal = *Value::FieldIndex(desc::DynamicProperty, "Val");
};
const UpdateIdx& updateIdx() {
  static const UpdateIdx i;
  return i;
}

Value objectUpdate(std::string_view kind, const MOR& obj, std::vector<Value> changes) {
  const UpdateIdx& ix = updateIdx();
  Value u = Value::Zero(desc::ObjectUpdate);
  u.Field(ix.ouKind).AssignStr(kind);
  obj.WriteSlots(u.Field(ix.ouObj));
  u.Field(ix.ouChangeSet).MutableItems() = std::move(changes);
  return u;
}

Value filterUpdate(const MOR& filter, std::vector<Value> objectSet) {
  const UpdateIdx& ix = updateIdx();
  Value f = Value::Zero(desc::PropertyFilterUpdate);
  filter.WriteSlots(f.Field(ix.pfuFilter));
  f.Field(ix.pfuObjectSet).MutableItems() = std::move(objectSet);
  return f;
}

}  // namespace

void CollectorState::queue(std::string_view kind, const MOR& obj, std::vector<xml::Value> changes) {
  Value u = objectUpdate(kind, obj, std::move(changes));
  std::lock_guard l(mu_);
  if (pending_.size() >= kMaxPendingUpdates) {
    pending_.pop_front();
    overflowed_ = true;
  }
  pending_.push_back(std::move(u));
}

void CollectorState::PutObject(const MOR& obj) { queue("enter", obj, {}); }

void CollectorState::UpdateObject(const MOR& obj, const std::vector<xml::Value>& changes) {
  queue("modify", obj, changes);
}

void CollectorState::RemoveObject(const MOR& obj) { queue("leave", obj, {}); }

std::size_t CollectorState::Pending() const {
  std::lock_guard l(mu_);
  return pending_.size();
}

void CollectorState::AddFilter(const MOR& filter) {
  std::lock_guard l(mu_);
  filters_.push_back(filter);
}

bool CollectorState::RemoveFilter(const MOR& filter) {
  std::lock_guard l(mu_);
  for (auto it = filters_.begin(); it != filters_.end(); ++it) {
    if (*it == filter) {
      filters_.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<MOR> CollectorState::Filters() const {
  std::lock_guard l(mu_);
  return filters_;
}

void CollectorState::CancelWait() {
  context::CancelFunc cancel;
  {
    std::lock_guard l(mu_);
    cancel = cancel_;
  }
  if (cancel) cancel();
}

std::optional<PcFault> CollectorState::enter(ObjectSource& src, const FilterLookup& lookup, bool skipMissing,
                                             std::vector<xml::Value>& filterSet) {
  const UpdateIdx& ix = updateIdx();
  for (const MOR& ref : Filters()) {
    std::shared_ptr<PropertyFilter> f = lookup(ref);
    if (f == nullptr) continue;
    CollectResult r = Collect(src, {skipMissing ? f->SpecSkippingMissing() : f->Spec()});
    if (r.second) return std::move(r.second);
    std::vector<Value> updates;
    for (const Value& content : r.first->Field(ix.rrObjects).Items()) {
      MOR obj = MOR::ReadSlots(content.Field(ix.ocObj));
      if (!f->Enter(obj)) continue;
      std::vector<Value> changes;
      for (const Value& p : content.Field(ix.ocPropSet).Items()) {
        changes.push_back(MakePropertyChange(p.Field(ix.dpName).Str(), "assign", p.Field(ix.dpVal).Elem()));
      }
      updates.push_back(objectUpdate("enter", obj, std::move(changes)));
    }
    if (!updates.empty()) filterSet.push_back(filterUpdate(ref, std::move(updates)));
  }
  return std::nullopt;
}

WaitAnswer CollectorState::Wait(const context::Context& ctx, ObjectSource& src, const FilterLookup& lookup,
                                const WaitRequest& req, const std::function<void()>& registerHandler) {
  const UpdateIdx& ix = updateIdx();
  const bool single = req.maxWaitSeconds && *req.maxWaitSeconds == 0;
  const bool limited = req.maxWaitSeconds && *req.maxWaitSeconds > 0;
  auto [wctx, cancel] = limited ? context::WithTimeout(ctx, std::chrono::seconds(*req.maxWaitSeconds))
                                : context::WithCancel(ctx);
  {
    std::lock_guard l(mu_);
    cancel_ = cancel;
  }
  // The context ends with the call; a later CancelWait finds it ended already.
  ++waiting_;
  struct EndWait {
    context::CancelFunc& cancel;
    std::atomic<int>& waiting;
    ~EndWait() {
      cancel();
      --waiting;
    }
  } end{cancel, waiting_};

  std::vector<Value> filterSet;
  auto answer = [&](std::string_view version) {
    Value us = Value::Zero(desc::UpdateSet);
    us.Field(ix.usVersion).AssignStr(version);
    us.Field(ix.usFilterSet).MutableItems() = std::move(filterSet);
    return WaitAnswer{std::move(us), std::nullopt};
  };

  if (req.version.empty()) {
    if (registerHandler) registerHandler();
    if (auto fault = enter(src, lookup, false, filterSet)) return {std::nullopt, std::move(fault)};
    return answer("-");
  }

  for (;;) {
    if (wctx.Done().WaitFor(kWaitTick)) {
      if (std::optional<Error> err = wctx.Err(); limited && err && platform::errors::Is(*err, context::DeadlineExceeded())) {
        src.Trace(fmt::format("{}: WaitForUpdates MaxWaitSeconds exceeded", self_.String()));
        return {};
      }
      src.Trace(fmt::format("{}: WaitForUpdates canceled", self_.String()));
      return {std::nullopt, PcFault{RequestCanceledFault(), ""}};
    }
    std::deque<Value> updates;
    bool overflowed = false;
    {
      std::lock_guard l(mu_);
      updates.swap(pending_);
      overflowed = std::exchange(overflowed_, false);
    }
    if (overflowed) src.Trace(fmt::format("{}: pending updates over {}, the oldest were dropped", self_.String(),
                                          kMaxPendingUpdates));
    if (updates.empty()) {
      if (single) return {};
      continue;
    }
    const std::vector<MOR> filters = Filters();
    src.Trace(fmt::format("{}: applying {} updates to {} filters", self_.String(), updates.size(), filters.size()));
    // The entering computation looks at the whole inventory: once per tick is enough, since an
    // object that appears later in the tick brings an update of its own to the next one.
    bool enteredThisTick = false;
    for (const MOR& ref : filters) {
      std::shared_ptr<PropertyFilter> f = lookup(ref);
      if (f == nullptr) continue;
      std::vector<Value> objectSet;
      for (const Value& u : updates) {
        const std::string& kind = u.Field(ix.ouKind).Str();
        const MOR obj = MOR::ReadSlots(u.Field(ix.ouObj));
        if (kind == "leave") {
          if (f->Leave(obj)) objectSet.push_back(u);
          continue;
        }
        const std::vector<Value>& changes = u.Field(ix.ouChangeSet).Items();
        if (kind == "modify") src.Trace(fmt::format("{} has {} changes", obj.String(), changes.size()));
        if (!enteredThisTick) {
          enteredThisTick = true;
          if (auto fault = enter(src, lookup, true, filterSet)) return {std::nullopt, std::move(fault)};
        }
        if (kind != "modify" || !f->Entered(obj)) continue;
        std::vector<Value> kept = f->FilterChanges(src, obj, changes);
        if (!kept.empty()) objectSet.push_back(objectUpdate("modify", obj, std::move(kept)));
      }
      if (!objectSet.empty()) filterSet.push_back(filterUpdate(ref, std::move(objectSet)));
    }
    if (!filterSet.empty()) return answer(req.version);
    if (single) return {};
  }
}

}  // namespace zt::trelkit::simulator
