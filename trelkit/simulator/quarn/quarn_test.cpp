#include "trelkit/simulator/quarn/quarn.h"

#include <initializer_list>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/xml/encode.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::simulator::quarn {
namespace quarn_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

class QuarnTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(typereg::InitTypeRegistry()); }
};

// Follows native field names through records, references and interface values; null when a step
// is missing or absent.
const xml::Value* at(const xml::Value& v, std::initializer_list<std::string_view> path) {
  const xml::Value* cur = &v;
  auto deref = [](const xml::Value* x) {
    while (x != nullptr && x->IsValid() && (x->kind() == xml::Kind::kPtr || x->kind() == xml::Kind::kInterface)) {
      x = x->Elem();
    }
    return x;
  };
  for (std::string_view name : path) {
    cur = deref(cur);
    if (cur == nullptr || !cur->IsValid() || cur->kind() != xml::Kind::kStruct) return nullptr;
    cur = cur->FieldByName(name);
  }
  return deref(cur);
}

xml::Value* mut(xml::Value& v, std::initializer_list<std::string_view> path) {
  return const_cast<xml::Value*>(at(v, path));
}

std::string str(const xml::Value& v, std::initializer_list<std::string_view> path) {
  const xml::Value* f = at(v, path);
  return f == nullptr ? "<absent>" : f->Str();
}

int64_t num(const xml::Value& v, std::initializer_list<std::string_view> path) {
  const xml::Value* f = at(v, path);
  return f == nullptr ? -999 : f->Int();
}

TEST_F(QuarnTest, FixtureDecodesAndInitSucceeds) {
  Result<Data> d = Decode(FixtureText());
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_NO_THROW(Init());
  EXPECT_EQ(trel25::mo::Reference(HostSystem()).Value, "ha-host");
}

TEST_F(QuarnTest, BrokenFixturesAreRefused) {
  const std::string x = R"( xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")";
  const std::string all =
      "<HostSystem/><HostConfigInfo><storageDevice/></HostConfigInfo><HostHardwareInfo/><HostFirewallInfo/><OptionManager/><Folder/>"
      "<Datacenter/><ResourcePool/><VirtualHardware/><fibreChannelHBA/>";
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"<quarn" + x + ">" + all + "<VirtualE1000/></quarn>", ""},
      {"<quarn" + x + ">" + all + "</quarn>", "no VirtualE1000"},
      {"<quarn" + x + ">" + all + "<VirtualE1000/><Folder/></quarn>", "Folder given twice"},
      {"<quarn" + x + ">" + all + "<VirtualE1000/><Gadget/></quarn>", "unknown element Gadget"},
      {"<other/>", "root element other"},
      {"<quarn" + x + ">" + std::regex_replace(all, std::regex("<HostConfigInfo>.*</HostConfigInfo>"), "<HostConfigInfo/>") +
           "<VirtualE1000/></quarn>",
       "no storageDevice"},
      {"<quarn" + x + ">" + all + "<VirtualE1000><key>x</key></VirtualE1000></quarn>", "decoding VirtualE1000"},
      {"<quarn" + x + ">" + all, "host data: "},
  };
  for (const Case& c : cases) {
    Result<Data> d = Decode(c.text);
    if (c.want.empty()) {
      EXPECT_TRUE(d) << c.text << ": " << d.error().Message();
    } else {
      ASSERT_FALSE(d) << c.text;
      EXPECT_NE(d.error().Message().find(c.want), std::string::npos) << d.error().Message();
    }
  }
}

TEST_F(QuarnTest, HostTemplateValues) {
  xml::Value h = HostSystem();
  struct Case {
    std::initializer_list<std::string_view> path;
    std::string want;
  } texts[] = {
      {{"Summary", "Host", "Value"}, "ha-host"},
      {{"Parent", "Value"}, "ha-compute-res"},
      {{"Parent", "Type"}, "ComputeResource"},
      {{"OverallStatus"}, "gray"},
      {{"Runtime", "ConnectionState"}, "connected"},
      {{"Runtime", "PowerState"}, "poweredOn"},
      {{"Summary", "Config", "Product", "FullName"}, "Brannix Quarni 6.5.0 build-5969303"},
      {{"Summary", "Config", "Product", "ApiType"}, "HostAgent"},
      {{"Summary", "Config", "Product", "LocaleBuild"}, "000"},
      {{"Summary", "Hardware", "CpuModel"}, "Intel(R) Core(TM) i7-3615QM CPU @ 2.30GHz"},
      {{"Summary", "Hardware", "Uuid"}, "564d2c0e-9a3b-7144-8f01-6a2d5ce7401b"},
      {{"Config", "Product", "OsType"}, "quarnos-x86"},
      {{"Config", "LockdownMode"}, "lockdownDisabled"},
      {{"Config", "Certificate"}, "10"},
      {{"ConfigManager", "AdvancedOption", "Value"}, "ha-adv-options"},
      {{"ConfigManager", "CertificateManager", "Type"}, "HostCertificateManager"},
      {{"DatastoreBrowser", "Value"}, "ha-host-datastorebrowser"},
      {{"Config", "AutoStart", "Defaults", "StopAction"}, "PowerOff"},
      {{"Summary", "Config", "Name"}, "quarnhost.localdomain"},
  };
  for (const Case& c : texts) {
    std::string path;
    for (std::string_view p : c.path) path += std::string(p) + ".";
    EXPECT_EQ(str(h, c.path), c.want) << path;
  }
  EXPECT_EQ(num(h, {"Summary", "Config", "Port"}), kDefaultHostPort);
  EXPECT_EQ(num(h, {"Summary", "Hardware", "CpuMhz"}), 2294);
  EXPECT_EQ(num(h, {"Summary", "Hardware", "NumNics"}), 1);
  EXPECT_EQ(num(h, {"Summary", "Hardware", "NumHBAs"}), 3);
  EXPECT_EQ(num(h, {"Summary", "QuickStats", "Uptime"}), 77229);
  EXPECT_EQ(num(h, {"Runtime", "HostMaxVirtualDiskCapacity"}), 68169720922112);
  EXPECT_TRUE(at(h, {"Summary", "Config", "FaultToleranceEnabled"})->Bool());
  ASSERT_NE(at(h, {"Summary", "Hardware", "OtherIdentifyingInfo"}), nullptr);
  EXPECT_EQ(at(h, {"Summary", "Hardware", "OtherIdentifyingInfo"})->Items().size(), 4u);
  const xml::Value* stacks = at(h, {"Runtime", "NetworkRuntimeInfo", "NetStackInstanceRuntimeInfo"});
  ASSERT_NE(stacks, nullptr);
  ASSERT_EQ(stacks->Items().size(), 1u);
  EXPECT_EQ(str(stacks->Items()[0], {"NetStackInstanceKey"}), "defaultTcpipStack");
  EXPECT_EQ(num(stacks->Items()[0], {"MaxNumberOfConnections"}), 11000);
  EXPECT_TRUE(at(h, {"Config", "HyperThread", "Config"})->Bool());
  EXPECT_FALSE(at(h, {"Config", "HyperThread", "Available"})->Bool());
  EXPECT_EQ(num(h, {"Config", "AutoStart", "Defaults", "StartDelay"}), 120);
  const xml::Value* stateless = at(h, {"Config", "DeploymentInfo"});
  ASSERT_NE(stateless, nullptr);
  ASSERT_FALSE(stateless->FieldByName("BootedFromStatelessCache")->IsNil());
  EXPECT_EQ(num(h, {"Config", "ActiveDiagnosticPartition", "Slots"}), -15);
  EXPECT_EQ(num(h, {"Config", "ActiveDiagnosticPartition", "Id", "Partition"}), 9);
  EXPECT_EQ(str(h, {"Config", "PowerSystemInfo", "CurrentPolicy", "ShortName"}), "dynamic");
  const xml::Value* policies = at(h, {"Config", "PowerSystemCapability", "AvailablePolicy"});
  ASSERT_NE(policies, nullptr);
  ASSERT_EQ(policies->Items().size(), 4u);
  EXPECT_EQ(str(policies->Items()[3], {"Name"}), "PowerPolicy.custom.name");
  const xml::Value* auth = at(h, {"Config", "AuthenticationManagerInfo", "AuthConfig"});
  ASSERT_NE(auth, nullptr);
  ASSERT_EQ(auth->Items().size(), 2u);
  EXPECT_TRUE(at(auth->Items()[0], {"Enabled"})->Bool());
  EXPECT_EQ(at(auth->Items()[1], {})->Type()->name, "HostActiveDirectoryInfo");
  EXPECT_EQ(str(h, {"Config", "GraphicsConfig", "SharedPassthruAssignmentPolicy"}), "performance");
  EXPECT_EQ(str(h, {"Config", "DunmereHostConfig", "HostSystem", "Value"}), "ha-host");
  const xml::Value* filters = at(h, {"Config", "IoFilterInfo"});
  ASSERT_NE(filters, nullptr);
  ASSERT_EQ(filters->Items().size(), 2u);
  EXPECT_EQ(str(filters->Items()[1], {"Type"}), "encryption");
  EXPECT_EQ(str(filters->Items()[0], {"Version"}), "1.0.230");
  for (std::initializer_list<std::string_view> path : {
           std::initializer_list<std::string_view>{"Config", "Capabilities", "SupportsNicTeaming"},
           {"Config", "Capabilities", "IpV6Supported"},
           {"Config", "DatastoreCapabilities", "NfsMountCreationRequired"},
           {"Config", "DatastoreCapabilities", "KoretExtentExpansionSupported"},
           {"Config", "OffloadCapabilities", "CsumOffload"},
           {"Config", "OffloadCapabilities", "ZeroCopyXmit"},
       }) {
    const xml::Value* f = at(h, path);
    ASSERT_NE(f, nullptr) << *path.begin();
    EXPECT_TRUE(f->Bool());
  }
  ASSERT_NE(at(h, {"Config", "Capabilities", "NicTeamingPolicy"}), nullptr);
  EXPECT_EQ(at(h, {"Config", "Capabilities", "NicTeamingPolicy"})->Items().size(), 4u);
  for (std::initializer_list<std::string_view> path : {
           std::initializer_list<std::string_view>{"Config", "WakeOnLanCapable"},
           {"Config", "DunmereHostConfig", "Enabled"},
           {"Config", "DunmereHostConfig", "StorageInfo", "AutoClaimStorage"},
           {"Config", "Flags", "BackgroundSnapshotsEnabled"},
       }) {
    const xml::Value* f = at(h, path);
    ASSERT_NE(f, nullptr) << *path.begin();  // present...
    EXPECT_FALSE(f->Bool());                  // ...and false
  }
  // The hardware is filled per host; the template has none.
  EXPECT_TRUE(h.FieldByName("Hardware")->IsNil());
  // Every configuration manager is set.
  const xml::Value* cm = at(h, {"ConfigManager"});
  ASSERT_NE(cm, nullptr);
  int set = 0;
  for (size_t i = 0; i < cm->Type()->fields.size(); ++i) set += cm->Field(i).IsNil() ? 0 : 1;
  EXPECT_EQ(set, 33);
  // The configuration carries the firewall.
  EXPECT_TRUE(at(h, {"Config", "Firewall", "DefaultPolicy", "IncomingBlocked"})->Bool());
}

TEST_F(QuarnTest, HostNetwork) {
  xml::Value cfg = HostConfigInfo();
  const xml::Value* net = at(cfg, {"Network"});
  ASSERT_NE(net, nullptr);
  const auto& sw = at(*net, {"Vswitch"})->Items();
  ASSERT_EQ(sw.size(), 1u);
  EXPECT_EQ(str(sw[0], {"Name"}), "vSwitch0");
  EXPECT_EQ(num(sw[0], {"NumPortsAvailable"}), 1530);
  EXPECT_EQ(num(sw[0], {"Spec", "NumPorts"}), 128);
  EXPECT_EQ(num(sw[0], {"Spec", "Bridge", "Beacon", "Interval"}), 1);
  EXPECT_EQ(str(sw[0], {"Spec", "Bridge", "LinkDiscoveryProtocolConfig", "Operation"}), "listen");
  // Present and false, not absent.
  const xml::Value* promiscuous = at(sw[0], {"Spec", "Policy", "Security", "AllowPromiscuous"});
  ASSERT_NE(promiscuous, nullptr);
  EXPECT_FALSE(promiscuous->Bool());
  EXPECT_EQ(str(sw[0], {"Spec", "Policy", "NicTeaming", "FailureCriteria", "CheckSpeed"}), "minimum");

  const auto& groups = at(*net, {"Portgroup"})->Items();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(str(groups[0], {"Spec", "Name"}), "VM Network");
  EXPECT_EQ(at(groups[0], {"Port"})->Items().size(), 0u);
  EXPECT_EQ(str(groups[1], {"Spec", "Name"}), "Management Network");
  ASSERT_EQ(at(groups[1], {"Port"})->Items().size(), 1u);
  EXPECT_EQ(str(groups[1], {"ComputedPolicy", "NicTeaming", "Policy"}), "loadbalance_srcid");

  // The management port, hvk0 and hvnic0 share one MAC address; hvnic1 has its own.
  const auto& pnics = at(*net, {"Pnic"})->Items();
  ASSERT_EQ(pnics.size(), 2u);
  const std::string mac = str(pnics[0], {"Mac"});
  EXPECT_EQ(mac.size(), 17u);
  EXPECT_EQ(mac.substr(15), "a0");
  EXPECT_EQ(str(pnics[1], {"Mac"}).substr(0, 15), mac.substr(0, 15));
  EXPECT_EQ(str(pnics[1], {"Mac"}).substr(15), "aa");
  EXPECT_EQ(at(groups[1], {"Port"})->Items()[0].FieldByName("Mac")->Items()[0].Str(), mac);
  const auto& vnics = at(*net, {"Vnic"})->Items();
  ASSERT_EQ(vnics.size(), 1u);
  EXPECT_EQ(str(vnics[0], {"Spec", "Mac"}), mac);
  EXPECT_EQ(str(vnics[0], {"Spec", "Ip", "IpAddress"}), "127.0.0.1");
  EXPECT_EQ(num(pnics[1], {"FcoeConfiguration", "PriorityClass"}), 3);
  EXPECT_EQ(str(pnics[1], {"FcoeConfiguration", "SourceMac"}), str(pnics[1], {"Mac"}));

  const auto& routes = at(*net, {"RouteTableInfo", "IpRoute"})->Items();
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(str(routes[0], {"Gateway"}), "127.0.0.1");
  EXPECT_EQ(num(routes[1], {"PrefixLength"}), 8);
  const xml::Value* dns = at(*net, {"DnsConfig"});
  ASSERT_NE(dns, nullptr);
  ASSERT_EQ(dns->FieldByName("SearchDomain")->Items().size(), 1u);
  EXPECT_EQ(dns->FieldByName("SearchDomain")->Items()[0].Str(), str(*dns, {"DomainName"}));
  EXPECT_EQ(str(HostSystem(), {"Summary", "Config", "Name"}), str(*dns, {"HostName"}) + "." + str(*dns, {"DomainName"}));
  const auto& stacks = at(*net, {"NetStackInstance"})->Items();
  ASSERT_EQ(stacks.size(), 3u);
  EXPECT_EQ(str(stacks[0], {"Key"}), "HolvaneProvisioning");
  EXPECT_EQ(str(stacks[2], {"Name"}), "defaultTcpipStack");
  EXPECT_EQ(str(stacks[2], {"IpRouteConfig", "DefaultGateway"}), "127.0.0.1");
  ASSERT_EQ(at(stacks[2], {"RouteTableConfig", "IpRoute"})->Items().size(), 2u);

  const auto& types = at(cfg, {"VirtualNicManagerInfo", "NetConfig"})->Items();
  ASSERT_EQ(types.size(), 8u);
  EXPECT_EQ(str(types[0], {"NicType"}), "faultToleranceLogging");
  EXPECT_EQ(str(types[7], {"NicType"}), "dunmereWitness");
  const auto& mgmt = types[1];
  EXPECT_EQ(str(mgmt, {"NicType"}), "management");
  ASSERT_EQ(at(mgmt, {"CandidateVnic"})->Items().size(), 2u);
  EXPECT_EQ(str(at(mgmt, {"CandidateVnic"})->Items()[0], {"Device"}), "hvk1");
  EXPECT_EQ(str(at(mgmt, {"CandidateVnic"})->Items()[0], {"Spec", "Mac"}).substr(15), "00");
  ASSERT_EQ(at(mgmt, {"SelectedVnic"})->Items().size(), 1u);
  for (size_t i = 0; i < types.size(); ++i) {
    if (i != 1) {
      EXPECT_EQ(at(types[i], {"SelectedVnic"})->Items().size(), 0u) << i;
    }
    EXPECT_EQ(str(at(types[i], {"CandidateVnic"})->Items().back(), {"Key"}),
              str(types[i], {"NicType"}) + ".key-trelx.host.VirtualNic-hvk0");
  }
  EXPECT_EQ(str(at(cfg, {"Slipway", "NetConfig", "CandidateVnic"})->Items()[0], {"Key"}),
            "SlipwayConfig.slipway.key-trelx.host.VirtualNic-hvk0");
}

TEST_F(QuarnTest, HostStorage) {
  const std::string u0 = "0000000000" "6876686261303a303a30";  // "hvhba0:0:0" in hexadecimal
  const std::string u1 = "0005000000" "6876686261313a303a30";
  const std::string k = "key-trelx.host.";
  xml::Value st = HostStorageDeviceInfo();
  const auto& hbas = at(st, {"HostBusAdapter"})->Items();
  ASSERT_EQ(hbas.size(), 3u);
  EXPECT_EQ(str(hbas[0], {"Key"}), k + "ParallelScsiHba-hvhba0");
  EXPECT_EQ(num(hbas[0], {"Bus"}), 3);
  EXPECT_EQ(str(hbas[2], {"Key"}), k + "BlockHba-hvhba64");

  // The CD-ROM comes first in the LUN, multipath and plug-store device lists.
  const auto& luns = at(st, {"ScsiLun"})->Items();
  ASSERT_EQ(luns.size(), 2u);
  EXPECT_EQ(at(luns[0], {})->Type()->name, "ScsiLun");
  EXPECT_EQ(str(luns[0], {"Key"}), k + "ScsiLun-" + u1);
  EXPECT_EQ(str(luns[0], {"Uuid"}), u1);
  EXPECT_EQ(str(luns[0], {"DisplayName"}), "Local " + str(luns[0], {"Vendor"}) + " CD-ROM (mpx.hvhba1:C0:T0:L0)");
  EXPECT_EQ(str(luns[0], {"Vendor"}).size(), 8u);
  EXPECT_EQ(str(luns[0], {"Model"}).size(), 16u);
  EXPECT_EQ(at(luns[1], {})->Type()->name, "HostScsiDisk");
  EXPECT_EQ(str(luns[1], {"Key"}), k + "ScsiDisk-" + u0);
  EXPECT_EQ(str(luns[1], {"Revision"}), "1.0 ");
  EXPECT_EQ(num(luns[1], {"Capacity", "Block"}), 67108864);
  EXPECT_EQ(num(luns[1], {"QueueDepth"}), 1024);
  EXPECT_FALSE(at(luns[1], {"EmulatedDIXDIFEnabled"})->Bool());
  for (const xml::Value& lun : luns) {
    ASSERT_EQ(at(lun, {"Descriptor"})->Items().size(), 3u);
    const auto& alt = at(lun, {"AlternateName"})->Items();
    ASSERT_EQ(alt.size(), 2u);
    EXPECT_EQ(str(alt[0], {"Data"}), std::string({45, 55, 57}));
    EXPECT_EQ(str(alt[1], {"Data"}), std::string({48}));
    EXPECT_EQ(str(lun, {"PlinthSupport"}), "plinthUnsupported");
    ASSERT_NE(at(lun, {"ProtocolEndpoint"}), nullptr);
  }

  // The SCSI topology lists hvhba0 first; hvhba64 has no target.
  const auto& ifs = at(st, {"ScsiTopology", "Adapter"})->Items();
  ASSERT_EQ(ifs.size(), 3u);
  EXPECT_EQ(str(ifs[0], {"Key"}), k + "ScsiTopology.Interface-hvhba0");
  EXPECT_EQ(str(at(ifs[0], {"Target"})->Items()[0].FieldByName("Lun")->Items()[0], {"ScsiLun"}),
            k + "ScsiDisk-" + u0);
  EXPECT_EQ(at(ifs[2], {"Target"})->Items().size(), 0u);

  const auto& units = at(st, {"MultipathInfo", "Lun"})->Items();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(str(units[0], {"Id"}), u1);
  EXPECT_EQ(str(units[1], {"Policy", "Prefer"}), "hvhba0:C0:T0:L0");
  EXPECT_EQ(str(units[1], {"StorageArrayTypePolicy", "Policy"}), "BRNX_SATP_LOCAL");
  EXPECT_EQ(str(at(units[0], {"Path"})->Items()[0], {"Adapter"}), k + "BlockHba-hvhba1");

  const std::string p = k + "PlugStoreTopology.";
  const auto& adapters = at(st, {"PlugStoreTopology", "Adapter"})->Items();
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(at(adapters[2], {"Path"})->Items().size(), 0u);
  const auto& devices = at(st, {"PlugStoreTopology", "Device"})->Items();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(str(devices[0], {"Key"}), p + "Device-" + u1);
  const auto& plugins = at(st, {"PlugStoreTopology", "Plugin"})->Items();
  ASSERT_EQ(plugins.size(), 1u);
  const auto& claimed = at(plugins[0], {"ClaimedPath"})->Items();
  ASSERT_EQ(claimed.size(), 2u);
  EXPECT_EQ(claimed[0].Str(), p + "Path-hvhba0:C0:T0:L0");

  // Each storage system has its own copy, also the one inside a host's configuration.
  mut(st, {"HostBusAdapter"})->MutableItems().clear();
  EXPECT_EQ(at(HostStorageDeviceInfo(), {"HostBusAdapter"})->Items().size(), 3u);
  EXPECT_EQ(at(HostSystem(), {"Config", "StorageDevice", "HostBusAdapter"})->Items().size(), 3u);
}

TEST_F(QuarnTest, SensorsFirewallAndServices) {
  xml::Value h = HostSystem();
  const xml::Value* sensors = at(h, {"Runtime", "HealthSystemRuntime", "SystemHealthInfo", "NumericSensorInfo"});
  ASSERT_NE(sensors, nullptr);
  ASSERT_EQ(sensors->Items().size(), 90u);
  std::map<std::string, int> byType;
  for (const xml::Value& s : sensors->Items()) {
    ++byType[str(s, {"SensorType"})];
    EXPECT_EQ(str(s, {"HealthState", "Key"}), "green");
    EXPECT_EQ(str(s, {"HealthState", "Summary"}), "Sensor is operating under normal conditions");
  }
  EXPECT_EQ(byType, (std::map<std::string, int>{{"system", 1}, {"Processors", 4}, {"Software Components", 85}}));
  EXPECT_EQ(str(sensors->Items()[0], {"Name"}), "Brannix Rollup Health State");
  const xml::Value* cpus = at(h, {"Runtime", "HealthSystemRuntime", "HardwareStatusInfo", "CpuStatusInfo"});
  ASSERT_NE(cpus, nullptr);
  ASSERT_EQ(cpus->Items().size(), 2u);
  EXPECT_EQ(str(cpus->Items()[1], {"Name"}), "CPU socket #1");
  EXPECT_EQ(str(cpus->Items()[1], {"Status", "Summary"}), "Physical element is functioning as expected");

  xml::Value fw = HostFirewallInfo();
  const auto& sets = at(fw, {"Ruleset"})->Items();
  ASSERT_EQ(sets.size(), 42u);
  int enabled = 0, required = 0, src = 0;
  std::map<std::string, std::string> serviceOf;  // ruleset key to service key
  for (const xml::Value& rs : sets) {
    enabled += at(rs, {"Enabled"})->Bool() ? 1 : 0;
    required += at(rs, {"Required"})->Bool() ? 1 : 0;
    if (!str(rs, {"Service"}).empty()) serviceOf[str(rs, {"Key"})] = str(rs, {"Service"});
    EXPECT_TRUE(at(rs, {"AllowedHosts", "AllIp"})->Bool()) << str(rs, {"Key"});
    for (const xml::Value& rule : at(rs, {"Rule"})->Items()) src += str(rule, {"PortType"}) == "src" ? 1 : 0;
  }
  EXPECT_EQ(enabled, 20);
  EXPECT_EQ(required, 2);
  EXPECT_EQ(serviceOf.size(), 5u);
  EXPECT_EQ(src, 2);

  const auto& services = at(h, {"Config", "Service", "Service"})->Items();
  ASSERT_EQ(services.size(), 12u);
  int off = 0, running = 0, requiredServices = 0;
  for (const xml::Value& s : services) {
    off += str(s, {"Policy"}) == "off" ? 1 : 0;
    running += at(s, {"Running"})->Bool() ? 1 : 0;
    requiredServices += at(s, {"Required"})->Bool() ? 1 : 0;
    // A ruleset that names a service is that service's ruleset.
    for (const xml::Value& key : at(s, {"Ruleset"})->Items()) {
      ASSERT_TRUE(serviceOf.contains(key.Str())) << key.Str();
      EXPECT_EQ(serviceOf[key.Str()], str(s, {"Key"}));
    }
  }
  EXPECT_EQ(off, 5);
  EXPECT_EQ(running, 3);
  EXPECT_EQ(requiredServices, 1);
}

TEST_F(QuarnTest, HardwareRecordIsItsOwnValue) {
  xml::Value hw = HostHardwareInfo();
  EXPECT_EQ(str(hw, {"SystemInfo", "Uuid"}), "0e2c4d56-3b9a-4471-8f01-6a2d5ce7401b");
  EXPECT_EQ(num(hw, {"CpuInfo", "Hz"}), 3591345000);
  EXPECT_EQ(num(hw, {"MemorySize"}), 4294430720);
  EXPECT_EQ(str(hw, {"CpuPowerManagementInfo", "CurrentPolicy"}), "Balanced");
  EXPECT_EQ(str(hw, {"BiosInfo", "BiosVersion"}), "6.00");
  const xml::Value* nodes = at(hw, {"NumaInfo", "NumaNode"});
  ASSERT_NE(nodes, nullptr);
  ASSERT_EQ(nodes->Items().size(), 1u);
  EXPECT_EQ(num(nodes->Items()[0], {"MemoryRangeBegin"}), 4294967296);
  EXPECT_EQ(at(nodes->Items()[0], {"CpuID"})->Items().size(), 2u);
  const auto& pkgs = at(hw, {"CpuPkg"})->Items();
  ASSERT_EQ(pkgs.size(), 2u);
  for (size_t i = 0; i < pkgs.size(); ++i) {
    EXPECT_EQ(str(pkgs[i], {"Description"}), "Intel(R) Xeon(R) CPU E5-1620 0 @ 3.60GHz");
    ASSERT_EQ(at(pkgs[i], {"ThreadId"})->Items().size(), 1u);
    EXPECT_EQ(at(pkgs[i], {"ThreadId"})->Items()[0].Int(), static_cast<int64_t>(i));
    EXPECT_EQ(at(pkgs[i], {"CpuFeature"})->Items().size(), 5u);
  }
  const auto& rows = at(hw, {"CpuFeature"})->Items();
  ASSERT_EQ(rows.size(), 5u);
  struct Row {
    int64_t level;
    std::string eax, edx;
  } want[] = {
      {0, "0000:0000:0000:0000:0000:0000:0000:1101", "0100:1001:0110:0101:0110:1110:0110:1001"},
      {1, "0000:0000:0000:0010:0000:0110:1101:0111", "0000:1111:1010:1011:1111:1011:1111:1111"},
      {-2147483648, "1000:0000:0000:0000:0000:0000:0000:1000", "0000:0000:0000:0000:0000:0000:0000:0000"},
      {-2147483647, "0000:0000:0000:0000:0000:0000:0000:0000", "0010:1000:0001:0000:0000:1000:0000:0000"},
      {-2147483640, "0000:0000:0000:0000:0011:0000:0010:1010", "0000:0000:0000:0000:0000:0000:0000:0000"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(num(rows[i], {"Level"}), want[i].level) << i;
    EXPECT_EQ(str(rows[i], {"Eax"}), want[i].eax) << i;
    EXPECT_EQ(str(rows[i], {"Edx"}), want[i].edx) << i;
  }
  const auto& ids = at(hw, {"SystemInfo", "OtherIdentifyingInfo"})->Items();
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(str(ids[0], {"IdentifierValue"}), " No Asset Tag");
  EXPECT_EQ(str(ids[3], {"IdentifierValue"}), "Brannix-56 4d 2c 0e 9a 3b 71 44-8f 01 6a 2d 5c e7 40 1b");
  EXPECT_EQ(str(ids[3], {"IdentifierType", "Key"}), "ServiceTag");
  const xml::Value* pci = at(hw, {"PciDevice"});
  ASSERT_NE(pci, nullptr);
  const auto& devs = pci->Items();
  ASSERT_EQ(devs.size(), 43u);
  struct Pci {
    size_t index;
    std::string id, name, vendor, parent;
    int64_t classId, vendorId, slot, function, bus;
  } pcis[] = {
      {0, "0000:00:00.0", "Virtual Machine Chipset", "Intel Corporation", "", 0x0600, -32634, 0, 0, 0},
      {1, "0000:00:01.0", "440BX/ZX/DX - 82443BX/ZX/DX AGP bridge", "Intel Corporation", "", 0x0604, -32634, 1, 0, 0},
      {3, "0000:00:07.1", "PIIX4 for 430TX/440BX/MX IDE Controller", "Intel Corporation", "", 0x0101, -32634, 7, 1, 0},
      {7, "0000:00:11.0", "PCI bridge", "Brannix", "", 0x0604, 0x1d5a, 17, 0, 0},
      {8, "0000:00:15.0", "PCI Express Root Port", "Brannix", "", 0x0604, 0x1d5a, 21, 0, 0},
      {39, "0000:00:18.7", "PCI Express Root Port", "Brannix", "", 0x0604, 0x1d5a, 24, 7, 0},
      {40, "0000:03:00.0", "FASTSCSI SCSI Controller", "Brannix", "0000:00:15.0", 0x0107, 0x1d5a, 0, 0, 3},
      {42, "0000:13:00.0", "pavnet3 Virtual Ethernet Controller", "Brannix Inc.", "0000:00:17.0", 0x0200, 0x1d5a, 0, 0, 19},
  };
  for (const Pci& w : pcis) {
    const xml::Value& d = devs[w.index];
    EXPECT_EQ(str(d, {"Id"}), w.id) << w.index;
    EXPECT_EQ(str(d, {"DeviceName"}), w.name) << w.index;
    EXPECT_EQ(str(d, {"VendorName"}), w.vendor) << w.index;
    EXPECT_EQ(str(d, {"ParentBridge"}), w.parent) << w.index;
    EXPECT_EQ(num(d, {"ClassId"}), w.classId) << w.index;
    EXPECT_EQ(num(d, {"VendorId"}), w.vendorId) << w.index;
    EXPECT_EQ(at(d, {"Slot"})->Uint(), static_cast<uint64_t>(w.slot)) << w.index;
    EXPECT_EQ(at(d, {"Function"})->Uint(), static_cast<uint64_t>(w.function)) << w.index;
    EXPECT_EQ(at(d, {"Bus"})->Uint(), static_cast<uint64_t>(w.bus)) << w.index;
  }
  // Sub-ids: the maker's devices other than bridges carry their own ids; the AGP bridge has no
  // maker's sub-vendor.
  EXPECT_EQ(num(devs[40], {"SubDeviceId"}), num(devs[40], {"DeviceId"}));
  EXPECT_EQ(num(devs[8], {"SubVendorId"}), 0);
  EXPECT_EQ(num(devs[1], {"SubVendorId"}), 0);
  EXPECT_EQ(num(devs[0], {"SubVendorId"}), 0x1d5a);
  const xml::Value* bios = at(hw, {"BiosInfo", "ReleaseDate"});
  ASSERT_NE(bios, nullptr);
  ASSERT_TRUE(bios->Time().has_value());
  EXPECT_EQ(platform::timex::FormatRFC3339(*bios->Time()), "2015-07-02T00:00:00Z");
  // Present and false differs from absent, in the record and on the wire.
  const xml::Value* smc = hw.FieldByName("SmcPresent");
  ASSERT_FALSE(smc->IsNil());
  EXPECT_FALSE(smc->Elem()->Bool());
  Result<std::string> text = xml::Marshal(hw);
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_NE(text->find("<smcPresent>false</smcPresent>"), std::string::npos);
}

TEST_F(QuarnTest, InventoryTemplates) {
  xml::Value root = RootFolder();
  EXPECT_EQ(trel25::mo::Reference(root).Value, "ha-folder-root");
  EXPECT_EQ(str(root, {"Name"}), "ha-folder-root");
  EXPECT_EQ(str(root, {"OverallStatus"}), "green");
  ASSERT_EQ(at(root, {"ChildType"})->Items().size(), 1u);
  EXPECT_EQ(at(root, {"ChildType"})->Items()[0].Str(), "Datacenter");
  const auto& perms = at(root, {"Permission"})->Items();
  ASSERT_EQ(perms.size(), 3u);
  EXPECT_EQ(str(perms[0], {"Principal"}), "corxuser");
  EXPECT_EQ(str(perms[2], {"Principal"}), "root");
  EXPECT_EQ(num(perms[1], {"RoleId"}), -1);

  xml::Value dc = Datacenter();
  EXPECT_EQ(trel25::mo::Reference(dc).Value, "ha-datacenter");
  EXPECT_EQ(str(dc, {"VmFolder", "Value"}), "ha-folder-vm");
  EXPECT_EQ(str(dc, {"NetworkFolder", "Value"}), "ha-folder-network");
  ASSERT_EQ(at(dc, {"Network"})->Items().size(), 1u);
  EXPECT_EQ(at(dc, {"Network"})->Items()[0].FieldByName("Value")->Str(), "HaNetwork-VM Network");

  xml::Value pool = ResourcePool();
  EXPECT_EQ(trel25::mo::Reference(pool).Value, "ha-root-pool");
  EXPECT_EQ(str(pool, {"Name"}), "Resources");
  EXPECT_EQ(str(pool, {"Owner", "Value"}), "ha-compute-res");
  EXPECT_EQ(at(pool, {"DisabledMethod"})->Items().size(), 2u);
  for (std::string_view where : {"Config", "Summary"}) {
    const xml::Value* cfg = where == "Config" ? at(pool, {"Config"}) : at(pool, {"Summary", "Config"});
    ASSERT_NE(cfg, nullptr) << where;
    EXPECT_EQ(num(*cfg, {"CpuAllocation", "Limit"}), 4121) << where;
    EXPECT_EQ(num(*cfg, {"MemoryAllocation", "Reservation"}), 961) << where;
    EXPECT_EQ(str(*cfg, {"MemoryAllocation", "Shares", "Level"}), "custom") << where;
    const xml::Value* exp = cfg->FieldByName("CpuAllocation")->FieldByName("ExpandableReservation");
    ASSERT_FALSE(exp->IsNil()) << where;
    EXPECT_FALSE(exp->Elem()->Bool()) << where;
  }
  EXPECT_EQ(num(pool, {"Runtime", "Memory", "MaxUsage"}), 1007681536);
  EXPECT_EQ(num(pool, {"Summary", "Runtime", "Cpu", "UnreservedForVm"}), 4121);
  EXPECT_EQ(str(pool, {"Summary", "Name"}), "Resources");

  std::vector<xml::Value> setting = Setting();
  ASSERT_EQ(setting.size(), 1u);
  EXPECT_EQ(str(setting[0], {"Key"}), "Config.HostAgent.log.level");
  EXPECT_EQ(str(setting[0], {"Value"}), "info");
  EXPECT_EQ(kHardwareVersion, "holcfg-13");
}

TEST_F(QuarnTest, NewVmDevices) {
  std::vector<xml::Value> devs = VirtualDevice();
  struct Want {
    int64_t key;
    std::string type, label;
  } want[] = {
      {200, "VirtualIDEController", "IDE 0"},       {201, "VirtualIDEController", "IDE 1"},
      {300, "VirtualPS2Controller", "PS2 controller 0"}, {100, "VirtualPCIController", "PCI controller 0"},
      {400, "VirtualSIOController", "SIO controller 0"}, {600, "VirtualKeyboard", "Keyboard "},
      {700, "VirtualPointingDevice", "Pointing device"}, {500, "VirtualMachineVideoCard", "Video card "},
      {12000, "VirtualMachineHCOMLINKDevice", "Hcomlink device"},
  };
  ASSERT_EQ(devs.size(), std::size(want));
  for (size_t i = 0; i < devs.size(); ++i) {
    const xml::Value* dev = at(devs[i], {});  // the record the interface value holds
    ASSERT_NE(dev, nullptr) << i;
    EXPECT_EQ(dev->Type()->name, want[i].type) << i;
    EXPECT_EQ(num(devs[i], {"Key"}), want[i].key) << i;
    EXPECT_EQ(str(devs[i], {"DeviceInfo", "Label"}), want[i].label) << i;
  }
  EXPECT_EQ(num(devs[5], {"UnitNumber"}), 0);  // present zero
  EXPECT_EQ(num(devs[8], {"UnitNumber"}), 17);
  EXPECT_EQ(num(devs[8], {"Id"}), -1);
  EXPECT_EQ(str(devs[6], {"Backing", "HostPointingDevice"}), "autodetect");
  EXPECT_EQ(num(devs[7], {"GraphicsMemorySizeInKB"}), 262144);

  xml::Value nic = EthernetCard();
  EXPECT_EQ(nic.Type()->name, "VirtualE1000");
  EXPECT_EQ(num(nic, {"Key"}), 4000);
  EXPECT_EQ(num(nic, {"UnitNumber"}), 7);
  EXPECT_EQ(num(nic, {"SlotInfo", "PciSlotNumber"}), 32);
  EXPECT_EQ(str(nic, {"Backing", "DeviceName"}), "VM Network");
  EXPECT_EQ(str(nic, {"Connectable", "Status"}), "untried");
  EXPECT_TRUE(at(nic, {"Connectable", "StartConnected"})->Bool());
  EXPECT_EQ(str(nic, {"AddressType"}), "generated");
  EXPECT_TRUE(at(nic, {"WakeOnLanEnabled"})->Bool());
}

TEST_F(QuarnTest, EveryCopyIsIndependent) {
  xml::Value a = HostSystem();
  mut(a, {"Config", "Product", "Name"})->SetStr("changed");
  mut(a, {"Config", "Firewall", "DefaultPolicy", "IncomingBlocked"})->SetBool(false);
  mut(a, {"Summary", "Hardware", "CpuMhz"})->SetInt(1);
  xml::Value b = HostSystem();
  EXPECT_EQ(str(b, {"Config", "Product", "Name"}), "Brannix Quarni");
  EXPECT_TRUE(at(b, {"Config", "Firewall", "DefaultPolicy", "IncomingBlocked"})->Bool());
  EXPECT_EQ(num(b, {"Summary", "Hardware", "CpuMhz"}), 2294);

  xml::Value cfg = HostConfigInfo();
  mut(cfg, {"Firewall", "DefaultPolicy", "OutgoingBlocked"})->SetBool(false);
  EXPECT_TRUE(at(HostFirewallInfo(), {"DefaultPolicy", "OutgoingBlocked"})->Bool());
  EXPECT_TRUE(at(HostConfigInfo(), {"Firewall", "DefaultPolicy", "OutgoingBlocked"})->Bool());

  std::vector<xml::Value> s = Setting();
  mut(s[0], {"Key"})->SetStr("x");
  EXPECT_EQ(str(Setting()[0], {"Key"}), "Config.HostAgent.log.level");
  std::vector<xml::Value> d = VirtualDevice();
  mut(d[0], {"Key"})->SetInt(1);
  EXPECT_EQ(num(VirtualDevice()[0], {"Key"}), 200);
  xml::Value hw = HostHardwareInfo();
  mut(hw, {"SystemInfo", "Model"})->SetStr("x");
  EXPECT_EQ(str(HostHardwareInfo(), {"SystemInfo", "Model"}), "Brannix Virtual Platform");
}

TEST_F(QuarnTest, StorageAdapters) {
  std::vector<xml::Value> hbas = FibreChannelHBA();
  struct Want {
    std::string type, device, status, pci;
    int64_t bus;
  } want[] = {
      {"HostBlockHba", "qhba0", "unknown", "0000:00:11.5", 0},
      {"HostBlockHba", "qhba1", "unknown", "0000:00:17.0", 0},
      {"HostFibreChannelHba", "qhba2", "online", "0000:3b:00.0", 59},
      {"HostFibreChannelHba", "qhba3", "online", "0000:5f:00.0", 95},
      {"HostSerialAttachedHba", "qhba4", "unknown", "0000:18:00.0", 24},
  };
  ASSERT_EQ(hbas.size(), std::size(want));
  for (size_t i = 0; i < hbas.size(); ++i) {
    const xml::Value* hba = at(hbas[i], {});
    ASSERT_NE(hba, nullptr) << i;
    EXPECT_EQ(hba->Type()->name, want[i].type) << i;
    EXPECT_EQ(str(*hba, {"Device"}), want[i].device) << i;
    EXPECT_EQ(str(*hba, {"Key"}), "key-trelx.host." + want[i].type.substr(4) + "-" + want[i].device) << i;
    EXPECT_EQ(str(*hba, {"Status"}), want[i].status) << i;
    EXPECT_EQ(str(*hba, {"Pci"}), want[i].pci) << i;
    EXPECT_EQ(num(*hba, {"Bus"}), want[i].bus) << i;
  }
  EXPECT_EQ(num(hbas[2], {"PortWorldWideName"}), 0x10000090faaa55f6);
  EXPECT_EQ(num(hbas[3], {"NodeWorldWideName"}), 0x20000090faaa554a);
  EXPECT_EQ(num(hbas[3], {"Speed"}), 16);
  EXPECT_EQ(str(hbas[4], {"NodeWorldWideName"}), "5d0946606e78ac00");
  EXPECT_EQ(str(hbas[4], {"Model"}), "PERC H330 Adapter");
  mut(hbas[0], {"Device"})->SetStr("x");
  EXPECT_EQ(str(FibreChannelHBA()[0], {"Device"}), "qhba0");
}

// Moves the process-wide port: ctest runs each case in its own process, and it is declared last.
TEST_F(QuarnTest, UniquePortsCountFromTheTemplate) {
  const int32_t start = HostPort();
  ASSERT_EQ(start, kDefaultHostPort);
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> ts;
  std::vector<std::vector<int32_t>> got(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(NextHostPort());
    });
  }
  for (auto& t : ts) t.join();
  std::vector<bool> seen(kThreads * kEach + 1, false);
  for (const auto& v : got) {
    for (int32_t p : v) {
      ASSERT_GT(p, start);
      ASSERT_LE(p, start + kThreads * kEach);
      EXPECT_FALSE(seen[p - start]) << p;
      seen[p - start] = true;
    }
  }
  EXPECT_EQ(HostPort(), start + kThreads * kEach);
  EXPECT_EQ(num(HostSystem(), {"Summary", "Config", "Port"}), start + kThreads * kEach);
}

}  // namespace
}  // namespace quarn_test
}  // namespace zt::trelkit::simulator::quarn
