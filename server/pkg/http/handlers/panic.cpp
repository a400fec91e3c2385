// The panic guard.
#include <signal.h>
#include <unistd.h>

#include <boost/stacktrace.hpp>
#include <chrono>
#include <exception>
#include <sstream>
#include <thread>

#include "server/logger/logger.h"
#include "server/pkg/http/handlers/handlers.h"

namespace zt::server::pkg::http::handlers {
namespace {

void AbortProcess() {
  ::kill(::getpid(), SIGABRT);
  // Give the signal a moment to be delivered before the handler's thread goes on.
  std::this_thread::sleep_for(std::chrono::nanoseconds(10));
}

std::string StackText() {
  std::ostringstream out;
  out << boost::stacktrace::stacktrace();
  std::string text = std::move(out).str();
  if (text.size() > kPanicStackLimit) text.resize(kPanicStackLimit);
  return text;
}

}  // namespace

ExitOnPanicHandler::ExitOnPanicHandler(Handler handler, AbortFunc abort)
    : handler_(std::move(handler)), abort_(abort ? std::move(abort) : AbortFunc(AbortProcess)) {}

void ExitOnPanicHandler::operator()(const Request& request, ResponseWriter& w) const {
  try {
    handler_(request, w);
  } catch (...) {
    std::string what = platform::http::server::DescribeException(std::current_exception());
    server::logger::StdLog().Errorf("panic: %v\n\n%s", what, StackText());
    abort_();
  }
}

}  // namespace zt::server::pkg::http::handlers
