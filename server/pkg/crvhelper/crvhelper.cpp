#include "server/pkg/crvhelper/crvhelper.h"

#include "platform/fmt/gofmt.h"
#include "platform/strings/strings.h"
#include "platform/task/task.h"
#include "server/logger/logger.h"
#include "server/pkg/logger/logger.h"
#include "server/pkg/opid/opid.h"
#include "trelkit/property/collector.h"
#include "trelkit/trel25/soap/envelope.h"

namespace zt::server::pkg::crvhelper {

namespace errors = platform::errors;
namespace gofmt = platform::gofmt;
namespace context = platform::context;
namespace xml = trelkit::trel25::xml;
using trelkit::property::Collector;

namespace {

constexpr std::string_view kPrefix = "extensionList[\"";
// The time limit of the calls that clean up after a watch has ended.
constexpr std::chrono::seconds kCleanupTimeout{30};
constexpr std::string_view kSuffix = "\"]";

logger::Logger ctxLog(const Context& ctx) {
  return logger::WithCtxOpID(ctx, server::logger::StdLog());
}

const xml::Value* held(const xml::Value* v) {
  while (v != nullptr && v->IsValid() && (v->kind() == xml::Kind::kPtr || v->kind() == xml::Kind::kInterface)) {
    v = v->Elem();
  }
  return v != nullptr && v->IsValid() ? v : nullptr;
}

using extensionKey = std::string;

class extensionMonitor final : public ExtensionMonitor {
 public:
  extensionMonitor(const Context& ctx, trelkit::trel25::ClientPtr c, std::chrono::steady_clock::duration retry,
                   const platform::timex::Clock& clock)
      : creatorCtx(ctx), crvClient(std::move(c)), retry_(retry), clock_(clock) {}
  ~extensionMonitor() override {
    std::lock_guard lock(muLock);
    doStop();
  }

  void AddExtensionChangeListener(const std::string& key, std::shared_ptr<ExtensionChangeListener> l) override {
    std::lock_guard lock(muLock);
    bool first = false;
    std::vector<extensionKey> keys;
    {
      std::lock_guard ll(listenersMu);
      auto& list = listeners[key];
      first = list.empty();
      list.push_back(std::move(l));
      if (first) {
        for (const auto& [k, v] : listeners) keys.push_back(k);
      }
    }
    if (first) doRestart(keys);
  }

  void Stop() override {
    std::lock_guard lock(muLock);
    doStop();
    std::lock_guard ll(listenersMu);
    listeners.clear();
  }

 private:
  // Called with muLock held. The loop never takes muLock (only listenersMu, for a moment), so
  // waiting here for its end cannot wait on the loop waiting for this lock.
  void doRestart(std::vector<extensionKey> keys) {
    doStop();
    watch_ = std::make_unique<platform::task::TaskGroup>(opid::ContextWithSubOpID(creatorCtx, "extmon"));
    watch_->Go("extmon", [this, keys = std::move(keys)](const Context& ctx) { runWfu(ctx, keys); });
    ctxLog(creatorCtx).Infof("ExtMon [re]started");
  }

  void doStop() {
    if (!watch_) return;
    watch_->Stop();
    watch_.reset();
  }

  std::vector<std::shared_ptr<ExtensionChangeListener>> getListeners(const extensionKey& key) {
    std::lock_guard ll(listenersMu);
    auto it = listeners.find(key);
    return it == listeners.end() ? std::vector<std::shared_ptr<ExtensionChangeListener>>{} : it->second;
  }

  void runWfu(const Context& ctx, const std::vector<extensionKey>& keys) {
    platform::task::Until(
        ctx, clock_,
        [&](const Context& c) {
          runWfuInt(c, keys);
          if (!c.IsDone()) ctxLog(c).Infof("ExtMon will retry PC WFU loop; interval: %v", retry_);
        },
        retry_, "extmon");
  }

  // A context for the calls that clean up after a watch: not the watch's (it may have ended), and
  // with a time limit of its own.
  static Context cleanupCtx() { return context::WithTimeout(Context::Background(), kCleanupTimeout).first; }

  tt::PropertyFilterSpec createPropertyCollectorFilterSpec(const tt::ManagedObjectReference& em,
                                                           const std::vector<extensionKey>& keys) const {
    tt::PropertySpec ps{.Type = em.Type, .All = false};
    for (const auto& k : keys) ps.PathSet.push_back(formatPropertyPath(k));
    tt::PropertyFilterSpec spec;
    spec.PropSet.push_back(std::move(ps));
    spec.ObjectSet.push_back(tt::ObjectSpec{.Obj = em, .Skip = false});
    return spec;
  }

  void runWfuInt(const Context& ctx, const std::vector<extensionKey>& keys) {
    logger::Logger log = ctxLog(ctx);
    const auto& em = crvClient->ServiceContent.ExtensionManager;
    if (!em) {
      log.Errorf("ExtMon failed to create PC filter; err: %v", "the server names no extension manager");
      return;
    }
    // A stop that cuts a request short is no failure: it is logged as the stop it is.
    auto pc = trelkit::property::DefaultCollector(crvClient).Create(ctx);
    if (!pc) {
      if (ctx.IsDone()) {
        log.Infof("ExtMon stopped while creating PC");
      } else {
        log.Errorf("ExtMon failed to create PC; err: %v", pc.error());
      }
      return;
    }
    tt::CreateFilter req{.Spec = createPropertyCollectorFilterSpec(*em, keys), .PartialUpdates = false};
    if (Status st = pc->CreateFilter(ctx, req); !st) {
      if (ctx.IsDone()) {
        log.Infof("ExtMon stopped while creating PC filter");
      } else {
        log.Errorf("ExtMon failed to create PC filter; err: %v", st.error());
      }
      (void)pc->Destroy(cleanupCtx());
      return;
    }
    log.Infof("ExtMon created PC filter; %v", gofmt::V(req.Spec.PropSet.front().PathSet));
    wfuLoop(ctx, *pc);
    (void)pc->Destroy(cleanupCtx());
  }

  void wfuLoop(const Context& ctx, Collector& pc) {
    logger::Logger log = ctxLog(ctx);
    log.Infof("ExtMon starting PC WFU loop");
    std::string version;
    while (true) {
      auto res = pc.WaitForUpdates(ctx, version);
      if (!res) {
        if (!ctx.IsDone()) {
          log.Warningf("ExtMon failed calling PC WFU; err: %v", res.error());
          return;
        }
        log.Infof("ExtMon stopped; PC WFU loop ends");
        if (Status st = pc.CancelWaitForUpdates(cleanupCtx()); !st) {
          log.Warningf("ExtMon failed to cancel WFU; err: %v", st.error());
        }
        return;
      }
      if (!*res) continue;
      version = (*res)->Version;
      for (const xml::Value& fu : (*res)->FilterSet) {
        const xml::Value* f = held(&fu);
        const xml::Value* objs = f == nullptr ? nullptr : f->FieldByName("ObjectSet");
        if (objs == nullptr) continue;
        for (const xml::Value& ov : objs->Items()) {
          const xml::Value* o = held(&ov);
          if (o == nullptr) continue;
          for (const tt::PropertyChange& ch : tt::ObjectUpdate::ReadSlots(*o).ChangeSet) handle(ctx, ch);
        }
      }
    }
  }

  void handle(const Context& ctx, const tt::PropertyChange& ch) {
    // The change without its value: extension records are not written into the log.
    ctxLog(ctx).Infof("ExtMon got property change: {Name:%s Op:%s}", ch.Name, ch.Op);
    const std::string key = parseExtensionKey(ch.Name);
    tt::Extension ext;
    if (const xml::Value* v = held(&ch.Val); v != nullptr && trelkit::trel25::soap::RecordTypeName(*v) == "Extension") {
      if (auto e = tt::Extension::FromValue(*v)) ext = std::move(*e);
    }
    auto ls = getListeners(key);
    for (const auto& l : ls) {
      if (ch.Op == "add") {
        l->ExtensionAdded(key, ext);
      } else if (ch.Op == "assign") {
        l->ExtensionUpdated(key, ext);
      } else if (ch.Op == "remove") {
        l->ExtensionRemoved(key);
      }
    }
  }

  const Context creatorCtx;
  const trelkit::trel25::ClientPtr crvClient;
  const std::chrono::steady_clock::duration retry_;
  const platform::timex::Clock& clock_;
  std::mutex muLock;  // serialises Add and Stop, and guards watch_
  std::unique_ptr<platform::task::TaskGroup> watch_;  // the running watch's group, or none
  std::mutex listenersMu;  // guards listeners; never held while waiting
  std::map<extensionKey, std::vector<std::shared_ptr<ExtensionChangeListener>>> listeners;
};

}  // namespace

std::string parseExtensionKey(std::string_view name) {
  std::string_view s = platform::strings::TrimSpace(name);
  if (s.starts_with(kPrefix)) s.remove_prefix(kPrefix.size());
  if (s.ends_with(kSuffix)) s.remove_suffix(kSuffix.size());
  return std::string(s);
}

std::string formatPropertyPath(std::string_view key) {
  return gofmt::Sprintf("extensionList[\"%s\"]", std::string(key));
}

std::shared_ptr<ExtensionMonitor> NewExtensionMonitor(const Context& ctx, trelkit::trel25::ClientPtr crvClient,
                                                      std::chrono::steady_clock::duration retry,
                                                      const platform::timex::Clock& clock) {
  return std::make_shared<extensionMonitor>(ctx, std::move(crvClient), retry, clock);
}

std::pair<std::string, Status> Client::FromIdlang1ID(const std::string& id) const {
  size_t colon = id.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    return {id, errors::Fail(errors::New(gofmt::Sprintf("invalid IDLANG1 ID format: %s", id)))};
  }
  return {id.substr(0, colon), {}};
}

}  // namespace zt::server::pkg::crvhelper
