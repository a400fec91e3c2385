// zt-peers: every local peer of the daemon on one loopback HTTPS address, for scripts/run.sh and
// manual runs.
//
//   zt-peers -root DIR -state-file F [-model M] [-listen 127.0.0.8:0] [-control FILE] [-admin 127.0.0.1:PORT]
//
// With -control, the failure rules of FILE (JSON, testing/peers/control.h) steer the peers' answers:
// FILE is read again whenever it changes, and one that does not parse is reported here while the
// rules in force stay. With -admin, the same rules are set over HTTP on that loopback address
// (GET, POST and DELETE of /peers/rules).
//
// It writes the stub tools, the storage account file and the CA bundle below DIR, starts the
// simulator behind the one address, writes the state file F (JSON, mode 0600: the URL, the PNID
// and port, the CA bundle, this run's credentials) and serves until SIGTERM or SIGINT.
#include <signal.h>

#include <iostream>

#include "platform/flags/flags.h"
#include "platform/signal/signal.h"
#include "testing/peers/peers.h"

int main(int argc, char** argv) {
  zt::platform::flags::FlagSet fs("zt-peers");
  std::string* root = fs.String("root", "", "the private root `directory` of stub tools, account file and CA bundle");
  std::string* stateFile = fs.String("state-file", "", "write the URLs and this run's credentials to `path` (mode 0600)");
  std::string* model = fs.String("model", "", "the simulator's inventory model `file`");
  std::string* crvsim = fs.String("crvsim", "", "the simulator `program` (default: the one of this build)");
  std::string* listen = fs.String("listen", "127.0.0.8:0", "serve on this loopback `address`");
  std::string* control = fs.String("control", "", "the failure rules `file` (JSON), read again whenever it changes");
  std::string* admin = fs.String("admin", "", "serve the rules' admin endpoint on this loopback `address` (127.0.0.1:PORT)");
  fs.ParseOrExit(argc, argv);
  if (!listen->starts_with("127.")) {
    std::cerr << "zt-peers: -listen " << *listen << ": not a loopback address\n";
    return 2;
  }
  if (!admin->empty() && !admin->starts_with("127.")) {
    std::cerr << "zt-peers: -admin " << *admin << ": not a loopback address\n";
    return 2;
  }
  if (root->empty() || stateFile->empty()) {
    std::cerr << "zt-peers: -root and -state-file are required\n";
    return 2;
  }
  if (auto st = zt::platform::signal::BlockSignals({SIGTERM, SIGINT}); !st) {
    std::cerr << "zt-peers: " << st.error().Message() << "\n";
    return 1;
  }
  auto signals = zt::platform::signal::SignalQueue::Subscribe({SIGTERM, SIGINT});
  if (!signals) {
    std::cerr << "zt-peers: " << signals.error().Message() << "\n";
    return 1;
  }
  auto peers = zt::test::peers::Peers::Start({.root = *root,
                                              .model = *model,
                                              .crvsim = *crvsim,
                                              .address = *listen,
                                              .control_file = *control,
                                              .admin_address = *admin});
  if (!peers) {
    std::cerr << "zt-peers: " << peers.error().Message() << "\n";
    return 1;
  }
  if (auto st = (*peers)->WriteStateFile(*stateFile); !st) {
    std::cerr << "zt-peers: " << st.error().Message() << "\n";
    return 1;
  }
  std::cerr << "zt-peers: serving " << (*peers)->State().url << " (state in " << *stateFile << ")\n";
  if (!control->empty()) std::cerr << "zt-peers: failure rules read from " << *control << "\n";
  if (!admin->empty()) std::cerr << "zt-peers: failure rules at " << (*peers)->State().admin_url << "/peers/rules\n";
  (void)(*signals)->Signals().Pop(zt::Context::Background());
  peers->reset();
  return 0;
}
