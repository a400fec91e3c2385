// zeltorsvc: the control-plane daemon.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/log/sink.h"
#include "platform/signal/signal.h"
#include "server/cmd/daemon.h"
#include "server/constant/paths.h"
#include "server/debug/dsync.h"
#include "server/pkg/logger/logger.h"
#include "server/pkg/opid/opid.h"
#include "trelkit/typereg/typereg.h"

int main(int argc, char** argv) {
  // Before any thread exists: stop signals are taken by the signal queue only.
  if (auto st = zt::platform::signal::BlockSignals({SIGTERM, SIGINT, SIGUSR1}); !st) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return 1;
  }
  // The end of an exception nothing caught (a start-up step that threw) writes out the logs'
  // buffers before the usual report and abort; the normal end does so in ExitNow below.
  zt::platform::log::FlushAllOnTerminate();
  zt::server::debug::Init();  // lock reports go to the standard-error logger
  // The lines of the SOAP stack and its wrappers go to the same standard-error logger.
  zt::server::pkg::logger::InitStandardLogger();
  zt::server::constant::InitPathRoot();
  zt::server::pkg::opid::InitOpIDCounter();
  // The SOAP schema types (enumerations, families, records), registered before anything can
  // decode a reply; the registry is sealed and only read afterwards.
  if (auto st = zt::trelkit::typereg::InitTypeRegistry(); !st) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return 1;
  }

  std::vector<std::string> args(argv + 1, argv + argc);
  zt::server::cmd::Components components;
  zt::server::cmd::Daemon daemon(components);
  const int status = daemon.Run(argc > 0 ? argv[0] : "zeltorsvc", args);
  // The process ends here, the logs written out, without destructors: the shutdown stopped every
  // component, and what runs on (the log files' flush timers, the signal thread) must not meet
  // statics while the exit destroys them.
  components.ExitNow(status);
  return status;
}
