// The service's process-wide logger and the helpers that tie loggers, operation ids and log
// markers to contexts.
//
//   ctx = logger::WithContext(ctx, "SecretUploader-" + vm);   // a task's own operation id
//   logger::CtxLog(ctx).Infof("Uploading %d secrets", n);     // ... [opID=5f3a01c2-SecretUploader-vm1] ...
//
//   auto trace = logger::BeginScope(ctx, "reconcile");        // "[BEGIN] ..." now, "[ END ] ..." on
//                                                             // every way out of the scope
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/timex/clock.h"
#include "server/pkg/logger/logger.h"

namespace zt::server::logger {

using pkg::logger::Level;
using pkg::logger::Logger;

// ---- The process-wide logger ----

// The process-wide logger. Until InitGlobalLogging it is the standard logger
// (pkg::logger::StandardLogger(): standard error) with its level set to debug; InitGlobalLogging
// replaces it once with the main logger. A handle taken earlier keeps writing to standard error.
Logger StdLog();

// The directory of the main log file ("" before InitGlobalLogging).
std::string LogDir();

// Sets LogDir() to the directory of path, and StdLog() to NewLogger(path, "zeltor", level,
// max_size_mb, max_backups, no age limit). An invalid level fails with "Invalid log level <text>"
// and leaves both unchanged.
//
// Libraries with logging of their own are routed into StdLog() here: their output goes to a
// LineWriter (below), which turns each line into one info entry without fields. The Kubernetes
// client (platform/k8s) is to be hooked in here when it exists, with its own standard-error output
// switched off (its "logtostderr" and "alsologtostderr" both false).
Status InitGlobalLogging(std::string_view path, std::string_view level, int max_size_mb, int max_backups);
// InitGlobalLogging; on failure writes the error text and a line feed to standard error, writes out
// the logs already open and ends the process at once with exit status 1.
void InitGlobalLoggingOrExit(std::string_view path, std::string_view level, int max_size_mb, int max_backups);

// Tests only: replaces StdLog() (and LogDir()) and returns the previous logger.
Logger SetStdLogForTest(Logger log, std::string log_dir = {});

// Text written by a library, turned into info entries of a logger: each complete line (without its
// line feed) becomes one entry; a last partial line waits for its end or for Flush. Safe for many
// threads.
class LineWriter {
 public:
  // Into StdLog() as it is at the time of each write.
  LineWriter();
  // Into a given logger.
  explicit LineWriter(Logger target);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void Write(std::string_view text, std::source_location where = std::source_location::current());
  // Logs a pending partial line.
  void Flush(std::source_location where = std::source_location::current());

 private:
  void Emit(std::string_view line, const std::source_location& where);

  std::optional<Logger> target_;
  std::mutex mu_;
  std::string pending_;
};

// ---- Contexts ----

// A child context holding StdLog() under "logger".
Context PutLoggerInContext(const Context& ctx);
// StdLog() with the context's operation id as the field "opID".
Logger CtxLog(const Context& ctx);
// The context a new operation or task starts with: StdLog() put under "logger" when the context
// has no logger there, then a child operation id derived from name (opid::ContextWithSubOpID), and
// the SOAP client's operation id set to "zeltor-" followed by that id.
Context WithContext(const Context& ctx, std::string_view name);

// Whether log markers become fields: the service configuration's "ZELTOR_Observability_Logging" is
// on and both "logging_fluentbit_elastic_host" and "logging_fluentbit_elastic_port" are non-empty.
bool IsMarkerLoggingEnabled();
// CtxLog, plus the context's markers as fields when marker logging is on.
Logger CtxLogWithMarkers(const Context& ctx);
// When marker logging is on, a child context with the marker added (pkg::logger::WithMarkers);
// otherwise the context itself.
Context WithMarker(const Context& ctx, std::string name, std::string value);
// WithMarker "cluster" = cluster_id, then "operation" = "corvel zeltor cluster enable".
Context WithEnablementMarkers(const Context& ctx, std::string_view cluster_id);

// ---- Function trace lines ----
//
// A long step marks its entry and exit with two debug lines of CtxLog:
//   [BEGIN] [kubelifecycle::Controller::Reconcile:118] reconcile cluster-7
//   [ END ] [kubelifecycle::Controller::Reconcile:118] [1.5s] reconcile cluster-7
// The name is the calling function's qualified name as the compiler gives it, without return type,
// parameters and qualifiers, with a leading "zt::server::" removed (functions of the service's own
// packages); other functions keep their full name (e.g. "zt::platform::pg::Pool::Get").
// A lambda is shown as the function it is written in, followed by "::<lambda>". The line is that of
// the call to Begin, and the entries' call site is that call as well.

// One trace record.
struct Message {
  std::string msg;
  std::string funcName;
  int lineNo = 0;
  Context ctx = Context::Background();
  platform::timex::SysTime startTime;
  std::source_location where;

  // Time since startTime on StdLog()'s clock (never negative).
  std::chrono::nanoseconds delta() const;
};

// Logs "[BEGIN] [<function>:<line>] <msg>" at debug level with the context's operation id and
// returns the record; nullopt when tracing is off or the caller's name is unknown.
std::optional<Message> Begin(const Context& ctx, std::string msg,
                             std::source_location where = std::source_location::current());
// Logs "[ END ] [<function>:<line>] [<elapsed>] <msg>" at debug level with the operation id of the
// record's context and the elapsed time as a duration text ("1.5s", "250ms"); nothing for nullopt.
void End(const std::optional<Message>& m);
// The elapsed time of a record; 0 for nullopt.
std::chrono::nanoseconds delta(const std::optional<Message>& m);

// Begin now, End when the guard goes away: on every way out of the scope.
class TraceScope {
 public:
  explicit TraceScope(std::optional<Message> m) : m_(std::move(m)) {}
  ~TraceScope() { End(m_); }
  TraceScope(TraceScope&& other) noexcept : m_(std::exchange(other.m_, std::nullopt)) {}
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;
  TraceScope& operator=(TraceScope&&) = delete;

  const std::optional<Message>& message() const { return m_; }

 private:
  std::optional<Message> m_;
};
[[nodiscard]] TraceScope BeginScope(const Context& ctx, std::string msg,
                                    std::source_location where = std::source_location::current());

// The process-wide switch of trace lines; on from process start.
bool TracingEnabled();
// Tests only.
void SetTracingEnabledForTest(bool on);

// The trace name of a compiler function name (std::source_location::function_name()), as above:
// "void zt::server::kubelifecycle::Controller::Reconcile(const zt::Context&)" gives
// "kubelifecycle::Controller::Reconcile". Empty for an empty name.
std::string TraceFunctionName(std::string_view function_name);

}  // namespace zt::server::logger
