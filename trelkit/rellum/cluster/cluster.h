// The cluster-module client: named groups of VMs inside one cluster ("/rest/corvel/cluster/modules").
//
//   cluster::Manager m(restClient);
//   ZT_TRY(std::string module, m.CreateModule(ctx, clusterRef));
//   ZT_TRY(bool ok, m.AddModuleMembers(ctx, module, {vmRef}));
//
// Module identifiers go into the URL as one escaped segment; the empty text, ".", ".." and texts
// holding "/" are refused ("invalid identifier %q").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/rellum/cluster/internal/internal.h"
#include "trelkit/rellum/rest/rest.h"
#include "trelkit/trel25/types/mor.h"

namespace zt::trelkit::rellum::cluster {

namespace json = ::zt::platform::json;
using platform::context::Context;
using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;

inline constexpr std::string_view kModulesPath = "/corvel/cluster/modules";
inline constexpr std::string_view kModulesVMPath = "/corvel/cluster/modules/vm";

struct ModuleSummary {
  std::string Cluster{};
  std::string Module{};
  static constexpr auto JSONFields() {
    return json::Fields("cluster.ModuleSummary", json::Field("cluster", &ModuleSummary::Cluster),
                        json::Field("module", &ModuleSummary::Module));
  }
};

struct ModuleSummaryList {
  std::vector<ModuleSummary> Summaries{};
  static constexpr auto JSONFields() {
    return json::Fields("cluster.ModuleSummaryList", json::Field("summaries", &ModuleSummaryList::Summaries));
  }
};

class Manager {
 public:
  explicit Manager(rest::ClientPtr c) : Client(std::move(c)) {}

  // The shared REST client (not owned).
  rest::ClientPtr Client;

  // A new module for the cluster (only its identifier is sent); its identifier.
  Result<std::string> CreateModule(const Context& ctx, const MOR& cluster);
  Status DeleteModule(const Context& ctx, std::string_view module);
  Result<std::vector<ModuleSummary>> ListModules(const Context& ctx);
  // The members as references of type "VirtualMachine".
  Result<std::vector<MOR>> ListModuleMembers(const Context& ctx, std::string_view module);
  // The server's "success"; false is a result, not an error.
  Result<bool> AddModuleMembers(const Context& ctx, std::string_view module, const std::vector<MOR>& vms);
  Result<bool> RemoveModuleMembers(const Context& ctx, std::string_view module, const std::vector<MOR>& vms);

 private:
  Result<bool> moduleMembers(const Context& ctx, std::string_view action, std::string_view module,
                             const std::vector<MOR>& vms);
};

}  // namespace zt::trelkit::rellum::cluster
