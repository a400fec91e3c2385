// The structured logger of the service: levels, fields, one text line per entry.
//
//   auto log = logger::GetFromContext(ctx);            // or server/logger's CtxLog(ctx)
//   log.Infof("Caught signal: %+v", sig);              // Go verbs, rendered with gofmt::Sprintf
//   log.WithField("cluster", id).Warningf("Retrying %s", what);
//
// A Logger is a cheap, copyable handle on a shared core (level, output, formatter, hooks, clock)
// plus its own fields; WithField returns a new handle and never changes the one it is called on.
// Handles may be used by many threads at once: each entry is formatted whole and handed to the
// output in one write, so lines never interleave. An output may gather entries in memory (the log
// files of NewLogger do, for tens of milliseconds): an entry of level error or more severe is
// written out at once with those before it (Sink::Flush), and Fatalf and Panicf write out every
// log of the process (platform/log FlushAllForExit) before they end it.
//
// Every entry records its call site: the format parameter (Fmt) is made from the string literal
// at the call, and takes std::source_location::current() there.
//
// The line format (LogTextLineFormatter):
//   2024-03-05T10:20:30.12Z info zeltor [cmd/main.cpp:42] [opID=5f3a01c2] Started
// time in UTC with one to three fraction digits (trailing zeros and a bare point dropped), the
// level word, the module name, the last directory element and name of the calling source file with
// the line, the fields in brackets when there are any, the message and a line feed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/fmt/gofmt.h"
#include "platform/log/logger.h"
#include "platform/log/sink.h"
#include "platform/timex/clock.h"

namespace zt::server::pkg::logger {

namespace timex = ::zt::platform::timex;
namespace gofmt = ::zt::platform::gofmt;

// Most severe first (platform/log, whose logging interface the lower packages write through).
using Level = platform::log::Level;

// "panic", "fatal", "error", "warning", "info", "debug", "trace"; "unknown" for other values.
std::string_view LevelText(Level level);
// One of the level words above, or "warn", in any letter case. The error text is
// `not a valid log level: "<text>"`.
Result<Level> ParseLevel(std::string_view text);

// A format text and the place of the call it was written at (platform/log). Made implicitly from
// the format argument of Infof and the others, so that the call site is recorded without any effort.
using Fmt = platform::log::Fmt;

// Fields of an entry in the order they were added; a field set again keeps its place and takes
// the new value.
using Fields = std::vector<std::pair<std::string, std::string>>;

// One log entry as formatters and hooks see it.
struct Entry {
  timex::SysTime time;
  Level level = Level::kInfo;
  std::source_location caller;
  std::string message;
  Fields fields;
};

// Turns an entry into the bytes written to the output (usually one line with its line feed).
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual std::string Format(const Entry& entry) const = 0;
};

// The service's line format (above), with the module name printed in every line.
class LogTextLineFormatter final : public Formatter {
 public:
  explicit LogTextLineFormatter(std::string module_name) : moduleName(std::move(module_name)) {}
  std::string Format(const Entry& entry) const override;

  std::string moduleName;
};

// "[<dir>/<file>:<line>] " piece of a source location: the last element of the file's directory
// ("." when the name has none) and the file's name.
std::string FormatCaller(const std::source_location& where);
// The time piece: "2024-03-05T10:20:30.12Z" (UTC, milliseconds, trailing zeros dropped).
std::string FormatEntryTime(timex::SysTime t);

// Receives the entries of its levels, before they are written. Fire runs on the logging thread:
// a hook that does slow work hands it to a task of its own. A failure is reported on standard
// error ("Failed to fire hook: <error>") and does not stop the entry.
class Hook {
 public:
  virtual ~Hook() = default;
  virtual std::vector<Level> Levels() const = 0;
  virtual Status Fire(const Entry& entry) = 0;
};

struct LoggerOptions;

class Logger {
 public:
  // A logger of its own writing to standard error at level info, in the line format with an empty
  // module name. Loggers that share output and settings are copies of one another.
  Logger();

  // Copying is cheap; there are no move operations, so that a moved-from handle still works.
  Logger(const Logger&) = default;
  Logger& operator=(const Logger&) = default;

  // A handle with the field added (or replaced); this one is unchanged.
  Logger WithField(std::string key, std::string value) const;
  // Any value in its Go default text form (%v): numbers in decimal, errors by their message.
  template <class T>
  requires(!std::is_convertible_v<const T&, std::string>) Logger WithField(std::string key, const T& value)
  const { return WithField(std::move(key), gofmt::V(value)); }
  Logger WithFields(const Fields& fields) const;
  Logger WithFields(const std::map<std::string, std::string>& fields) const;
  // WithField("error", the error's message).
  Logger WithError(const Error& err) const;
  const Fields& GetFields() const { return *fields_; }

  // Whether entries of the level are written.
  bool Enabled(Level level) const;

  // Settings of the shared core: they apply to every copy and every WithField handle.
  Level GetLevel() const;
  void SetLevel(Level level) const;
  void SetOutput(std::shared_ptr<platform::log::Sink> sink) const;
  std::shared_ptr<platform::log::Sink> GetOutput() const;
  void SetFormatter(std::shared_ptr<const Formatter> formatter) const;
  void AddHook(std::shared_ptr<Hook> hook) const;
  // The source of entry times (nullptr: timex::RealClock()). It must outlive the logger's use.
  void SetClock(const timex::Clock* clock) const;
  const timex::Clock& GetClock() const;

  // Writes one entry when the level is enabled. Unlike Fatalf and Panicf it never ends the process.
  void Log(Level level, const std::source_location& where, std::string_view message) const;

  // Logs, writes out every log of the process, then aborts it (std::abort).
  template <class... A>
  [[noreturn]] void Panicf(Fmt f, const A&... args) const {
    if (Enabled(Level::kPanic)) Log(Level::kPanic, f.where, gofmt::Sprintf(f.text, args...));
    Abort();
  }
  // Logs, writes out every log of the process, then ends it at once with exit status 1 (std::_Exit:
  // nothing else runs).
  template <class... A>
  [[noreturn]] void Fatalf(Fmt f, const A&... args) const {
    if (Enabled(Level::kFatal)) Log(Level::kFatal, f.where, gofmt::Sprintf(f.text, args...));
    Exit();
  }
  template <class... A>
  void Errorf(Fmt f, const A&... args) const {
    Logf(Level::kError, f, args...);
  }
  template <class... A>
  void Warningf(Fmt f, const A&... args) const {
    Logf(Level::kWarning, f, args...);
  }
  template <class... A>
  void Warnf(Fmt f, const A&... args) const {
    Logf(Level::kWarning, f, args...);
  }
  template <class... A>
  void Infof(Fmt f, const A&... args) const {
    Logf(Level::kInfo, f, args...);
  }
  template <class... A>
  void Debugf(Fmt f, const A&... args) const {
    Logf(Level::kDebug, f, args...);
  }
  template <class... A>
  void Tracef(Fmt f, const A&... args) const {
    Logf(Level::kTrace, f, args...);
  }
  // Formatting is skipped when the level is off.
  template <class... A>
  void Logf(Level level, Fmt f, const A&... args) const {
    if (Enabled(level)) Log(level, f.where, gofmt::Sprintf(f.text, args...));
  }

  struct Core;

 private:
  Logger(std::shared_ptr<Core> core, std::shared_ptr<const Fields> fields);
  [[noreturn]] static void Abort();
  [[noreturn]] static void Exit();

  friend Logger NewLoggerWith(LoggerOptions options);

  std::shared_ptr<Core> core_;
  std::shared_ptr<const Fields> fields_;
};

struct LoggerOptions {
  // nullptr: standard error.
  std::shared_ptr<platform::log::Sink> output{};
  // nullptr: LogTextLineFormatter with an empty module name.
  std::shared_ptr<const Formatter> formatter{};
  Level level = Level::kInfo;
  // nullptr: timex::RealClock().
  const timex::Clock* clock = nullptr;
};

// A new logger (its own core) with the given settings; for tests and special outputs.
Logger NewLoggerWith(LoggerOptions options);

// The logger of the service's log files:
//   - level: a level word (ParseLevel) or empty for info; another text fails with the error
//     "Invalid log level " followed by the text;
//   - the line format with module_name;
//   - with a non-empty path, a rotating file (platform/log RotatingFile, Options::FromMegabytes):
//     rotated before it would exceed max_size_mb (below 1: 10 MB), at most max_backups compressed
//     backups (below 1: 5), backups older than max_age_days removed (below 1: no age limit), backup
//     stamps in UTC; entries gathered in a buffer of kDefaultBufferBytes and written out at least
//     every kDefaultFlushInterval (and as the class comment above says); with an empty path,
//     standard error, each entry at once.
Result<Logger> NewLogger(std::string_view path, std::string_view module_name, std::string_view level,
                         int max_size_mb, int max_backups, int max_age_days);
// NewLogger; on failure writes the error text and a line feed to standard error, writes out the
// other logs and ends the process at once with exit status 1.
Logger NewLoggerOrExit(std::string_view path, std::string_view module_name, std::string_view level,
                       int max_size_mb, int max_backups, int max_age_days);

// The logging library's standard logger: one process-wide standard-error logger (level info until
// someone sets it; server/logger sets it to debug when it first hands it out as StdLog).
Logger StandardLogger();

// The logger as the lower packages' logging interface (platform/log Logger): every entry goes to
// it with the level and call site it was logged with.
std::shared_ptr<const platform::log::Logger> AsPlatformLogger(Logger log);
// Installs StandardLogger() as the standard logger of the lower packages (platform/log
// SetStandard), so that the lines of the SOAP stack and its wrappers are entries of it. main calls
// it at process start.
void InitStandardLogger();

// ---- Loggers and log markers carried in contexts ----

// Log markers: names and texts that become fields of the lines logged for a context.
using Markers = std::map<std::string, std::string>;

// The logger carried by a context.
inline constexpr platform::context::Key<Logger> kLoggerKey{"logger"};
// The log markers carried by a context. The map is never changed in place: WithMarkers copies it.
inline constexpr platform::context::Key<Markers> kLogMarkersKey{"logmarkers"};

// The logger with the field "opID" set to the context's operation id (server/pkg/opid); the logger
// unchanged when the context has none or an empty one.
Logger WithCtxOpID(const Context& ctx, const Logger& log);
// The logger with one field per log marker of the context; unchanged when it has none.
Logger WithCtxMarkers(const Context& ctx, const Logger& log);
// The logger under kLoggerKey passed through WithCtxOpID; StandardLogger() (no operation id) when the
// context carries none.
Logger GetFromContext(const Context& ctx);
// A child context whose markers are the context's markers and then the given ones (a given marker
// replaces one of the same name). The context's own map is not changed.
Context WithMarkers(const Context& ctx, const Markers& markers);
// The context's markers (empty when it has none).
Markers GetMarkers(const Context& ctx);

}  // namespace zt::server::pkg::logger
