// The in-house REST resources under "/rest/com/brannix" and the session check.
//
//   ZT_CHECK(internal::rest::Get(ctx, *client));   // success while the session is valid
//
// Unlike the library's resources, WithAction and WithParameter replace the whole query with their
// one pair.
#pragma once

#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/url/url.h"
#include "trelkit/rellum/rest/rest.h"

namespace zt::trelkit_internal::rest {

namespace librest = ::zt::trelkit::rellum::rest;
using platform::context::Context;

inline constexpr std::string_view kPath = "/rest/com/brannix";

// Anything that yields a copy of an endpoint URL (the SOAP client does).
template <class T>
concept CloneURL = requires(const T& t) {
  { t.URL() } -> std::convertible_to<platform::url::URL>;
};

class Resource : public librest::Resource {
 public:
  using librest::Resource::Resource;
  // The query becomes exactly "~action=<action>".
  Resource& WithAction(std::string_view action);
  // The query becomes exactly "<name>=<value>".
  Resource& WithParameter(std::string_view name, std::string_view value);
};

// A resource of the endpoint's URL with the path "/rest/com/brannix" followed by path.
Resource URL(platform::url::URL endpoint, std::string_view path);
template <CloneURL C>
Resource URL(const C& c, std::string_view path) {
  return URL(platform::url::URL(c.URL()), path);
}

// POST "/rest/com/brannix/omnex/session?~action=get" without body: success while the session is
// valid, else the failure of Do (a statusError with 401 once the session is gone).
Status Get(const Context& ctx, librest::Client& c);

}  // namespace zt::trelkit_internal::rest
