// The zeltorsvc entry point: start-up in its fixed order, the wait for a stop, and the orderly
// shutdown. Every call into another component goes through Components, so tests replace them and
// check the order, the feature-switch gating and the failure paths.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/chan/chan.h"
#include "platform/context/context.h"
#include "platform/http/server/mux.h"
#include "platform/sync/mutex.h"
#include "platform/task/task.h"
#include "server/cmd/commandline.h"
#include "server/logger/logger.h"
#include "server/serviceconfig/serviceconfig.h"

namespace zt::server::cmd {

using pkg::logger::Logger;

// A running listener that can be stopped (the debug listener).
class Stoppable {
 public:
  virtual ~Stoppable() = default;
  virtual void Stop() = 0;
};

// Source of the stop signals (SIGTERM, SIGINT) as signal numbers.
class SignalSource {
 public:
  virtual ~SignalSource() = default;
  virtual platform::chan::Chan<int>& Signals() = 0;
};

// The outside calls of the entry point. The defaults call the real components; each ends the
// process itself where its own start-up failure is fatal, but not when the failure comes from the
// start-up context ending (a stop signal during the start-up: the entry point shuts down then).
class Components {
 public:
  virtual ~Components() = default;
  virtual std::unique_ptr<SignalSource> SubscribeSignals();
  virtual void InitCorvelPNIDHelper();
  // The configuration file and the appliance's features, versions and solution files.
  virtual void InitServiceConfig(const std::string& configfile);
  virtual const serviceconfig::ServiceConfig& GetServiceConfig();
  virtual void InitGlobalLogging(const std::string& logfile, const serviceconfig::LoggingConfig& logging);
  // The Elasticsearch hook on the main log; an error means no entries are shipped.
  virtual Status AttachElasticHook(const serviceconfig::ServiceConfig& cfg);
  // The message catalog of the localized errors; fatal on failure.
  virtual void LoadMsgCatalog(const Logger& startup_log);
  // The service secret (loaded, or made on the first start); fatal on failure.
  virtual void InitializeCryptography();
  // The appliance's CA bundle as the default roots of the management server's clients, then the
  // single sign-on library for the PNID and the reverse proxy's port (fatal without the system
  // domain).
  virtual void InitializeSSO(const Context& ctx, const std::string& pnid, int port);
  // The persistent management-server client, its logins signed by the single sign-on library's
  // holder-of-key signers: blocks until it has logged in (a new attempt every 2 seconds). Then the
  // session-oriented REST client with the solution user's signers, which sends nothing.
  virtual void InitPersistentCRVClient(const Context& ctx);
  virtual void InitSessionOrientedClient();
  // The storage service account: loaded (fatal on failure), rotated once (its error ignored), its
  // rotation timer started. Stop ends the timer.
  virtual void StartStorageServiceAccount(const Context& ctx);
  virtual void StopStorageServiceAccount();
  // The guest clusters' authentication configuration (fatal on failure).
  virtual void InitGCAuth(const std::string& pnid, int port);
  // At shutdown: the event publisher and the persistent client's keep-alive end before the process
  // does.
  virtual void StopManagementClients();
  // The management server's primary network name.
  virtual std::string PNID();
  // The management server's JWT signing keys: waits until they are read (start-up step 10).
  virtual void RefreshKeyMap(const Context& ctx);
  // The authorization checker, then the API session store (step 11); the store closes last.
  virtual void InitializeAuthz(const Context& ctx);
  virtual void InitializeSessionManager();
  virtual void CloseSessionManager();
  // The change-notification task.
  virtual void InitNotifications();
  virtual void StopNotifications();
  // The event publisher with the persistent client's event manager; without one (no persistent
  // client was started) a warning and no publisher. The stop ends its task before the exit.
  virtual void InitEventPublisher();
  virtual void StopEventPublisher();
  // The network-manager extension monitor and the endpoint cache it feeds; fatal on failure.
  // Without a persistent client, a warning and nothing. The handle keeps the monitor watching.
  virtual std::unique_ptr<Stoppable> InitLattixExtensionMonitor(const Context& ctx);
  virtual Logger NewLogger(const std::string& path, const std::string& module, const std::string& level,
                           int max_size_mb, int max_backups, int max_age_days);
  // The debug listener on 127.0.0.1 (only with enable_debug).
  virtual std::unique_ptr<Stoppable> StartPprof(const Context& ctx);
  virtual void InitDb(const Context& ctx);
  virtual void CloseDb();
  // The Prometheus metrics' registry (only where the configuration enables them for the deployment
  // type, read with the extension's shared REST client, which this step wires).
  virtual void InitMetrics(const Context& ctx);
  // The statistics (table "metrics", the sampler and writer tasks, the telemetry callbacks), then
  // the telemetry push loop (SIGUSR1 pushes) and its start-up event; their tasks live in ctx.
  virtual void InitStatistics(const Context& ctx);
  virtual void TelemetryInit(const Context& ctx);
  virtual void StopStatistics();
  // The up-time metric, run as a background task once the listeners are up.
  virtual void CreateServiceUpTimeMetric(const Context& ctx);
  // Step 30: the supervisors of the database into the catalog; fatal on failure.
  virtual void InitializeKubeLifecycle(const Context& ctx);
  // The request router of the API front.
  virtual platform::http::server::Mux BuildRouter(const Context& startup_ctx, const pkg::logger::Logger& startup_log);
  // Ends the process at once with status, without running destructors: a step of the shutdown is
  // still running and may use what they would destroy. The entries the logs hold in memory are
  // written out and the standard streams flushed first.
  virtual void ExitNow(int status);
};

class ApiFront;

// Why the wait for a stop ended.
struct StopSignal {
  int number;
};
struct ListenersFailed {
  Error error;
};

// Bounds of the shutdown. Each step (and the start-up step a stop signal interrupted) is waited for
// until the overall deadline; one still running then is warned about by name and waited for at most
// late_step more (as is every step that begins after the deadline). A step still running after that
// is left behind, again with a warning, the shutdown goes on, and once it is done the process ends
// at once (Components::ExitNow).
struct ShutdownTimes {
  // Deadline of the shutdown context, from the start of the shutdown.
  std::chrono::milliseconds overall{25000};
  // Shared by the two HTTP servers.
  std::chrono::milliseconds http{5000};
  // What a step still gets once the overall deadline has passed.
  std::chrono::milliseconds late_step{1000};
};

class Daemon {
 public:
  explicit Daemon(Components& components, ShutdownTimes times = {});
  ~Daemon();

  // The whole entry point for the words after the program name; returns the exit status.
  // Signals must already be blocked (signal::BlockSignals) before any thread started.
  //
  // The start-up steps run on a task of their own while this thread waits for a stop. SIGTERM or
  // SIGINT at any time, during the start-up too, logs "Caught signal: %+v" and begins the shutdown:
  // the start-up context is cancelled (so that retrying steps such as the management-server login
  // end), no further start-up step runs, and only the stops of the steps that began are run. A
  // signal that comes while the shutdown runs is taken and ignored: the shutdown goes on within its
  // bounds (ShutdownTimes).
  int Run(const std::string& program, const std::vector<std::string>& args);

  // The loggers made at start-up (for the components that are given them).
  const std::optional<Logger>& AuditLog() const { return audit_log_; }
  const std::optional<Logger>& IncidentLog() const { return incident_log_; }
  // The context with the operation id "rellum" that the API framework's log carries.
  const Context& RellumContext() const { return rellum_ctx_; }
  // The entry point's task group (members are added by the start-up steps).
  platform::task::TaskGroup& Tasks() { return *tasks_; }

 private:
  using Clock = std::chrono::steady_clock;
  // The start-up task has returned (startup_failure_: what a step threw).
  struct StartupEnded {};
  using Event = std::variant<StopSignal, ListenersFailed, StartupEnded>;

  void StartUp(const CommandLine& cl);
  // Runs one start-up step unless the stop has begun. False once it has: the step was skipped, or it
  // returned early because the start-up context ended.
  bool Step(std::string_view name, const std::function<void()>& fn);
  std::string CurrentStep();
  void StartFurtherLogs(const CommandLine& cl, const serviceconfig::ServiceConfig& cfg);
  void LogBanner(const CommandLine& cl);
  // exit_code: the status the process ends with after the orderly shutdown.
  int Shutdown(int exit_code);
  // Runs a stop step on a task of its own and waits for it within the shutdown's bounds. False when
  // it was left running.
  bool StopStep(Clock::time_point deadline, const Logger& log, std::string_view what, std::function<void()> step);
  // Waits for done until the deadline, warning when it passes first ("Shutdown is past its time
  // limit; still waiting for <what>"), then at most late_step more; false (with a second warning)
  // when done still has not ended.
  bool WaitWithinBudget(Clock::time_point deadline, const Logger& log, std::string_view what,
                        const platform::context::DoneSignal& done);

  Components& components_;
  ShutdownTimes times_;
  // The start-up context; cancelled when a stop begins.
  Context startup_ctx_ = Context::Background();
  platform::context::CancelFunc cancel_startup_;
  Logger startup_log_;
  std::optional<logger::Message> trace_main_;
  std::unique_ptr<SignalSource> signals_;
  platform::chan::Chan<Event> stop_events_ = platform::chan::Chan<Event>::Unbounded();
  // The entry point's task group; its context is the stop queue closed when the shutdown begins.
  std::unique_ptr<platform::task::TaskGroup> tasks_;
  // Carries signals into stop_events_.
  std::unique_ptr<platform::task::TaskGroup> forwarder_;
  // Runs StartUp; startup_ended_ ends when it returned (startup_failure_ is set before).
  std::unique_ptr<platform::task::TaskGroup> starter_;
  Context startup_ended_ = Context::Background();
  platform::context::CancelFunc mark_startup_ended_;
  std::exception_ptr startup_failure_;
  platform::sync::Mutex step_mu_{"cmd.daemon.step"};
  std::string step_;  // the start-up step in progress, guarded by step_mu_
  // The stop steps' tasks; one left running is joined only by the destructor.
  std::vector<std::unique_ptr<platform::task::TaskGroup>> stop_steps_;
  std::optional<Logger> audit_log_;
  std::optional<Logger> incident_log_;
  Context rellum_ctx_ = Context::Background();
  std::unique_ptr<Stoppable> pprof_;
  std::unique_ptr<Stoppable> extension_monitor_;
  std::unique_ptr<ApiFront> front_;
  // The start-up steps that began, and so need their stop (written by the start-up task, read by
  // the shutdown once that task has returned).
  struct Started {
    bool management_clients = false;
    bool account = false;
    bool session_manager = false;
    bool notifications = false;
    bool event_publisher = false;
    bool db = false;
    bool statistics = false;
  } started_;
};

}  // namespace zt::server::cmd
