// The devices of a simulated VM (config.hardware.device): the device changes of a configuration
// spec applied in order (keys, controllers and unit numbers, labels and summaries, connection
// defaults, MAC addresses and networks of cards, disk files and datastore free space), and the
// counters, network list and guest NICs kept in step. VM creation and reconfiguration call
// configureDevices with the VM's lock held for the request context.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class VirtualMachine;

// Applies spec.deviceChange (a VirtualMachineConfigSpec) in order, then publishes
// config.hardware.device, refreshes the disk layouts and applies the spec's extra configuration.
// Answers the first fault record (config.hardware.device then keeps its earlier value), or nothing.
std::optional<xml::Value> configureDevices(VirtualMachine& vm, Context& ctx, const xml::Value& spec);

// Prepares the added or edited device of change (a VirtualDeviceConfigSpec) against devices, the
// VM's current list: key, label and summary, network or disk files, controller and unit, device
// info and connection defaults. The caller appends the device. A fault record or nothing.
std::optional<xml::Value> configureDevice(VirtualMachine& vm, Context& ctx, const std::vector<xml::Value>& devices,
                                          const xml::Value& change);

// Takes the device with the change's device key out of devices (unchanged when there is none) and
// undoes what it held: a destroyed disk's files and free space, the disk and card counters, the
// card's network. Answers the shorter list.
std::vector<xml::Value> removeDevice(VirtualMachine& vm, Context& ctx, std::vector<xml::Value> devices,
                                     const xml::Value& change);

// The MAC address of a card at unit number unit (the caller passes its unit number - 7): the
// prefix 02:3e:71 and three bytes from the last three characters of config.uuid, the first
// shifted by unit.
std::string generateMAC(VirtualMachine& vm, int32_t unit);
// The same from a uuid text (the characters used are its last three; fewer are taken as zeros).
std::string generateMAC(std::string_view uuid, int32_t unit);

// The decimal text of n with separator between groups of three digits from the right
// (1048576, "," -> "1,048,576"; negative numbers begin with "-").
std::string numberToString(int64_t n, std::string_view separator);

// Checks that the distributed switch of that uuid exists in the VM's datacenter's network folder
// and that every host of the compute resource of the VM's host is one of its members. A fault
// record (NotFound, InvalidArgument) or nothing.
std::optional<xml::Value> validateSwitchMembers(VirtualMachine& vm, Context& ctx, std::string_view uuid);

}  // namespace zt::trelkit::simulator
