// crvsim: the management-server simulator as a program, for tests and local runs (run.h).
#include "trelkit/simulator/cmd/crvsim/run.h"

int main(int argc, char** argv) { return zt::trelkit::simulator::cmd::Run(argc, argv); }
