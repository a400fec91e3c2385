// zt-peers-crvsim: crvsim with the fakes that live beside the simulator in one process (the agent
// manager at "/quxam/sdk", which deploys its agent VMs into this simulator). The peers start it
// in place of crvsim; its command line is crvsim's.
#include "testing/quxamfake/quxamfake.h"
#include "trelkit/simulator/cmd/crvsim/run.h"

int main(int argc, char** argv) {
  zt::test::quxamfake::Init();
  return zt::trelkit::simulator::cmd::Run(argc, argv);
}
