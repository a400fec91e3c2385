// The agent lister of the control-plane VM informer and the messages of agent issues.
#include "server/locerrors/locerrors.h"
#include "server/logger/logger.h"
#include "server/pkg/locerror/locmsg.h"
#include "server/quxamlib/quxamlib.h"
#include "trelkit/quxam/types/desc.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::server::quxamlib {
namespace {

namespace qt = ::zt::trelkit::quxam::types;
namespace qdesc = ::zt::trelkit::quxam::types::desc;
namespace t25 = ::zt::trelkit::trel25::types;
namespace soap = ::zt::trelkit::trel25::soap;

// Only the SOAP fault ManagedObjectNotFound counts as gone here (not the localized not-found).
bool gone(const Error& err) {
  return soap::IsFault(err, t25::desc::ManagedObjectNotFound);
}

}  // namespace

bool Agent::IsAgentVMProvisioned() const {
  return RuntimeInfo.VmHook && RuntimeInfo.VmHook->VmState == "provisioned";
}

Result<std::vector<std::shared_ptr<Agent>>> AgentLister::List(const Context& ctx) const {
  auto log = logger::CtxLog(ctx);
  std::shared_ptr<QuxamClient> c = ClientGetter();
  auto agencies = c->GetAgencies(ctx);
  if (!agencies) {
    log.Errorf("Failed to get QUXAM agencies. Err %v", agencies.error());
    return std::unexpected(agencies.error());
  }
  std::vector<std::shared_ptr<Agent>> out;
  for (const MOR& agency : *agencies) {
    auto cfg = c->AgencyQueryConfig(ctx, agency);
    if (!cfg) {
      if (gone(cfg.error())) continue;
      log.Errorf("Failed to query QUXAM agency %v config. Err %v", agency.String(), cfg.error());
      return std::unexpected(cfg.error());
    }
    auto base = qt::AgencyConfigInfo::FromValue(*cfg);
    if (!base || !base->AgencyName.starts_with(kAgencyNamePrefix)) continue;
    const xml::Value* scope = t25::HeldRecord(base->Scope);
    if (scope == nullptr) {
      log.Debugf("QUXAM Agency '%s' has nil scope.", base->AgencyName);
      continue;
    }
    std::optional<qt::AgencyComputeResourceScope> crs;
    if (t25::IsInFamily(*scope, qdesc::AgencyComputeResourceScope)) {
      if (auto s = qt::AgencyComputeResourceScope::FromValue(*scope); s && !s->ComputeResource.empty())
        crs = *s;
    }
    if (!crs) {
      log.Debugf("QUXAM Agency '%s' scope is not a compute resource", base->AgencyName);
      continue;
    }
    auto resources = std::make_shared<const std::vector<MOR>>(std::move(crs->ComputeResource));
    auto agents = c->GetAgents(ctx, agency);
    if (!agents) {
      if (gone(agents.error())) continue;
      log.Errorf("Failed to get QUXAM agents for agency %v. Err %v", agency.String(), agents.error());
      return std::unexpected(agents.error());
    }
    for (const MOR& ref : *agents) {
      auto a = std::make_shared<Agent>();
      a->Moref = ref;
      a->AgencyName = base->AgencyName;
      a->AgencyMoref = agency;
      a->ComputeResources = resources;
      auto info = c->AgentQueryRuntime(ctx, ref);
      if (!info) {
        if (gone(info.error())) continue;
        log.Errorf("Failed to query QUXAM agent %v runtime info. Err %v", ref.String(), info.error());
        return std::unexpected(info.error());
      }
      a->RuntimeInfo = std::move(*info);
      out.push_back(std::move(a));
    }
  }
  return out;
}

rellumlib::rellum::std_::LocalizableMessage GetQUXAMIssueLocMsg(const Context& ctx, const xml::Value* issue) {
  struct Row {
    const xml::TypeDescription* kind;
    const char* id;
    const char* arg;  // the reference field whose value is the argument
  };
  static const Row rows[] = {
      {&qdesc::ClusterAgentVmSuspended, "corvel.zeltor.quxam.issue.clusterVmSuspended", "Vm"},
      {&qdesc::ClusterAgentOvfInvalidProperty, "corvel.zeltor.quxam.issue.clusterAgentOvfInvalidProperty",
       "Agent"},
      {&qdesc::ClusterAgentInsufficientClusterResources,
       "corvel.zeltor.quxam.issue.clusterInsufficientClusterResources", "Vm"},
      {&qdesc::ClusterAgentMissingClusterVmNetwork,
       "corvel.zeltor.quxam.issue.clusterMissingClusterVmNetwork", "Agent"},
      {&qdesc::ClusterAgentVmNotRemoved, "corvel.zeltor.quxam.issue.clusterVmNotRemoved", "Vm"},
      {&qdesc::ClusterAgentMissingClusterVmDatastore,
       "corvel.zeltor.quxam.issue.clusterMissingClusterVmDatastore", "Agent"},
      {&qdesc::ClusterAgentVmNotDeployed, "corvel.zeltor.quxam.issue.clusterVmNotDeployed", "Agent"},
      {&qdesc::ClusterAgentInsufficientClusterSpace,
       "corvel.zeltor.quxam.issue.clusterInsufficientClusterSpace", "Agent"},
      {&qdesc::ClusterAgentVmPoweredOff, "corvel.zeltor.quxam.issue.clusterVmPoweredOff", "Vm"},
  };
  auto catalog = locerrors::ErrMsgMap();
  const xml::Value* rec = issue != nullptr ? t25::HeldRecord(*issue) : nullptr;
  if (rec != nullptr) {
    for (const Row& r : rows) {
      if (rec->Type() != r.kind) continue;
      const xml::Value* ref = rec->FieldByName(r.arg);
      std::string id = ref != nullptr ? MOR::ReadSlots(*ref).Value : std::string();
      return pkg::locerror::CreateSingleLocMsgCtx(ctx, *catalog, r.id, id);
    }
  }
  return pkg::locerror::CreateSingleLocMsgCtx(ctx, *catalog, "corvel.zeltor.quxam.general");
}

}  // namespace zt::server::quxamlib
