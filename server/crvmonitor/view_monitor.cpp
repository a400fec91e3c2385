#include "server/crvmonitor/view_monitor.h"

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "server/crvlib/client.h"
#include "server/logger/logger.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::server::crvmonitor {

namespace soap = ::zt::trelkit::trel25::soap;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

class libraryView final : public CRVView {
 public:
  explicit libraryView(trelkit::view::ManagedObjectView v) : v_(std::move(v)) {}
  Status Destroy(const Context& ctx) const override { return v_.Destroy(ctx); }
  std::string Name() const override { return v_.Name(); }
  Result<std::string> ObjectName(const Context& ctx) const override { return v_.ObjectName(ctx); }
  MOR Reference() const override { return v_.Reference(); }
  void SetInventoryPath(std::string path) override { v_.SetInventoryPath(std::move(path)); }
  tt::TraversalSpec TraversalSpec() const override { return v_.TraversalSpec(); }

 private:
  trelkit::view::ManagedObjectView v_;
};

std::string ViewText(const CRVViewPtr& v) {
  return v ? v->Reference().String() : std::string("<nil>");
}

}  // namespace

CRVViewPtr NewCRVView(trelkit::view::ManagedObjectView v) {
  return std::make_shared<libraryView>(std::move(v));
}

platform::sync::Setting<std::chrono::milliseconds>& waitForUpdatesRetry() {
  static auto* s = new platform::sync::Setting<std::chrono::milliseconds>("waitForUpdatesRetry", std::chrono::seconds(5));
  return *s;
}

WaitForUpdatesFunc PersistentClientWait() {
  return [](const Context& ctx, trelkit::property::WaitFilter& filter, const crvlib::types::ObjectUpdatesFunc& f) {
    crvlib::types::TrelxClientPtr c = crvlib::PersistentCRVClient();
    if (!c) return Status(platform::errors::Fail(platform::errors::New("no persistent client")));
    return c->WaitForUpdates(ctx, filter, f);
  };
}

ViewMonitor::ViewMonitor(ViewFactory factory, std::vector<std::string> props, std::string objType, UpdateHandler cb,
                         WaitForUpdatesFunc wait, const platform::timex::Clock& clock)
    : newCRVViewFunc_(std::move(factory)),
      props_(std::move(props)),
      objType_(std::move(objType)),
      cb_(std::move(cb)),
      wait_(wait ? std::move(wait) : PersistentClientWait()),
      clock_(clock),
      group_(logger::WithContext(Context::Background(), "ViewMon-" + objType_)) {}

ViewMonitor::~ViewMonitor() {
  group_.Stop();
}

std::shared_ptr<ViewMonitor> NewViewMonitor(ViewFactory factory, std::vector<std::string> props, std::string objType,
                                            UpdateHandler cb, WaitForUpdatesFunc wait,
                                            const platform::timex::Clock& clock) {
  return std::make_shared<ViewMonitor>(std::move(factory), std::move(props), std::move(objType), std::move(cb),
                                       std::move(wait), clock);
}

Result<CRVViewPtr> ViewMonitor::newCRVView() {
  auto v = newCRVViewFunc_(ctx_);
  if (!v) logger::CtxLog(ctx_).Errorf("Error reset ViewMonitor's view. Details %v.", v.error());
  return v;
}

CRVViewPtr ViewMonitor::setView(CRVViewPtr v) {
  std::unique_lock l(mu_);
  view_ = v;
  return v;
}

Status ViewMonitor::Init() {
  ZT_TRY(CRVViewPtr v, newCRVView());
  setView(std::move(v));
  return {};
}

CRVViewPtr ViewMonitor::GetView() const {
  std::shared_lock l(mu_);
  return view_;
}

void ViewMonitor::Run() {
  std::unique_lock l(mu_);
  if (started_) return;
  started_ = true;
  group_.Go("ViewMon-" + objType_, [this](const Context&) { runInt(); });
}

void ViewMonitor::Stop() {
  {
    std::shared_lock l(mu_);
    if (!started_) return;
  }
  group_.Stop();
}

void ViewMonitor::runInt() {
  auto log = logger::CtxLog(ctx_);
  bool recreate = false;
  std::optional<trelkit::property::WaitFilter> filter;
  while (!ctx_.IsDone()) {
    CRVViewPtr v = GetView();
    if (recreate || !v) {
      log.Infof("Create new view for object %s", objType_);
      auto made = newCRVView();
      if (!made) {
        clock_.SleepFor(ctx_, waitForUpdatesRetry().Get());
        continue;
      }
      v = setView(*made);
      recreate = false;
      filter.reset();
    }
    if (!filter) {
      filter.emplace();
      filter->Add(v->Reference(), objType_, props_, {trelkit::trel25::types::MakeHandle(tdesc::BaseSelectionSpec, v->TraversalSpec().ToValue())});
    }
    Status st = wait_(ctx_, *filter, [this](std::span<const tt::ObjectUpdate> updates) {
      cb_(updates);
      return false;
    });
    if (!st) {
      if (ctx_.IsDone()) break;
      log.Errorf("WaitForUpdates for object %s and view %v return error. Err %+v", objType_, ViewText(v), st.error());
      if (soap::IsSoapFault(st.error()) && soap::IsFault(st.error(), tdesc::ManagedObjectNotFound)) recreate = true;
      clock_.SleepFor(ctx_, waitForUpdatesRetry().Get());
    }
  }
  log.Infof("ViewMonitor for %s canceled.", objType_);
}

}  // namespace zt::server::crvmonitor
