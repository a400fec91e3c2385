// The service "example.brannix.omnex.session": a caller authenticated with a token turns it into an
// API session (create), describes it (get) and ends it (delete). The sessions live in the
// process-wide store of server/rellum/auth; the token and its claims come from the call's security
// context as the authentication filter left them.
#pragma once

#include <memory>
#include <string>

#include "server/rellum/omnex/session_provider.h"

namespace zt::server::rellum::impl::zeltor {

class SessionImpl final : public omnex::SessionProvider {
 public:
  // Stores a session for the caller's token until the token's "exp" and returns its id (the token).
  Result<std::string> Create(const std::shared_ptr<rellumrt::core::ExecutionContext>& exec) override;
  // Ends the caller's session; succeeds whether or not it was stored.
  Status Delete(const std::shared_ptr<rellumrt::core::ExecutionContext>& exec) override;
  // The caller's session, its last access stamped now.
  Result<omnex::SessionInfo> Get(const std::shared_ptr<rellumrt::core::ExecutionContext>& exec) override;
};

}  // namespace zt::server::rellum::impl::zeltor
