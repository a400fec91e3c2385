// The start-up of the simulator's VM library: virtual machines (creation in folders, files,
// devices, power, reconfiguration, snapshots, clones), guest operations in containers, guest
// customization, OVF descriptors, Kitbox apps and the import and export transfer leases.
#pragma once

namespace zt::trelkit::simulator {

// Starts the inventory (InitInventory) and adds what the VMs bring to the kinds and the HTTP face
// below them: CreateVM_Task and RegisterVM_Task to every folder, CreateKitbox and ImportKitbox to
// every resource pool, the guests' file service ("/guestFile/") and the transfer links. Runs
// once, on the start-up task, before any service is built; later calls do nothing.
// BuildInventory runs it.
void InitVMs();

}  // namespace zt::trelkit::simulator
