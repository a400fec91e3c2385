#include "server/cmd/daemon.h"

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <tuple>

#include "platform/signal/signal.h"
#include "platform/task/task.h"
#include "rellumrt/log/log.h"
#include "server/brannix/build.h"
#include "server/cmd/apifront.h"
#include "server/kubelifecycle/kube_instance_catalog.h"
#include "server/kubelifecycle/kube_instance_db.h"
#include "server/cmd/httpshutdown.h"
#include "server/constant/paths.h"
#include "server/crvlib/client.h"
#include "server/crvlib/helper/pnid.h"
#include "server/crvlib/lattix_managers/lattix_managers.h"
#include "server/crvlib/session_client.h"
#include "server/crypto/secret.h"
#include "platform/file/file.h"
#include "platform/log/sink.h"
#include "server/database/database.h"
#include "server/event/event.h"
#include "server/pkg/gcauth/gcauth.h"
#include "server/pkg/ssolib/keys.h"
#include "server/pkg/ssolib/sso.h"
#include "server/ssolib/serviceaccount.h"
#include "trelkit/trel25/soap/client.h"
#include "server/debug/pprof.h"
#include "server/locerrors/locerrors.h"
#include "server/logger/hooks/hooks.h"
#include "server/metrics/metrics.h"
#include "server/notifications/notifications.h"
#include "server/pkg/crvhelper/crvhelper.h"
#include "server/pkg/locerror/catalog.h"
#include "server/pkg/opid/opid.h"
#include "server/rellum/auth/auth.h"
#include "server/rellum/auth/namespace/namespace.h"
#include "server/rellum/auth/session.h"
#include "server/rellum/logger/logger.h"
#include "server/rellum/rest/rest.h"
#include "server/stats/stats.h"
#include "server/stats/telemetry.h"
#include "server/trustmanagement/trustmanagement.h"
#include "server/crvlib/types/wrappers.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::server::cmd {

namespace chan = platform::chan;
namespace context = platform::context;
namespace task = platform::task;
namespace signal = platform::signal;

// ---- Components: the real calls ----

namespace {

class QueueSource final : public SignalSource {
 public:
  explicit QueueSource(std::unique_ptr<signal::SignalQueue> q) : q_(std::move(q)) {}
  chan::Chan<int>& Signals() override { return q_->Signals(); }

 private:
  std::unique_ptr<signal::SignalQueue> q_;
};

class DebugListenerHandle final : public Stoppable {
 public:
  explicit DebugListenerHandle(std::unique_ptr<debug::DebugListener> l) : l_(std::move(l)) {}
  void Stop() override { l_->Stop(); }

 private:
  std::unique_ptr<debug::DebugListener> l_;
};

// The persistent client's event manager as the event publisher posts through it.
class PublisherEventManager final : public event::EventManagerIf {
 public:
  explicit PublisherEventManager(std::shared_ptr<crvlib::types::EventManagerIf> m) : m_(std::move(m)) {}
  Status PostEvent(const Context& ctx, std::string_view object_id, std::string_view object_type,
                   std::string_view event_type_id, std::string_view message, std::string_view severity,
                   const std::vector<event::KeyAnyValue>& args) override {
    std::vector<trelkit::trel25::xml::Value> records;
    for (const event::KeyAnyValue& a : args) {
      trelkit::trel25::xml::Value r = trelkit::trel25::xml::Value::Zero(trelkit::trel25::types::desc::KeyAnyValue);
      r.FieldByName("Key")->SetStr(a.Key);
      r.FieldByName("Value")->SetElem(trelkit::trel25::xml::Value::OfStr(trelkit::trel25::xml::stringType, a.Value));
      records.push_back(std::move(r));
    }
    return m_->PostEvent(ctx, std::string(object_id), std::string(object_type), std::string(event_type_id),
                         std::string(message), std::string(severity), records);
  }

 private:
  std::shared_ptr<crvlib::types::EventManagerIf> m_;
};

// Keeps the extension monitor (and with it the cache's watcher) alive.
class ExtensionMonitorHandle final : public Stoppable {
 public:
  explicit ExtensionMonitorHandle(std::shared_ptr<pkg::crvhelper::ExtensionMonitor> m) : m_(std::move(m)) {}
  void Stop() override { m_->Stop(); }

 private:
  std::shared_ptr<pkg::crvhelper::ExtensionMonitor> m_;
};

}  // namespace

std::unique_ptr<SignalSource> Components::SubscribeSignals() {
  auto q = signal::SignalQueue::Subscribe({SIGTERM, SIGINT});
  if (!q) logger::StdLog().Fatalf("Failed to subscribe to signals: %v", q.error());
  return std::make_unique<QueueSource>(std::move(*q));
}

void Components::InitCorvelPNIDHelper() {
  crvlib::helper::InitCorvelPNIDHelper();
}

void Components::InitServiceConfig(const std::string& configfile) {
  serviceconfig::InitServiceConfigOrExit(configfile, constant::AppliancePath(constant::kFeaturesFile),
                                         constant::AppliancePath(constant::kVersionsFile),
                                         constant::AppliancePath(constant::kSolutionFile));
}

const serviceconfig::ServiceConfig& Components::GetServiceConfig() {
  return serviceconfig::GetServiceConfig();
}

void Components::InitGlobalLogging(const std::string& logfile, const serviceconfig::LoggingConfig& logging) {
  logger::InitGlobalLoggingOrExit(logfile, logging.Level, logging.MaxSizeMB, logging.MaxBackups);
}

Logger Components::NewLogger(const std::string& path, const std::string& module, const std::string& level,
                             int max_size_mb, int max_backups, int max_age_days) {
  return pkg::logger::NewLoggerOrExit(path, module, level, max_size_mb, max_backups, max_age_days);
}

std::unique_ptr<Stoppable> Components::StartPprof(const Context&) {
  return std::make_unique<DebugListenerHandle>(debug::startPprof());
}

void Components::InitDb(const Context& ctx) {
  if (Status st = database::InitDb(ctx); !st && !ctx.IsDone()) {
    logger::StdLog().Fatalf("Failed to connect to the database: %v", st.error());
  }
}

void Components::CloseDb() {
  // A start-up stopped while it connected has no handle to close.
  if (database::Db()) database::CloseDb();
}

void Components::InitMetrics(const Context& ctx) {
  // Whether metrics exist depends on the deployment type, which the identity service tells the
  // extension's shared REST client (made over the persistent client, logged in by now).
  trustmanagement::getRestClientForCORVELDExtension().Set(
      [](const Context& c) { return rellum::rest::GetRestClientForCORVELDExtension(c); });
  metrics::InitMetrics(ctx);
}

void Components::InitStatistics(const Context& ctx) {
  stats::Initialize(ctx);
}

void Components::TelemetryInit(const Context& ctx) {
  stats::TelemetryInit(ctx);
}

void Components::StopStatistics() {
  stats::StopTelemetry();
  stats::StopTickers();
}

void Components::CreateServiceUpTimeMetric(const Context& ctx) {
  metrics::CreateServiceUpTimeMetric(ctx);
}

Status Components::AttachElasticHook(const serviceconfig::ServiceConfig& cfg) {
  return logger::hooks::AttachElasticHookToLogger(cfg, logger::StdLog(), crvlib::helper::GetCrvPNID(),
                                                  "zeltorsvc");
}

void Components::LoadMsgCatalog(const Logger& startup_log) {
  auto catalog = pkg::locerror::LoadMsgCatalogFromArchive(
      constant::AppliancePath(constant::kMessageCatalogArchive), "zeltorsvc", "zeltorsvc");
  if (!catalog) startup_log.Fatalf("Failed to load message catalog: %v", catalog.error());
  locerrors::SetErrMsgMap(std::move(*catalog));
}

void Components::InitializeCryptography() {
  crypto::InitializeCryptography();
}

std::string Components::PNID() {
  return crvlib::helper::GetCrvPNID();
}

void Components::InitializeSSO(const Context& ctx, const std::string& pnid, int port) {
  const std::string bundle = constant::AppliancePath(constant::kCABundleFile);
  if (auto pem = platform::file::ReadFile(bundle); pem && !pem->empty()) {
    trelkit::trel25::soap::DefaultRootCAs().Set({std::move(*pem)});
    pkg::ssolib::sideServiceRootCAs().Set(bundle);
    auto tls = pkg::ssolib::oidcTLSOptions().Get();
    tls.ca_files.push_back(bundle);
    pkg::ssolib::oidcTLSOptions().Set(std::move(tls));
  }
  pkg::ssolib::Initialize(ctx, pnid, port);
}

void Components::InitPersistentCRVClient(const Context& ctx) {
  crvlib::SetHOKSignerSource([](const Context& c, const std::string& store, const std::string& alias,
                                bool force) -> Result<std::shared_ptr<trelkit::trel25::soap::Signer>> {
    ZT_TRY(trelkit::sts::SignerPtr s, pkg::ssolib::GetHOKSigner(c, store, alias, force));
    return std::shared_ptr<trelkit::trel25::soap::Signer>(std::move(s));
  });
  crvlib::InitPersistentCRVClient(ctx);
}

void Components::InitSessionOrientedClient() {
  crvlib::SetSolutionSignerSource([](const Context& c, const std::string& user) {
    return pkg::ssolib::RESTSignerGetter(pkg::ssolib::FuncGetSolutionSigner(user))(c);
  });
  crvlib::InitSessionOrientedClient();
}

void Components::RefreshKeyMap(const Context& ctx) {
  // Without a management server (no token signer source, as in the development runner) nothing
  // could answer: the key map stays empty and the first token of an unknown key reads the set.
  if (!crvlib::HOKSignerSourceSet()) {
    logger::StdLog().Warningf("No management server to read the JWT signing keys from; they are read on first use");
    return;
  }
  auto keys = rellum::auth::RefreshKeyMap(ctx);
  if (!keys) {
    if (ctx.IsDone()) return;  // the start-up is being stopped
    logger::StdLog().Fatalf("Failed to read the JWT signing keys: %v", keys.error());
  }
  rellum::auth::SetKeyMap(std::move(*keys));
}

void Components::InitializeAuthz(const Context& ctx) {
  rellum::auth::namespace_::InitializeAuthz(ctx);
}

void Components::InitializeSessionManager() {
  rellum::auth::InitializeSessionManager();
}

void Components::CloseSessionManager() {
  rellum::auth::CloseSessionManager();
}

void Components::StartStorageServiceAccount(const Context& ctx) {
  auto account = ssolib::LoadStorageServiceAccount(ctx);
  (void)account->RotatePassword(ctx);
  account->StartTimer();
}

void Components::StopStorageServiceAccount() {
  if (auto account = ssolib::StorageServiceAccount()) account->StopTimer();
}

void Components::InitGCAuth(const std::string& pnid, int port) {
  pkg::gcauth::Initialize(pnid, port);
}

void Components::StopManagementClients() {
  crvlib::StopPersistentCRVClient();
}

void Components::InitNotifications() {
  notifications::Initialize();
}

void Components::StopNotifications() {
  notifications::Shutdown();
}

void Components::InitEventPublisher() {
  crvlib::types::TrelxClientPtr c = crvlib::PersistentCRVClient();
  std::shared_ptr<crvlib::types::EventManagerIf> m = c ? c->GetEventManager() : nullptr;
  if (!m) {
    logger::StdLog().Warningf("No event manager of the management server; events are not posted");
    return;
  }
  event::Initialize(std::make_shared<PublisherEventManager>(std::move(m)));
}

void Components::StopEventPublisher() {
  event::Default().Stop();
}

std::unique_ptr<Stoppable> Components::InitLattixExtensionMonitor(const Context& ctx) {
  const Logger& log = logger::StdLog();
  crvlib::types::TrelxClientPtr c = crvlib::PersistentCRVClient();
  if (!c) {
    log.Warningf("No persistent management-server client; the LATTIX extension monitor is not started");
    return nullptr;
  }
  auto* tc = dynamic_cast<crvlib::TrelxClient*>(c.get());
  if (tc == nullptr) {
    log.Fatalf("Unable to get appropriate persistent CRV client - does not implement trelkit client. Cannot "
               "instantiate extension monitor. Client: %+v",
               std::string(typeid(*c).name()));
  }
  auto monitor = pkg::crvhelper::NewExtensionMonitor(ctx, tc->Client());
  auto em = tc->GetExtensionManager();
  if (!em) log.Fatalf("Error getting extension manager: %v", em.error());
  // On failure the start-up order's fatal line holds (the cache's own text would go on without it).
  if (auto m = crvlib::lattix_managers::InitializeLattixExtensionMonitor(ctx, monitor, *em); !m && !ctx.IsDone()) {
    log.Fatalf("Unable to initialize LATTIX extension monitor: %v", m.error());
  }
  return std::make_unique<ExtensionMonitorHandle>(std::move(monitor));
}

void Components::InitializeKubeLifecycle(const Context& ctx) {
  auto db = database::Db();
  Status st = db ? kubelifecycle::LoadCatalogFromDB(ctx, *db, kubelifecycle::Catalog())
                 : Status(std::unexpected(platform::errors::New("the database is not open")));
  if (!st && !ctx.IsDone()) logger::StdLog().Fatalf("Failed to load the supervisors: %v", st.error());
}

void Components::ExitNow(int status) {
  platform::log::FlushAllForExit();
  std::fflush(nullptr);
  std::_Exit(status);
}

platform::http::server::Mux Components::BuildRouter(const Context& startup_ctx, const pkg::logger::Logger& startup_log) {
  return cmd::BuildRouter(startup_ctx, startup_log);
}

// ---- Daemon ----

Daemon::Daemon(Components& components, ShutdownTimes times) : components_(components), times_(times) {}

Daemon::~Daemon() {
  // Reached with every step done, except in tests whose ExitNow returns after a step was left
  // running (they release it first), and after a start-up step threw.
  if (cancel_startup_) cancel_startup_();
  stop_steps_.clear();
  starter_.reset();
  extension_monitor_.reset();
  if (started_.account) components_.StopStorageServiceAccount();
  if (forwarder_) forwarder_->Cancel();
  forwarder_.reset();
  tasks_.reset();
}

int Daemon::Run(const std::string& program, const std::vector<std::string>& args) {
  // Start-up context and logger: the initial logger (standard error, debug) until the main log opens.
  Context base = logger::PutLoggerInContext(Context::Background());
  startup_log_ = logger::CtxLogWithMarkers(base);
  trace_main_ = logger::Begin(base, "main");
  std::tie(startup_ctx_, cancel_startup_) = context::WithCancel(base);

  signals_ = components_.SubscribeSignals();

  ParsedCommandLine parsed = ParseCommandLine(program, args, std::cout, std::cerr);
  if (parsed.exit_code >= 0) return parsed.exit_code;

  std::srand(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
  // The entry point's task group, whose context is closed when the shutdown begins.
  tasks_ = std::make_unique<task::TaskGroup>(Context::Background());

  // Stop signals count from here on; one that comes during the start-up ends it.
  forwarder_ = std::make_unique<task::TaskGroup>(Context::Background());
  forwarder_->Go("signal-forwarder", [this](const Context& ctx) {
    while (true) {
      auto sig = signals_->Signals().Pop(ctx);
      if (!sig) return;
      (void)stop_events_.Push(ctx, StopSignal{*sig});
    }
  });

  std::tie(startup_ended_, mark_startup_ended_) = context::WithCancel(Context::Background());
  starter_ = std::make_unique<task::TaskGroup>(Context::Background());
  starter_->Go("startup", [this, cl = parsed.line](const Context&) {
    try {
      StartUp(cl);
    } catch (...) {
      startup_failure_ = std::current_exception();
    }
    mark_startup_ended_();
    (void)stop_events_.TryPush(StartupEnded{});
  });

  while (true) {
    auto ev = stop_events_.Pop(Context::Background());
    if (!ev) continue;
    if (std::holds_alternative<StartupEnded>(*ev)) {
      // A step that threw ends the entry point as it would have without the start-up task.
      if (startup_failure_) std::rethrow_exception(startup_failure_);
      continue;
    }
    if (auto* failed = std::get_if<ListenersFailed>(&*ev)) {
      startup_log_.Errorf("Both TCP servers failed unexpectedly with errors: %+v", failed->error);
      // The service could not serve at all: the orderly shutdown runs, then the process reports it.
      return Shutdown(1);
    }
    startup_log_.Infof("Caught signal: %+v", platform::signal::SignalName(std::get<StopSignal>(*ev).number));
    return Shutdown(0);
  }
}

bool Daemon::Step(std::string_view name, const std::function<void()>& fn) {
  {
    std::lock_guard l(step_mu_);
    if (startup_ctx_.IsDone()) return false;
    step_ = name;
  }
  fn();
  std::lock_guard l(step_mu_);
  step_.clear();
  return !startup_ctx_.IsDone();
}

std::string Daemon::CurrentStep() {
  std::lock_guard l(step_mu_);
  return step_;
}

void Daemon::StartUp(const CommandLine& cl) {
  const serviceconfig::ServiceConfig* cfg = nullptr;
  std::string pnid;
  // Component start-up order; each step runs only while no stop has begun.
  if (!Step("InitCorvelPNIDHelper", [&] { components_.InitCorvelPNIDHelper(); })) return;
  if (!Step("InitServiceConfig", [&] {
        components_.InitServiceConfig(cl.configfile);
        cfg = &components_.GetServiceConfig();
      }))
    return;
  if (!Step("InitGlobalLogging", [&] { components_.InitGlobalLogging(cl.logfile, cfg->Logging); })) return;
  if (!Step("StartFurtherLogs", [&] { StartFurtherLogs(cl, *cfg); })) return;
  LogBanner(cl);
  if (!Step("LoadMsgCatalog", [&] { components_.LoadMsgCatalog(startup_log_); })) return;
  if (!Step("InitializeCryptography", [&] { components_.InitializeCryptography(); })) return;
  if (!Step("InitializeSSO", [&] {
        pnid = components_.PNID();
        components_.InitializeSSO(startup_ctx_, pnid, cfg->CRVPort);
      }))
    return;
  // The management server: the persistent client logs in (retrying until it has, or until the
  // start-up context ends), then the session-oriented REST client.
  if (!Step("InitPersistentCRVClient", [&] {
        started_.management_clients = true;
        components_.InitPersistentCRVClient(startup_ctx_);
      }))
    return;
  if (!Step("InitSessionOrientedClient", [&] { components_.InitSessionOrientedClient(); })) return;
  if (!Step("StartStorageServiceAccount", [&] {
        started_.account = true;
        components_.StartStorageServiceAccount(startup_ctx_);
      }))
    return;
  if (!Step("InitGCAuth", [&] { components_.InitGCAuth(pnid, cfg->CRVPort); })) return;
  // The signing keys of the caller's tokens, then the authorization checker and the session store.
  if (!Step("RefreshKeyMap", [&] { components_.RefreshKeyMap(startup_ctx_); })) return;
  if (!Step("InitializeAuthz", [&] { components_.InitializeAuthz(startup_ctx_); })) return;
  if (!Step("InitializeSessionManager", [&] {
        started_.session_manager = true;
        components_.InitializeSessionManager();
      }))
    return;
  if (!Step("InitNotifications", [&] {
        started_.notifications = true;
        components_.InitNotifications();
      }))
    return;
  if (!Step("InitEventPublisher", [&] {
        started_.event_publisher = true;
        components_.InitEventPublisher();
      }))
    return;
  // The Prometheus metrics come right after the event publisher's Initialize.
  if (!Step("InitMetrics", [&] { components_.InitMetrics(startup_ctx_); })) return;
  if (!Step("InitDb", [&] {
        started_.db = true;
        components_.InitDb(startup_ctx_);
      }))
    return;
  if (!Step("InitLattixExtensionMonitor",
            [&] { extension_monitor_ = components_.InitLattixExtensionMonitor(startup_ctx_); }))
    return;
  if (!Step("InitializeKubeLifecycle", [&] { components_.InitializeKubeLifecycle(startup_ctx_); })) return;
  // Statistics, then telemetry at once.
  if (!Step("InitStatistics", [&] {
        started_.statistics = true;
        components_.InitStatistics(tasks_->Ctx());
        components_.TelemetryInit(tasks_->Ctx());
      }))
    return;

  // The API front, last.
  (void)Step("StartApiFront", [&] {
    startup_log_.Infof("Configuring the API handlers...");
    platform::http::server::Mux router = components_.BuildRouter(startup_ctx_, startup_log_);
    front_ = std::make_unique<ApiFront>(std::move(router));
    front_->Start(startup_ctx_, startup_log_, cl.port,
                  [this](Error e) { (void)stop_events_.TryPush(ListenersFailed{std::move(e)}); });
    tasks_->Go("service-up-time", [this](const Context& ctx) { components_.CreateServiceUpTimeMetric(ctx); });
  });
}

void Daemon::StartFurtherLogs(const CommandLine& cl, const serviceconfig::ServiceConfig& cfg) {
  const auto& logging = cfg.Logging;
  if (cfg.ZeltorFeatures.ZELTOR_Observability_Logging && !components_.AttachElasticHook(cfg)) {
    logger::StdLog().Warningf(
        "No logs will be sent to Elasticsearch endpoint, since the params are invalid.");
  }
  audit_log_ = components_.NewLogger(cl.auditLogfile, "zeltor", logging.Level, logging.MaxSizeMB, 100, 365);
  // The audit log is the API layer's logger, and the API framework writes its lines into it with
  // the operation id "rellum".
  rellum::logger::Set(*audit_log_);
  rellum_ctx_ = pkg::opid::ContextWithNewOpID(Context::Background(), "rellum");
  rellumrt::log::SetLogger(
      std::make_shared<rellum::logger::FrameworkLogger>(pkg::logger::WithCtxOpID(rellum_ctx_, *audit_log_)));
  incident_log_ =
      components_.NewLogger(cl.incidentLogfile, "zeltor", logging.Level, logging.MaxSizeMB, 100, 365);
  if (cfg.EnableDebug) pprof_ = components_.StartPprof(startup_ctx_);
}

void Daemon::LogBanner(const CommandLine& cl) {
  startup_log_.Infof("Initializing Zeltor Service. pid=%d build=%s change=%s", static_cast<int>(::getpid()),
                     std::string(brannix::BuildNumber()), std::string(brannix::ChangeNumber()));
  if (!cl.trailing.empty()) startup_log_.Warningf("Trailing arguments specified: %s", cl.trailing);
}

bool Daemon::WaitWithinBudget(Clock::time_point deadline, const Logger& log, std::string_view what,
                              const context::DoneSignal& done) {
  if (Clock::now() < deadline) {
    if (done.WaitUntil(deadline)) return true;
    log.Warningf("Shutdown is past its time limit; still waiting for %s", what);
  }
  if (done.WaitFor(times_.late_step)) return true;
  log.Warningf("Shutdown is past its time limit; going on without waiting for %s", what);
  return false;
}

bool Daemon::StopStep(Clock::time_point deadline, const Logger& log, std::string_view what,
                      std::function<void()> step) {
  auto [done_ctx, done] = context::WithCancel(Context::Background());
  auto& group = stop_steps_.emplace_back(std::make_unique<task::TaskGroup>(Context::Background()));
  group->Go("stop-step", [step = std::move(step), done = done](const Context&) {
    // Also when the step throws (the group reports it).
    struct Finish {
      context::CancelFunc f;
      ~Finish() { f(); }
    } finish{done};
    step();
  });
  return WaitWithinBudget(deadline, log, what, done_ctx.Done());
}

int Daemon::Shutdown(int exit_code) {
  // A start-up still running ends: its retrying waits watch the start-up context.
  cancel_startup_();
  // The task group's stop queue closes: its members begin to stop.
  tasks_->Cancel();

  Context marked =
      logger::WithMarker(context::WithoutCancel(startup_ctx_), "operation", "corvel zeltor service stop");
  const Clock::time_point deadline = Clock::now() + times_.overall;
  auto [shutdown_ctx, cancel_shutdown] = context::WithDeadline(marked, deadline);
  Logger log = logger::CtxLogWithMarkers(marked);
  log.Infof("Initiating shutdown...");
  // Ends the process once the shutdown is done; at once (no destructors) when a step is left running.
  bool left_running = false;
  auto finish = [&] {
    logger::End(trace_main_);
    if (left_running) components_.ExitNow(exit_code);
    return exit_code;
  };

  // The start-up step in progress returns first; until it has, nothing it may still use is stopped.
  if (!startup_ended_.IsDone()) {
    std::string step = CurrentStep();
    if (!WaitWithinBudget(deadline, log, step.empty() ? "the start-up" : "the start-up step " + step,
                          startup_ended_.Done())) {
      log.Infof("Exiting the process");
      cancel_shutdown();
      // Nor does the destructor stop anything (it only runs where ExitNow returns, in tests).
      started_ = Started{};
      left_running = true;
      return finish();
    }
  }
  if (startup_failure_) std::rethrow_exception(startup_failure_);
  startup_log_ = log;

  // Each stop runs only when its start-up step began.
  auto stop = [&](bool began, std::string_view what, std::function<void()> fn) {
    if (began && !StopStep(deadline, log, what, std::move(fn))) left_running = true;
  };
  stop(front_ != nullptr, "the HTTP servers", [this, shutdown_ctx = shutdown_ctx, log] {
    if (Status st = shutdownHTTPServers(shutdown_ctx, front_->Servers(), times_.http); !st) {
      log.Fatalf("%s", st.error().Message());
    }
    // Waits for the handlers that outlasted the servers' time limit (their contexts have ended).
    front_.reset();
  });
  stop(true, "the background tasks", [this] { tasks_->Wait(); });
  stop(started_.statistics, "the statistics", [this] { components_.StopStatistics(); });
  stop(started_.db, "the database", [this] { components_.CloseDb(); });
  stop(started_.notifications, "the change notifications", [this] { components_.StopNotifications(); });
  // The management server's watchers and clients end before the process does.
  stop(extension_monitor_ != nullptr, "the LATTIX extension monitor", [this] { extension_monitor_.reset(); });
  stop(started_.event_publisher, "the event publisher", [this] { components_.StopEventPublisher(); });
  stop(started_.management_clients, "the management-server clients", [this] { components_.StopManagementClients(); });
  stop(started_.session_manager, "the session store", [this] { components_.CloseSessionManager(); });
  log.Infof("Exiting the process");

  cancel_shutdown();
  stop(started_.account, "the storage service account's timer", [this] { components_.StopStorageServiceAccount(); });
  started_.account = false;
  stop(pprof_ != nullptr, "the debug listener", [this] { pprof_->Stop(); });
  return finish();
}

}  // namespace zt::server::cmd
