// The client of the lookup service ("/lookupservice/sdk", namespace "lookup", version "2.0"), the
// registry in which the platform's services publish their endpoints and the certificates to trust.
//
//   std::string url = lookup::EndpointURL(ctx, *c, "/sts/STSService", filter);  // never fails
//
// EndpointURL pins the endpoint's certificate thumbprint on c's SOAP client for the endpoint's
// host unless that host already has one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/lookup/types/typed.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/soap/client.h"

namespace zt::trelkit::lookup {

using platform::context::Context;
namespace xml = ::zt::trelkit::trel25::xml;
using types::LookupServiceRegistrationEndpoint;
using types::LookupServiceRegistrationFilter;
using types::LookupServiceRegistrationInfo;
using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;

inline constexpr std::string_view kPath = "/lookupservice/sdk";
inline constexpr std::string_view kNamespace = "lookup";
inline constexpr std::string_view kVersion = "2.0";
// The management server's setting that names the token service's URL, whose host serves lookups.
inline constexpr std::string_view kStsURIOption = "config.corveld.sso.sts.uri";

MOR ServiceInstance();

class Client : public trel25::soap::RoundTripper {
 public:
  trel25::soap::ClientPtr Service;
  types::LookupServiceContent ServiceContent;
  std::shared_ptr<trel25::soap::RoundTripper> RoundTripper;

  Status RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) override;

  // The registrations the filter matches (all without one). Without a registration object in the
  // service content: the error "lookup: no service registration".
  Result<std::vector<LookupServiceRegistrationInfo>> List(const Context& ctx,
                                                          const std::optional<LookupServiceRegistrationFilter>& filter);
  Result<std::string> SiteID(const Context& ctx);
};

using ClientPtr = std::shared_ptr<Client>;

// A lookup client on the host of the management server's token service setting, or on c's host.
Result<ClientPtr> NewClient(const Context& ctx, const trel25::Client& c);

// The URL of the first endpoint of the first registration the filter matches, else fallback.
std::string EndpointURL(const Context& ctx, const trel25::Client& c, std::string_view fallback,
                        const LookupServiceRegistrationFilter& filter);

// The SHA-1 thumbprint ("AA:BB:...") of the endpoint's first trusted certificate; empty when it has
// none or it does not decode (reported on standard error).
std::string EndpointThumbprint(const LookupServiceRegistrationEndpoint& e);

}  // namespace zt::trelkit::lookup
