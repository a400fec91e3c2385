// Virtual machines: power, reconfiguration and devices, clones and migration, snapshots, guest
// tools, and the waits for a power state or for guest addresses.
//
//   object::VirtualMachine vm = object::NewVirtualMachine(client, ref);
//   ZT_TRY(object::Task t, vm.PowerOn(ctx));
//   ZT_CHECK(t.Wait(ctx));
//   ZT_TRY(std::string ip, vm.WaitForIP(ctx, {true}));  // an IPv4 address
//
// Every operation sends one method or reads properties (one retrieval) and returns the server's
// or transport's error unchanged; the device changes, SetBootOptions, AttachDisk and DetachDisk
// also wait for the task they start. Records of the management API (specs, tickets, devices) are
// passed as generic values of their record type.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trelkit/object/datastore.h"
#include "trelkit/object/folder.h"
#include "trelkit/object/host_system.h"
#include "trelkit/object/resource_pool.h"
#include "trelkit/object/task.h"
#include "trelkit/object/virtual_device_list.h"

namespace zt::trelkit::object {

// A virtual machine (or template).
class VirtualMachine : public Common {
 public:
  using Common::Common;

  // ---- state ----
  // "summary.runtime.powerState": "poweredOn", "poweredOff" or "suspended".
  Result<std::string> PowerState(const Context& ctx) const;
  // "summary.config.template".
  Result<bool> IsTemplate(const Context& ctx) const;
  // Whether "guest.toolsRunningStatus" is "guestToolsRunning" (false when the VM reports no guest
  // information).
  Result<bool> IsToolsRunning(const Context& ctx) const;
  // "config.uuid"; "" when the read fails or no configuration is reported.
  std::string UUID(const Context& ctx) const;

  // ---- power ----
  Result<Task> PowerOn(const Context& ctx) const;   // PowerOnVM_Task, no host
  Result<Task> PowerOff(const Context& ctx) const;  // PowerOffVM_Task
  Result<Task> Reset(const Context& ctx) const;     // ResetVM_Task
  Result<Task> Suspend(const Context& ctx) const;   // SuspendVM_Task
  Status ShutdownGuest(const Context& ctx) const;
  Status RebootGuest(const Context& ctx) const;

  // ---- configuration ----
  // ReconfigVM_Task with config (a VirtualMachineConfigSpec record).
  Result<Task> Reconfigure(const Context& ctx, const xml::Value& config) const;
  Result<Task> Reconfigure(const Context& ctx, const types::VirtualMachineConfigSpec& config) const;
  Status RefreshStorageInfo(const Context& ctx) const;
  // PutUsbScanCodes with spec (a UsbScanCodeSpec record); the method's result.
  Result<std::int32_t> PutUsbScanCodes(const Context& ctx, const xml::Value& spec) const;
  // UpgradeVM_Task; an empty version is left out.
  Result<Task> UpgradeVM(const Context& ctx, const std::string& version) const;
  // "config.bootOptions" (a VirtualMachineBootOptions record; none when not set). A VM that
  // reports no configuration is the error "<ref> Config is not available".
  Result<std::optional<xml::Value>> BootOptions(const Context& ctx) const;
  // Reconfigures the VM with only these boot options (a VirtualMachineBootOptions record) and
  // waits for the task.
  Status SetBootOptions(const Context& ctx, const xml::Value& options) const;

  // ---- devices ----
  // "config.hardware.device" as a device list; "%s Config is not available, connectionState=%s"
  // when the VM reports no configuration.
  Result<VirtualDeviceList> Device(const Context& ctx) const;
  // Each reconfigures the VM with one device change per device ("add" with file operation
  // "create", "edit" with "replace", "remove" with "destroy" or, keeping the files, none; only
  // disks carry a file operation, and a disk added with capacity 0 attaches its existing file)
  // and waits for the task. No devices still sends an (empty) reconfiguration.
  Status AddDevice(const Context& ctx, const std::vector<xml::Value>& devices) const;
  Status EditDevice(const Context& ctx, const std::vector<xml::Value>& devices) const;
  Status RemoveDevice(const Context& ctx, bool keepFiles, const std::vector<xml::Value>& devices) const;
  // AttachDisk_Task of the disk with that id on ds at the controller and unit, waited for.
  Status AttachDisk(const Context& ctx, const std::string& id, const object::Datastore& ds,
                    std::int32_t controllerKey, std::int32_t unitNumber) const;
  // DetachDisk_Task, waited for.
  Status DetachDisk(const Context& ctx, const std::string& id) const;

  // ---- placement ----
  // "summary.runtime.host"; "VM doesn't have a HostSystem" when absent.
  Result<object::HostSystem> HostSystem(const Context& ctx) const;
  // "resourcePool"; "VM doesn't have a resourcePool" when absent.
  Result<object::ResourcePool> ResourcePool(const Context& ctx) const;
  // CloneVM_Task into folder as name with config (a VirtualMachineCloneSpec record).
  Result<Task> Clone(const Context& ctx, const object::Folder& folder, const std::string& name,
                     const xml::Value& config) const;
  // InstantClone_Task with config (a VirtualMachineInstantCloneSpec record).
  Result<Task> InstantClone(const Context& ctx, const xml::Value& config) const;
  // CustomizeVM_Task with spec (a CustomizationSpec record).
  Result<Task> Customize(const Context& ctx, const xml::Value& spec) const;
  // RelocateVM_Task with config (a VirtualMachineRelocateSpec record); an empty priority is left
  // out.
  Result<Task> Relocate(const Context& ctx, const xml::Value& config, const std::string& priority) const;
  // MigrateVM_Task; pool, host and state are left out when absent (state when empty).
  Result<Task> Migrate(const Context& ctx, const std::optional<object::ResourcePool>& pool,
                       const std::optional<object::HostSystem>& host, const std::string& priority,
                       const std::string& state) const;
  Status MarkAsTemplate(const Context& ctx) const;
  // MarkAsVirtualMachine into pool, on host when given.
  Status MarkAsVirtualMachine(const Context& ctx, const object::ResourcePool& pool,
                              const std::optional<object::HostSystem>& host = std::nullopt) const;
  // UnregisterVM.
  Status Unregister(const Context& ctx) const;
  // "environmentBrowser", then QueryConfigTarget on it without host: the ConfigTarget record
  // (none when the server returns none).
  Result<std::optional<xml::Value>> QueryConfigTarget(const Context& ctx) const;
  // ExportVm: the reference of the lease of the export (xferlink::NewLease makes its wrapper).
  Result<MOR> Export(const Context& ctx) const;

  // ---- questions, tickets, tools ----
  Status Answer(const Context& ctx, const std::string& id, const std::string& answer) const;
  // AcquireTicket of that kind ("mks", "webmks", ...): the VirtualMachineTicket record.
  Result<xml::Value> AcquireTicket(const Context& ctx, const std::string& kind) const;
  Status MountToolsInstaller(const Context& ctx) const;
  Status UnmountToolsInstaller(const Context& ctx) const;
  // UpgradeTools_Task; empty options are left out.
  Result<Task> UpgradeTools(const Context& ctx, const std::string& options) const;

  // ---- snapshots ----
  Result<Task> CreateSnapshot(const Context& ctx, const std::string& name, const std::string& description,
                              bool memory, bool quiesce) const;
  // RemoveAllSnapshots_Task; consolidate is left out when absent.
  Result<Task> RemoveAllSnapshot(const Context& ctx, std::optional<bool> consolidate = std::nullopt) const;
  // The snapshot that name resolves to in the VM's snapshot tree: a snapshot's name, its id (the
  // reference's value) or, for a snapshot below a root, its path of names from the root joined by
  // "/". Errors: "no snapshots for this VM", "snapshot %q not found", "%q resolves to %d
  // snapshots".
  Result<MOR> FindSnapshot(const Context& ctx, const std::string& name) const;
  // RemoveSnapshot_Task on the snapshot that name resolves to.
  Result<Task> RemoveSnapshot(const Context& ctx, const std::string& name, bool removeChildren,
                              std::optional<bool> consolidate = std::nullopt) const;
  // RevertToCurrentSnapshot_Task without host; suppressPowerOn is always sent.
  Result<Task> RevertToCurrentSnapshot(const Context& ctx, bool suppressPowerOn) const;
  // RevertToSnapshot_Task on the snapshot that name resolves to, without host.
  Result<Task> RevertToSnapshot(const Context& ctx, const std::string& name, bool suppressPowerOn) const;
  // QueryChangedDiskAreas of disk (a VirtualDisk record or handle) from offset, against the change
  // id that baseSnapshot's copy of the disk carries. An offset at the disk's capacity gives an
  // empty DiskChangeInfo at offset without a server call; above it, "offset is greater than the
  // disk size (%#x and %#x)".
  Result<xml::Value> QueryChangedDiskAreas(const Context& ctx, const MOR& baseSnapshot,
                                           const std::optional<MOR>& curSnapshot, const xml::Value& disk,
                                           std::int64_t offset) const;

  // ---- waits ----
  // Each watches properties of the VM on a private property collector until the condition holds.
  // A wait that the caller's context ends (cancelled or past its deadline) gives the context's or
  // the wait call's error, never a success.
  //
  // Until state is the VM's "summary.runtime.powerState".
  Status WaitForPowerState(const Context& ctx, const std::string& state) const;
  // Until "guest.ipAddress" is assigned an address; with exactly one flag and it true, only an
  // IPv4 (or IPv4-mapped) address ends the wait.
  Result<std::string> WaitForIP(const Context& ctx, std::initializer_list<bool> v4 = {}) const;
  // Waits for the VM's Ethernet cards to have MAC addresses, then until each card (or each card of
  // device: device names as VirtualDeviceList::Name gives them, or lower-case MAC addresses) has
  // at least one guest address (IPv4 only when v4). The map: MAC address in lower case -> the
  // addresses reported for it, in order.
  Result<std::map<std::string, std::vector<std::string>>> WaitForNetIP(
      const Context& ctx, bool v4, std::span<const std::string> device = {}) const;
};

inline VirtualMachine NewVirtualMachine(trel25::ClientPtr c, MOR ref) {
  return VirtualMachine(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::object
