// The network that carries a network-manager logical switch in a cluster: the first of the
// datacenter's networks, in the finder's order, that is a distributed port group of that logical
// switch spanning every host of the cluster, or an opaque network of that id.
//
//   auto net = crvlib::FindLattixLogicalSwitchByID(ctx, c, lsID, cluster);
#pragma once

#include <string>

#include "server/crvlib/common.h"

namespace zt::server::crvlib {

// ResourceNotFoundError ("Opaque network for Logical Switch ID", the id) when no network
// qualifies; the datacenter, listing and host failures are Idlang1ApiErrors.
Result<types::NetworkReferencePtr> FindLattixLogicalSwitchByID(const Context& ctx, types::TrelxClientIf& client,
                                                               const trelkit::trel25::ClientPtr& c,
                                                               const std::string& switchID, const MOR& cluster);

// The network a network id names for a cluster: a distributed port group of that id, else a
// standard network of that id, else the network of the logical switch of that id in the cluster
// (ResourceNotFoundError "DVPG/Network/OpaqueNetwork" when none). A failure that is no
// missing-object fault ends the search: as it is for the port group; for the standard network the
// reference is returned all the same.
Result<MOR> CreateNetworkMoref(const Context& ctx, types::TrelxClientIf& client, const std::string& networkID,
                               const std::string& clusterID);

}  // namespace zt::server::crvlib
