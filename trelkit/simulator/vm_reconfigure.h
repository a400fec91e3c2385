// Reconfiguration, upgrade, removal and templates of simulated VMs: ReconfigVM_Task,
// UpgradeVM_Task, Destroy_Task, SetCustomValue, UnregisterVM, MarkAsTemplate and
// MarkAsVirtualMachine.
#pragma once

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class VirtualMachine;

// The SOAP methods; each answers the method's body record (response, task reference or fault).
xml::Value ReconfigVMTask(VirtualMachine& vm, Context& ctx, const xml::Value& req);
xml::Value UpgradeVMTask(VirtualMachine& vm, Context& ctx, const xml::Value& req);
xml::Value DestroyVMTask(VirtualMachine& vm, Context& ctx, const xml::Value& req);
xml::Value SetVMCustomValue(VirtualMachine& vm, Context& ctx, const xml::Value& req);
xml::Value UnregisterVM(VirtualMachine& vm, Context& ctx, const xml::Value& req);
xml::Value MarkAsTemplate(VirtualMachine& vm, const xml::Value& req);
xml::Value MarkAsVirtualMachine(VirtualMachine& vm, const xml::Value& req);

// Adds the rows above to a VM kind's operations table ("ReconfigVMTask", "UpgradeVMTask",
// "DestroyTask", "SetCustomValue", "UnregisterVM", "MarkAsTemplate", "MarkAsVirtualMachine").
void addVmReconfigureOperations(Operations& ops);

}  // namespace zt::trelkit::simulator
