// Simulated virtual machines: the VM object over its mirror record with the fields of its own,
// its creation with the default configuration (NewVirtualMachine, then create), the application
// of configuration specs onto its properties (apply, configure, applyExtraConfig), the guest
// identifier check, the argument of every VM event, the VM's own log file and the VM's simple
// SOAP methods. Files and storage layouts are in vm_files.h; devices in vm_devices.h.
//
// Faults are management-API fault records (NewFault of dispatch.h); "no fault" is a
// Value without type (IsValid() false), as in vm_devices.h and task outcomes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"
#include "trelkit/simulator/values.h"

namespace zt::trelkit::simulator {

// The container a VM is backed by. Its zero value means "no container"; nothing in this package
// starts one yet.
struct container {
  std::string id;    // the container engine's identifier; empty while the VM has none
  std::string name;  // the container's name, also the name of its identity volume
};

class VirtualMachine : public Object {
 public:
  explicit VirtualMachine(xml::Value mo);

  const Operations& Ops() const override;

  // ---- fields of the simulated VM beside its mirror record (guarded by the VM's lock) ----
  // Local path of the VM's log file (set by create).
  std::string log;
  // The counter snapshot ids are drawn from.
  std::atomic<int32_t> sid{0};
  // The backing container, when there is one.
  container run;
  // The VM's identity: the name-based UUID of its configuration file's datastore path.
  std::array<uint8_t, 16> uid{};
  // The guest customization waiting for the next power-on (a CustomizationSpec record; no value
  // while none is pending).
  xml::Value imc;

  // ---- creation and configuration ----
  // Finishes a VM made by NewVirtualMachine from the caller's configuration (a VirtualMachineConfigSpec
  // record): apply, the hardware version check, the configuration, nvram and log files (opened
  // instead of created when registering), the "created" log line, the devices. Answers a fault or
  // none.
  xml::Value create(Context& ctx, xml::Value& spec, bool register_);
  // apply, then the checks of allocations, guest id and secure boot, then the devices. Values that
  // apply wrote stay when a later step fails. Answers a fault or none.
  xml::Value configure(Context& ctx, xml::Value& spec);
  // Copies the configuration record's set fields onto the VM's properties in place (no change
  // notices). Gives the caller's record an empty files record when it has none.
  void apply(xml::Value& spec);
  // The configuration record's extraConfig: plain keys appended to config.extraConfig, "SET."
  // keys (and aliases) set as property paths through the registry's Update.
  void applyExtraConfig(Context& ctx, const xml::Value& spec);
  // The VmEvent base of every VM event: datacenter, compute resource, host and VM arguments.
  xml::Value event() const;
  // Appends one line to the VM's log file ("holcfg " and the date and time, then the text).
  void logLine(std::string_view text);
  template <class... Args>
  void logPrintf(fmt::format_string<Args...> format, Args&&... args) {
    logLine(fmt::format(format, std::forward<Args>(args)...));
  }

  // Applies the pending customization (imc) to the guest's network identity and the ethernet
  // cards, publishes guest.net, guest.hostName and guest.ipAddress, and posts the customization
  // events; nothing while none is pending. Called by the power-on under the VM's lock.
  void customize(Context& ctx);

  // The VM's uid as 36-character lower-case text.
  std::string uidText() const;

  // ---- SOAP methods ----
  xml::Value RenameTask(Context& ctx, const xml::Value& req);
  xml::Value Reload(Context& ctx, const xml::Value& req);
  xml::Value RefreshStorageInfo(Context& ctx, const xml::Value& req);
};

// The result of NewVirtualMachine: the VM (given also with a fault) and the fault, or none.
struct NewVMResult {
  std::shared_ptr<VirtualMachine> VM;
  xml::Value Fault;
};

// A new VM below the folder parent from the caller's configuration: reference, checks of name and path, the
// default configuration, the VM's directory (numbered "name (N)" when taken), the completed
// files.vmPathName written back into spec, the name-based uid, the default hardware and the nine
// default devices; on success it is registered and put into the folder.
NewVMResult NewVirtualMachine(Context& ctx, const MOR& parent, xml::Value& spec);

// Nothing for one of the guest identifiers, else InvalidArgument (invalidProperty
// "configSpec.guestId").
xml::Value validateGuestID(std::string_view id);

// The VM of a simulated object, or null when it is no VM.
VirtualMachine* asVirtualMachine(Object* obj);
// The VM mirror record of a simulated object and true, or null and false when it is no VM.
std::pair<xml::Value*, bool> asVirtualMachineMO(Object* obj);

// Whether the caller's configuration asks for change tracking support: its first VirtualDisk change has a
// flat, sparse or raw version-2 backing or a raw mapping version-1 backing.
bool changeTrackingSupported(const xml::Value& spec);

}  // namespace zt::trelkit::simulator
