// The process-wide session-oriented REST client of the solution user "corveld-extension".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/context/context.h"
#include "server/pkg/crvrestlib/crvrestlib.h"

namespace zt::server::crvlib {

// A holder-of-key REST signer of a solution user, newly issued for every call. The token
// service's solution signer plugs in here at start-up, before InitSessionOrientedClient.
using GetSolutionSignerFunc = std::function<Result<std::shared_ptr<pkg::crvrestlib::Signer>>(
    const platform::context::Context& ctx, const std::string& solutionUser)>;
void SetSolutionSignerSource(GetSolutionSignerFunc f);

// Makes the session-oriented client for the PNID and the configured CRVPort; sends nothing (the
// first call creates the session).
void InitSessionOrientedClient();

// The client made by InitSessionOrientedClient (null before).
std::shared_ptr<pkg::crvrestlib::SessionOrientedClient> GetSessionOrientedClient();

}  // namespace zt::server::crvlib
