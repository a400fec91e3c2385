#include "server/pkg/logger/logger.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "platform/log/rotating_file.h"
#include "platform/strings/strings.h"

namespace zt::server::pkg::logger {

// The state shared by a logger and all handles derived from it. The lock is a plain std::mutex, not
// the deadlock-reporting wrapper of server/debug: it is a leaf lock held only to copy pointers, it is
// taken on every log call (often while the caller holds wrapped locks), and the detector's own
// reports are written through a logger.
struct Logger::Core {
  std::atomic<Level> level{Level::kInfo};
  std::atomic<const timex::Clock*> clock{nullptr};

  mutable std::mutex mu;  // guards the members below (the pointers, not what they point at)
  std::shared_ptr<platform::log::Sink> output;
  std::shared_ptr<const Formatter> formatter;
  std::vector<std::shared_ptr<Hook>> hooks;
};

namespace {

const std::shared_ptr<const Fields>& NoFields() {
  static const auto* none = new std::shared_ptr<const Fields>(std::make_shared<const Fields>());
  return *none;
}

std::shared_ptr<const Fields> AddFields(const Fields& base, const Fields& more) {
  auto out = std::make_shared<Fields>(base);
  for (const auto& [key, value] : more) {
    auto it = std::find_if(out->begin(), out->end(), [&](const auto& f) { return f.first == key; });
    if (it != out->end()) {
      it->second = value;
    } else {
      out->emplace_back(key, value);
    }
  }
  return out;
}

}  // namespace

std::string_view LevelText(Level level) {
  switch (level) {
    case Level::kPanic:
      return "panic";
    case Level::kFatal:
      return "fatal";
    case Level::kError:
      return "error";
    case Level::kWarning:
      return "warning";
    case Level::kInfo:
      return "info";
    case Level::kDebug:
      return "debug";
    case Level::kTrace:
      return "trace";
  }
  return "unknown";
}

Result<Level> ParseLevel(std::string_view text) {
  std::string s = platform::strings::ToLower(text);
  if (s == "panic") return Level::kPanic;
  if (s == "fatal") return Level::kFatal;
  if (s == "error") return Level::kError;
  if (s == "warn" || s == "warning") return Level::kWarning;
  if (s == "info") return Level::kInfo;
  if (s == "debug") return Level::kDebug;
  if (s == "trace") return Level::kTrace;
  return platform::errors::Failf("not a valid log level: \"{}\"", text);
}

std::string FormatEntryTime(timex::SysTime t) {
  using namespace std::chrono;
  auto ms = floor<milliseconds>(t);
  auto day = floor<days>(ms);
  year_month_day ymd{day};
  hh_mm_ss<milliseconds> hms{ms - day};
  std::string out = ::fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  auto frac = hms.subseconds().count();
  if (frac != 0) {
    std::string digits = ::fmt::format("{:03}", frac);
    while (digits.back() == '0')
      digits.pop_back();
    out += '.';
    out += digits;
  }
  out += 'Z';
  return out;
}

std::string FormatCaller(const std::source_location& where) {
  std::string_view path = where.file_name();
  std::string_view file = path;
  std::string_view dir = ".";
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) {
    file = path.substr(slash + 1);
    dir = path.substr(0, slash);
    if (dir.empty()) {
      dir = "/";
    } else if (auto s2 = dir.rfind('/'); s2 != std::string_view::npos) {
      dir = dir.substr(s2 + 1);
    }
  }
  return ::fmt::format("[{}/{}:{}] ", dir, file, where.line());
}

std::string LogTextLineFormatter::Format(const Entry& entry) const {
  std::string line = FormatEntryTime(entry.time);
  line += ' ';
  line += LevelText(entry.level);
  line += ' ';
  line += moduleName;
  line += ' ';
  line += FormatCaller(entry.caller);
  if (!entry.fields.empty()) {
    line += '[';
    bool first = true;
    for (const auto& [key, value] : entry.fields) {
      if (!first) line += ' ';
      first = false;
      line += key;
      line += '=';
      line += value;
    }
    line += "] ";
  }
  line += entry.message;
  line += '\n';
  return line;
}

Logger::Logger() : Logger(NewLoggerWith({})) {}

Logger::Logger(std::shared_ptr<Core> core, std::shared_ptr<const Fields> fields)
    : core_(std::move(core)), fields_(std::move(fields)) {}

Logger NewLoggerWith(LoggerOptions options) {
  auto core = std::make_shared<Logger::Core>();
  core->level.store(options.level);
  core->clock.store(options.clock);
  core->output = options.output ? std::move(options.output) : std::make_shared<platform::log::StderrSink>();
  core->formatter =
      options.formatter ? std::move(options.formatter) : std::make_shared<const LogTextLineFormatter>("");
  return Logger(std::move(core), NoFields());
}

Logger Logger::WithField(std::string key, std::string value) const {
  Fields more;
  more.emplace_back(std::move(key), std::move(value));
  return Logger(core_, AddFields(*fields_, more));
}

Logger Logger::WithFields(const Fields& fields) const {
  if (fields.empty()) return *this;
  return Logger(core_, AddFields(*fields_, fields));
}

Logger Logger::WithFields(const std::map<std::string, std::string>& fields) const {
  return WithFields(Fields(fields.begin(), fields.end()));
}

Logger Logger::WithError(const Error& err) const {
  return WithField("error", err.Message());
}

bool Logger::Enabled(Level level) const {
  return core_->level.load(std::memory_order_relaxed) >= level;
}

Level Logger::GetLevel() const {
  return core_->level.load(std::memory_order_relaxed);
}

void Logger::SetLevel(Level level) const {
  core_->level.store(level, std::memory_order_relaxed);
}

void Logger::SetOutput(std::shared_ptr<platform::log::Sink> sink) const {
  if (!sink) sink = std::make_shared<platform::log::StderrSink>();
  std::lock_guard lock(core_->mu);
  core_->output = std::move(sink);
}

std::shared_ptr<platform::log::Sink> Logger::GetOutput() const {
  std::lock_guard lock(core_->mu);
  return core_->output;
}

void Logger::SetFormatter(std::shared_ptr<const Formatter> formatter) const {
  if (!formatter) formatter = std::make_shared<const LogTextLineFormatter>("");
  std::lock_guard lock(core_->mu);
  core_->formatter = std::move(formatter);
}

void Logger::AddHook(std::shared_ptr<Hook> hook) const {
  if (!hook) return;
  std::lock_guard lock(core_->mu);
  core_->hooks.push_back(std::move(hook));
}

void Logger::SetClock(const timex::Clock* clock) const {
  core_->clock.store(clock);
}

const timex::Clock& Logger::GetClock() const {
  const timex::Clock* clock = core_->clock.load();
  return clock ? *clock : timex::RealClock();
}

void Logger::Log(Level level, const std::source_location& where, std::string_view message) const {
  if (!Enabled(level)) return;
  Entry entry{GetClock().Now(), level, where, std::string(message), *fields_};
  std::shared_ptr<platform::log::Sink> output;
  std::shared_ptr<const Formatter> formatter;
  std::vector<std::shared_ptr<Hook>> hooks;
  {
    std::lock_guard lock(core_->mu);
    output = core_->output;
    formatter = core_->formatter;
    hooks = core_->hooks;
  }
  for (const auto& hook : hooks) {
    auto levels = hook->Levels();
    if (std::find(levels.begin(), levels.end(), level) == levels.end()) continue;
    if (Status st = hook->Fire(entry); !st) {
      platform::log::WriteStderr(::fmt::format("Failed to fire hook: {}\n", st.error().Message()));
    }
  }
  output->Write(formatter->Format(entry));
  // Errors and worse are on disk when the call returns, with every entry before them.
  if (level <= Level::kError) output->Flush();
}

void Logger::Abort() {
  platform::log::FlushAllForExit();
  std::abort();
}

void Logger::Exit() {
  // Nothing runs on the way out, std::atexit included: the entries every log holds in memory are
  // written out first.
  platform::log::FlushAllForExit();
  std::_Exit(1);
}

Result<Logger> NewLogger(std::string_view path, std::string_view module_name, std::string_view level,
                         int max_size_mb, int max_backups, int max_age_days) {
  Level lvl = Level::kInfo;
  if (!level.empty()) {
    auto parsed = ParseLevel(level);
    if (!parsed)
      return platform::errors::Fail(platform::errors::New("Invalid log level " + std::string(level)));
    lvl = *parsed;
  }
  LoggerOptions options;
  options.level = lvl;
  options.formatter = std::make_shared<const LogTextLineFormatter>(std::string(module_name));
  if (!path.empty()) {
    auto file_options =
        platform::log::Options::FromMegabytes(std::string(path), max_size_mb, max_backups, max_age_days);
    file_options.buffer_bytes = platform::log::kDefaultBufferBytes;
    options.output = std::make_shared<platform::log::RotatingFile>(std::move(file_options));
  }
  return NewLoggerWith(std::move(options));
}

Logger NewLoggerOrExit(std::string_view path, std::string_view module_name, std::string_view level,
                       int max_size_mb, int max_backups, int max_age_days) {
  auto log = NewLogger(path, module_name, level, max_size_mb, max_backups, max_age_days);
  if (!log) {
    platform::log::WriteStderr(log.error().Message() + "\n");
    platform::log::FlushAllForExit();
    std::_Exit(1);
  }
  return *std::move(log);
}

Logger StandardLogger() {
  static const auto* standard = new Logger(NewLoggerWith({}));
  return *standard;
}

namespace {

class PlatformLogger final : public platform::log::Logger {
 public:
  explicit PlatformLogger(logger::Logger log) : log_(std::move(log)) {}
  bool Enabled(Level level) const override { return log_.Enabled(level); }
  void Log(Level level, const std::source_location& where, std::string_view message) const override {
    log_.Log(level, where, message);
  }

 private:
  logger::Logger log_;
};

}  // namespace

std::shared_ptr<const platform::log::Logger> AsPlatformLogger(Logger log) {
  return std::make_shared<const PlatformLogger>(std::move(log));
}

void InitStandardLogger() {
  platform::log::SetStandard(AsPlatformLogger(StandardLogger()));
}

}  // namespace zt::server::pkg::logger
