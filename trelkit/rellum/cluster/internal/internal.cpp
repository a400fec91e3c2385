#include "trelkit/rellum/cluster/internal/internal.h"

namespace zt::trelkit::rellum::cluster::internal {

std::vector<MOR> ModuleMembers::AsReferences() const {
  std::vector<MOR> out;
  out.reserve(VMs.size());
  for (const std::string& id : VMs)
    out.push_back(MOR{"VirtualMachine", id});
  return out;
}

}  // namespace zt::trelkit::rellum::cluster::internal
