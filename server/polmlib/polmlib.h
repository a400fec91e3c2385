// The service's view of the storage policy service: the policy client (seven operations over the
// library's client of "/polm") and the inspection of a policy's rules without further calls
// (host-local placement, zonal topology). Made anew per request over the management-server
// connection; every failure is the library's or the transport's, unchanged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/polm/types/typed.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit {
class Client;
}  // namespace zt::trelkit
namespace zt::trelkit::polm {
class Client;
}  // namespace zt::trelkit::polm

namespace zt::server::polmlib {

using platform::context::Context;
namespace xml = ::zt::trelkit::trel25::xml;
using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;
using ::zt::trelkit::polm::types::PolmCapabilityConstraintInstance;
using ::zt::trelkit::polm::types::PolmCapabilityProfile;
using ::zt::trelkit::polm::types::PolmCapabilitySubProfileConstraints;
using ::zt::trelkit::polm::types::PolmProfileId;

// The display name of the storage policy service in the messages of failed calls.
inline constexpr std::string_view kPolmEndpointName = "Brannix Holvane Spolm (polsvc)";
// The topologies PolicyTopology gives.
extern const std::string Zonal;
extern const std::string CrossZonal;
// The namespace of tag-based rules, as the policy service reports it.
extern const std::string TagRuleNamespace;

class PolmClient {
 public:
  virtual ~PolmClient() = default;
  // The profile's rules when they are sub-profile constraints; none otherwise.
  virtual Result<std::optional<PolmCapabilitySubProfileConstraints>> CapabilitySubProfileConstraints(
      const Context& ctx, const PolmProfileId& id) = 0;
  // None when a requirement profile of exactly that name exists.
  virtual Status ExistsSPOLMPolicy(const Context& ctx, std::string_view name) = 0;
  // False without error for an id that the service rejects with InvalidArgument.
  virtual Result<bool> ExistsSPOLMPolicyID(const Context& ctx, const PolmProfileId& id) = 0;
  // The datastores that satisfy the policy, in the order of the service's results.
  virtual Result<std::vector<MOR>> FilterCompatibleDatastores(const Context& ctx, const PolmProfileId& id,
                                                              const std::vector<MOR>& datastores) = 0;
  virtual Result<std::string> FindSPOLMPolicyName(const Context& ctx, const PolmProfileId& id) = 0;
  // The storage requirement profiles (records of the PolmProfile family), in the service's order.
  virtual Result<std::vector<xml::Value>> ListProfiles(const Context& ctx) = 0;
  virtual Result<PolmCapabilityProfile> ProfileDetails(const Context& ctx, const PolmProfileId& id) = 0;
};

class PolmClientImpl final : public PolmClient {
 public:
  explicit PolmClientImpl(std::shared_ptr<trelkit::polm::Client> client) : Client(std::move(client)) {}

  Result<std::optional<PolmCapabilitySubProfileConstraints>> CapabilitySubProfileConstraints(
      const Context& ctx, const PolmProfileId& id) override;
  Status ExistsSPOLMPolicy(const Context& ctx, std::string_view name) override;
  Result<bool> ExistsSPOLMPolicyID(const Context& ctx, const PolmProfileId& id) override;
  Result<std::vector<MOR>> FilterCompatibleDatastores(const Context& ctx, const PolmProfileId& id,
                                                      const std::vector<MOR>& datastores) override;
  Result<std::string> FindSPOLMPolicyName(const Context& ctx, const PolmProfileId& id) override;
  Result<std::vector<xml::Value>> ListProfiles(const Context& ctx) override;
  Result<PolmCapabilityProfile> ProfileDetails(const Context& ctx, const PolmProfileId& id) override;

  std::shared_ptr<trelkit::polm::Client> Client;
};

// A policy client on the management server that c is connected to: one round trip for the policy
// service's content; its error unchanged.
Result<std::shared_ptr<PolmClient>> NewClient(const Context& ctx, const trelkit::Client& c);

// Whether the policy places data on host-local storage.
bool IsHostLocalPolicy(const Context& ctx, const PolmProfileId& id,
                       const std::optional<PolmCapabilitySubProfileConstraints>& sub);
// The zonal topology the policy asks for (Zonal or CrossZonal), or none.
std::optional<std::string> PolicyTopology(const Context& ctx,
                                          const std::optional<PolmCapabilitySubProfileConstraints>& sub);

bool verifyDunmereDirectPropertyInstance(const Context& ctx,
                                         const std::vector<PolmCapabilityConstraintInstance>& constraints);
bool verifyDunmereHostLocal(const std::vector<PolmCapabilityConstraintInstance>& constraints);
std::optional<std::string> zonalTopologyValue(
    const std::vector<PolmCapabilityConstraintInstance>& constraints);

}  // namespace zt::server::polmlib
