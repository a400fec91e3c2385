// The management-API client: a SOAP client bound to the management API's namespace and version,
// the server's service content, and the round tripper through which every call of the client
// goes. The client sends nothing itself; wrappers (keep-alive, re-login) may replace RoundTripper,
// each forwarding to the value it replaced:
//
//   ZT_TRY(auto c, trel25::NewClient(ctx, soap::NewClient(url, false)));
//   c->RoundTripper = std::make_shared<keepalive::HandlerSOAP>(c->RoundTripper, period);
//   ZT_TRY(auto now, methods::GetCurrentTime(ctx, *c));
//
// Replacing RoundTripper, UseServiceVersion and UnmarshalJSON belong before the client is shared;
// afterwards every operation only reads the record, and concurrent calls are as safe as the round
// tripper and the SOAP client make them.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/soap/roundtripper.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::trel25 {

using platform::context::Context;

// The XML namespace and the API version given to a SOAP client that has none.
inline constexpr std::string_view kNamespace = "urn:trel25";
inline constexpr std::string_view kVersion = "7.0";
// The URL path of the SOAP endpoint, and the folder of the service versions document.
inline constexpr std::string_view kPath = "/sdk";
// The kind in the name of the service versions document when none is given.
inline constexpr std::string_view kServiceVersionsKind = "trelx";
// The About.ApiType of the inventory server (as opposed to a single host).
inline constexpr std::string_view kCRVApiType = "CorvelHub";

class Client : public soap::RoundTripper {
 public:
  // The SOAP client (URL, cookie jar, certificates, thumbprints, tunnel, transfers); null when the
  // client was built over a round tripper that is not a plain SOAP client.
  soap::ClientPtr Client;
  // The server's service content, fetched once at construction and never refreshed.
  types::ServiceContent ServiceContent;
  // Every call of the client goes through it: the round tripper the client was built on, or a
  // wrapper that forwards to it.
  std::shared_ptr<soap::RoundTripper> RoundTripper;

  // Forwards the call to RoundTripper and returns its error unchanged.
  Status RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) override;

  // Reads the server's service versions document, "/sdk/" + kind + "ServiceVersions.xml" (kind:
  // the first of the list, kServiceVersionsKind when it is empty), with the SOAP client's own HTTP
  // client (not through RoundTripper), and sets the SOAP client's Namespace and Version from its
  // namespace>name and namespace>version elements; an absent element leaves its value as it was.
  // Errors: the transport's unchanged, "http.Get(<path>): <status>" for a status other than 200,
  // "xml.Decode(<path>): <reason>" for a document that does not decode (the values may then be
  // partly set). The overload without a context waits as long as the transport lets it.
  Status UseServiceVersion(const Context& ctx, std::initializer_list<std::string_view> kind = {});
  Status UseServiceVersion(std::initializer_list<std::string_view> kind = {});

  // {"SoapClient": <the SOAP client's JSON form>, "ServiceContent": <the service content with its
  // field names as keys>}; the round tripper is not part of it.
  Result<std::string> MarshalJSON() const;
  // Replaces the client as a whole by the decoded one, whose RoundTripper is the decoded SOAP
  // client (wrappers are gone); on an error the client is unchanged.
  Status UnmarshalJSON(std::string_view json);

  // Whether the SOAP client is present and the service content names a session manager.
  bool Valid() const;
  // Always kPath.
  std::string Path() const;
  // Whether the server is the inventory server: About.ApiType is exactly kCRVApiType.
  bool IsCRV() const;
};

using ClientPtr = std::shared_ptr<Client>;

// Builds the client over rt and fetches the service content through it (no session needed).
// When rt is a plain SOAP client it becomes Client and its settings are completed: an empty
// namespace becomes kNamespace, one without ":" gets the prefix "urn:", an empty version becomes
// kVersion. A wrapper is used as it is and leaves Client empty. A failed fetch gives its error.
Result<ClientPtr> NewClient(const Context& ctx, std::shared_ptr<soap::RoundTripper> rt);

}  // namespace zt::trelkit::trel25
