// The virtual hardware of a VM as a list of device records: selection, generated device names,
// new devices with new keys, controller bus numbers and unit numbers, and the device-change
// entries of a reconfiguration. Works on records in memory only.
//
// A device is a handle of the VirtualDevice family (a value of type desc::BaseVirtualDevice that
// refers to the record), as the items of VirtualHardware.Device are. Copies of a handle share the
// record: a list shares its devices with its caller, selections give new lists holding the same
// devices, and the operations that change a device (AssignController, Connect, InsertIso, ...)
// change the shared record in place. An empty handle (IsNil()) stands for "no device".
// Operations that take a device also accept a reference to a device record or the record itself.
//
// No operation adds a device to the list or removes one: the Create... operations return a new
// device, which the caller appends where wanted. Controllers are passed and returned as devices
// too; a SCSI controller of any kind is its whole record (the VirtualSCSIController fields are
// its leading fields).
//
// A list and its devices carry no lock of their own (see value.h for the rules of sharing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/xml/types.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::object {

namespace xml = trel25::xml;

class VirtualDeviceList {
 public:
  VirtualDeviceList() = default;
  // Each value a device (see above); a value that holds no record of the VirtualDevice family is
  // a programming fault (std::invalid_argument).
  explicit VirtualDeviceList(std::vector<xml::Value> devices);

  // ---- the list itself ----
  std::size_t size() const { return devices_.size(); }
  bool empty() const { return devices_.empty(); }
  // The device handles in order (for VirtualHardware.Device and the like). The handles are read
  // only (a copy shares the device and can be passed to the operations that change it).
  const std::vector<xml::Value>& Devices() const { return devices_; }
  const xml::Value& operator[](std::size_t i) const { return devices_[i]; }
  auto begin() const { return devices_.begin(); }
  auto end() const { return devices_.end(); }
  // Appends a device (shared, not copied); the same rule as the constructor.
  void Append(xml::Value device);

  // ---- selection ----
  VirtualDeviceList Select(const std::function<bool(const xml::Value& device)>& pred) const;
  // The devices of the sample's kind or of a kind that extends it. The sample is a record, a
  // reference (an absent one of type *X names kind X) or a handle; a value that names no kind
  // (no value at all, an empty handle) selects nothing.
  VirtualDeviceList SelectByType(const xml::Value& deviceType) const;
  VirtualDeviceList SelectByType(const xml::TypeDescription& kind) const;
  // The devices whose backing is of exactly the sample's kind and matches it. The sample is a
  // backing record, a reference to one or a handle; an absent reference of type *X names kind X
  // only, and every device with a backing of kind X matches; no kind at all matches nothing.
  VirtualDeviceList SelectByBackingInfo(const xml::Value& backing) const;
  VirtualDeviceList SelectByBackingInfo(const xml::TypeDescription& kind) const;
  // The first device whose Name is name, or an empty handle.
  xml::Value Find(std::string_view name) const;
  // The first device with that Key, or an empty handle.
  xml::Value FindByKey(std::int32_t key) const;

  // ---- controllers ----
  Result<xml::Value> FindIDEController(std::string_view name) const;
  xml::Value CreateIDEController() const;
  // A controller of the SCSI family.
  Result<xml::Value> FindSCSIController(std::string_view name) const;
  // name: "", "scsi", "virtualscsi" or the Type of a template of SCSIControllerTypes.
  Result<xml::Value> CreateSCSIController(std::string_view name) const;
  Result<xml::Value> FindNVMEController(std::string_view name) const;
  xml::Value CreateNVMEController() const;
  // "ide", "scsi" (or ""), "nvme", or the Name of a controller of any kind.
  Result<xml::Value> FindDiskController(std::string_view name) const;
  // The first controller of that kind (or a kind that extends it) with a free slot, or an empty
  // handle.
  xml::Value PickController(const xml::TypeDescription& kind) const;

  // ---- keys, units, assignment ----
  // A key for a new device: one below the lowest key of the list and of -200.
  std::int32_t NewKey() const;
  // Puts the device on controller c at the next free unit of c; a device with key 0 gets a random
  // key. c's own list of device keys is left as it is. c must be a device.
  void AssignController(xml::Value& device, const xml::Value& c) const;

  // ---- disks ----
  // A new thin, persistent flat disk on controller c; ".plattimg" is appended to a non-empty name
  // without that extension.
  xml::Value CreateDisk(const xml::Value& c, const trel25::types::ManagedObjectReference& ds,
                        std::string_view name) const;
  // A new disk like parent (sharing its nested records) whose flat backing has parent's backing as
  // its parent and only the parent's datastore name ("[ds]") as its file name. A parent that is
  // no disk with a VirtualDiskFlatVer2BackingInfo is an error.
  Result<xml::Value> ChildDisk(const xml::Value& parent) const;

  // ---- connection state ----
  Status Connect(xml::Value& device) const;
  Status Disconnect(xml::Value& device) const;

  // ---- CD-ROM and floppy drives ----
  Result<xml::Value> FindCdrom(std::string_view name) const;
  // A new CD-ROM on the IDE controller c, on its default drive backing, connected.
  xml::Value CreateCdrom(const xml::Value& c) const;
  xml::Value InsertIso(xml::Value& cdrom, std::string_view iso) const;
  xml::Value EjectIso(xml::Value& cdrom) const;
  Result<xml::Value> FindFloppy(std::string_view name) const;
  Result<xml::Value> CreateFloppy() const;
  xml::Value InsertImg(xml::Value& floppy, std::string_view img) const;
  xml::Value EjectImg(xml::Value& floppy) const;

  // ---- serial ports ----
  Result<xml::Value> FindSerialPort(std::string_view name) const;
  Result<xml::Value> CreateSerialPort() const;
  // A uri that begins with "[" is a datastore file; any other is a network service, reached as a
  // client when client is true.
  xml::Value ConnectSerialPort(xml::Value& port, std::string_view uri, bool client, std::string_view proxyuri) const;
  xml::Value DisconnectSerialPort(xml::Value& port) const;

  // ---- network adapters ----
  // A new adapter of the kind name ("" means "e1000"; see EthernetCardTypes) with the given
  // backing (a backing record, which is copied, or a reference to one or a handle, which is
  // shared) and a random negative key.
  Result<xml::Value> CreateEthernetCard(std::string_view name, const xml::Value& backing) const;
  // The MAC address of the adapter at unit 7 ("ethernet-0"), or "".
  std::string PrimaryMacAddress() const;

  // ---- boot order ----
  // Boot-order entries (handles of the VirtualMachineBootOptionsBootableDevice family) for the
  // names in order: "-", "cdrom", "disk", "ethernet", "floppy" (every device of that type) or a
  // device's Name.
  std::vector<xml::Value> BootOrder(std::span<const std::string> order) const;
  std::vector<xml::Value> BootOrder(std::initializer_list<std::string_view> order) const;
  // The bootable devices whose entries equal the given entries, in the entries' order.
  VirtualDeviceList SelectBootOrder(std::span<const xml::Value> order) const;

  // ---- names ----
  // The name of the device's record kind ("VirtualDisk"); "" for no device.
  static std::string TypeName(const xml::Value& device);
  // The short type name ("disk", "ethernet", "lsilogic", "fastscsi", ...).
  static std::string Type(const xml::Value& device);
  // The generated name: "ethernet-<unit - 7>", "disk-<controller key>-<unit>", else
  // "<type>-<key>".
  static std::string Name(const xml::Value& device);

  // ---- change entries ----
  // One VirtualDeviceConfigSpec (as a handle of its family) per device, in list order, with
  // Operation op and, for disks, the file operation that goes with it. op is "add", "edit" or
  // "remove"; any other is the error "unknown op".
  Result<std::vector<xml::Value>> ConfigSpec(std::string_view op) const;

 private:
  std::int32_t newUnitNumber(const xml::Value& c) const;
  std::int32_t newSCSIBusNumber() const;
  std::int32_t newNVMEBusNumber() const;
  Result<xml::Value> findByName(std::string_view name, const xml::TypeDescription& kind,
                                std::string_view not_kind) const;

  std::vector<xml::Value> devices_;
};

// New templates of the SCSI controller kinds: VirtualLsiLogicController, VirtualBusLogicController,
// ParaVirtualSCSIController, VirtualLsiLogicSASController, each with SharedBus "noSharing" and
// BusNumber -1.
VirtualDeviceList SCSIControllerTypes();
// New templates of the network adapter kinds: VirtualE1000, VirtualE1000e, VirtualPavnet2,
// VirtualPavnet3, VirtualPCNet32, VirtualSriovEthernetCard, each with a random negative key.
VirtualDeviceList EthernetCardTypes();

}  // namespace zt::trelkit::object
