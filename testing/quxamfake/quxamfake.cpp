#include "testing/quxamfake/quxamfake.h"

#include <map>
#include <mutex>

#include "platform/http/server/server.h"
#include "trelkit/quxam/methods/desc.h"
#include "trelkit/quxam/types/desc.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/object.h"
#include "trelkit/simulator/registry.h"
#include "trelkit/simulator/service.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::test::quxamfake {

namespace sim = ::zt::trelkit::simulator;
namespace qdesc = ::zt::trelkit::quxam::types::desc;
namespace qmdesc = ::zt::trelkit::quxam::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace t25 = ::zt::trelkit::trel25::types;
namespace http = ::zt::platform::http::server;

extern const xml::TypeDescription ManagerObjPtr, AgencyObjPtr, AgentObjPtr;

namespace {
constexpr xml::FieldDescription kSelfOnly[] = {
    {.name = "Self", .type = &tdesc::ManagedObjectReference, .tag = "-"},
};
}  // namespace

const xml::TypeDescription ManagerObj{.kind = xml::Kind::kStruct,
                                      .name = "QuarnAgentManager",
                                      .display = "quxamfake.QuarnAgentManager",
                                      .fields = kSelfOnly,
                                      .pointer = &ManagerObjPtr};
const xml::TypeDescription ManagerObjPtr{
    .kind = xml::Kind::kPtr, .name = "", .display = "*quxamfake.QuarnAgentManager", .elem = &ManagerObj};
const xml::TypeDescription AgencyObj{.kind = xml::Kind::kStruct,
                                     .name = "Agency",
                                     .display = "quxamfake.Agency",
                                     .fields = kSelfOnly,
                                     .pointer = &AgencyObjPtr};
const xml::TypeDescription AgencyObjPtr{
    .kind = xml::Kind::kPtr, .name = "", .display = "*quxamfake.Agency", .elem = &AgencyObj};
const xml::TypeDescription AgentObj{.kind = xml::Kind::kStruct,
                                    .name = "Agent",
                                    .display = "quxamfake.Agent",
                                    .fields = kSelfOnly,
                                    .pointer = &AgentObjPtr};
const xml::TypeDescription AgentObjPtr{
    .kind = xml::Kind::kPtr, .name = "", .display = "*quxamfake.Agent", .elem = &AgentObj};

namespace {

const MOR kManagerRef{"QuarnAgentManager", "QuarnAgentManager"};

struct AgencyState {
  xml::Value config;
  std::vector<MOR> agents;
  bool gone = false;
};
struct AgentState {
  xml::Value runtime;
  bool gone = false;
};
struct Failure {
  int status = 0;  // 0: a SOAP fault
  std::string fault;
};

struct State {
  std::mutex mu;
  int next = 0;
  std::vector<MOR> list;  // the agent manager's agency list
  std::map<std::string, AgencyState> agencies;
  std::map<std::string, AgentState> agents;
  std::map<std::pair<std::string, std::string>, Failure> failures;  // (method, target value)
  std::vector<MOR> destroyed;
  std::vector<Created> created;
};
State& state() {
  static State s;
  return s;
}

MOR newRef(State& s, const char* type, const char* prefix) {
  return MOR{type, std::string(prefix) + std::to_string(++s.next)};
}

MOR addAgencyLocked(State& s, xml::Value config) {
  MOR ref = newRef(s, "Agency", "agency-");
  s.list.push_back(ref);
  s.agencies[ref.Value] = AgencyState{.config = std::move(config), .agents = {}, .gone = false};
  return ref;
}

MOR thisOf(const xml::Value& req) {
  return MOR::ReadSlots(*req.FieldByName("This"));
}

xml::Value systemError(const std::string& text) {
  xml::Value f = sim::NewFault(tdesc::SystemError);
  if (xml::Value* reason = f.FieldByName("Reason")) reason->SetStr(text);
  return f;
}

// The method element's name and the _this value of a request body (empty when not found).
std::pair<std::string, std::string> methodAndTarget(std::string_view body) {
  std::pair<std::string, std::string> out;
  std::size_t b = body.find("Body>");
  if (b != std::string_view::npos) {
    std::size_t lt = body.find('<', b);
    if (lt != std::string_view::npos) {
      std::size_t end = body.find_first_of(" >/", lt + 1);
      if (end != std::string_view::npos) out.first = std::string(body.substr(lt + 1, end - lt - 1));
    }
  }
  std::size_t t = body.find("<_this");
  if (t != std::string_view::npos) {
    std::size_t gt = body.find('>', t);
    std::size_t close = body.find("</_this>", t);
    if (gt != std::string_view::npos && close != std::string_view::npos && gt < close) {
      out.second = std::string(body.substr(gt + 1, close - gt - 1));
    }
  }
  return out;
}

xml::Value empty(const xml::TypeDescription& body, const xml::TypeDescription& res) {
  return sim::ResponseBody(body, xml::Value::Zero(res));
}

class Manager : public sim::Object {
 public:
  Manager() : Object(record(ManagerObj, kManagerRef)) {}
  const sim::Operations& Ops() const override {
    static const sim::Operations ops = [] {
      sim::Operations o;
      o.Add("QueryAgency", sim::Op(&Manager::QueryAgency));
      o.Add("CreateAgency", sim::Op(&Manager::CreateAgency));
      return o;
    }();
    return ops;
  }
  static xml::Value record(const xml::TypeDescription& t, const MOR& ref) {
    xml::Value v = xml::Value::Zero(t);
    ref.WriteSlots(v.Field(0));
    return v;
  }

  xml::Value QueryAgency(sim::Context&, const xml::Value&) {
    xml::Value res = xml::Value::Zero(qmdesc::QueryAgencyResponse);
    State& s = state();
    std::lock_guard lk(s.mu);
    for (const MOR& a : s.list)
      a.WriteSlots(res.FieldByName("Returnval")->AppendZero());
    return sim::ResponseBody(qmdesc::QueryAgencyBody, std::move(res));
  }

  xml::Value CreateAgency(sim::Context&, const xml::Value& req) {
    const xml::Value* cfg = t25::HeldRecord(*req.FieldByName("AgencyConfigInfo"));
    if (cfg == nullptr) {
      xml::Value ia = sim::NewFault(tdesc::InvalidArgument);
      ia.FieldByName("InvalidProperty")->SetStr("agencyConfigInfo");
      return sim::FaultBody(qmdesc::CreateAgencyBody, "no agency configuration", std::move(ia));
    }
    State& s = state();
    std::lock_guard lk(s.mu);
    MOR ref = addAgencyLocked(s, cfg->Clone());
    s.created.push_back(Created{ref, req.FieldByName("InitialGoalState")->Str()});
    return sim::RefResponseBody(qmdesc::CreateAgencyBody, qmdesc::CreateAgencyResponse, ref);
  }
};

class AgencyKind : public sim::Object {
 public:
  AgencyKind() : Object(Manager::record(AgencyObj, MOR{"Agency", "agency-kind"})) {}
  const sim::Operations& Ops() const override {
    static const sim::Operations ops = [] {
      sim::Operations o;
      o.Add("QueryConfig", sim::Op(&AgencyKind::QueryConfig));
      o.Add("AgencyQueryRuntime", sim::Op(&AgencyKind::AgencyQueryRuntime));
      o.Add("QueryAgent", sim::Op(&AgencyKind::QueryAgent));
      o.Add("DestroyAgency", sim::Op(&AgencyKind::DestroyAgency));
      o.Add("Update", sim::Op(&AgencyKind::Update));
      return o;
    }();
    return ops;
  }

  xml::Value QueryConfig(sim::Context&, const xml::Value& req) {
    xml::Value res = xml::Value::Zero(qmdesc::QueryConfigResponse);
    State& s = state();
    std::lock_guard lk(s.mu);
    xml::Value& rv = *res.FieldByName("Returnval");
    rv = t25::MakeHandle(*rv.Type(), s.agencies.at(thisOf(req).Value).config.Clone());
    return sim::ResponseBody(qmdesc::QueryConfigBody, std::move(res));
  }

  xml::Value AgencyQueryRuntime(sim::Context&, const xml::Value& req) {
    xml::Value info = xml::Value::Zero(qdesc::QuxamObjectRuntimeInfo);
    info.FieldByName("Status")->SetStr("green");
    info.FieldByName("GoalState")->SetStr("enabled");
    thisOf(req).WriteSlots(*info.FieldByName("Entity"));
    xml::Value res = xml::Value::Zero(qmdesc::AgencyQueryRuntimeResponse);
    xml::Value& rv = *res.FieldByName("Returnval");
    rv = t25::MakeHandle(*rv.Type(), std::move(info));
    return sim::ResponseBody(qmdesc::AgencyQueryRuntimeBody, std::move(res));
  }

  xml::Value QueryAgent(sim::Context&, const xml::Value& req) {
    xml::Value res = xml::Value::Zero(qmdesc::QueryAgentResponse);
    State& s = state();
    std::lock_guard lk(s.mu);
    for (const MOR& a : s.agencies.at(thisOf(req).Value).agents)
      a.WriteSlots(res.FieldByName("Returnval")->AppendZero());
    return sim::ResponseBody(qmdesc::QueryAgentBody, std::move(res));
  }

  xml::Value DestroyAgency(sim::Context&, const xml::Value& req) {
    MOR ref = thisOf(req);
    State& s = state();
    std::lock_guard lk(s.mu);
    s.agencies.at(ref.Value).gone = true;
    std::erase(s.list, ref);
    s.destroyed.push_back(ref);
    return empty(qmdesc::DestroyAgencyBody, qmdesc::DestroyAgencyResponse);
  }

  xml::Value Update(sim::Context&, const xml::Value& req) {
    const xml::Value* cfg = t25::HeldRecord(*req.FieldByName("Config"));
    State& s = state();
    std::lock_guard lk(s.mu);
    if (cfg != nullptr) s.agencies.at(thisOf(req).Value).config = cfg->Clone();
    return empty(qmdesc::UpdateBody, qmdesc::UpdateResponse);
  }
};

class AgentKind : public sim::Object {
 public:
  AgentKind() : Object(Manager::record(AgentObj, MOR{"Agent", "agent-kind"})) {}
  const sim::Operations& Ops() const override {
    static const sim::Operations ops = [] {
      sim::Operations o;
      o.Add("AgentQueryRuntime", sim::Op(&AgentKind::AgentQueryRuntime));
      o.Add("MarkAsAvailable", sim::Op(&AgentKind::MarkAsAvailable));
      o.Add("Resolve", sim::Op(&AgentKind::Resolve));
      return o;
    }();
    return ops;
  }

  xml::Value AgentQueryRuntime(sim::Context&, const xml::Value& req) {
    xml::Value res = xml::Value::Zero(qmdesc::AgentQueryRuntimeResponse);
    State& s = state();
    std::lock_guard lk(s.mu);
    sim::AssignValue(*res.FieldByName("Returnval"), s.agents.at(thisOf(req).Value).runtime.Clone());
    return sim::ResponseBody(qmdesc::AgentQueryRuntimeBody, std::move(res));
  }

  xml::Value MarkAsAvailable(sim::Context&, const xml::Value&) {
    return empty(qmdesc::MarkAsAvailableBody, qmdesc::MarkAsAvailableResponse);
  }

  xml::Value Resolve(sim::Context&, const xml::Value& req) {
    xml::Value res = xml::Value::Zero(qmdesc::ResolveResponse);
    *res.FieldByName("Returnval") = req.FieldByName("IssueKey")->Clone();
    return sim::ResponseBody(qmdesc::ResolveBody, std::move(res));
  }
};

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    sim::RegisterEndpoint([](sim::Service& svc, sim::Registry&) {
      auto r = std::make_shared<sim::Registry>();
      r->Namespace = "quxam";
      r->Path = kPath;
      r->Put(std::make_shared<Manager>());
      auto agencyKind = std::make_shared<AgencyKind>();
      auto agentKind = std::make_shared<AgentKind>();
      r->Handler = [agencyKind, agentKind](sim::Context&, const sim::Method& m) -> sim::Registry::HookResult {
        State& s = state();
        std::lock_guard lk(s.mu);
        if (auto f = s.failures.find({m.Name, m.This.Value});
            f != s.failures.end() && f->second.status == 0) {
          return {.Target = nullptr, .Fault = systemError(f->second.fault)};
        }
        if (auto a = s.agencies.find(m.This.Value);
            m.This.Type == "Agency" && a != s.agencies.end() && !a->second.gone) {
          return {.Target = agencyKind, .Fault = std::nullopt};
        }
        if (auto a = s.agents.find(m.This.Value);
            m.This.Type == "Agent" && a != s.agents.end() && !a->second.gone) {
          return {.Target = agentKind, .Fault = std::nullopt};
        }
        return {};
      };
      svc.sdk.emplace(kPath, r);
      sim::Service* service = &svc;
      svc.ServeMux.Handle(kPath, [service](const http::Request& req, http::ResponseWriter& w) {
        auto [method, target] = methodAndTarget(req.body);
        {
          State& s = state();
          std::lock_guard lk(s.mu);
          if (auto f = s.failures.find({method, target}); f != s.failures.end() && f->second.status != 0) {
            w.WriteHeader(f->second.status);
            return;
          }
        }
        service->ServeSDK(req, w);
      });
    });
  });
}

void Reset() {
  State& s = state();
  std::lock_guard lk(s.mu);
  s.list.clear();
  s.agencies.clear();
  s.agents.clear();
  s.failures.clear();
  s.destroyed.clear();
  s.created.clear();
}

MOR AddAgencyConfig(xml::Value config) {
  State& s = state();
  std::lock_guard lk(s.mu);
  return addAgencyLocked(s, std::move(config));
}

MOR AddAgency(const std::string& name, std::optional<std::vector<MOR>> computeResources) {
  xml::Value cfg = xml::Value::Zero(qdesc::AgencyConfigInfo);
  cfg.FieldByName("AgencyName")->SetStr(name);
  if (computeResources) {
    xml::Value scope = xml::Value::Zero(qdesc::AgencyComputeResourceScope);
    for (const MOR& r : *computeResources)
      r.WriteSlots(scope.FieldByName("ComputeResource")->AppendZero());
    xml::Value& slot = *cfg.FieldByName("Scope");
    slot = t25::MakeHandle(*slot.Type(), std::move(scope));
  }
  return AddAgencyConfig(std::move(cfg));
}

MOR AddAgent(const MOR& agency, xml::Value runtimeInfo) {
  State& s = state();
  std::lock_guard lk(s.mu);
  MOR ref = newRef(s, "Agent", "agent-");
  s.agents[ref.Value] = AgentState{.runtime = std::move(runtimeInfo), .gone = false};
  s.agencies.at(agency.Value).agents.push_back(ref);
  return ref;
}

void Vanish(const MOR& ref) {
  State& s = state();
  std::lock_guard lk(s.mu);
  if (auto a = s.agencies.find(ref.Value); ref.Type == "Agency" && a != s.agencies.end())
    a->second.gone = true;
  if (auto a = s.agents.find(ref.Value); ref.Type == "Agent" && a != s.agents.end()) a->second.gone = true;
}

void FailWithStatus(const std::string& method, const MOR& target, int status) {
  State& s = state();
  std::lock_guard lk(s.mu);
  s.failures[{method, target.Value}] = Failure{.status = status, .fault = {}};
}

void FailWithFault(const std::string& method, const MOR& target, const std::string& faultString) {
  State& s = state();
  std::lock_guard lk(s.mu);
  s.failures[{method, target.Value}] = Failure{.status = 0, .fault = faultString};
}

std::vector<MOR> Destroyed() {
  State& s = state();
  std::lock_guard lk(s.mu);
  return s.destroyed;
}

std::vector<Created> CreatedAgencies() {
  State& s = state();
  std::lock_guard lk(s.mu);
  return s.created;
}

}  // namespace zt::test::quxamfake
