// The simulator's fixed host data: one standalone hypervisor host (its managed-object record,
// configuration, hardware, firewall and advanced options), the standalone inventory's root folder,
// datacenter and root resource pool, the default devices of a new VM, and the host bus adapters
// a simulated host's storage system lists.
//
// The values are management-API records kept as wire-form XML compiled into this library
// (data/host.xml) and decoded once, by Init, through the SOAP codec. They are never handed out
// shared: every accessor gives a deep copy (Clone) that the caller owns, so a change made to one
// simulated host never reaches another host or the template.
//
// Links inside the set: HostSystem's `config` holds HostConfigInfo, whose `firewall` holds
// HostFirewallInfo and whose `storageDevice` holds HostStorageDeviceInfo. HostSystem's `hardware` is empty: host creation fills it from
// HostHardwareInfo. The summary hardware inside HostSystem is a record of its own.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::simulator::quarn {

namespace xml = trel25::xml;

// The default hardware version of a new VM.
inline constexpr std::string_view kHardwareVersion = "holcfg-13";
// The summary port of the template before any host was created from it.
inline constexpr int32_t kDefaultHostPort = 902;

// The embedded fixture text.
std::string_view FixtureText();

// Decodes a fixture text into the data set; the error names the element that failed. Init uses
// it on FixtureText(); tests use it on broken texts. Needs the type registries filled
// (typereg::InitTypeRegistry).
struct Data {
  xml::Value HostSystem;        // mirror record of the host
  xml::Value HostConfigInfo;    // its configuration
  xml::Value HostHardwareInfo;  // the hardware record host creation copies
  xml::Value HostFirewallInfo;  // the configuration's firewall
  xml::Value HostStorageDeviceInfo;  // the configuration's storage devices
  std::vector<xml::Value> Setting;  // option values of the host's advanced-option manager
  xml::Value RootFolder;        // mirror records of the standalone inventory
  xml::Value Datacenter;
  xml::Value ResourcePool;
  std::vector<xml::Value> VirtualDevice;  // default devices of a new VM, in order
  xml::Value EthernetCard;      // default network card of a new VM
  std::vector<xml::Value> FibreChannelHBA;  // host bus adapters of a storage system, in order
};
Result<Data> Decode(std::string_view text);

// Decodes the embedded fixture once (later calls do nothing). Call it after the type registries
// are filled, before any accessor; the accessors call it too. The fixture is part of the build
// and its test decodes it, so a failure here is a broken build: it throws std::logic_error.
void Init();

// Deep copies of the fixed values, each the caller's own.
// The host template; its summary port is the current template port (see NextHostPort).
xml::Value HostSystem();
xml::Value HostConfigInfo();
xml::Value HostHardwareInfo();
xml::Value HostFirewallInfo();
// A copy per host's storage system: a rescan on one host never changes another's devices.
xml::Value HostStorageDeviceInfo();
std::vector<xml::Value> Setting();
xml::Value RootFolder();
xml::Value Datacenter();
xml::Value ResourcePool();
std::vector<xml::Value> VirtualDevice();
xml::Value EthernetCard();
// The host bus adapters (block, fibre-channel, serial-attached) a host's storage system lists.
std::vector<xml::Value> FibreChannelHBA();

// Hosts created with unique ports: advances the template's port by one and gives the new value
// (the first call gives 903). Safe to call from several tasks at once.
int32_t NextHostPort();
// The template's current port (902 until NextHostPort is first called).
int32_t HostPort();

}  // namespace zt::trelkit::simulator::quarn
