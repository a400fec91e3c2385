// The service's client of the host agent manager ("/quxam/sdk", namespace "quxam"): agencies and
// agents, one SOAP call per simple operation, and the compound lookups and bulk destroy of the
// service's agencies. Made anew for every caller over the management-server connection's SOAP
// client (no network call); it keeps no state of its own.
//
// The simple operations return the round trip's error unchanged; the compound ones wrap it in an
// Idlang1ApiError naming "Brannix Quarn Agent Manager (quxam)". An agency that is gone (the
// service's ResourceNotFoundError, or a SOAP fault whose detail is ManagedObjectNotFound) counts
// as gone, not as a failure, where the operation says so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "rellumlib/rellum/std/std.h"
#include "trelkit/quxam/types/typed.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit {
class Client;
}  // namespace zt::trelkit

namespace zt::server::quxamlib {

using platform::context::Context;
namespace xml = ::zt::trelkit::trel25::xml;
using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;
using ::zt::trelkit::quxam::types::AgentRuntimeInfo;
using ::zt::trelkit::quxam::types::QuxamObjectRuntimeInfo;

inline constexpr std::string_view kPath = "/quxam/sdk";
inline constexpr std::string_view kNamespace = "quxam";
// The prefix of the names of the service's own agencies.
inline constexpr std::string_view kAgencyNamePrefix = "brannix-zqsv-";

// The agent manager object.
MOR QuarnManagerMoRef();

// Whether err says that the object is gone: the service's localized ResourceNotFoundError, or a
// SOAP fault whose detail is ManagedObjectNotFound.
bool IsNotFoundError(const Error& err);

class QuxamClient {
 public:
  virtual ~QuxamClient() = default;
  // A record of the AgencyConfigInfo family (its concrete record).
  virtual Result<xml::Value> AgencyQueryConfig(const Context& ctx, const MOR& agency) = 0;
  virtual Result<QuxamObjectRuntimeInfo> AgencyQueryRuntime(const Context& ctx, const MOR& agency) = 0;
  virtual Result<AgentRuntimeInfo> AgentQueryRuntime(const Context& ctx, const MOR& agent) = 0;
  // config: an AgencyConfigInfoEx record (any record of the AgencyConfigInfo family).
  virtual Result<MOR> CreateAgency(const Context& ctx, const xml::Value& config,
                                   std::string_view initialGoalState) = 0;
  virtual Status DestroyAgency(const Context& ctx, const MOR& agency) = 0;
  // The references whose destruction was started, and the first error that is not a not-found
  // one: both can be set at once.
  struct Destroyed {
    std::vector<MOR> Refs;
    std::optional<Error> Err;
  };
  virtual Destroyed DestroyQuxamAgenciesByName(const Context& ctx, const MOR& cluster,
                                               std::string_view name) = 0;
  virtual Destroyed DestroyQuxamAgenciesByRef(const Context& ctx, const std::vector<MOR>& refs) = 0;
  virtual Result<std::vector<MOR>> FindQuxamAgencyByCluster(const Context& ctx, const MOR& cluster,
                                                            std::string_view name, bool prefixMatch) = 0;
  virtual Result<std::vector<MOR>> FindQuxamAgencyByName(const Context& ctx, std::string_view name,
                                                         bool prefixMatch) = 0;
  virtual Result<std::vector<MOR>> GetAgencies(const Context& ctx) = 0;
  // The first agent of the agency with its runtime info; none when the agency has no agents.
  struct AgentInfo {
    std::optional<MOR> Agent;
    std::optional<AgentRuntimeInfo> RuntimeInfo;
  };
  virtual Result<AgentInfo> GetAgentInfo(const Context& ctx, const MOR& agency) = 0;
  virtual Result<std::vector<MOR>> GetAgents(const Context& ctx, const MOR& agency) = 0;
  virtual Status MarkAgentAsAvailable(const Context& ctx, const MOR& agent) = 0;
  virtual Status ResolveIssues(const Context& ctx, const MOR& agent,
                               const std::vector<std::int32_t>& issueKeys) = 0;
  virtual Status UpdateAgency(const Context& ctx, const MOR& agency, const xml::Value& config) = 0;
};

class QuxamClientImpl final : public QuxamClient, public trelkit::trel25::soap::RoundTripper {
 public:
  explicit QuxamClientImpl(trelkit::trel25::soap::ClientPtr client) : Client(std::move(client)) {}

  Status RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) override;

  Result<xml::Value> AgencyQueryConfig(const Context& ctx, const MOR& agency) override;
  Result<QuxamObjectRuntimeInfo> AgencyQueryRuntime(const Context& ctx, const MOR& agency) override;
  Result<AgentRuntimeInfo> AgentQueryRuntime(const Context& ctx, const MOR& agent) override;
  Result<MOR> CreateAgency(const Context& ctx, const xml::Value& config,
                           std::string_view initialGoalState) override;
  Status DestroyAgency(const Context& ctx, const MOR& agency) override;
  Destroyed DestroyQuxamAgenciesByName(const Context& ctx, const MOR& cluster,
                                       std::string_view name) override;
  Destroyed DestroyQuxamAgenciesByRef(const Context& ctx, const std::vector<MOR>& refs) override;
  Result<std::vector<MOR>> FindQuxamAgencyByCluster(const Context& ctx, const MOR& cluster,
                                                    std::string_view name, bool prefixMatch) override;
  Result<std::vector<MOR>> FindQuxamAgencyByName(const Context& ctx, std::string_view name,
                                                 bool prefixMatch) override;
  Result<std::vector<MOR>> GetAgencies(const Context& ctx) override;
  Result<AgentInfo> GetAgentInfo(const Context& ctx, const MOR& agency) override;
  Result<std::vector<MOR>> GetAgents(const Context& ctx, const MOR& agency) override;
  Status MarkAgentAsAvailable(const Context& ctx, const MOR& agent) override;
  Status ResolveIssues(const Context& ctx, const MOR& agent,
                       const std::vector<std::int32_t>& issueKeys) override;
  Status UpdateAgency(const Context& ctx, const MOR& agency, const xml::Value& config) override;

  // The agent manager endpoint's service client.
  trelkit::trel25::soap::ClientPtr Client;
  MOR QuarnManagerMoRef = quxamlib::QuarnManagerMoRef();

 private:
  Result<std::vector<MOR>> find(const Context& ctx, const MOR* cluster, std::string_view name,
                                bool prefixMatch);
};

// A client over the management-server connection of c (its innermost SOAP client). No network call.
std::shared_ptr<QuxamClient> NewClient(const trelkit::Client& c);
// The same over a SOAP client of the management server.
std::shared_ptr<QuxamClient> NewClient(const trelkit::trel25::soap::Client& soap);

// ---- The agent lister and the agent issue messages ----

struct Agent {
  MOR Moref;
  std::string AgencyName;
  MOR AgencyMoref;
  AgentRuntimeInfo RuntimeInfo;
  std::shared_ptr<const std::vector<MOR>> ComputeResources;

  // The runtime info holds a VM hook whose state is exactly "provisioned".
  bool IsAgentVMProvisioned() const;
};

// Lists every agent of the service's own agencies ("brannix-zqsv-...") with its runtime info, for
// the polling informer. A not-found fault skips the agency or agent; any other failure ends the
// listing with that error, unchanged.
struct AgentLister {
  std::function<std::shared_ptr<QuxamClient>()> ClientGetter;
  Result<std::vector<std::shared_ptr<Agent>>> List(const Context& ctx) const;
};

// The message for an issue of the agent manager (a record of its issue family, or none).
rellumlib::rellum::std_::LocalizableMessage GetQUXAMIssueLocMsg(const Context& ctx, const xml::Value* issue);

}  // namespace zt::server::quxamlib
