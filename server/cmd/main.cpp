// zeltorsvc: the control-plane daemon.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/signal/signal.h"
#include "server/cmd/daemon.h"
#include "server/constant/paths.h"
#include "server/debug/dsync.h"
#include "server/pkg/opid/opid.h"
#include "trelkit-internal/quxam/types/desc.h"
#include "trelkit-internal/trel25/types/desc.h"
#include "trelkit/internal/desc.h"
#include "trelkit/lookup/types/desc.h"
#include "trelkit/polm/types/desc.h"
#include "trelkit/quxam/types/desc.h"
#include "trelkit/ssoadmin/types/desc.h"
#include "trelkit/trel25/types/desc.h"

int main(int argc, char** argv) {
  // Before any thread exists: stop signals are taken by the signal queue only.
  if (auto st = zt::platform::signal::BlockSignals({SIGTERM, SIGINT}); !st) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return 1;
  }
  zt::server::debug::Init();  // lock reports go to the standard-error logger
  zt::server::constant::InitPathRoot();
  zt::server::pkg::opid::InitOpIDCounter();
  // The SOAP schema types (enumerations, families, records), registered before anything can
  // decode a reply; the registry is only read afterwards.
  zt::trelkit::trel25::types::RegisterTypes();
  zt::trelkit::internal::RegisterTypes();
  zt::trelkit::quxam::types::RegisterTypes();
  zt::trelkit::polm::types::RegisterTypes();
  zt::trelkit::lookup::types::RegisterTypes();
  zt::trelkit::ssoadmin::types::RegisterTypes();
  zt::trelkit_internal::trel25::types::RegisterTypes();
  zt::trelkit_internal::quxam::types::RegisterTypes();

  std::vector<std::string> args(argv + 1, argv + argc);
  zt::server::cmd::Components components;
  zt::server::cmd::Daemon daemon(components);
  return daemon.Run(argc > 0 ? argv[0] : "zeltorsvc", args);
}
