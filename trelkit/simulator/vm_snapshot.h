// Snapshots of simulated VMs: records only. A snapshot keeps a copy of the VM's configuration and
// an empty data file ("<vm>-Snapshot<n>.snpd") in the VM's snapshot directory; the VM keeps the
// tree in its snapshot property (unset while it has none). Reverting moves the current-snapshot
// marker only: configuration, power state and disks stay as they are, and no delta disks are made.
//
// VM methods: CreateSnapshot_Task, RevertToCurrentSnapshot_Task, RemoveAllSnapshots_Task; snapshot
// methods: RemoveSnapshot_Task, RevertToSnapshot_Task. Removing a snapshot with its children
// removes the whole subtree: nodes, snapshot objects and their files.
#pragma once

#include <optional>
#include <vector>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class VirtualMachine;

class VirtualMachineSnapshot : public Object {
 public:
  explicit VirtualMachineSnapshot(xml::Value mo);
  const Operations& Ops() const override;

  xml::Value RemoveSnapshotTask(Context& ctx, const xml::Value& req);
  xml::Value RevertToSnapshotTask(Context& ctx, const xml::Value& req);

  // The snapshot's data file, made in the VM's snapshot directory (or the configuration file's)
  // and entered into the VM's layouts. Runs under the VM's lock. A fault of the file's creation
  // other than FileAlreadyExists, or none.
  xml::Value createSnapshotFiles(Context& ctx);
  // Deletes the files of the snapshot's layoutEx entry and drops its layout entries, then
  // refreshes the VM's storage information. Runs under the VM's lock. InvalidDatastorePath for a
  // file name that is no datastore path, or none.
  xml::Value removeSnapshotFiles(Context& ctx);
};

// Adds the VM rows ("CreateSnapshotTask", "RevertToCurrentSnapshotTask", "RemoveAllSnapshotsTask")
// to a VM kind's operations table.
void addVmSnapshotOperations(Operations& ops);

// ---- Tree helpers over lists of VirtualMachineSnapshotTree records ----

// The node of the snapshot, depth first in list order (a node before its children); null when absent.
xml::Value* findSnapshotInTree(std::vector<xml::Value>& list, const MOR& snapshot);
// The snapshot whose node directly holds the snapshot (first found, depth first); none for a root
// node or an absent snapshot.
std::optional<MOR> findParentSnapshotInTree(const std::vector<xml::Value>& list, const MOR& snapshot);
// A new list: the snapshot's node replaced by its children (removeChildren false) or dropped with
// its subtree (true).
std::vector<xml::Value> removeSnapshotInTree(const std::vector<xml::Value>& list, const MOR& snapshot,
                                             bool removeChildren);
// Every snapshot of the tree, depth first.
std::vector<MOR> allSnapshotsInTree(const std::vector<xml::Value>& list);

}  // namespace zt::trelkit::simulator
