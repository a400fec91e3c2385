#include "server/logger/logger.h"

#include <cstdlib>

#include "platform/log/sink.h"
#include "platform/sync/setting.h"
#include "server/pkg/opid/opid.h"
#include "server/serviceconfig/serviceconfig.h"

namespace zt::server::logger {

namespace {

// StdLog and logDir. Replaced once during start-up; the lock keeps readers safe around that (and
// around the replacements tests make).
platform::sync::Setting<Logger, std::mutex>& StdLogValue() {
  static auto* log = new platform::sync::Setting<Logger, std::mutex>([] {
    Logger l = pkg::logger::StandardLogger();
    l.SetLevel(Level::kDebug);
    return l;
  }());
  return *log;
}

platform::sync::Setting<std::string, std::mutex>& LogDirValue() {
  static auto* dir = new platform::sync::Setting<std::string, std::mutex>;
  return *dir;
}

// The directory part of a path as Go's filepath.Dir gives it ("." for a bare name).
std::string DirOf(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/')
    dir.remove_suffix(1);
  return dir.empty() ? "/" : std::string(dir);
}

}  // namespace

Logger StdLog() {
  return StdLogValue().Get();
}

std::string LogDir() {
  return LogDirValue().Get();
}

Status InitGlobalLogging(std::string_view path, std::string_view level, int max_size_mb, int max_backups) {
  ZT_TRY(auto log, pkg::logger::NewLogger(path, "zeltor", level, max_size_mb, max_backups, 0));
  LogDirValue().Set(DirOf(path));
  StdLogValue().Set(std::move(log));
  // Libraries that log on their own are pointed at a LineWriter() here (lines become info entries of
  // StdLog). The Kubernetes client's logging joins when that client exists.
  return {};
}

void InitGlobalLoggingOrExit(std::string_view path, std::string_view level, int max_size_mb,
                             int max_backups) {
  if (Status st = InitGlobalLogging(path, level, max_size_mb, max_backups); !st) {
    platform::log::WriteStderr(st.error().Message() + "\n");
    platform::log::FlushAllForExit();
    std::_Exit(1);
  }
}

Logger SetStdLogForTest(Logger log, std::string log_dir) {
  LogDirValue().Set(std::move(log_dir));
  return StdLogValue().Exchange(std::move(log));
}

// ---- LineWriter ----

LineWriter::LineWriter() = default;

LineWriter::LineWriter(Logger target) : target_(std::move(target)) {}

LineWriter::~LineWriter() {
  Flush();
}

void LineWriter::Emit(std::string_view line, const std::source_location& where) {
  (target_ ? *target_ : StdLog()).Log(Level::kInfo, where, line);
}

void LineWriter::Write(std::string_view text, std::source_location where) {
  std::lock_guard lock(mu_);
  while (!text.empty()) {
    auto nl = text.find('\n');
    if (nl == std::string_view::npos) {
      pending_.append(text);
      return;
    }
    if (pending_.empty()) {
      Emit(text.substr(0, nl), where);
    } else {
      pending_.append(text.substr(0, nl));
      Emit(pending_, where);
      pending_.clear();
    }
    text.remove_prefix(nl + 1);
  }
}

void LineWriter::Flush(std::source_location where) {
  std::lock_guard lock(mu_);
  if (pending_.empty()) return;
  Emit(pending_, where);
  pending_.clear();
}

// ---- Contexts ----

Context PutLoggerInContext(const Context& ctx) {
  return ctx.WithValue(pkg::logger::kLoggerKey, StdLog());
}

Logger CtxLog(const Context& ctx) {
  return pkg::logger::WithCtxOpID(ctx, StdLog());
}

Context WithContext(const Context& ctx, std::string_view name) {
  Context out = ctx;
  if (out.Value(pkg::logger::kLoggerKey) == nullptr) out = PutLoggerInContext(out);
  out = pkg::opid::ContextWithSubOpID(out, name);
  return out.WithValue(pkg::opid::SoapOpIDKey, "zeltor-" + pkg::opid::OpID(out));
}

bool IsMarkerLoggingEnabled() {
  const auto& config = serviceconfig::GetServiceConfig();
  const auto& elastic = config.ClusterConfig.LoggingElasticConfig;
  return config.IsObservabilityLoggingEnabled() && !elastic.Host.empty() && !elastic.Port.empty();
}

Logger CtxLogWithMarkers(const Context& ctx) {
  Logger log = CtxLog(ctx);
  if (!IsMarkerLoggingEnabled()) return log;
  return pkg::logger::WithCtxMarkers(ctx, log);
}

Context WithMarker(const Context& ctx, std::string name, std::string value) {
  if (!IsMarkerLoggingEnabled()) return ctx;
  return pkg::logger::WithMarkers(ctx, {{std::move(name), std::move(value)}});
}

Context WithEnablementMarkers(const Context& ctx, std::string_view cluster_id) {
  Context out = WithMarker(ctx, "cluster", std::string(cluster_id));
  return WithMarker(out, "operation", "corvel zeltor cluster enable");
}

}  // namespace zt::server::logger
