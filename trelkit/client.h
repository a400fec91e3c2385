// The top-level client of the management server: the management-API client together with a
// session manager, logged in with the user information of the server URL when it has any.
//
//   ZT_TRY(auto c, trelkit::NewClient(ctx, url, insecure));  // "https://user:pw@mgmt/sdk" logs in
//   ZT_TRY(auto now, trel25::methods::GetCurrentTime(ctx, *c));
//   ZT_CHECK(c->Logout(ctx));
//
// The record holds no lock: after construction it is only read, and concurrent calls are as safe
// as the management-API client, the session manager and the SOAP client make them.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/session/manager.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/soap/roundtripper.h"

namespace zt::trelkit {

using platform::context::Context;

class Client : public trel25::soap::RoundTripper {
 public:
  // The management-API client; its SOAP client, round tripper and service content are this
  // client's.
  trel25::ClientPtr Client;
  // Bound to the same management-API client; it holds the session once a login succeeded.
  std::shared_ptr<session::Manager> SessionManager;

  // The session manager's Login.
  Status Login(const Context& ctx, const std::optional<session::UserInfo>& user);
  // The session manager's Logout; afterwards, whatever its result, the SOAP client's idle
  // connections are closed. The result is the logout's.
  Status Logout(const Context& ctx);

  // ---- Of the management-API client ----
  Status RoundTrip(const Context& ctx, const trel25::xml::Value& req, trel25::xml::Value& res) override;
  bool IsCRV() const;
  bool Valid() const;
  std::string Path() const;
  Status UseServiceVersion(const Context& ctx, std::initializer_list<std::string_view> kind = {});
  // The management-API client's JSON form; the session manager is not part of it.
  Result<std::string> MarshalJSON() const;
  Status UnmarshalJSON(std::string_view json);
};

using ClientPtr = std::shared_ptr<Client>;

// A SOAP client for url (insecure: the server's certificate is not verified), the management-API
// client over it (which fetches the service content) and a session manager without session; when
// url carries user information, logs in with it. A failed fetch or login gives its error.
Result<ClientPtr> NewClient(const Context& ctx, const trel25::soap::URL& url, bool insecure);

}  // namespace zt::trelkit
