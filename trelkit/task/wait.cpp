#include "trelkit/task/wait.h"

#include <memory>
#include <vector>

#include "trelkit/property/wait.h"

namespace zt::trelkit::task {
namespace {

namespace errors = ::zt::platform::errors;

// One progress report of a task.
class taskProgress final : public progress::Report {
 public:
  explicit taskProgress(types::TaskInfo info) : info_(std::move(info)) {}
  std::string Detail() const override { return {}; }
  std::optional<::zt::Error> Error() const override {
    if (!info_.Error) return std::nullopt;
    return NewError(info_);
  }
  float Percentage() const override { return static_cast<float>(info_.Progress); }

 private:
  types::TaskInfo info_;
};

// The state of one wait: the sink's queue, the last task info and the task's error.
struct taskCallback {
  progress::QueuePtr ch;
  std::optional<types::TaskInfo> info;
  std::optional<::zt::Error> err;
  // A fault of the wait itself (an answer the loop cannot take); ends the wait.
  std::optional<::zt::Error> fail;

  bool fn(const Context& ctx, std::span<const types::PropertyChange> changes) {
    for (const types::PropertyChange& c : changes) {
      if (c.Name != "info" || c.Op != "assign" || !c.Val.IsValid() || c.Val.IsNil()) continue;
      auto ti = types::TaskInfo::FromValue(c.Val);
      if (!ti) {
        fail = errors::Wrap(ti.error(), "task info");
        return true;
      }
      info = std::move(*ti);
    }
    if (!info) return false;
    err.reset();
    if (info->Error) err = NewError(*info);
    const std::string& state = info->State;
    if (state == "queued" || state == "running") {
      if (ch) (void)ch->TryPush(std::make_shared<taskProgress>(*info));
      return false;
    }
    if (state == "success" || state == "error") {
      if (ch) (void)ch->Push(ctx, std::make_shared<taskProgress>(*info));
      return true;
    }
    fail = errors::Errorf("unknown state: {}", state);
    return true;
  }
};

// Closes the sink's queue when the wait returns.
struct CloseOnExit {
  progress::QueuePtr ch;
  ~CloseOnExit() {
    if (ch) ch->Close();
  }
};

}  // namespace

::zt::Error NewError(const types::TaskInfo& info) {
  Error e;
  if (info.Error) e.LocalizedMethodFault = *info.Error;
  e.Description = info.Description;
  e.Info = info;
  std::string text = e.LocalizedMethodFault.LocalizedMessage;
  return errors::New(std::move(text), std::move(e));
}

Result<types::TaskInfo> Wait(const Context& ctx, const MOR& ref, const property::Collector& pc,
                             const progress::SinkerPtr& s) {
  taskCallback cb;
  if (s) cb.ch = s->Sink();
  CloseOnExit close{cb.ch};

  property::WaitFilter filter;
  filter.PropagateMissing = true;
  const std::string info = "info";
  filter.Add(ref, ref.Type, std::span<const std::string>(&info, 1));

  ZT_CHECK(property::WaitForUpdates(ctx, pc, filter, [&](std::span<const types::ObjectUpdate> updates) {
    for (const types::ObjectUpdate& u : updates) {
      if (cb.fn(ctx, u.ChangeSet)) return true;
    }
    return false;
  }));
  if (cb.fail) return errors::Fail(*cb.fail);
  if (!cb.info) return errors::Failf("task {}: the wait ended without task info", ref.Value);
  // A task in state "error" without error record is still a failed task.
  if (cb.err || cb.info->State == "error") return errors::Fail(NewError(*cb.info));
  return std::move(*cb.info);
}

}  // namespace zt::trelkit::task
