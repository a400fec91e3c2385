// zt-peers-crvsim: crvsim with the fakes that live beside the simulator in one process: the agent
// manager at "/quxam/sdk", which deploys its agent VMs into this simulator, and the control-plane
// VM emulator (testing/cpvmemu), which boots a VM powered on with a pending guest customization as
// a control-plane VM with its etcd member and its supervisor's fake API server. The peers start it
// in place of crvsim.
//
//   zt-peers-crvsim [-cpvm-dir DIR] <crvsim's command line>
//
// -cpvm-dir, when it comes first, is the emulator's folder of etcd data and kubeconfig files (made
// when missing, kept at the end); without it the emulator uses a temporary folder it removes. On
// SIGTERM or SIGINT the simulator stops serving and the emulator stops every etcd member and API
// server before the program exits.
#include <signal.h>

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/signal/signal.h"
#include "testing/cpvmemu/cpvmemu.h"
#include "testing/quxamfake/quxamfake.h"
#include "trelkit/simulator/cmd/crvsim/run.h"

int main(int argc, char** argv) {
  // Before the emulator's threads start, so that they inherit the mask and the stop signals reach
  // only the simulator's signal queue.
  if (auto st = zt::platform::signal::BlockSignals({SIGTERM, SIGINT}); !st) {
    std::cerr << "zt-peers-crvsim: " << st.error().Message() << "\n";
    return 1;
  }
  std::vector<char*> args(argv, argv + argc);
  zt::test::cpvmemu::Options emuOptions;
  if (args.size() >= 2 && std::string_view(args[1]) == "-cpvm-dir") {
    if (args.size() < 3 || std::string_view(args[2]).empty()) {
      std::cerr << "zt-peers-crvsim: -cpvm-dir needs a directory\n";
      return 2;
    }
    emuOptions.work_dir = args[2];
    args.erase(args.begin() + 1, args.begin() + 3);
  }
  args.push_back(nullptr);

  zt::test::quxamfake::Init();
  // Started before the simulator builds its inventory: the emulator moves to the new one by itself.
  auto emu = zt::test::cpvmemu::Emulator::Start(std::move(emuOptions));
  if (!emu) {
    std::cerr << "zt-peers-crvsim: " << emu.error().Message() << "\n";
    return 1;
  }
  const int rc = zt::trelkit::simulator::cmd::Run(static_cast<int>(args.size()) - 1, args.data());
  emu->reset();
  return rc;
}
