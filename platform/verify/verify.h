// Cond states an invariant that holds whenever the program is right: a false condition is a fault
// of the program, and the process ends with the message ("panic: MSG" on standard error, then
// abort). The task runner and the HTTP handlers catch exceptions, so the failure is no exception.
//
//   verify::Cond(ok);                                             // "assertion violated"
//   verify::Cond(err == nullptr, "cache lookup never fails");     // one argument: the text as it is
//   verify::Cond(node != nullptr, "Unexpected event object type %T other than v1.Node", obj);
//
// With two or more arguments the first is a format with Go's verbs ("%v", "%T", ...); a first
// argument that is no text is printed as "%v" prints it. The arguments are built before the call.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "platform/fmt/gofmt.h"

namespace zt::platform::verify {

// Runs before the failure is raised: the log files set it to write out what they gathered
// (platform/log); a test may set it too.
inline void (*flush)() = [] {};

// Runs flush, writes "panic: " and the message to standard error and aborts.
[[noreturn]] void Panic(const std::string& message);

namespace detail {
template <class T>
std::string Text(const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(v));
  } else {
    return gofmt::V(v);
  }
}
}  // namespace detail

// The message of a failed Cond with these arguments.
template <class... Args>
std::string Message(const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return "assertion violated";
  } else {
    return [](const auto& first, const auto&... rest) {
      if constexpr (sizeof...(rest) == 0) {
        return detail::Text(first);
      } else {
        return gofmt::Sprintf(detail::Text(first), rest...);
      }
    }(args...);
  }
}

template <class... Args>
void Cond(bool condition, const Args&... args) {
  if (condition) [[likely]]
    return;
  Panic(Message(args...));
}

}  // namespace zt::platform::verify
