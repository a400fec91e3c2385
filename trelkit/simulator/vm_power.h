// Power and guest control of simulated VMs: PowerOnVM_Task, PowerOffVM_Task, SuspendVM_Task (one
// power task holding the power state machine), ResetVM_Task (power-off then power-on), and the
// guest operations RebootGuest and ShutdownGuest, answered at once.
//
// The container calls of the power task and the customization at power-on go through
// VmContainerHooks; an unset hook runs the VM's own operation (vm_container.h, customize).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class VirtualMachine;

// The operations of a VM's container that the power and removal operations drive (start, stop,
// pause, restart, remove), and the pending guest customization applied after power-on. A hook
// that is set replaces the VM's own operation (tests); set them before the simulator serves.
struct VmContainerHooks {
  std::function<void(VirtualMachine&, Context&)> start, stop, pause, restart, remove;
  std::function<void(VirtualMachine&, Context&)> customize;
};
VmContainerHooks& vmContainerHooks();

// InvalidPowerState { requestedState, existingState }.
xml::Value NewInvalidPowerState(std::string requested, std::string existing);

// A VM event of record type t (VmPoweredOnEvent, ...) carrying a copy of the fields of base, the
// VmEvent that VirtualMachine::event builds.
xml::Value vmEventOf(const xml::Value& base, const xml::TypeDescription& t);

// The SOAP methods; each answers the method's body record (task reference or fault).
xml::Value PowerOnVMTask(VirtualMachine& vm, Context& ctx, const xml::Value& req);
xml::Value PowerOffVMTask(VirtualMachine& vm, Context& ctx, const xml::Value& req);
xml::Value SuspendVMTask(VirtualMachine& vm, Context& ctx, const xml::Value& req);
xml::Value ResetVMTask(VirtualMachine& vm, Context& ctx, const xml::Value& req);
xml::Value RebootGuest(VirtualMachine& vm, Context& ctx, const xml::Value& req);
xml::Value ShutdownGuest(VirtualMachine& vm, Context& ctx, const xml::Value& req);

// Adds the rows above to a VM kind's operations table ("PowerOnVMTask", ...).
void addVmPowerOperations(Operations& ops);

// A method of the VM kind, and adding one to an operations table under its operation name.
using VmOperation = xml::Value (*)(VirtualMachine&, Context&, const xml::Value&);
void addVmOperation(Operations& ops, std::string name, VmOperation fn);

}  // namespace zt::trelkit::simulator
