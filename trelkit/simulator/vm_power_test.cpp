#include "trelkit/simulator/vm_power.h"

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file/file.h"
#include "trelkit/simulator/event_manager.h"
#include "trelkit/simulator/pc_testing_test.h"
#include "trelkit/simulator/vm_test.h"
#include "trelkit/trel25/methods/calls.h"

namespace zt::trelkit::simulator {
namespace vm_power_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using vmtest::VmTest;
namespace tdesc = vmtest::tdesc;
namespace mdesc = vmtest::mdesc;
using Events = std::vector<std::string>;

class VmPowerTest : public VmTest {
 protected:
  void TearDown() override {
    vmContainerHooks() = VmContainerHooks{};
    VmTest::TearDown();
  }

  // The type names of the events about vm, oldest first.
  static Events EventsOf(const MOR& vm) {
    Events out;
    auto em = std::dynamic_pointer_cast<EventManager>(Map().EventManager());
    for (const auto& ev : em->History()) {
      const xml::Value* arg = ev->FieldByName("Vm");
      const xml::Value* held = arg != nullptr ? Held(*arg) : nullptr;
      if (held != nullptr && RefField(*held, "Vm") == vm) out.emplace_back(ev->Type()->name);
    }
    return out;
  }

  // Puts the VM into a power state directly (no events).
  static void SetState(const MOR& vm, const std::string& state) {
    VirtualMachine& v = Vm(vm);
    recordAt(v.Mo(), {"Runtime"}).FieldByName("PowerState")->SetStr(state);
    recordAt(v.Mo(), {"Summary", "Runtime"}).FieldByName("PowerState")->SetStr(state);
  }
  static std::string State(const MOR& vm) { return textAt(Mo(vm), {"Runtime", "PowerState"}); }
  static std::string SummaryState(const MOR& vm) {
    return textAt(Mo(vm), {"Summary", "Runtime", "PowerState"});
  }
  static bool HasBootTime(const MOR& vm) {
    const xml::Value* t = valueAt(Mo(vm), {"Summary", "Runtime", "BootTime"});
    return t != nullptr && t->Time().has_value();
  }
  void SetMaintenance(bool on) {
    recordAt(Map().Get(host)->Mo(), {"Runtime"}).FieldByName("InMaintenanceMode")->SetBool(on);
  }

  // A power method by its SOAP name; the task's info.
  types::TaskInfo Power(const MOR& vm, std::string_view method) {
    struct Row {
      std::string_view name;
      const xml::TypeDescription& req;
      const xml::TypeDescription& body;
    };
    static const Row rows[] = {
        {"PowerOnVM_Task", tdesc::PowerOnVM_Task, mdesc::PowerOnVM_TaskBody},
        {"PowerOffVM_Task", tdesc::PowerOffVM_Task, mdesc::PowerOffVM_TaskBody},
        {"SuspendVM_Task", tdesc::SuspendVM_Task, mdesc::SuspendVM_TaskBody},
        {"ResetVM_Task", tdesc::ResetVM_Task, mdesc::ResetVM_TaskBody},
    };
    for (const Row& r : rows) {
      if (r.name == method) return TaskOf(Call(r.body, Request(r.req, vm)));
    }
    ADD_FAILURE() << "no method " << method;
    return {};
  }

  static void ExpectInvalidPowerState(const xml::Value& fault, std::string_view requested,
                                      std::string_view existing) {
    ASSERT_TRUE(trel25::types::IsFault(fault, tdesc::InvalidPowerState))
        << (fault.IsValid() ? fault.Type()->name : "none");
    EXPECT_EQ(fault.FieldByName("RequestedState")->Str(), requested);
    EXPECT_EQ(fault.FieldByName("ExistingState")->Str(), existing);
  }
};

// The power task's state table: every row from a set start state, with the host in maintenance
// mode or not.
TEST_F(VmPowerTest, PowerTaskFollowsTheStateTable) {
  struct Case {
    std::string from;
    bool maintenance;
    std::string_view method;
    // Outcome: the fault type ("" for success) with its states, the end state, the events posted.
    std::string_view fault;
    std::string requested, existing;
    std::string to;
    Events events;
    bool bootTime;
  };
  // clang-format off
  const Case cases[] = {
      {"poweredOff", false, "PowerOnVM_Task", "", "", "", "poweredOn", {"VmStartingEvent", "VmPoweredOnEvent"}, true},
      {"suspended", false, "PowerOnVM_Task", "", "", "", "poweredOn", {"VmStartingEvent", "VmPoweredOnEvent"}, true},
      {"poweredOn", false, "PowerOffVM_Task", "", "", "", "poweredOff", {"VmStoppingEvent", "VmPoweredOffEvent"}, false},
      {"suspended", false, "PowerOffVM_Task", "", "", "", "poweredOff", {"VmStoppingEvent", "VmPoweredOffEvent"}, false},
      {"poweredOn", false, "SuspendVM_Task", "", "", "", "suspended", {"VmSuspendingEvent", "VmSuspendedEvent"}, false},
      {"poweredOn", false, "PowerOnVM_Task", "InvalidPowerState", "poweredOn", "poweredOn", "poweredOn", {}, false},
      {"poweredOff", false, "PowerOffVM_Task", "InvalidPowerState", "poweredOff", "poweredOff", "poweredOff", {}, false},
      {"poweredOff", false, "SuspendVM_Task", "InvalidPowerState", "poweredOn", "poweredOff", "poweredOff", {}, false},
      {"suspended", false, "SuspendVM_Task", "InvalidPowerState", "suspended", "suspended", "suspended", {}, false},
      // Maintenance mode refuses a change, but a request for the current state fails as such first.
      {"poweredOff", true, "PowerOnVM_Task", "InvalidState", "", "", "poweredOff", {}, false},
      {"poweredOn", true, "SuspendVM_Task", "InvalidState", "", "", "poweredOn", {}, false},
      {"poweredOn", true, "PowerOnVM_Task", "InvalidPowerState", "poweredOn", "poweredOn", "poweredOn", {}, false},
  };
  // clang-format on
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " " + std::string(c.method) + (c.maintenance ? " in maintenance" : ""));
    MOR vm = MustCreateVM("vm" + std::to_string(n++));
    SetState(vm, c.from);
    SetMaintenance(c.maintenance);
    Events before = EventsOf(vm);
    types::TaskInfo info = Power(vm, c.method);
    if (c.fault.empty()) {
      EXPECT_EQ(info.State, "success");
    } else {
      EXPECT_EQ(info.State, "error");
      const xml::Value& fault = TaskFault(info);
      ASSERT_TRUE(fault.IsValid());
      EXPECT_EQ(fault.Type()->name, c.fault);
      if (c.fault == "InvalidPowerState") ExpectInvalidPowerState(fault, c.requested, c.existing);
    }
    EXPECT_EQ(State(vm), c.to);
    EXPECT_EQ(SummaryState(vm), c.to);
    if (c.fault.empty()) {
      EXPECT_EQ(HasBootTime(vm), c.bootTime);
    }
    Events after = EventsOf(vm);
    EXPECT_EQ(Events(after.begin() + static_cast<long>(before.size()), after.end()), c.events);
    SetMaintenance(false);
  }
}

TEST_F(VmPowerTest, TasksAreNamedAndDescribedAsPowerOperations) {
  MOR vm = MustCreateVM("vm1");
  types::TaskInfo on = Power(vm, "PowerOnVM_Task");
  EXPECT_EQ(on.Name, "PowerOn");
  EXPECT_EQ(on.DescriptionId, "VirtualMachine.powerOn");
  EXPECT_EQ(Power(vm, "SuspendVM_Task").DescriptionId, "VirtualMachine.suspend");
  EXPECT_EQ(Power(vm, "ResetVM_Task").DescriptionId, "VirtualMachine.reset");
  EXPECT_EQ(Power(vm, "PowerOffVM_Task").DescriptionId, "VirtualMachine.powerOff");
}

TEST_F(VmPowerTest, EveryPowerRequestIsLoggedEvenWhenRefused) {
  MOR vm = MustCreateVM("vm1");
  SetState(vm, "poweredOn");
  types::TaskInfo info = Power(vm, "PowerOnVM_Task");
  EXPECT_EQ(info.State, "error");
  std::string log = test::Must(platform::file::ReadFile(Vm(vm).log));
  EXPECT_NE(log.find("running power task: requesting poweredOn, existing poweredOn"), std::string::npos)
      << log;
}

TEST_F(VmPowerTest, TemplateIsNotPoweredOnAndGetsNoTask) {
  MOR vm = MustCreateVM("vm1");
  recordAt(Vm(vm).Mo(), {"Config"}).FieldByName("Template")->SetBool(true);
  size_t tasks = Map().AllReference("Task").size();
  auto res = Call(mdesc::PowerOnVM_TaskBody, Request(tdesc::PowerOnVM_Task, vm));
  ASSERT_FALSE(res);
  const xml::Value* soap = trel25::soap::ToSoapFault(res.error());
  ASSERT_NE(soap, nullptr);
  EXPECT_EQ(soap->FieldByName("String")->Str(), "cannot powerOn a template");
  EXPECT_TRUE(trel25::types::IsFault(FaultOf(res.error()), tdesc::InvalidState));
  EXPECT_EQ(Map().AllReference("Task").size(), tasks);
  EXPECT_EQ(State(vm), "poweredOff");
}

TEST_F(VmPowerTest, ResetIsPowerOffThenPowerOn) {
  MOR off = MustCreateVM("off");
  Events created = EventsOf(off);
  types::TaskInfo refused = Power(off, "ResetVM_Task");
  EXPECT_EQ(refused.State, "error");
  ExpectInvalidPowerState(TaskFault(refused), "poweredOff", "poweredOff");
  EXPECT_EQ(State(off), "poweredOff");
  EXPECT_EQ(EventsOf(off), created);  // the refused power-off posted nothing, the power-on never ran

  MOR on = MustCreateVM("on");
  SetState(on, "poweredOn");
  Events before = EventsOf(on);
  EXPECT_EQ(Power(on, "ResetVM_Task").State, "success");
  EXPECT_EQ(State(on), "poweredOn");
  EXPECT_TRUE(HasBootTime(on));
  Events after = EventsOf(on);
  EXPECT_EQ(Events(after.begin() + static_cast<long>(before.size()), after.end()),
            (Events{"VmStoppingEvent", "VmPoweredOffEvent", "VmStartingEvent", "VmPoweredOnEvent"}));
}

TEST_F(VmPowerTest, GuestOperationsAnswerAtOnce) {
  struct Case {
    std::string_view method;
    std::string from;
    std::string tools;
    std::string_view fault;  // "" for success
    std::string requested, existing, to;
    Events events;
  };
  // clang-format off
  const Case cases[] = {
      {"RebootGuest", "poweredOff", "guestToolsRunning", "InvalidPowerState", "poweredOn", "poweredOff", "poweredOff", {}},
      {"RebootGuest", "suspended", "guestToolsRunning", "InvalidPowerState", "poweredOn", "suspended", "suspended", {}},
      {"RebootGuest", "poweredOn", "guestToolsNotRunning", "ToolsUnavailable", "", "", "poweredOn", {}},
      {"RebootGuest", "poweredOn", "guestToolsRunning", "", "", "", "poweredOn", {}},
      {"ShutdownGuest", "poweredOff", "guestToolsRunning", "InvalidPowerState", "poweredOn", "poweredOff", "poweredOff",
       {}},
      {"ShutdownGuest", "poweredOn", "", "", "", "", "poweredOff", {"VmGuestShutdownEvent", "VmPoweredOffEvent"}},
      {"ShutdownGuest", "suspended", "", "", "", "", "poweredOff", {"VmGuestShutdownEvent", "VmPoweredOffEvent"}},
  };
  // clang-format on
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.from + " " + c.tools);
    MOR vm = MustCreateVM("vm" + std::to_string(n++));
    SetState(vm, c.from);
    recordAt(Vm(vm).Mo(), {"Guest"}).FieldByName("ToolsRunningStatus")->SetStr(c.tools);
    Events before = EventsOf(vm);
    Result<xml::Value> res = c.method == "RebootGuest"
                                 ? Call(mdesc::RebootGuestBody, Request(tdesc::RebootGuest, vm))
                                 : Call(mdesc::ShutdownGuestBody, Request(tdesc::ShutdownGuest, vm));
    if (c.fault.empty()) {
      EXPECT_TRUE(res) << res.error().Message();
    } else {
      ASSERT_FALSE(res);
      const xml::Value& fault = FaultOf(res.error());
      ASSERT_TRUE(fault.IsValid());
      EXPECT_EQ(fault.Type()->name, c.fault);
      if (c.fault == "InvalidPowerState") ExpectInvalidPowerState(fault, c.requested, c.existing);
    }
    EXPECT_EQ(State(vm), c.to);
    EXPECT_EQ(SummaryState(vm), c.to);
    Events after = EventsOf(vm);
    EXPECT_EQ(Events(after.begin() + static_cast<long>(before.size()), after.end()), c.events);
  }
}

// The container seam: each transition calls its container operation once; a refused request
// calls none.
TEST_F(VmPowerTest, ContainerOperationsFollowTheTransitions) {
  std::vector<std::string> calls;
  platform::sync::Mutex mu{"vm_power_test.calls"};
  auto record = [&](std::string name) {
    return [&, name](VirtualMachine&, Context&) {
      std::lock_guard lk(mu);
      calls.push_back(name);
    };
  };
  VmContainerHooks& hooks = vmContainerHooks();
  hooks.start = record("start");
  hooks.stop = record("stop");
  hooks.pause = record("pause");
  hooks.restart = record("restart");
  hooks.customize = record("customize");

  MOR vm = MustCreateVM("vm1");
  recordAt(Vm(vm).Mo(), {"Guest"}).FieldByName("ToolsRunningStatus")->SetStr("guestToolsRunning");
  EXPECT_EQ(Power(vm, "PowerOnVM_Task").State, "success");
  EXPECT_EQ(Power(vm, "PowerOnVM_Task").State, "error");
  EXPECT_TRUE(Call(mdesc::RebootGuestBody, Request(tdesc::RebootGuest, vm)));
  EXPECT_EQ(Power(vm, "SuspendVM_Task").State, "success");
  EXPECT_EQ(Power(vm, "PowerOnVM_Task").State, "success");
  EXPECT_EQ(Power(vm, "PowerOffVM_Task").State, "success");
  std::lock_guard lk(mu);
  EXPECT_EQ(calls, (std::vector<std::string>{"start", "customize", "restart", "pause", "start", "customize",
                                             "stop"}));
}

// The power state reaches property collectors as changes: the power task publishes the two states
// and the boot time, ShutdownGuest the two states only.
TEST_F(VmPowerTest, PowerChangesReachWaitingCollectors) {
  namespace methods = ::zt::trelkit::trel25::methods;
  const zt::Context bg = zt::Context::Background();
  MOR vm = MustCreateVM("vm1");
  types::CreateFilter filter{
      .This = kPropertyCollectorRef,
      .Spec = types::PropertyFilterSpec::ReadSlots(pctest::Spec(
          {pctest::Paths("VirtualMachine",
                         {"runtime.powerState", "summary.runtime.powerState", "summary.runtime.bootTime"})},
          {pctest::Obj(vm)})),
      .PartialUpdates = false};
  ASSERT_TRUE(methods::CreateFilter(bg, *client, filter.ToValue()));
  std::string version;
  // One wait: the rows "kind [names]" of the update set.
  auto wait = [&]() -> std::string {
    types::WaitForUpdatesEx req;
    req.This = kPropertyCollectorRef;
    req.Version = version;
    req.Options = types::WaitOptions{.MaxWaitSeconds = 30, .MaxObjectUpdates = 0};
    xml::Value res = test::Must(methods::WaitForUpdatesEx(bg, *client, req.ToValue()));
    const xml::Value* set = Held(*res.FieldByName("Returnval"));
    if (set == nullptr) return "none";
    version = set->FieldByName("Version")->Str();
    std::string out;
    for (const pctest::Update& u : pctest::Flat(*set)) {
      out += u.kind + " [";
      for (const std::string& n : u.names)
        out += n + ";";
      out += "]";
    }
    return out;
  };
  EXPECT_TRUE(wait().starts_with("enter [runtime.powerState;summary.runtime.powerState;"));
  ASSERT_EQ(Power(vm, "PowerOnVM_Task").State, "success");
  EXPECT_EQ(wait(), "modify [runtime.powerState;summary.runtime.powerState;summary.runtime.bootTime;]");
  ASSERT_TRUE(Call(mdesc::ShutdownGuestBody, Request(tdesc::ShutdownGuest, vm)));
  EXPECT_EQ(wait(), "modify [runtime.powerState;summary.runtime.powerState;]");
}

TEST_F(VmPowerTest, DatacenterPowersOnSeveralVMs) {
  MOR a = MustCreateVM("a");
  MOR b = MustCreateVM("b");
  recordAt(Vm(b).Mo(), {"Config"}).FieldByName("Template")->SetBool(true);
  xml::Value req = Request(tdesc::PowerOnMultiVM_Task, dc);
  SetRefList(req, "Vm", {a, b});
  types::TaskInfo info = TaskOf(Call(mdesc::PowerOnMultiVM_TaskBody, req));
  ASSERT_EQ(info.State, "success");
  const xml::Value* result = Held(info.Result);
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->FieldByName("Attempted")->Items().size(), 1u);
  ASSERT_EQ(result->FieldByName("NotAttempted")->Items().size(), 1u);
  auto started = std::dynamic_pointer_cast<Task>(
      Map().Get(RefField(result->FieldByName("Attempted")->Items()[0], "Task")));
  ASSERT_TRUE(started);
  started->Wait();
  EXPECT_EQ(State(a), "poweredOn");
  EXPECT_EQ(State(b), "poweredOff");
}

}  // namespace
}  // namespace vm_power_test
}  // namespace zt::trelkit::simulator
