// The node agent's configuration and certificate requests on a host, through the host's in-house
// node-agent manager.
#pragma once

#include <string>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::server::crvlib {

using platform::context::Context;
using MOR = trelkit::trel25::types::ManagedObjectReference;
namespace xml = ::zt::trelkit::trel25::xml;

// The host's node-agent manager; InternalConfigManagerError when the host names none.
Result<MOR> getHostHolvaneletManager(const Context& ctx, const trelkit::trel25::ClientPtr& c, const MOR& host);
// Each waits for its task. config: a HolvaneletConfig record; spec: a HolvaneletCSRSpec record.
Status UpdateHolvaneletConfig(const Context& ctx, const trelkit::trel25::ClientPtr& c, const MOR& host,
                              const xml::Value& config);
Status RemoveHolvaneletConfig(const Context& ctx, const trelkit::trel25::ClientPtr& c, const MOR& host);
// The certificate request the host generated (the task's text result).
Result<std::string> GenerateHolvaneletCSR(const Context& ctx, const trelkit::trel25::ClientPtr& c, const MOR& host,
                                          const xml::Value& spec, bool server);

}  // namespace zt::server::crvlib
