// VMs entering the inventory through their folder: CreateVM_Task builds a new VM from a
// configuration spec, RegisterVM_Task adds a VM whose files already lie on a datastore. Both run as
// tasks of the folder and place the VM on a host, a resource pool and its datastores.
#pragma once

#include <string_view>
#include <vector>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

// Folder methods (rows of the folder's operations): the task's reference is answered at once;
// every failure is the task's error.
xml::Value CreateVMTask(Context& ctx, Folder& folder, const xml::Value& req);
xml::Value RegisterVMTask(Context& ctx, Folder& folder, const xml::Value& req);

// The hosts of hosts, in order, that have a datastore named like the datastore of the
// configuration file path vmPathName ("[ds] dir/vm.holcfg").
std::vector<MOR> hostsWithDatastore(const std::vector<MOR>& hosts, std::string_view vmPathName);

}  // namespace zt::trelkit::simulator
