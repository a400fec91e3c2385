// The logging interface of the packages below the service.
//
//   platform::log::Standard()->Infof("XFERLINK lease progress: %s", text);   // Go verbs (gofmt)
//
// The SOAP stack and the other lower packages write their few lines through the process's standard
// logger and never format lines or choose outputs themselves. The service's structured logger
// (server/pkg/logger) implements Logger and installs its standard logger here at process start
// (InitStandardLogger, called by main): the lines then carry its line format, time, level and the
// call site of the lower package. Until one is installed, and in programs that never install one
// (the simulator, test programs), the messages of level info and more severe are written to
// standard error, one line each.
#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/fmt/gofmt.h"

namespace zt::platform::log {

// Most severe first. A logger at level L writes the entries of L and of every more severe level.
enum class Level { kPanic, kFatal, kError, kWarning, kInfo, kDebug, kTrace };

// A format text and the place of the call it was written at. Made implicitly from the format
// argument of Infof and the others, so that the call site is recorded without any effort.
struct Fmt {
  std::string_view text;
  std::source_location where;

  Fmt(const char* t, std::source_location w = std::source_location::current()) : text(t), where(w) {}
  Fmt(std::string_view t, std::source_location w = std::source_location::current()) : text(t), where(w) {}
  Fmt(const std::string& t, std::source_location w = std::source_location::current()) : text(t), where(w) {}
};

class Logger {
 public:
  virtual ~Logger() = default;

  // Whether entries of the level are written.
  virtual bool Enabled(Level level) const = 0;
  // Writes one entry of the message with its call site. It never ends the process, whatever the level.
  virtual void Log(Level level, const std::source_location& where, std::string_view message) const = 0;

  // Formatting is skipped when the level is off.
  template <class... A>
  void Logf(Level level, Fmt f, const A&... args) const {
    if (Enabled(level)) Log(level, f.where, gofmt::Sprintf(f.text, args...));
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
  void Infof(Fmt f, const A&... args) const {
    Logf(Level::kInfo, f, args...);
  }
  template <class... A>
  void Debugf(Fmt f, const A&... args) const {
    Logf(Level::kDebug, f, args...);
  }
};

// The process's standard logger (never null). Safe to call from any thread.
std::shared_ptr<const Logger> Standard();
// Installs the standard logger and returns the one it replaces; null puts back the one that writes
// to standard error.
std::shared_ptr<const Logger> SetStandard(std::shared_ptr<const Logger> logger);

}  // namespace zt::platform::log
