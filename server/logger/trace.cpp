#include <atomic>

#include "platform/fmt/duration.h"
#include "server/logger/logger.h"
#include "server/pkg/opid/opid.h"

namespace zt::server::logger {

namespace gofmt = ::zt::platform::gofmt;

namespace {

std::atomic<bool>& Tracing() {
  static std::atomic<bool> on{true};
  return on;
}

constexpr std::string_view kModulePrefix = "zt::server::";

bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool TracingEnabled() {
  return Tracing().load(std::memory_order_relaxed);
}

void SetTracingEnabledForTest(bool on) {
  Tracing().store(on, std::memory_order_relaxed);
}

std::string TraceFunctionName(std::string_view s) {
  // The compiler's form: [return type ' '] qualified-name '(' parameters ')' [qualifiers]
  // ['::<lambda(...)>'] [' [with ...]']. Find the parameter list: the first '(' outside of
  // template brackets that does not belong to an operator's name; the name starts after the last
  // space before it outside of brackets.
  size_t name_begin = 0;
  size_t name_end = s.size();
  int angle = 0;
  int paren = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (angle == 0 && paren == 0 && s.substr(i).starts_with("operator") &&
        (i == 0 || !IsIdentChar(s[i - 1])) && (i + 8 >= s.size() || !IsIdentChar(s[i + 8]))) {
      // operator(), operator<, operator<<, operator bool...: the name runs to the parameters.
      size_t j = i + 8;
      if (s.substr(j).starts_with("()")) j += 2;
      size_t open = s.find('(', j);
      name_end = open == std::string_view::npos ? s.size() : open;
      break;
    }
    if (c == '<') {
      ++angle;
    } else if (c == '>' && angle > 0) {
      --angle;
    } else if (c == '(' && angle == 0) {
      if (paren == 0) {
        name_end = i;
        break;
      }
      ++paren;
    } else if (c == ')' && paren > 0) {
      --paren;
    } else if (c == ' ' && angle == 0 && paren == 0) {
      name_begin = i + 1;
    }
  }
  std::string name(s.substr(name_begin, name_end - name_begin));
  if (s.find("::<lambda", name_end) != std::string_view::npos) name += "::<lambda>";
  if (std::string_view(name).starts_with(kModulePrefix)) name.erase(0, kModulePrefix.size());
  return name;
}

std::chrono::nanoseconds Message::delta() const {
  auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(StdLog().GetClock().Now() - startTime);
  return d < std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds::zero() : d;
}

std::chrono::nanoseconds delta(const std::optional<Message>& m) {
  return m ? m->delta() : std::chrono::nanoseconds::zero();
}

namespace {

// newTrace: the record of the caller of Begin.
std::optional<Message> newTrace(const Context& ctx, std::string msg, const std::source_location& where) {
  std::string name = TraceFunctionName(where.function_name());
  if (name.empty()) return std::nullopt;
  Message m;
  m.msg = std::move(msg);
  m.funcName = std::move(name);
  m.lineNo = static_cast<int>(where.line());
  m.ctx = ctx;
  m.startTime = StdLog().GetClock().Now();
  m.where = where;
  return m;
}

std::optional<Message> begin(const Context& ctx, std::string msg, const std::source_location& where) {
  if (!TracingEnabled()) return std::nullopt;
  return newTrace(ctx, std::move(msg), where);
}

}  // namespace

std::optional<Message> Begin(const Context& ctx, std::string msg, std::source_location where) {
  auto m = begin(ctx, std::move(msg), where);
  if (!m) return m;
  // The logger with the operation id, and the line, only when debug lines are written.
  if (StdLog().Enabled(Level::kDebug)) {
    CtxLog(ctx).Log(Level::kDebug, where, gofmt::Sprintf("[BEGIN] [%s:%d] %s", m->funcName, m->lineNo, m->msg));
  }
  return m;
}

void End(const std::optional<Message>& m) {
  if (!m || !StdLog().Enabled(Level::kDebug)) return;
  CtxLog(m->ctx).Log(Level::kDebug, m->where,
          gofmt::Sprintf("[ END ] [%s:%d] [%s] %s", m->funcName, m->lineNo, gofmt::FormatDuration(m->delta()),
                         m->msg));
}

TraceScope BeginScope(const Context& ctx, std::string msg, std::source_location where) {
  return TraceScope(Begin(ctx, std::move(msg), where));
}

}  // namespace zt::server::logger
