// Clones, relocation and guest customization of simulated VMs: CloneVM_Task makes a new VM
// through the destination folder's own VM creation from a configuration derived from the source;
// RelocateVM_Task rewrites the VM's placement properties only (its files stay where they are);
// CustomizeVM_Task stores the customization as pending, and the next power-on applies it to the
// guest's network identity (VirtualMachine::customize).
#pragma once

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class VirtualMachine;

xml::Value CloneVMTask(VirtualMachine& vm, Context& ctx, const xml::Value& req);
xml::Value RelocateVMTask(VirtualMachine& vm, Context& ctx, const xml::Value& req);
xml::Value CustomizeVMTask(VirtualMachine& vm, Context& ctx, const xml::Value& req);

// Adds "CloneVMTask", "RelocateVMTask" and "CustomizeVMTask" to a VM kind's operations table.
void addVmCloneOperations(Operations& ops);

}  // namespace zt::trelkit::simulator
