// A container engine in memory for the simulator's container-backed VMs: containers with a state
// (running, paused, stopped), an IP and a MAC address each, the commands they were given, and a
// file system per container behind the guest file transfers. Gone (Vanish) containers answer
// "No such object", as the engine does for a container removed outside the simulator.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync/mutex.h"
#include "trelkit/simulator/vm_container.h"

namespace zt::testing::containerfake {

namespace sim = ::zt::trelkit::simulator;

class FakeRuntime : public sim::ContainerRuntime {
 public:
  struct Container {
    sim::ContainerSpec Spec;
    bool Running = true;
    bool Paused = false;
    std::string IP, MAC;
    std::map<std::string, std::string> Files;  // path -> content
  };

  Result<std::string> Create(const sim::ContainerSpec& spec) override;
  Result<sim::ContainerState> Inspect(const std::string& id) override;
  Status Command(std::string_view verb, const std::string& id) override;
  Status Remove(const std::string& id, const std::string& volume) override;
  Status Upload(const std::string& id, const std::string& path, std::string_view content) override;
  Result<std::string> Download(const std::string& id, const std::string& path) override;
  std::string Describe(std::string_view verb, const std::string& id) const override;

  // The container removed outside the simulator: every later call about it fails.
  void Vanish(const std::string& id);
  // A copy of the container (none when gone).
  std::optional<Container> Get(const std::string& id) const;
  // Every command given, "verb id" ("create <name>", "start <id>", ...), oldest first.
  std::vector<std::string> Log() const;
  size_t Size() const;

 private:
  mutable platform::sync::Mutex mu_{"containerfake.FakeRuntime"};
  std::map<std::string, Container> containers_;
  std::vector<std::string> log_;
  int next_ = 0;
};

}  // namespace zt::testing::containerfake
