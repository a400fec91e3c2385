// The cluster-module service of the REST fake ("/rest/corvel/cluster/modules"): modules per
// cluster and their VM members in memory. Adding a VM that is a member already, or removing one
// that is not, answers "success": false (the other VMs of the call are still added or removed).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/sync/mutex.h"
#include "testing/restfake/restfake.h"

namespace zt::test::restfake {

class ClusterModules : public Service {
 public:
  void Register(Server& s) override;

  // The module's members in the order they were added.
  std::vector<std::string> Members(const std::string& module) const;

 private:
  struct Module {
    std::string cluster;
    std::vector<std::string> vms;
  };
  mutable platform::sync::Mutex mu_{"restfake.ClusterModules"};
  std::map<std::string, Module> modules_;
  std::vector<std::string> order_;
};

}  // namespace zt::test::restfake
