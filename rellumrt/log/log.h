// The framework logger: one process-wide Logger that every part of the framework writes through.
//
//   log::Infof("Message formatter created for %v", tag);   // Go verbs, rendered by gofmt::Sprintf
//   log::Error("cannot load", name, 3);                      // values joined by blanks
//   log::Debug("count", 3, 4);                               // "count3 4": blanks only between non-texts
//
// Log() starts as a DefaultLogger (one line on standard error). The entry point replaces it once
// with SetLogger; tests install a MemoryLogger with a ScopedLogger.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/fmt/gofmt.h"

namespace zt::rellumrt::log {

enum class Level { kDebug, kInfo, kError };

// "debug", "info", "error".
std::string_view LevelName(Level level);

namespace detail {

template <class T>
inline constexpr bool kIsText = platform::gofmt::detail::StringLike<std::remove_cvref_t<T>> ||
                                platform::gofmt::detail::CString<std::decay_t<T>>;

// Go's Println without the newline: every value, blanks between all of them.
template <class... A>
std::string JoinAll(const A&... values) {
  std::string out;
  bool first = true;
  ((out += (first ? "" : " "), out += platform::gofmt::V(values), first = false), ...);
  return out;
}

// Go's Print: a blank only between two neighbouring values of which neither is a text.
template <class... A>
std::string JoinPrint(const A&... values) {
  std::string out;
  bool first = true;
  bool prev_text = false;
  auto one = [&](const auto& v) {
    constexpr bool text = kIsText<decltype(v)>;
    if (!first && !text && !prev_text) out += ' ';
    out += platform::gofmt::V(v);
    first = false;
    prev_text = text;
  };
  (one(values), ...);
  return out;
}

}  // namespace detail

// The interface of the framework logger. Implementations receive finished lines through Write;
// the helpers render the values the way the framework's texts expect. A line of a level that
// Enabled refuses is neither rendered nor written (by default every level is written).
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Write(Level level, std::string_view text) = 0;
  virtual bool Enabled(Level) const { return true; }

  template <class... A>
  void Debug(const A&... values) {
    if (Enabled(Level::kDebug)) Write(Level::kDebug, detail::JoinPrint(values...));
  }
  template <class... A>
  void Debugf(std::string_view format, const A&... values) {
    if (Enabled(Level::kDebug)) Write(Level::kDebug, platform::gofmt::Sprintf(format, values...));
  }
  template <class... A>
  void Error(const A&... values) {
    if (Enabled(Level::kError)) Write(Level::kError, detail::JoinAll(values...));
  }
  template <class... A>
  void Errorf(std::string_view format, const A&... values) {
    if (Enabled(Level::kError)) Write(Level::kError, platform::gofmt::Sprintf(format, values...));
  }
  template <class... A>
  void Info(const A&... values) {
    if (Enabled(Level::kInfo)) Write(Level::kInfo, detail::JoinPrint(values...));
  }
  template <class... A>
  void Infof(std::string_view format, const A&... values) {
    if (Enabled(Level::kInfo)) Write(Level::kInfo, platform::gofmt::Sprintf(format, values...));
  }
};

// Writes every line to standard error as "2006/01/02 15:04:05 text" (local time), without a level.
class DefaultLogger : public Logger {
 public:
  void Write(Level level, std::string_view text) override;
};

// The current framework logger (never null). Safe to call from any thread.
std::shared_ptr<Logger> Log();
// Replaces the framework logger; a null logger restores a DefaultLogger.
void SetLogger(std::shared_ptr<Logger> logger);

template <class... A>
void Debug(const A&... values) {
  Log()->Debug(values...);
}
template <class... A>
void Debugf(std::string_view format, const A&... values) {
  Log()->Debugf(format, values...);
}
template <class... A>
void Info(const A&... values) {
  Log()->Info(values...);
}
template <class... A>
void Infof(std::string_view format, const A&... values) {
  Log()->Infof(format, values...);
}
template <class... A>
void Error(const A&... values) {
  Log()->Error(values...);
}
template <class... A>
void Errorf(std::string_view format, const A&... values) {
  Log()->Errorf(format, values...);
}

// For tests: records the level and text of every line.
class MemoryLogger : public Logger {
 public:
  struct Line {
    Level level;
    std::string text;
    friend bool operator==(const Line&, const Line&) = default;
  };

  void Write(Level level, std::string_view text) override;

  std::vector<Line> Lines() const;
  // The texts of the lines at that level, in order.
  std::vector<std::string> Texts(Level level) const;
  // Whether some line at that level contains the text.
  bool Contains(Level level, std::string_view part) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<Line> lines_;
};

// Installs a logger for its lifetime and restores the previous one afterwards.
class ScopedLogger {
 public:
  explicit ScopedLogger(std::shared_ptr<Logger> logger);
  ~ScopedLogger();
  ScopedLogger(const ScopedLogger&) = delete;
  ScopedLogger& operator=(const ScopedLogger&) = delete;

 private:
  std::shared_ptr<Logger> previous_;
};

}  // namespace zt::rellumrt::log
