#include "trelkit/rellum/cluster/cluster.h"

namespace zt::trelkit::rellum::cluster {

namespace {

// "/corvel/cluster/modules/vm/<module>/members"
rest::Resource membersResource(const rest::Client& c, std::string_view module) {
  rest::Resource r = c.Resource(kModulesVMPath);
  r.WithSegment(module).WithSegment("members");
  return r;
}

}  // namespace

Result<std::string> Manager::CreateModule(const Context& ctx, const MOR& cluster) {
  internal::CreateModule body;
  body.Spec.ID = cluster.Value;
  std::string id;
  ZT_CHECK(Client->Do(ctx, Client->Resource(kModulesPath).Request("POST", body), id));
  return id;
}

Status Manager::DeleteModule(const Context& ctx, std::string_view module) {
  return Client->Do(ctx, Client->Resource(kModulesPath).WithSegment(module).Request("DELETE"));
}

Result<std::vector<ModuleSummary>> Manager::ListModules(const Context& ctx) {
  ModuleSummaryList list;
  ZT_CHECK(Client->Do(ctx, Client->Resource(kModulesPath).Request("GET"), list));
  return std::move(list.Summaries);
}

Result<std::vector<MOR>> Manager::ListModuleMembers(const Context& ctx, std::string_view module) {
  internal::ModuleMembers members;
  ZT_CHECK(Client->Do(ctx, membersResource(*Client, module).Request("GET"), members));
  return members.AsReferences();
}

Result<bool> Manager::moduleMembers(const Context& ctx, std::string_view action, std::string_view module,
                                    const std::vector<MOR>& vms) {
  internal::ModuleMembers body;
  for (const MOR& vm : vms)
    body.VMs.push_back(vm.Value);
  internal::Status status;
  auto req = membersResource(*Client, module).WithParam("action", action).Request("POST", body);
  ZT_CHECK(Client->Do(ctx, std::move(req), status));
  return status.Success;
}

Result<bool> Manager::AddModuleMembers(const Context& ctx, std::string_view module,
                                       const std::vector<MOR>& vms) {
  return moduleMembers(ctx, "add", module, vms);
}

Result<bool> Manager::RemoveModuleMembers(const Context& ctx, std::string_view module,
                                          const std::vector<MOR>& vms) {
  return moduleMembers(ctx, "remove", module, vms);
}

}  // namespace zt::trelkit::rellum::cluster
