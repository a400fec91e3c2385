// The client of the management server's distributed-storage health endpoint ("/dunmereHealth",
// namespace "dunmere", requests in "urn:dunmere"), working under the management server's login.
// The package has no constructor: the user makes the endpoint's service client from the
// management-API client's SOAP client and puts it in both Service and RoundTripper.
//
//   auto sc = Must(trel25Client->Client->NewServiceClient(dunmere::kPath, dunmere::kNamespace));
//   dunmere::Client dc{.Service = sc, .RoundTripper = sc, .Trel25Client = trel25Client};
//   ZT_TRY(auto cfg, dc.DunmereClusterGetConfig(ctx, cluster));
//
// Every failure is the transport's (SOAP fault, HTTP status, transport), unchanged; nothing is
// retried and no state is kept.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/object/task.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::dunmere::types {
struct DunmereConfigInfoEx;
}  // namespace zt::trelkit::dunmere::types

namespace zt::trelkit::dunmere {

using platform::context::Context;
namespace xml = ::zt::trelkit::trel25::xml;
using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;

inline constexpr std::string_view kPath = "/dunmereHealth";
inline constexpr std::string_view kNamespace = "dunmere";

// The endpoint's fixed managed objects.
MOR DunmereCrvClusterConfigSystemInstance();
MOR DunmerePerformanceManagerInstance();
MOR DunmereQueryObjectIdentitiesInstance();
MOR DunmerePropertyCollectorInstance();

class Client : public trel25::soap::RoundTripper {
 public:
  // The endpoint's service client.
  trel25::soap::ClientPtr Service;
  // Every request goes through it (the same service client).
  std::shared_ptr<trel25::soap::RoundTripper> RoundTripper;
  // The management-API client, which task wrappers are bound to.
  trel25::ClientPtr Trel25Client;

  Status RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) override;

  // The cluster's configuration; null when the answer holds no configuration.
  Result<std::shared_ptr<types::DunmereConfigInfoEx>> DunmereClusterGetConfig(const Context& ctx,
                                                                              const MOR& cluster);
  // spec: a TrelxDunmereReconfigSpec record. The task that the reconfiguration runs in.
  Result<object::Task> DunmereClusterReconfig(const Context& ctx, const MOR& cluster, const xml::Value& spec);
  // specs: DunmerePerfQuerySpec records. DunmerePerfEntityMetricCSV records.
  Result<std::vector<xml::Value>> DunmerePerfQueryPerf(const Context& ctx, const std::optional<MOR>& cluster,
                                                       const std::vector<xml::Value>& specs);
  // A DunmereObjectIdentityAndHealth record, or none.
  Result<std::optional<xml::Value>> DunmereQueryObjectIdentities(const Context& ctx, const MOR& cluster);
  // The "config" of a host's distributed-storage system as a DunmereHostConfigInfoEx record;
  // "host Dunmere config not found" when the answer holds none.
  Result<xml::Value> DunmereHostGetConfig(const Context& ctx, const MOR& system);
};

}  // namespace zt::trelkit::dunmere
