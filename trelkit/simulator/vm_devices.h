// The devices of a simulated VM (config.hardware.device): the device changes of a configuration
// spec applied in order (keys, controllers and unit numbers, labels and summaries, connection
// defaults, MAC addresses and networks of cards, disk files and datastore free space), and the
// counters, network list and guest NICs kept in step. VM creation and reconfiguration call
// configureDevices with the VM's lock held for the request context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class Task;
class VirtualMachine;

// Faults are management-API fault records; "no fault" is a Value without type.
//
// Applies spec.deviceChange (a VirtualMachineConfigSpec) in order, then publishes
// config.hardware.device, refreshes the disk layouts and applies the record's extra configuration.
// Answers the first fault (config.hardware.device then keeps its earlier value), or none. The
// record's devices are changed in place (keys, controller keys, backings).
xml::Value configureDevices(Context& ctx, VirtualMachine& vm, xml::Value& spec);

// Prepares the added or edited device of change (a VirtualDeviceConfigSpec) against devices, the
// VM's current list: key, label and summary, network or disk files, controller and unit, device
// info and connection defaults. The caller appends the device. A fault or none.
xml::Value configureDevice(Context& ctx, VirtualMachine& vm, const std::vector<xml::Value>& devices,
                           const xml::Value& change);

// Takes the device with the change's device key out of devices (unchanged when there is none) and
// undoes what it held: a destroyed disk's files and free space, the disk and card counters, the
// card's network. Answers the shorter list.
std::vector<xml::Value> removeDevice(Context& ctx, VirtualMachine& vm, std::vector<xml::Value> devices,
                                     const xml::Value& change);

// The MAC address of a card (offset: its unit number - 7): the prefix 02:3e:71 and three bytes
// from the character codes of the last three characters of config.uuid, the first plus offset
// (modulo 256). A uuid shorter than three characters counts as padded with zero bytes in front.
std::string generateMAC(const VirtualMachine& vm, int32_t offset);
std::string generateMAC(std::string_view uuid, int32_t offset);

// The decimal text of n with separator between groups of three digits from the right
// (1048576, "," -> "1,048,576"; negative numbers begin with "-").
std::string numberToString(int64_t n, std::string_view separator);

// Checks that the distributed switch of that uuid exists in the VM's datacenter's network folder
// and that every host of the compute resource of the VM's host is one of its members. A fault
// (NotFound, InvalidArgument) or none.
xml::Value validateSwitchMembers(Context& ctx, VirtualMachine& vm, std::string_view uuid);

// Starts the datastore-file task operation (e.g. "DeleteVirtualDiskTask") of the service's manager
// of that content property ("VirtualDiskManager", "FileManager") for the datastore path name in
// the datacenter dc, as ctx; reqType is the operation's request record (Name, Datacenter). The
// task, or null when the inventory has no such manager or it refused at once.
std::shared_ptr<Task> startDatastoreFileTask(Context& ctx, std::string_view manager,
                                             std::string_view operation, const xml::TypeDescription& reqType,
                                             std::string name, const MOR& dc);

}  // namespace zt::trelkit::simulator
