#include "server/quxamlib/quxamlib.h"

#include "platform/fmt/gofmt.h"
#include "server/locerrors/idlang1.h"
#include "server/locerrors/locerrors.h"
#include "server/logger/logger.h"
#include "server/pkg/locerror/locmsg.h"
#include "trelkit/client.h"
#include "trelkit/quxam/methods/calls.h"
#include "trelkit/quxam/types/desc.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::server::quxamlib {
namespace {

namespace methods = ::zt::trelkit::quxam::methods;
namespace qt = ::zt::trelkit::quxam::types;
namespace qdesc = ::zt::trelkit::quxam::types::desc;
namespace t25 = ::zt::trelkit::trel25::types;
namespace soap = ::zt::trelkit::trel25::soap;

xml::Value request(const xml::TypeDescription& t, const MOR& target) {
  xml::Value r = xml::Value::Zero(t);
  target.WriteSlots(*r.FieldByName("This"));
  return r;
}

const xml::Value* returnval(const std::optional<xml::Value>& res) {
  return res ? res->FieldByName("Returnval") : nullptr;
}

std::vector<MOR> refs(const std::optional<xml::Value>& res) {
  std::vector<MOR> out;
  if (const xml::Value* rv = returnval(res)) {
    for (const xml::Value& v : rv->Items())
      out.push_back(MOR::ReadSlots(v));
  }
  return out;
}

// The concrete record a value holds (references and family handles followed).
xml::Value held(const xml::Value& v) {
  const xml::Value* rec = t25::HeldRecord(v);
  return rec != nullptr ? *rec : v;
}

Error wrap(const Context& ctx, const Error& err) {
  auto e = std::make_shared<locerrors::Idlang1ApiError>(err, std::string(locerrors::kQuxamEndpointName), ctx,
                                                        locerrors::LocMsgsFromFaultMsgs());
  return locerrors::ToError(e);
}

// Puts config (a record of the AgencyConfigInfo family) into the request's handle slot.
Status setConfig(xml::Value& slot, const xml::Value& config) {
  if (!t25::IsInFamily(config, qdesc::AgencyConfigInfo)) {
    return platform::errors::Failf("quxam: the agency configuration is not an AgencyConfigInfo record");
  }
  slot = t25::MakeHandle(*slot.Type(), config);
  return {};
}

// A reference written as its record in source notation.
std::string gofmtRef(const MOR& r) {
  return platform::gofmt::Sprintf("types.ManagedObjectReference{Type:%q, Value:%q}", r.Type, r.Value);
}

bool isManagedObjectNotFound(const Error& err) {
  return soap::IsFault(err, t25::desc::ManagedObjectNotFound);
}

// The agency-name test of the lookups.
bool nameMatches(std::string_view agencyName, std::string_view want, bool prefixMatch) {
  if (want.empty()) return true;
  return agencyName == want || (prefixMatch && agencyName.starts_with(want));
}

// The compute resources of a compute-resource scope; none for an absent scope (*absent set),
// another kind or an empty one.
std::optional<std::vector<MOR>> computeResources(const xml::Value& scope, bool* absent) {
  const xml::Value* rec = t25::HeldRecord(scope);
  *absent = rec == nullptr;
  if (rec == nullptr || !t25::IsInFamily(*rec, qdesc::AgencyComputeResourceScope)) return std::nullopt;
  auto s = qt::AgencyComputeResourceScope::FromValue(*rec);
  if (!s || s->ComputeResource.empty()) return std::nullopt;
  return s->ComputeResource;
}

}  // namespace

MOR QuarnManagerMoRef() {
  return MOR{.Type = "QuarnAgentManager", .Value = "QuarnAgentManager"};
}

bool IsNotFoundError(const Error& err) {
  if (isManagedObjectNotFound(err)) return true;
  if (auto loc = platform::errors::As<locerrors::LocErrorPtr>(err)) {
    return dynamic_cast<const locerrors::ResourceNotFoundError*>(loc->get()) != nullptr;
  }
  return false;
}

Status QuxamClientImpl::RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) {
  return Client->RoundTrip(ctx, req, res);
}

Result<std::vector<MOR>> QuxamClientImpl::GetAgencies(const Context& ctx) {
  ZT_TRY(auto res, methods::QueryAgency(ctx, *this, request(qdesc::QueryAgency, QuarnManagerMoRef)));
  return refs(res);
}

Result<MOR> QuxamClientImpl::CreateAgency(const Context& ctx, const xml::Value& config,
                                          std::string_view initialGoalState) {
  xml::Value req = request(qdesc::CreateAgency, QuarnManagerMoRef);
  ZT_CHECK(setConfig(*req.FieldByName("AgencyConfigInfo"), config));
  req.FieldByName("InitialGoalState")->SetStr(std::string(initialGoalState));
  ZT_TRY(auto res, methods::CreateAgency(ctx, *this, req));
  const xml::Value* rv = returnval(res);
  return rv != nullptr ? MOR::ReadSlots(*rv) : MOR{};
}

Result<xml::Value> QuxamClientImpl::AgencyQueryConfig(const Context& ctx, const MOR& agency) {
  ZT_TRY(auto res, methods::QueryConfig(ctx, *this, request(qdesc::QueryConfig, agency)));
  const xml::Value* rv = returnval(res);
  if (rv == nullptr) return xml::Value::Zero(qdesc::AgencyConfigInfo);
  return held(*rv);
}

Result<QuxamObjectRuntimeInfo> QuxamClientImpl::AgencyQueryRuntime(const Context& ctx, const MOR& agency) {
  ZT_TRY(auto res, methods::AgencyQueryRuntime(ctx, *this, request(qdesc::AgencyQueryRuntime, agency)));
  const xml::Value* rv = returnval(res);
  if (rv == nullptr) return QuxamObjectRuntimeInfo{};
  return QuxamObjectRuntimeInfo::FromValue(held(*rv));
}

Result<std::vector<MOR>> QuxamClientImpl::GetAgents(const Context& ctx, const MOR& agency) {
  ZT_TRY(auto res, methods::QueryAgent(ctx, *this, request(qdesc::QueryAgent, agency)));
  return refs(res);
}

Result<AgentRuntimeInfo> QuxamClientImpl::AgentQueryRuntime(const Context& ctx, const MOR& agent) {
  ZT_TRY(auto res, methods::AgentQueryRuntime(ctx, *this, request(qdesc::AgentQueryRuntime, agent)));
  const xml::Value* rv = returnval(res);
  if (rv == nullptr) return AgentRuntimeInfo{};
  return AgentRuntimeInfo::FromValue(*rv);
}

Status QuxamClientImpl::DestroyAgency(const Context& ctx, const MOR& agency) {
  ZT_TRY(auto res, methods::DestroyAgency(ctx, *this, request(qdesc::DestroyAgency, agency)));
  (void)res;
  return {};
}

Status QuxamClientImpl::MarkAgentAsAvailable(const Context& ctx, const MOR& agent) {
  ZT_TRY(auto res, methods::MarkAsAvailable(ctx, *this, request(qdesc::MarkAsAvailable, agent)));
  (void)res;
  return {};
}

Status QuxamClientImpl::ResolveIssues(const Context& ctx, const MOR& agent,
                                      const std::vector<std::int32_t>& keys) {
  xml::Value req = request(qdesc::Resolve, agent);
  xml::Value& list = *req.FieldByName("IssueKey");
  for (std::int32_t k : keys)
    list.AppendZero().SetInt(k);
  ZT_TRY(auto res, methods::Resolve(ctx, *this, req));
  (void)res;
  return {};
}

Status QuxamClientImpl::UpdateAgency(const Context& ctx, const MOR& agency, const xml::Value& config) {
  xml::Value req = request(qdesc::Update, agency);
  ZT_CHECK(setConfig(*req.FieldByName("Config"), config));
  ZT_TRY(auto res, methods::Update(ctx, *this, req));
  (void)res;
  return {};
}

Result<QuxamClient::AgentInfo> QuxamClientImpl::GetAgentInfo(const Context& ctx, const MOR& agency) {
  auto log = logger::CtxLog(ctx);
  auto agents = GetAgents(ctx, agency);
  if (!agents) {
    log.Errorf("Failed to get agents for agency %v. Err %v", agency.String(), agents.error());
    return std::unexpected(wrap(ctx, agents.error()));
  }
  if (agents->empty()) return AgentInfo{};
  const MOR& agent = agents->front();
  auto info = AgentQueryRuntime(ctx, agent);
  if (!info) {
    log.Errorf("Failed to get API server agent %v runtime info. Err %v", agent.String(), info.error());
    return std::unexpected(wrap(ctx, info.error()));
  }
  return AgentInfo{.Agent = agent, .RuntimeInfo = std::move(*info)};
}

Result<std::vector<MOR>> QuxamClientImpl::find(const Context& ctx, const MOR* cluster, std::string_view name,
                                               bool prefixMatch) {
  auto log = logger::CtxLog(ctx);
  auto agencies = GetAgencies(ctx);
  if (!agencies) {
    log.Errorf("Failed to get QUXAM agencies. Err %v", agencies.error());
    return std::unexpected(wrap(ctx, agencies.error()));
  }
  log.Debugf("Looking for agencies matching '%s' (prefixMatch: %t) in set of %d", name, prefixMatch,
             agencies->size());
  std::vector<MOR> out;
  for (std::size_t i = 0; i < agencies->size(); ++i) {
    const MOR& agency = (*agencies)[i];
    auto cfg = AgencyQueryConfig(ctx, agency);
    if (!cfg) {
      if (cluster != nullptr && IsNotFoundError(cfg.error())) {
        log.Debugf("Agency[%d] not found", i);
        continue;
      }
      log.Errorf("Failed to query QUXAM agency %v config. Err %v", agency.String(), cfg.error());
      if (cluster == nullptr) continue;
      return std::unexpected(wrap(ctx, cfg.error()));
    }
    auto base = qt::AgencyConfigInfo::FromValue(*cfg);
    if (!base) continue;
    if (!name.empty()) {
      log.Debugf("Inspecting agency '%s'", base->AgencyName);
      if (!nameMatches(base->AgencyName, name, prefixMatch)) continue;
    }
    bool absent = false;
    auto resources = computeResources(base->Scope, &absent);
    if (absent) {
      log.Debugf("Agency '%s' has nil scope", base->AgencyName);
      continue;
    }
    if (!resources) {
      log.Debugf("Agency '%s' scope is not a compute resource", base->AgencyName);
      continue;
    }
    if (cluster == nullptr) {
      out.push_back(agency);
      continue;
    }
    for (const MOR& cr : *resources) {
      if (cr.Type == cluster->Type && cr.Value == cluster->Value) {
        log.Debugf("findQuxamAgencyByCluster found match %s", gofmtRef(agency));
        out.push_back(agency);
        break;
      }
    }
  }
  return out;
}

Result<std::vector<MOR>> QuxamClientImpl::FindQuxamAgencyByCluster(const Context& ctx, const MOR& cluster,
                                                                   std::string_view name, bool prefixMatch) {
  return find(ctx, &cluster, name, prefixMatch);
}

Result<std::vector<MOR>> QuxamClientImpl::FindQuxamAgencyByName(const Context& ctx, std::string_view name,
                                                                bool prefixMatch) {
  return find(ctx, nullptr, name, prefixMatch);
}

QuxamClient::Destroyed QuxamClientImpl::DestroyQuxamAgenciesByRef(const Context& ctx,
                                                                  const std::vector<MOR>& refs) {
  Destroyed out;
  out.Refs.reserve(refs.size());
  for (const MOR& ref : refs) {
    Status st = DestroyAgency(ctx, ref);
    if (st) {
      out.Refs.push_back(ref);
    } else if (!IsNotFoundError(st.error()) && !out.Err) {
      out.Err = st.error();
    }
  }
  return out;
}

QuxamClient::Destroyed QuxamClientImpl::DestroyQuxamAgenciesByName(const Context& ctx, const MOR& cluster,
                                                                   std::string_view name) {
  auto found = FindQuxamAgencyByCluster(ctx, cluster, name, true);
  if (!found) return Destroyed{.Refs = {}, .Err = found.error()};
  if (found->empty()) return Destroyed{};
  return DestroyQuxamAgenciesByRef(ctx, *found);
}

std::shared_ptr<QuxamClient> NewClient(const trelkit::trel25::soap::Client& soap) {
  auto sc = soap.NewServiceClient(kPath, kNamespace);
  return std::make_shared<QuxamClientImpl>(sc ? *sc : nullptr);
}

std::shared_ptr<QuxamClient> NewClient(const trelkit::Client& c) {
  return NewClient(*c.Client->Client);
}

}  // namespace zt::server::quxamlib
