#include "trelkit/simulator/vm_power.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/simulator/virtual_machine.h"
#include "trelkit/simulator/vm_container.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

std::shared_ptr<VirtualMachine> sharedVM(VirtualMachine& vm) {
  return std::static_pointer_cast<VirtualMachine>(vm.shared_from_this());
}

// A hook set by a test replaces the operation; unset, the VM's own operation runs.
void callContainerHook(const std::function<void(VirtualMachine&, Context&)>& hook,
                       void (*own)(VirtualMachine&, Context&), VirtualMachine& vm, Context& ctx) {
  if (hook) {
    hook(vm, ctx);
  } else {
    own(vm, ctx);
  }
}

void ownCustomize(VirtualMachine& vm, Context& ctx) { vm.customize(ctx); }

xml::Value powerStateValue(std::string s) {
  return xml::Value::OfStr(xml::stringType, std::move(s));
}

// Whether the VM's host (looked up in the context's registry) is in maintenance mode; a VM
// without a registered host is in none.
bool hostInMaintenance(Context& ctx, const VirtualMachine& vm) {
  Registry& map = ctx.Map != nullptr ? *ctx.Map : Map();
  const xml::Value* runtime = valueAt(vm.Mo(), {"Runtime"});
  if (runtime == nullptr) return false;
  ObjectPtr host = map.Get(RefField(*runtime, "Host"));
  if (!host) return false;
  const xml::Value* mode = valueAt(host->Mo(), {"Runtime", "InMaintenanceMode"});
  return mode != nullptr && mode->Bool();
}

// One power request: the state machine of the three power methods.
class PowerVMTask {
 public:
  PowerVMTask(std::shared_ptr<VirtualMachine> vm, std::string state)
      : vm_(std::move(vm)), state_(std::move(state)) {}

  TaskOutcome Run(Context& ctx) {
    VirtualMachine& vm = *vm_;
    const std::string current = textAt(vm.Mo(), {"Runtime", "PowerState"});
    vm.logPrintf("running power task: requesting {}, existing {}", state_, current);
    if (state_ == current) return fail(NewInvalidPowerState(state_, current));
    if (hostInMaintenance(ctx, vm)) return fail(NewFault(tdesc::InvalidState));

    std::optional<platform::timex::ZonedTime> boot;
    if (state_ == "poweredOn") boot = platform::timex::ZonedTime(std::chrono::system_clock::now(), 0);
    xml::Value base = vm.event();
    VmContainerHooks& hooks = vmContainerHooks();
    if (state_ == "poweredOn") {
      callContainerHook(hooks.start, &containerStart, vm, ctx);
      ctx.postEvent({vmEventOf(base, tdesc::VmStartingEvent), vmEventOf(base, tdesc::VmPoweredOnEvent)});
      callContainerHook(hooks.customize, &ownCustomize, vm, ctx);
    } else if (state_ == "poweredOff") {
      callContainerHook(hooks.stop, &containerStop, vm, ctx);
      ctx.postEvent({vmEventOf(base, tdesc::VmStoppingEvent), vmEventOf(base, tdesc::VmPoweredOffEvent)});
    } else if (state_ == "suspended") {
      if (current != "poweredOn") return fail(NewInvalidPowerState("poweredOn", current));
      callContainerHook(hooks.pause, &containerPause, vm, ctx);
      ctx.postEvent({vmEventOf(base, tdesc::VmSuspendingEvent), vmEventOf(base, tdesc::VmSuspendedEvent)});
    }

    xml::Value bootTime;  // unset clears the property
    if (boot) bootTime = xml::Value::OfTime(xml::timeType, *boot);
    Map().Update(&ctx, vm,
                 {types::PropertyChange{"runtime.powerState", "", powerStateValue(state_)},
                  types::PropertyChange{"summary.runtime.powerState", "", powerStateValue(state_)},
                  types::PropertyChange{"summary.runtime.bootTime", "", std::move(bootTime)}});
    return {};
  }

 private:
  static TaskOutcome fail(xml::Value fault) { return {xml::Value(), std::move(fault)}; }

  std::shared_ptr<VirtualMachine> vm_;
  std::string state_;
};

// Starts the power task of the requested state on vm for ctx; answers the task reference.
MOR startPowerTask(VirtualMachine& vm, Context& ctx, std::string_view name, std::string state) {
  auto power = std::make_shared<PowerVMTask>(sharedVM(vm), std::move(state));
  auto task = CreateTask(vm, name, [power](Task& t) { return power->Run(*t.RunContext()); });
  return task->Run(ctx);
}

// Runs a power method of vm for ctx and waits for its task; its fault, or none.
xml::Value powerAndWait(VirtualMachine& vm, Context& ctx, VmOperation method,
                        const xml::TypeDescription& reqType) {
  xml::Value req = xml::Value::Zero(reqType);
  SetRefField(req, "This", vm.Reference());
  xml::Value answer = method(vm, ctx, req);
  const xml::Value* res = answer.FieldByName("Res");
  const xml::Value* held = res != nullptr ? Held(*res) : nullptr;
  auto task =
      held != nullptr ? std::dynamic_pointer_cast<Task>(Map().Get(RefField(*held, "Returnval"))) : nullptr;
  if (!task) return NewFault(tdesc::InvalidState);  // refused at once (a template's power-on)
  task->Wait();
  types::TaskInfo info = task->Info();
  if (info.State == "error" && info.Error) return info.Error->Fault;
  return {};
}

}  // namespace

xml::Value NewInvalidPowerState(std::string requested, std::string existing) {
  types::InvalidPowerState f;
  f.RequestedState = std::move(requested);
  f.ExistingState = std::move(existing);
  return f.ToValue();
}

xml::Value vmEventOf(const xml::Value& base, const xml::TypeDescription& t) {
  // A record of the VmEvent family keeps VmEvent's fields first.
  xml::Value ev = xml::Value::Zero(t);
  for (size_t i = 0; i < base.NumField() && i < ev.NumField(); ++i)
    ev.Field(i) = base.Field(i).Clone();
  return ev;
}

VmContainerHooks& vmContainerHooks() {
  static VmContainerHooks hooks;
  return hooks;
}

xml::Value PowerOnVMTask(VirtualMachine& vm, Context& ctx, const xml::Value&) {
  const xml::Value* tmpl = valueAt(vm.Mo(), {"Config", "Template"});
  if (tmpl != nullptr && tmpl->Bool()) {
    return FaultBody(mdesc::PowerOnVM_TaskBody, "cannot powerOn a template", NewFault(tdesc::InvalidState));
  }
  return RefResponseBody(mdesc::PowerOnVM_TaskBody, mdesc::PowerOnVM_TaskResponse,
                         startPowerTask(vm, ctx, "powerOn", "poweredOn"));
}

xml::Value PowerOffVMTask(VirtualMachine& vm, Context& ctx, const xml::Value&) {
  return RefResponseBody(mdesc::PowerOffVM_TaskBody, mdesc::PowerOffVM_TaskResponse,
                         startPowerTask(vm, ctx, "powerOff", "poweredOff"));
}

xml::Value SuspendVMTask(VirtualMachine& vm, Context& ctx, const xml::Value&) {
  return RefResponseBody(mdesc::SuspendVM_TaskBody, mdesc::SuspendVM_TaskResponse,
                         startPowerTask(vm, ctx, "suspend", "suspended"));
}

xml::Value ResetVMTask(VirtualMachine& vm, Context& ctx, const xml::Value&) {
  auto self = sharedVM(vm);
  auto task = CreateTask(vm, "reset", [self](Task& t) -> TaskOutcome {
    Context& tctx = *t.RunContext();
    if (xml::Value fault = powerAndWait(*self, tctx, &PowerOffVMTask, tdesc::PowerOffVM_Task);
        fault.IsValid()) {
      return {xml::Value(), std::move(fault)};
    }
    if (xml::Value fault = powerAndWait(*self, tctx, &PowerOnVMTask, tdesc::PowerOnVM_Task);
        fault.IsValid()) {
      return {xml::Value(), std::move(fault)};
    }
    return {};
  });
  return RefResponseBody(mdesc::ResetVM_TaskBody, mdesc::ResetVM_TaskResponse, task->Run(ctx));
}

xml::Value RebootGuest(VirtualMachine& vm, Context& ctx, const xml::Value&) {
  const std::string state = textAt(vm.Mo(), {"Runtime", "PowerState"});
  if (state != "poweredOn")
    return FaultBody(mdesc::RebootGuestBody, "", NewInvalidPowerState("poweredOn", state));
  if (textAt(vm.Mo(), {"Guest", "ToolsRunningStatus"}) != "guestToolsRunning") {
    return FaultBody(mdesc::RebootGuestBody, "", NewFault(tdesc::ToolsUnavailable));
  }
  callContainerHook(vmContainerHooks().restart, &containerRestart, vm, ctx);
  return ResponseBody(mdesc::RebootGuestBody, xml::Value::Zero(mdesc::RebootGuestResponse));
}

xml::Value ShutdownGuest(VirtualMachine& vm, Context& ctx, const xml::Value&) {
  const std::string state = textAt(vm.Mo(), {"Runtime", "PowerState"});
  if (state == "poweredOff")
    return FaultBody(mdesc::ShutdownGuestBody, "", NewInvalidPowerState("poweredOn", state));
  recordAt(vm.Mo(), {"Runtime"}).FieldByName("PowerState")->SetStr("poweredOff");
  recordAt(vm.Mo(), {"Summary", "Runtime"}).FieldByName("PowerState")->SetStr("poweredOff");
  xml::Value base = vm.event();
  ctx.postEvent({vmEventOf(base, tdesc::VmGuestShutdownEvent), vmEventOf(base, tdesc::VmPoweredOffEvent)});
  callContainerHook(vmContainerHooks().stop, &containerStop, vm, ctx);
  Map().Update(&ctx, vm,
               {types::PropertyChange{"runtime.powerState", "", powerStateValue("poweredOff")},
                types::PropertyChange{"summary.runtime.powerState", "", powerStateValue("poweredOff")}});
  return ResponseBody(mdesc::ShutdownGuestBody, xml::Value::Zero(mdesc::ShutdownGuestResponse));
}

void addVmOperation(Operations& ops, std::string name, VmOperation fn) {
  ops.Add(std::move(name), [fn](Object& self, Context& ctx, const xml::Value& req) {
    return fn(static_cast<VirtualMachine&>(self), ctx, req);
  });
}

void addVmPowerOperations(Operations& ops) {
  addVmOperation(ops, "PowerOnVMTask", &PowerOnVMTask);
  addVmOperation(ops, "PowerOffVMTask", &PowerOffVMTask);
  addVmOperation(ops, "SuspendVMTask", &SuspendVMTask);
  addVmOperation(ops, "ResetVMTask", &ResetVMTask);
  addVmOperation(ops, "RebootGuest", &RebootGuest);
  addVmOperation(ops, "ShutdownGuest", &ShutdownGuest);
}

}  // namespace zt::trelkit::simulator
