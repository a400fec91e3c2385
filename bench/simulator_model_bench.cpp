// The simulator's model builder in process, as crvsim -model runs it at start-up:
//   BuildModel1000Vms  a fresh inventory, then 2 datacenters with 4 datastores each, 2 clusters
//                      of 8 hosts each per datacenter and 250 VMs per cluster (the VMs' files
//                      written below a temporary datastore root).
// After the run it prints the process's peak resident set size (getrusage); the build's wall
// time is the benchmark's. Meant for a Release build.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "testing/support/support.h"
#include "trelkit/simulator/model.h"
#include "trelkit/simulator/model_file.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/typereg/typereg.h"

namespace {

namespace sim = ::zt::trelkit::simulator;

constexpr const char* kModel = R"({"datacenters": [
  {"datastores": 4, "clusters": [{"hosts": 8, "vms": 250}, {"hosts": 8, "vms": 250}]},
  {"datastores": 4, "clusters": [{"hosts": 8, "vms": 250}, {"hosts": 8, "vms": 250}]}]})";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "simulator_model_bench: %s\n", what.c_str());
  std::exit(1);
}

void BuildModel1000Vms(benchmark::State& state) {
  if (!zt::trelkit::typereg::InitTypeRegistry()) die("type registry");
  sim::Init();
  auto model = sim::ParseModel(kModel);
  if (!model) die(model.error().Message());
  for (auto _ : state) {
    state.PauseTiming();
    zt::test::TempDir root;
    if (auto st = sim::SetDatastoreRoot(root.path().string()); !st) die(st.error().Message());
    sim::BuildInventory();
    state.ResumeTiming();
    auto totals = sim::BuildModel(*model);
    if (!totals) die(totals.error().Message());
    if (totals->VMs != 1000 || totals->Hosts != 32 || totals->Datastores != 8 || totals->Clusters != 4) {
      die("built " + totals->String());
    }
    state.PauseTiming();
    sim::BuildInventory();  // lets go of the model's objects before their files go
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BuildModel1000Vms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak RSS: %.1f MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  return 0;
}
