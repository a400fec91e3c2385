// The start-up of the simulator's inventory library: folders, datacenters and storage pods,
// clusters and resource pools, hosts with their managers, networks and distributed switches,
// datastores with their browser, the file service and the file, virtual-disk and storage-object
// managers.
#pragma once

namespace zt::trelkit::simulator {

// Starts the core (Init) and routes the datastores' file service ("/folder/") on every service.
// Runs once, on the start-up task, before any service is built; later calls do nothing.
// BuildInventory runs it (through InitVMs).
void InitInventory();

}  // namespace zt::trelkit::simulator
