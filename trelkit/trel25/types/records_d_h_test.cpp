// The management-API records D to H: their registrations, the fault and request elements beside
// them, their families, their wire layouts, and the typed access to the records that the
// service's own code builds and reads.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/timex/rfc3339.h"
#include "testing/support/records.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/trel25/xml/encode.h"
#include "trelkit/trel25/xml/tokenizer.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "trelkit/trel25/xml/value.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::trel25::types {
namespace records_d_h_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace timex = platform::timex;
using xml::Kind;
using xml::TypeDescription;
using test::records::At;
using test::records::Decode;
using test::records::F;
using test::records::SameLayout;
using test::records::TypeAttr;
using test::records::Xml;
using test::records::XsiTyped;
using xml::Value;

constexpr std::string_view kFile = "trelkit/trel25/types/schema/records_d_h.trel";

// ---- Helpers ---------------------------------------------------------------------------------

// A request element as the SOAP client writes it: named after its record, in urn:trel25.
std::string Request(const Value& v) {
  std::string out;
  xml::StringWriter sink(out);
  xml::Encoder enc(sink);
  auto st = enc.EncodeElement(v, xml::StartElement{xml::Name{"urn:trel25", std::string(v.Type()->name)}, {}});
  EXPECT_TRUE(st.has_value()) << st.error().Message();
  return out;
}

// A document whose root element, named after t, declares the prefix xsi.
std::string Doc(const TypeDescription& t, std::string_view inner) {
  return "<" + std::string(t.name) + R"( xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)" +
         std::string(inner) + "</" + std::string(t.name) + ">";
}

Value Ref(std::string type, std::string value) { return test::records::Mor(std::move(type), std::move(value)); }
ManagedObjectReference Mor(std::string type, std::string value) {
  return {std::move(type), std::move(value)};
}
Value Text(std::string s) {
  return MakeHandle(desc::AnyType, Value::OfStr(xml::stringType, std::move(s)));
}

// A KeyAnyValue with a text value.
Value KeyText(std::string key, std::string value) {
  Value kv = Value::Zero(desc::KeyAnyValue);
  F(kv, "Key").SetStr(std::move(key));
  F(kv, "Value") = Text(std::move(value));
  return kv;
}

// Runs one row of a table: an exception fails that row alone.
template <class Fn>
void Row(std::string_view what, Fn&& fn) {
  SCOPED_TRACE(std::string(what));
  try {
    fn();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "exception: " << e.what();
  }
}

class RecordsDHTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value()); }

  static std::map<std::string_view, const TypeDescription*> Keys() { return test::records::KeysOf(kFile); }
};

// ---- Registrations ---------------------------------------------------------------------------

TEST_F(RecordsDHTest, RegistersEachRecordAndFaultElementUnderItsOwnName) {
  int records = 0;
  std::set<std::string_view> elements;
  for (const auto& [key, type] : Keys()) {
    SCOPED_TRACE(std::string(key));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->name, key);
    // After start-up the key names this file's type, bare and behind "trel25:".
    EXPECT_EQ(Lookup(key), std::make_pair(type, true));
    EXPECT_EQ(Lookup("trel25:" + std::string(key)), std::make_pair(type, true));
    if (type->kind == Kind::kStruct) {
      ++records;
      EXPECT_EQ(type->display, "types." + std::string(key));
      ASSERT_NE(type->pointer, nullptr);
      EXPECT_EQ(type->pointer->elem, type);
      continue;
    }
    // A fault element of a family: the handle of the fault record it is named after.
    ASSERT_EQ(type->kind, Kind::kInterface);
    elements.insert(key);
    const TypeDescription* head = type->elem;
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(std::string(head->name) + "Fault", key);
    EXPECT_TRUE(xml::InFamily(*head, desc::MethodFault));
    EXPECT_GT(head->family_end, head->family_first + 1) << "heads no family";
  }
  EXPECT_EQ(records, 1426);
  const std::set<std::string_view> want = {"CpumeshAdmissionFailedFault",
                                           "CpumeshConfigFaultFault",
                                           "DatastoreNotWritableOnHostFault",
                                           "DeviceBackingNotSupportedFault",
                                           "DeviceNotSupportedFault",
                                           "DiskNotSupportedFault",
                                           "DvsFaultFault",
                                           "FcoeFaultFault",
                                           "FileFaultFault",
                                           "GatewayConnectFaultFault",
                                           "GatewayToHostConnectFaultFault",
                                           "GuestOperationsFaultFault",
                                           "GuestRegistryFaultFault",
                                           "GuestRegistryKeyFaultFault",
                                           "GuestRegistryValueFaultFault",
                                           "HostCommunicationFault",
                                           "HostConfigFaultFault",
                                           "HostConnectFaultFault",
                                           "HostPowerOpFailedFault"};
  EXPECT_EQ(elements, want);
}

TEST_F(RecordsDHTest, NoKeyIsRegisteredTwice) {
  std::map<std::string_view, std::string_view> file_of;
  std::map<std::string_view, int> per_file;
  for (const Registration& r : Registrations()) {
    auto [it, fresh] = file_of.emplace(r.key, r.file);
    EXPECT_TRUE(fresh) << r.key << " in " << it->second << " and in " << r.file;
    ++per_file[r.file];
  }
  EXPECT_EQ(per_file[kFile], 1445);
  // The SOAP core and the records A to C register beside this file.
  EXPECT_GT(per_file["trelkit/trel25/types/schema/core.trel"], 0);
  EXPECT_GT(per_file["trelkit/trel25/types/schema/records_a_c.trel"], 0);
  // A name that an earlier entry may hold names this file's record once the registrations ran.
  EXPECT_EQ(Lookup("HostSubSpecificationUpdateEvent").first, &desc::HostSubSpecificationUpdateEvent);
}

// Every fault record has its fault element "XFault" (a record of its layout, or the handle of its
// family); every method has its body record "MRequestType" and its request element, "M" or
// "M_Task", of one layout with "_this" first and no parent.
TEST_F(RecordsDHTest, FaultElementsAndRequestElementsBesideTheirRecords) {
  const auto keys = Keys();
  int faults = 0, fault_records = 0, methods = 0, methods_e_to_h = 0;
  for (const auto& [key, type] : keys) {
    if (type->kind != Kind::kStruct) continue;
    SCOPED_TRACE(std::string(key));
    if (key.ends_with("RequestType")) {
      ++methods;
      const std::string m(key.substr(0, key.size() - std::string_view("RequestType").size()));
      const auto plain = keys.find(m), task = keys.find(m + "_Task");
      ASSERT_NE(plain == keys.end(), task == keys.end()) << "no request element, or two";
      const TypeDescription& element = *(plain != keys.end() ? plain : task)->second;
      EXPECT_TRUE(SameLayout(*type, element));
      EXPECT_EQ(type->base, nullptr);
      ASSERT_FALSE(type->fields.empty());
      EXPECT_EQ(type->fields[0].tag, "_this");
      EXPECT_EQ(type->fields[0].type, &desc::ManagedObjectReference);
      const std::string_view e = element.name;
      if (e == "ExportKitbox" || e == "ExportVm" || e.starts_with("Extend") || e.starts_with("Extract") ||
          e[0] == 'F' || e[0] == 'G' || e[0] == 'H') {
        ++methods_e_to_h;
      }
      continue;
    }
    if (!xml::InFamily(*type, desc::MethodFault)) continue;
    if (key.ends_with("Fault")) {
      const auto x = keys.find(key.substr(0, key.size() - 5));
      if (x != keys.end() && x->second->kind == Kind::kStruct && SameLayout(*x->second, *type)) {
        ++fault_records;  // the element beside X
        continue;
      }
    }
    ++faults;
    const auto element = keys.find(std::string(key) + "Fault");
    ASSERT_NE(element, keys.end()) << "no fault element";
    if (element->second->kind == Kind::kInterface) {
      EXPECT_EQ(element->second->elem, type);
    } else {
      EXPECT_TRUE(SameLayout(*type, *element->second));
    }
  }
  EXPECT_EQ(methods, 184);
  EXPECT_EQ(methods_e_to_h, 92);  // ExportKitbox, ExportVm, Extend..., Extract..., F, G, H
  EXPECT_EQ(faults, fault_records + 19);
}

TEST_F(RecordsDHTest, Lookups) {
  struct Case {
    std::string_view name;
    const TypeDescription* want;
  } cases[] = {
      {"Destroy_Task", &desc::Destroy_Task},
      {"DestroyRequestType", &desc::DestroyRequestType},
      {"Destroy", nullptr},
      {"Destroy_TaskResponse", nullptr},  // replies are not registered
      {"HostCreateDisk_Task", &desc::HostCreateDisk_Task},
      {"HostCreateDiskRequestType", &desc::HostCreateDiskRequestType},
      {"FindByUuid", &desc::FindByUuid},
      {"FindByUuidResponse", nullptr},
      {"ExtendDisk_TaskResponse", nullptr},
      {"DVSNameArrayUplinkPortPolicy", &desc::DVSNameArrayUplinkPortPolicy},
      {"trel25:DVSNameArrayUplinkPortPolicy", &desc::DVSNameArrayUplinkPortPolicy},
      {"trel25:trel25:DVSNameArrayUplinkPortPolicy", nullptr},
      {"dvsNameArrayUplinkPortPolicy", nullptr},
      {"DuplicateName", &desc::DuplicateName},
      {"DuplicateNameFault", &desc::DuplicateNameFault},
      {"HostCommunication", &desc::HostCommunication},
      {"HostCommunicationFault", &desc::HostCommunicationFault},
      {"HostSubSpecificationUpdateEvent", &desc::HostSubSpecificationUpdateEvent},
      {"HostZipcacheManagerZipcacheResourceRunTimeInfo",
       &desc::HostZipcacheManagerZipcacheResourceRunTimeInfo},
      {"HostZipcacheManagerZipcacheResourceRuntimeInfo", nullptr},
      {"DatacenterConfigSpec", &desc::DatacenterConfigSpec},
      {"DatacenterConfigInfo", &desc::DatacenterConfigInfo},
      {"DynamicData", &desc::DynamicData},
      {"DynamicArray", &desc::DynamicArray},
      {"DynamicProperty", &desc::DynamicProperty},
      {"BaseDVSConfigInfo", &desc::DVSConfigInfo},  // the core's family key
  };
  for (const auto& c : cases) {
    auto [type, found] = Lookup(c.name);
    EXPECT_EQ(found, c.want != nullptr) << c.name;
    EXPECT_EQ(type, c.want) << c.name;
  }
  EXPECT_NE(&desc::DatacenterConfigSpec, &desc::DatacenterConfigInfo);
  EXPECT_TRUE(SameLayout(desc::DatacenterConfigSpec, desc::DatacenterConfigInfo));
}

// ---- Families --------------------------------------------------------------------------------

TEST_F(RecordsDHTest, ExactRecordAndFamilyAreSeparateTests) {
  struct Case {
    const TypeDescription& rec;
    const TypeDescription& family;
    bool in;
  } cases[] = {
      {desc::DVSNameArrayUplinkPortPolicy, desc::DVSUplinkPortPolicy, true},
      {desc::DVSUplinkPortPolicy, desc::DVSNameArrayUplinkPortPolicy, false},
      {desc::BrannixDVSConfigInfo, desc::DVSConfigInfo, true},
      {desc::BrannixDVSConfigSpec, desc::DVSConfigInfo, false},
      {desc::BrannixDVSVlanMtuHealthCheckConfig, desc::DVSHealthCheckConfig, true},
      {desc::DVSSelection, desc::SelectionSet, true},
      {desc::DVPortNotSupported, desc::DeviceBackingNotSupported, true},
      {desc::DVPortNotSupported, desc::DeviceNotSupported, true},
      {desc::DVPortNotSupported, desc::VmConfigFault, true},
      // A fault element record stands beside its record, under the same parent.
      {desc::DVPortNotSupportedFault, desc::DVPortNotSupported, false},
      {desc::DVPortNotSupportedFault, desc::DeviceBackingNotSupported, true},
      {desc::CpumeshAdmissionFailedCPUVendor, desc::CpumeshAdmissionFailed, true},
      {desc::CpumeshAdmissionFailedCPUVendor, desc::HostConnectFault, true},
      {desc::HostNotReachable, desc::HostCommunication, true},
      {desc::HostCommunication, desc::RuntimeFault, true},
      {desc::HostCommunication, desc::TrelxFault, false},
      {desc::DuplicateName, desc::TrelxFault, true},
      {desc::DuplicateName, desc::DynamicData, false},
      {desc::FileNotFound, desc::FileFault, true},
      {desc::GuestRegistryKeyAlreadyExists, desc::GuestRegistryKeyFault, true},
      {desc::GuestRegistryKeyAlreadyExists, desc::GuestOperationsFault, true},
      {desc::HostCnxFailedTimeoutEvent, desc::HostEvent, true},
      {desc::HostCnxFailedTimeoutEvent, desc::HostCnxFailedEvent, false},
      {desc::LoadwiseEnteredStandbyModeEvent, desc::EnteredStandbyModeEvent, true},
      {desc::LoadwiseEnteredStandbyModeEvent, desc::Event, true},
      {desc::EnteredStandbyModeEvent, desc::LoadwiseEnteredStandbyModeEvent, false},
      {desc::LoadwiseVmMigratedEvent, desc::VmMigratedEvent, true},
      {desc::UplinkPortMtuNotSupportEvent, desc::DvsHealthStatusChangeEvent, true},
      {desc::EventEx, desc::Event, true},
      {desc::EventEx, desc::DynamicData, true},
      {desc::FolderEventArgument, desc::EntityEventArgument, true},
      {desc::HostFibreChannelOverEthernetHba, desc::HostFibreChannelHba, true},
      {desc::HostFibreChannelOverEthernetHba, desc::HostHostBusAdapter, true},
      {desc::HostTpmNvTagEventDetails, desc::HostTpmBootSecurityOptionEventDetails, true},
      {desc::HostTpmNvTagEventDetails, desc::HostTpmEventDetails, true},
      {desc::HostDnsConfigSpec, desc::HostDnsConfig, true},
      {desc::HostNewNetworkConnectInfo, desc::HostConnectInfoNetworkInfo, true},
      {desc::DvsServiceConsoleVNicProfile, desc::DvsHostVNicProfile, false},
      {desc::HostDatastoreExistsConnectInfo, desc::HostDatastoreNameConflictConnectInfo, false},
      {desc::HostProfileConfigSpec, desc::ProfileCreateSpec, true},
      // Request records and the two list-like core records have no parent.
      {desc::DynamicProperty, desc::DynamicData, false},
      {desc::DynamicArray, desc::DynamicData, false},
      {desc::Destroy_Task, desc::DynamicData, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rec.name) + " in " + std::string(c.family.name));
    EXPECT_EQ(xml::InFamily(c.rec, c.family), c.in);
    const Value v = Value::Zero(c.rec);
    EXPECT_EQ(IsInFamily(v, c.family), c.in);
    EXPECT_EQ(PartOf(v, c.family).has_value(), c.in);
    EXPECT_EQ(IsExactly(v, c.family), &c.rec == &c.family);
    EXPECT_TRUE(IsExactly(v, c.rec));
  }
  EXPECT_EQ(desc::Destroy_Task.base, nullptr);
  EXPECT_EQ(desc::DestroyRequestType.base, nullptr);
  EXPECT_EQ(desc::DuplicateNameFault.base, &desc::TrelxFault);
  EXPECT_EQ(desc::Event.base, &desc::DynamicData);
}

// The service tests a fault by its exact record: a guest operation is retried on HostCommunication
// itself but not on the records derived from it; DuplicateName and FileNotFound likewise.
TEST_F(RecordsDHTest, TheFaultsTheServiceTestsForByTheirExactRecord) {
  const Value communication = MakeHandle(desc::BaseMethodFault, Value::Zero(desc::HostCommunication));
  const Value not_reachable = MakeHandle(desc::BaseMethodFault, Value::Zero(desc::HostNotReachable));
  EXPECT_TRUE(IsExactly(communication, desc::HostCommunication));
  EXPECT_FALSE(IsExactly(not_reachable, desc::HostCommunication));
  EXPECT_TRUE(IsInFamily(not_reachable, desc::HostCommunication));

  // The fault element of the family holds any member of it.
  EXPECT_EQ(desc::HostCommunicationFault.elem, &desc::HostCommunication);
  EXPECT_TRUE(xml::Implements(desc::HostCommunicationFault, desc::HostNotReachable_ptr));
  EXPECT_FALSE(xml::Implements(desc::HostCommunicationFault, desc::DuplicateName_ptr));
  const Value element = MakeHandle(desc::HostCommunicationFault, Value::Zero(desc::HostNotReachable));
  EXPECT_TRUE(IsExactly(element, desc::HostNotReachable));
  EXPECT_THROW(MakeHandle(desc::HostCommunicationFault, Value::Zero(desc::DuplicateName)),
               std::invalid_argument);

  // A detail typed with the fault element record decodes into that twin, with the same fields,
  // which is not the record DuplicateName itself.
  const std::string lmf =
      R"(<fault xsi:type="DuplicateNameFault"><name>ns-1</name><object type="ResourcePool">resgroup-7</object></fault>)";
  auto twin = Decode(desc::LocalizedMethodFault, Doc(desc::LocalizedMethodFault, lmf));
  ASSERT_TRUE(twin.has_value()) << twin.error().Message();
  const Value& held = F(*twin, "Fault");
  EXPECT_TRUE(IsExactly(held, desc::DuplicateNameFault));
  EXPECT_FALSE(IsExactly(held, desc::DuplicateName));
  EXPECT_EQ(F(*HeldRecord(held), "Name").Str(), "ns-1");

  // A type attribute that names a family's fault element, or a record outside the family, names
  // nothing the field can hold: the field stays absent.
  for (std::string_view type : {"HostCommunicationFault", "FileFaultFault", "DVSConfigInfo", "NoSuchFault"}) {
    auto v = Decode(desc::LocalizedMethodFault,
                    Doc(desc::LocalizedMethodFault, "<fault xsi:type=\"" + std::string(type) +
                                                        "\"></fault><localizedMessage>m</localizedMessage>"));
    ASSERT_TRUE(v.has_value()) << type << ": " << v.error().Message();
    EXPECT_TRUE(F(*v, "Fault").IsNil()) << type;
    EXPECT_EQ(F(*v, "LocalizedMessage").Str(), "m") << type;
  }
}

// ---- Wire layouts ----------------------------------------------------------------------------

// What is written: plain fields always (zero, false and empty too), optional ones only when not
// empty, nullable ones whenever present (zero and false too), records held by value always.
TEST_F(RecordsDHTest, PresenceOnTheWire) {
  struct Case {
    const char* what;
    std::function<Value()> build;
    std::string want;
  };
  std::string stats;
  for (const char* counter :
       {"packetsInMulticast", "packetsOutMulticast", "bytesInMulticast", "bytesOutMulticast",
        "packetsInUnicast", "packetsOutUnicast", "bytesInUnicast", "bytesOutUnicast", "packetsInBroadcast",
        "packetsOutBroadcast", "bytesInBroadcast", "bytesOutBroadcast", "packetsInDropped",
        "packetsOutDropped", "packetsInException", "packetsOutException"}) {
    stats += "<" + std::string(counter) + ">0</" + counter + ">";
  }
  const Case cases[] = {
      {"the root's fields first",
       [] {
         Value v = Value::Zero(desc::DVSFailureCriteria);
         F(v, "Inherited").SetBool(true);
         F(F(v, "CheckSpeed").Fill(), "Value").SetStr("minimum");
         return v;
       },
       "<DVSFailureCriteria><inherited>true</inherited><checkSpeed><inherited>false</inherited>"
       "<value>minimum</value></checkSpeed></DVSFailureCriteria>"},
      {"nullable int present with 0",
       [] {
         Value v = Value::Zero(desc::DVSMacLearningPolicy);
         F(v, "Limit").Fill().SetInt(0);
         return v;
       },
       "<DVSMacLearningPolicy><inherited>false</inherited><enabled>false</enabled><limit>0</limit>"
       "</DVSMacLearningPolicy>"},
      {"nullable int absent", [] { return Value::Zero(desc::DVSMacLearningPolicy); },
       "<DVSMacLearningPolicy><inherited>false</inherited><enabled>false</enabled></DVSMacLearningPolicy>"},
      {"plain booleans false, nullable one absent", [] { return Value::Zero(desc::DVPortStatus); },
       "<DVPortStatus><linkUp>false</linkUp><blocked>false</blocked></DVPortStatus>"},
      {"nullable boolean present and false",
       [] {
         Value v = Value::Zero(desc::DVPortStatus);
         F(v, "TrunkingMode").Fill().SetBool(false);
         return v;
       },
       "<DVPortStatus><linkUp>false</linkUp><blocked>false</blocked><trunkingMode>false</trunkingMode>"
       "</DVPortStatus>"},
      {"a record held by value with sixteen plain counters and two optional ones",
       [] { return Value::Zero(desc::DVPortState); },
       "<DVPortState><stats>" + stats + "</stats></DVPortState>"},
      {"optional int 0 and nullable absent write nothing",
       [] { return Value::Zero(desc::DVSHealthCheckConfig); },
       "<DVSHealthCheckConfig></DVSHealthCheckConfig>"},
      {"a configuration change writes only what it sets",
       [] {
         Value v = Value::Zero(desc::DVSConfigSpec);
         F(v, "Name").SetStr("dvs-1");
         return v;
       },
       "<DVSConfigSpec><name>dvs-1</name></DVSConfigSpec>"},
      {"an absent family field writes nothing though unmarked",
       [] { return Value::Zero(desc::DVSCreateSpec); }, "<DVSCreateSpec></DVSCreateSpec>"},
      {"the family head names itself",
       [] {
         Value v = Value::Zero(desc::DVSConfigSpec);
         F(v, "UplinkPortPolicy") =
             MakeHandle(desc::BaseDVSUplinkPortPolicy, Value::Zero(desc::DVSUplinkPortPolicy));
         return v;
       },
       "<DVSConfigSpec><uplinkPortPolicy " + XsiTyped("DVSUplinkPortPolicy") +
           "></uplinkPortPolicy></DVSConfigSpec>"},
      {"a present policy without a value writes inherited alone",
       [] {
         Value v = Value::Zero(desc::DVPortSetting);
         F(v, "Blocked").Fill();
         return v;
       },
       "<DVPortSetting><blocked><inherited>false</inherited></blocked></DVPortSetting>"},
      {"operation and host always, absent backing never",
       [] { return Value::Zero(desc::DistributedVirtualSwitchHostMemberConfigSpec); },
       R"(<DistributedVirtualSwitchHostMemberConfigSpec><operation></operation><host type=""></host>)"
       "</DistributedVirtualSwitchHostMemberConfigSpec>"},
      {"an empty unmarked list writes nothing",
       [] { return Value::Zero(desc::DistributedVirtualSwitchManagerHostArrayFilter); },
       "<DistributedVirtualSwitchManagerHostArrayFilter><inclusive>false</inclusive>"
       "</DistributedVirtualSwitchManagerHostArrayFilter>"},
      {"fault fields after MethodFault's, optional zero left out",
       [] { return Value::Zero(desc::FileTooLarge); },
       "<FileTooLarge><file></file><datastore></datastore><fileSize>0</fileSize></FileTooLarge>"},
      {"hostname in lower case, port 0 left out", [] { return Value::Zero(desc::GatewayToHostConnectFault); },
       "<GatewayToHostConnectFault><gatewayType></gatewayType><gatewayId></gatewayId><gatewayInfo>"
       "</gatewayInfo><hostname></hostname></GatewayToHostConnectFault>"},
      {"three plain flags false", [] { return Value::Zero(desc::FaultToleranceCpuIncompatible); },
       "<FaultToleranceCpuIncompatible><level>0</level><registerName></registerName><model>false</model>"
       "<family>false</family><stepping>false</stepping></FaultToleranceCpuIncompatible>"},
      {"a plain date-time holding the zero time", [] { return Value::Zero(desc::HostSpecification); },
       R"(<HostSpecification><createdTime>0001-01-01T00:00:00Z</createdTime><host type=""></host></HostSpecification>)"},
      {"the ticket's plain texts empty", [] { return Value::Zero(desc::HostServiceTicket); },
       "<HostServiceTicket><service></service><serviceVersion></serviceVersion><sessionId></sessionId>"
       "</HostServiceTicket>"},
      {"VLAN 0 is written", [] { return Value::Zero(desc::HostPortGroupSpec); },
       "<HostPortGroupSpec><name></name><vlanId>0</vlanId><vswitchName></vswitchName><policy></policy>"
       "</HostPortGroupSpec>"},
      {"optional port 0 left out", [] { return Value::Zero(desc::HostSnmpConfigSpec); },
       "<HostSnmpConfigSpec></HostSnmpConfigSpec>"},
      {"plain port 0 written", [] { return Value::Zero(desc::HostSnmpDestination); },
       "<HostSnmpDestination><hostName></hostName><port>0</port><community></community>"
       "</HostSnmpDestination>"},
      {"the bases' fields, then minute, then hour", [] { return Value::Zero(desc::DailyTaskScheduler); },
       "<DailyTaskScheduler><interval>0</interval><minute>0</minute><hour>0</hour></DailyTaskScheduler>"},
      {"the reason of a shutdown always, of a disconnection only when set",
       [] {
         Value v = Value::Zero(desc::WardisConfigFault);
         F(v, "Event").AppendZero() = MakeHandle(desc::BaseEvent, Value::Zero(desc::HostShutdownEvent));
         F(v, "Event").AppendZero() = MakeHandle(desc::BaseEvent, Value::Zero(desc::HostDisconnectedEvent));
         return v;
       },
       "<WardisConfigFault><event " + XsiTyped("HostShutdownEvent") +
           "><key>0</key><chainId>0</chainId><createdTime>0001-01-01T00:00:00Z</createdTime><userName>"
           "</userName><reason></reason></event><event " +
           XsiTyped("HostDisconnectedEvent") +
           "><key>0</key><chainId>0</chainId><createdTime>0001-01-01T00:00:00Z</createdTime><userName>"
           "</userName></event></WardisConfigFault>"},
  };
  for (const auto& c : cases) {
    Row(c.what, [&] { EXPECT_EQ(Xml(c.build()), c.want); });
  }
}

TEST_F(RecordsDHTest, TextAndDateTimeForms) {
  Value v = Value::Zero(desc::DVSContactInfo);
  const std::string odd = "  a\tb\nc<d\"e'f&  ";
  F(v, "Contact").SetStr(odd);
  const std::string want =
      "<DVSContactInfo><contact>  a&#x9;b&#xA;c&lt;d&#34;e&#39;f&amp;  </contact></DVSContactInfo>";
  EXPECT_EQ(Xml(v), want);
  auto back = Decode(desc::DVSContactInfo, want);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(F(*back, "Contact").Str(), odd);  // blanks kept

  Value sub = Value::Zero(desc::HostSubSpecification);
  F(sub, "CreatedTime").SetTime(At("2024-03-05T14:07:09Z"));
  EXPECT_EQ(Xml(sub),
            "<HostSubSpecification><name></name><createdTime>2024-03-05T14:07:09Z</createdTime>"
            "</HostSubSpecification>");
  F(sub, "CreatedTime").SetTime(At("2024-03-05T14:07:09.500+05:30"));
  EXPECT_EQ(Xml(sub),
            "<HostSubSpecification><name></name><createdTime>2024-03-05T14:07:09.5+05:30</createdTime>"
            "</HostSubSpecification>");
}

// Typed date-time fields, held in place (StartTime) and by reference (EndTime), at both ends of
// the years 0001 to 9999: wire, typed struct, wire again gives the same text. The first instant is
// the zero date-time, none in the typed struct, and is written again as it came; a reference
// holding it stays present, apart from one left out.
TEST_F(RecordsDHTest, TypedDateTimesAtTheEndsOfTheRangeRoundTrip) {
  const std::string head = "<GuestProcessInfo><name>sh</name><pid>1</pid><owner>root</owner><cmdLine>sh</cmdLine>";
  const std::string tail = "<exitCode>3</exitCode></GuestProcessInfo>";
  struct Case {
    std::string start, end;  // texts; an empty end: no element
    bool start_none;         // StartTime reads as the zero date-time
    bool end_present;
  };
  const Case cases[] = {
      {"0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z", true, true},
      {"9999-12-31T23:59:59.999999999Z", "0001-01-01T00:00:00Z", false, true},
      {"0001-01-01T00:00:00Z", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start + " / " + c.end);
    const std::string wire = head + "<startTime>" + c.start + "</startTime>" +
                             (c.end.empty() ? "" : "<endTime>" + c.end + "</endTime>") + tail;
    auto v = Decode(desc::GuestProcessInfo, wire);
    ASSERT_TRUE(v.has_value()) << v.error().Message();
    auto typed = GuestProcessInfo::FromValue(*v);
    ASSERT_TRUE(typed.has_value()) << typed.error().Message();
    EXPECT_EQ(!typed->StartTime.has_value(), c.start_none);
    EXPECT_EQ(typed->EndTime.has_value(), c.end_present);
    if (c.end_present) {
      std::optional<platform::timex::ZonedTime> want;  // none: the zero date-time
      if (c.end != "0001-01-01T00:00:00Z") want = At(c.end.c_str());
      EXPECT_EQ(*typed->EndTime, want);
    }
    EXPECT_EQ(Xml(typed->ToValue()), wire);
  }
}

// What a reply's elements read as.
TEST_F(RecordsDHTest, ReadingReplies) {
  struct Case {
    const char* what;
    const TypeDescription& type;
    std::string inner;
    std::function<void(const Value&)> check;
  };
  const Case cases[] = {
      {"nullable int with empty content: present and 0", desc::DVSMacLearningPolicy, "<limit></limit>",
       [](const Value& v) {
         ASSERT_FALSE(F(v, "Limit").IsNil());
         EXPECT_EQ(F(v, "Limit").Elem()->Int(), 0);
       }},
      {"nullable int left out: absent; optional int left out: 0", desc::DVSNetworkResourcePoolAllocationInfo,
       "<shares><shares>50</shares><level>normal</level></shares>",
       [](const Value& v) {
         EXPECT_TRUE(F(v, "Limit").IsNil());
         EXPECT_EQ(F(v, "PriorityTag").Int(), 0);
         EXPECT_EQ(F(*F(v, "Shares").Elem(), "Shares").Int(), 50);
       }},
      {"list items among other children, in document order", desc::DVSConfigInfo,
       "<host><status>up</status></host><name>dvs-1</name><host><status>down</status></host>",
       [](const Value& v) {
         ASSERT_EQ(F(v, "Host").Items().size(), 2u);
         EXPECT_EQ(F(F(v, "Host").Items()[0], "Status").Str(), "up");
         EXPECT_EQ(F(F(v, "Host").Items()[1], "Status").Str(), "down");
         EXPECT_EQ(F(v, "Name").Str(), "dvs-1");
       }},
      {"a typed family element", desc::DVSConfigSpec,
       R"(<uplinkPortPolicy xsi:type="DVSNameArrayUplinkPortPolicy"><uplinkPortName>u1</uplinkPortName>)"
       "<uplinkPortName>u2</uplinkPortName></uplinkPortPolicy>",
       [](const Value& v) {
         const Value& p = F(v, "UplinkPortPolicy");
         ASSERT_TRUE(IsExactly(p, desc::DVSNameArrayUplinkPortPolicy));
         EXPECT_EQ(F(*HeldRecord(p), "UplinkPortName").Items().size(), 2u);
       }},
      {"a type attribute behind trel25:", desc::DVSConfigSpec,
       R"(<uplinkPortPolicy xsi:type="trel25:DVSNameArrayUplinkPortPolicy"></uplinkPortPolicy>)",
       [](const Value& v) {
         EXPECT_TRUE(IsExactly(F(v, "UplinkPortPolicy"), desc::DVSNameArrayUplinkPortPolicy));
       }},
      {"a type found nowhere leaves the family field absent", desc::DVSConfigSpec,
       R"(<uplinkPortPolicy xsi:type="NoSuchPolicy"><uplinkPortName>u1</uplinkPortName></uplinkPortPolicy><name>n</name>)",
       [](const Value& v) {
         EXPECT_TRUE(F(v, "UplinkPortPolicy").IsNil());
         EXPECT_EQ(F(v, "Name").Str(), "n");
       }},
      {"without a type attribute the family's head, the member's children dropped", desc::DVSConfigSpec,
       "<uplinkPortPolicy><uplinkPortName>u1</uplinkPortName></uplinkPortPolicy>",
       [](const Value& v) { EXPECT_TRUE(IsExactly(F(v, "UplinkPortPolicy"), desc::DVSUplinkPortPolicy)); }},
      {"a typed list: the member, an absent item in place of an unknown type, the head", desc::DVSConfigInfo,
       R"(<healthCheckConfig xsi:type="BrannixDVSVlanMtuHealthCheckConfig"><interval>5</interval></healthCheckConfig>)"
       R"(<healthCheckConfig xsi:type="NoSuchConfig"><interval>6</interval></healthCheckConfig>)"
       "<healthCheckConfig><interval>7</interval></healthCheckConfig>",
       [](const Value& v) {
         const auto& items = F(v, "HealthCheckConfig").Items();
         ASSERT_EQ(items.size(), 3u);
         EXPECT_TRUE(IsExactly(items[0], desc::BrannixDVSVlanMtuHealthCheckConfig));
         EXPECT_EQ(F(*HeldRecord(items[0]), "Interval").Int(), 5);
         EXPECT_TRUE(items[1].IsNil());
         EXPECT_TRUE(IsExactly(items[2], desc::DVSHealthCheckConfig));
       }},
      {"a port group policy without a type attribute", desc::DVPortgroupConfigInfo,
       "<policy><blockOverrideAllowed>true</blockOverrideAllowed>"
       "<vlanOverrideAllowed>true</vlanOverrideAllowed></policy>",
       [](const Value& v) {
         EXPECT_TRUE(IsExactly(F(v, "Policy"), desc::DVPortgroupPolicy));
         EXPECT_TRUE(F(*HeldRecord(F(v, "Policy")), "BlockOverrideAllowed").Bool());
       }},
      {"a record field held by value ignores the type attribute", desc::DVPortgroupReconfiguredEvent,
       R"(<configSpec xsi:type="BrannixDVSConfigSpec"><name>pg-1</name></configSpec>)",
       [](const Value& v) {
         EXPECT_EQ(F(v, "ConfigSpec").Type(), &desc::DVPortgroupConfigSpec);
         EXPECT_EQ(F(F(v, "ConfigSpec"), "Name").Str(), "pg-1");
       }},
      {"a bridge without a type attribute", desc::HostVirtualSwitchSpec,
       "<numPorts>128</numPorts><bridge><nicDevice>pnic0</nicDevice></bridge>",
       [](const Value& v) {
         EXPECT_TRUE(IsExactly(F(v, "Bridge"), desc::HostVirtualSwitchBridge));
         EXPECT_EQ(F(v, "NumPorts").Int(), 128);
       }},
      {"a DNS configuration typed as its member keeps the member's fields", desc::HostNetworkInfo,
       R"(<dnsConfig xsi:type="HostDnsConfigSpec"><dhcp>false</dhcp><hostName>hv-1</hostName>)"
       "<domainName>example.com</domainName><virtualNicConnection><portgroup>Management</portgroup>"
       "</virtualNicConnection></dnsConfig>",
       [](const Value& v) {
         const Value& dns = F(v, "DnsConfig");
         ASSERT_TRUE(IsExactly(dns, desc::HostDnsConfigSpec));
         EXPECT_EQ(F(*F(*HeldRecord(dns), "VirtualNicConnection").Elem(), "Portgroup").Str(), "Management");
         auto head = HostDnsConfig::FromValue(dns);  // the family accessor
         ASSERT_TRUE(head.has_value());
         EXPECT_EQ(head->HostName, "hv-1");
         EXPECT_EQ(head->DomainName, "example.com");
       }},
      {"unsigned bytes and signed 16-bit identifiers", desc::HostPciDevice,
       "<bus>-1</bus><slot> 7 </slot><function>-128</function><vendorId>-1</vendorId>"
       "<deviceId>32767</deviceId>",
       [](const Value& v) {
         EXPECT_EQ(F(v, "Bus").Uint(), 255u);
         EXPECT_EQ(F(v, "Slot").Uint(), 7u);
         EXPECT_EQ(F(v, "Function").Uint(), 128u);
         EXPECT_EQ(F(v, "VendorId").Int(), -1);
         EXPECT_EQ(F(v, "DeviceId").Int(), 32767);
       }},
      {"boolean spellings", desc::DVPortStatus, "<linkUp>True</linkUp><blocked> 1 </blocked>",
       [](const Value& v) {
         EXPECT_TRUE(F(v, "LinkUp").Bool());
         EXPECT_TRUE(F(v, "Blocked").Bool());
         EXPECT_TRUE(F(v, "TrunkingMode").IsNil());
       }},
      {"an unknown child is skipped with everything inside it", desc::DVSContactInfo,
       "<extra><name>inner</name><more/></extra><!-- note --><name>outer</name>",
       [](const Value& v) { EXPECT_EQ(F(v, "Name").Str(), "outer"); }},
      {"configParamters under that spelling only", desc::DvsOutOfSyncHostArgument,
       "<configParamters>mtu</configParamters><configParameters>vlan</configParameters>",
       [](const Value& v) {
         ASSERT_EQ(F(v, "ConfigParamters").Items().size(), 1u);
         EXPECT_EQ(F(v, "ConfigParamters").Items()[0].Str(), "mtu");
       }},
      {"hostname in lower case only", desc::DisallowedOperationOnFailoverHost,
       "<hostName>upper</hostName><hostname>lower</hostname>",
       [](const Value& v) { EXPECT_EQ(F(v, "Hostname").Str(), "lower"); }},
      {"the sub-specification of its update event", desc::HostSubSpecificationUpdateEvent,
       "<hostSubSpec><name>s</name><createdTime>2024-01-02T03:04:05Z</createdTime></hostSubSpec>",
       [](const Value& v) {
         EXPECT_EQ(F(v, "HostSubSpec").Type(), &desc::HostSubSpecification);
         EXPECT_EQ(F(F(v, "HostSubSpec"), "Name").Str(), "s");
       }},
  };
  for (const auto& c : cases) {
    Row(c.what, [&] {
      auto v = Decode(c.type, Doc(c.type, c.inner));
      ASSERT_TRUE(v.has_value()) << v.error().Message();
      ASSERT_EQ(v->Type(), &c.type);
      c.check(*v);
    });
  }
}

TEST_F(RecordsDHTest, ValuesThatCannotBeReadFailTheDecoding) {
  struct Case {
    const TypeDescription& type;
    std::string inner;
  } cases[] = {
      {desc::HostPciDevice, "<bus>256</bus>"},
      {desc::HostPciDevice, "<vendorId>32768</vendorId>"},
      {desc::HostPciDevice, "<classId> </classId>"},
      // The processor counts are 16-bit.
      {desc::HostHardwareSummary, "<numCpuPkgs>32768</numCpuPkgs>"},
      {desc::HostHardwareSummary, "<numCpuCores>32768</numCpuCores>"},
      {desc::HostHardwareSummary, "<numCpuThreads>-32769</numCpuThreads>"},
      {desc::DVPortStatus, "<linkUp>yes</linkUp>"},
      {desc::DVSConfigInfo, "<createTime></createTime>"},
      {desc::DVSConfigInfo, "<createTime>2024-13-01T00:00:00Z</createTime>"},
      {desc::DVSMacLearningPolicy, "<limit>x</limit>"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Decode(c.type, Doc(c.type, c.inner)).has_value()) << c.type.name << " " << c.inner;
  }
}

// The core records: a property's value of any type, typed by its element.
TEST_F(RecordsDHTest, PropertyValuesOfAnyType) {
  struct Case {
    std::string val;
    std::function<void(const Value& held)> check;  // what val holds
  } cases[] = {
      {R"(<val xsi:type="xsd:int">-5</val>)",
       [](const Value& h) {
         EXPECT_EQ(h.Type(), &xml::int32Type);
         EXPECT_EQ(h.Int(), -5);
       }},
      {R"(<val xsi:type="xsd:long">8589934592</val>)",
       [](const Value& h) {
         EXPECT_EQ(h.Type(), &xml::int64Type);
         EXPECT_EQ(h.Int(), 8589934592);
       }},
      {R"(<val xsi:type="ArrayOfString"><string>a</string><string></string></val>)",
       [](const Value& h) {
         ASSERT_EQ(h.Type(), &desc::ArrayOfString);
         EXPECT_EQ(h.Field(0).Items().size(), 2u);
       }},
      {R"(<val xsi:type="ManagedObjectReference" type="HostSystem">host-12</val>)",
       [](const Value& h) {
         auto ref = ManagedObjectReference::FromValue(h);
         ASSERT_TRUE(ref.has_value());
         EXPECT_EQ(*ref, Mor("HostSystem", "host-12"));
       }},
      // A record arrives as the record itself, not as a reference to it.
      {R"(<val xsi:type="HostHardwareSummary"><numCpuPkgs>2</numCpuPkgs><numCpuCores>32</numCpuCores>)"
       "<numCpuThreads>64</numCpuThreads></val>",
       [](const Value& h) {
         EXPECT_EQ(h.Type(), &desc::HostHardwareSummary);
         auto hw = HostHardwareSummary::FromValue(h);
         ASSERT_TRUE(hw.has_value());
         EXPECT_EQ(hw->NumCpuPkgs, 2);
         EXPECT_EQ(hw->NumCpuCores, 32);
         EXPECT_EQ(hw->NumCpuThreads, 64);
       }},
      {R"(<val xsi:type="HostSystemConnectionState">connected</val>)",
       [](const Value& h) {
         EXPECT_EQ(h.Type(), &desc::HostSystemConnectionState);
         EXPECT_EQ(h.Str(), "connected");
       }},
      {"<val>5</val>", nullptr},  // no type attribute: absent
  };
  for (const auto& c : cases) {
    Row(c.val, [&] {
      auto v = Decode(desc::DynamicProperty, Doc(desc::DynamicProperty, "<name>p</name>" + c.val));
      ASSERT_TRUE(v.has_value()) << v.error().Message();
      auto prop = DynamicProperty::FromValue(*v);
      ASSERT_TRUE(prop.has_value());
      EXPECT_EQ(prop->Name, "p");
      if (c.check == nullptr) {
        EXPECT_TRUE(prop->Val.IsNil());
        return;
      }
      ASSERT_FALSE(prop->Val.IsNil());
      c.check(*prop->Val.Elem());
    });
  }

  // The reference in an any value carries both its own attribute and the type attribute.
  Value prop = DynamicProperty{.Name = "parent", .Val = MakeHandle(desc::AnyType, Ref("Folder", "group-h4"))}
                   .ToValue();
  EXPECT_EQ(Xml(prop), "<DynamicProperty><name>parent</name><val " + XsiTyped("ManagedObjectReference") +
                         R"( type="Folder">group-h4</val></DynamicProperty>)");
  Value list = Value::Zero(desc::DynamicArray);
  F(list, "Val").AppendZero() = MakeHandle(desc::AnyType, Value::OfInt(xml::int32Type, 1));
  F(list, "Val").AppendZero() = Text("two");
  EXPECT_EQ(Xml(list), "<DynamicArray><val " + XsiTyped("xsd:int") + ">1</val><val " + XsiTyped("xsd:string") +
                         ">two</val></DynamicArray>");
}

// ---- Byte-exact encodings --------------------------------------------------------------------

// A switch configuration: typed family fields, two typed siblings, plain fields written empty.
TEST_F(RecordsDHTest, DistributedSwitchConfigurationBytes) {
  Value cfg = Value::Zero(desc::DVSConfigInfo);
  F(cfg, "Uuid").SetStr("50 1a 2b");
  F(cfg, "Name").SetStr("dvs-1");
  F(cfg, "NumPorts").SetInt(8);
  Value policy = Value::Zero(desc::DVSNameArrayUplinkPortPolicy);
  F(policy, "UplinkPortName").AppendZero().SetStr("uplink1");
  F(policy, "UplinkPortName").AppendZero().SetStr("uplink2");
  F(cfg, "UplinkPortPolicy") = MakeHandle(desc::BaseDVSUplinkPortPolicy, policy);
  F(cfg, "UplinkPortgroup").MutableItems().push_back(Ref("DistributedVirtualPortgroup", "dvportgroup-11"));
  Value setting = Value::Zero(desc::DVPortSetting);
  F(F(setting, "Blocked").Fill(), "Value").Fill().SetBool(false);
  F(cfg, "DefaultPortConfig") = MakeHandle(desc::BaseDVPortSetting, setting);
  F(F(cfg, "ProductInfo"), "Vendor").SetStr("Example");
  F(F(cfg, "ProductInfo"), "Version").SetStr("8.0.0");
  F(cfg, "CreateTime").SetTime(At("2024-03-05T14:07:09.5Z"));
  F(cfg, "NetworkResourceManagementEnabled").Fill().SetBool(false);
  Value teaming = Value::Zero(desc::BrannixDVSTeamingHealthCheckConfig);
  F(teaming, "Enable").Fill().SetBool(true);
  F(teaming, "Interval").SetInt(1);
  F(cfg, "HealthCheckConfig").AppendZero() = MakeHandle(desc::BaseDVSHealthCheckConfig, teaming);
  Value mtu = Value::Zero(desc::BrannixDVSVlanMtuHealthCheckConfig);
  F(mtu, "Enable").Fill().SetBool(false);
  F(cfg, "HealthCheckConfig").AppendZero() = MakeHandle(desc::BaseDVSHealthCheckConfig, mtu);

  const std::string want =
      "<DVSConfigInfo><uuid>50 1a 2b</uuid><name>dvs-1</name><numStandalonePorts>0</numStandalonePorts>"
      "<numPorts>8</numPorts><maxPorts>0</maxPorts><uplinkPortPolicy " +
      XsiTyped("DVSNameArrayUplinkPortPolicy") +
      "><uplinkPortName>uplink1</uplinkPortName><uplinkPortName>uplink2</uplinkPortName></uplinkPortPolicy>"
      R"(<uplinkPortgroup type="DistributedVirtualPortgroup">dvportgroup-11</uplinkPortgroup>)"
      "<defaultPortConfig " +
      XsiTyped("DVPortSetting") +
      "><blocked><inherited>false</inherited><value>false</value></blocked></defaultPortConfig>"
      "<productInfo><vendor>Example</vendor><version>8.0.0</version></productInfo><configVersion>"
      "</configVersion><contact></contact><createTime>2024-03-05T14:07:09.5Z</createTime>"
      "<networkResourceManagementEnabled>false</networkResourceManagementEnabled><healthCheckConfig " +
      XsiTyped("BrannixDVSTeamingHealthCheckConfig") +
      "><enable>true</enable><interval>1</interval></healthCheckConfig><healthCheckConfig " +
      XsiTyped("BrannixDVSVlanMtuHealthCheckConfig") +
      "><enable>false</enable></healthCheckConfig></DVSConfigInfo>";
  EXPECT_EQ(Xml(cfg), want);

  // Read back, the same bytes; through the typed record, the fields the service takes.
  auto back = Decode(desc::DVSConfigInfo, want);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(Xml(*back), want);
  auto typed = DVSConfigInfo::FromValue(*back);
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->UplinkPortgroup, std::vector{Mor("DistributedVirtualPortgroup", "dvportgroup-11")});
  EXPECT_EQ(typed->NumPorts, 8);
  EXPECT_EQ(typed->CreateTime, At("2024-03-05T14:07:09.5Z"));
  EXPECT_EQ(typed->NetworkResourceManagementEnabled, false);
  EXPECT_FALSE(typed->TargetInfo.has_value());
  ASSERT_EQ(typed->HealthCheckConfig.size(), 2u);
  EXPECT_TRUE(IsExactly(typed->HealthCheckConfig[1], desc::BrannixDVSVlanMtuHealthCheckConfig));
  EXPECT_EQ(Xml(typed->ToValue()), want);
}

// A switch's config property arrives as an any value of the family; the typed record reads the
// DVSConfigInfo part of any member.
TEST_F(RecordsDHTest, SwitchConfigPropertyReadThroughTheFamily) {
  auto v =
      Decode(desc::DynamicProperty,
             Doc(desc::DynamicProperty,
                 R"(<name>config</name><val xsi:type="BrannixDVSConfigInfo"><name>dvs-1</name>)"
                 R"(<uplinkPortgroup type="DistributedVirtualPortgroup">dvportgroup-11</uplinkPortgroup>)"
                 R"(<uplinkPortgroup type="DistributedVirtualPortgroup">dvportgroup-12</uplinkPortgroup>)"
                 "<maxMtu>9000</maxMtu></val>"));
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  const Value& val = F(*v, "Val");
  ASSERT_TRUE(IsExactly(val, desc::BrannixDVSConfigInfo));
  EXPECT_EQ(F(*HeldRecord(val), "MaxMtu").Int(), 9000);
  auto part = PartOf(val, desc::DVSConfigInfo);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->FieldByName("UplinkPortgroup")->Items().size(), 2u);
  auto cfg = DVSConfigInfo::FromValue(*val.Elem());
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  EXPECT_EQ(cfg->Name, "dvs-1");
  EXPECT_EQ(cfg->UplinkPortgroup, (std::vector{Mor("DistributedVirtualPortgroup", "dvportgroup-11"),
                                               Mor("DistributedVirtualPortgroup", "dvportgroup-12")}));
}

TEST_F(RecordsDHTest, TaskRequestBytes) {
  Value enter = Value::Zero(desc::EnterMaintenanceMode_Task);
  F(enter, "This") = Ref("HostSystem", "host-12");
  EXPECT_EQ(Request(enter),
            R"(<EnterMaintenanceMode_Task xmlns="urn:trel25"><_this type="HostSystem">host-12</_this>)"
            "<timeout>0</timeout></EnterMaintenanceMode_Task>");
  F(enter, "EvacuatePoweredOffVms").Fill().SetBool(false);
  EXPECT_EQ(Request(enter),
            R"(<EnterMaintenanceMode_Task xmlns="urn:trel25"><_this type="HostSystem">host-12</_this>)"
            "<timeout>0</timeout><evacuatePoweredOffVms>false</evacuatePoweredOffVms>"
            "</EnterMaintenanceMode_Task>");

  Value remove = Value::Zero(desc::DeleteDatastoreFile_Task);
  F(remove, "This") = Ref("FileManager", "FileManager");
  F(remove, "Name").SetStr("[ds1] vm/a-disk1.img");
  EXPECT_EQ(Request(remove),
            R"(<DeleteDatastoreFile_Task xmlns="urn:trel25"><_this type="FileManager">FileManager</_this>)"
            "<name>[ds1] vm/a-disk1.img</name></DeleteDatastoreFile_Task>");

  // Typed siblings each declare the prefix.
  Value export_ = Value::Zero(desc::DVSManagerExportEntity_Task);
  F(export_, "This") = Ref("DistributedVirtualSwitchManager", "DVSManager");
  Value dvs = Value::Zero(desc::DVSSelection);
  F(dvs, "DvsUuid").SetStr("50 1a");
  Value pgs = Value::Zero(desc::DVPortgroupSelection);
  F(pgs, "DvsUuid").SetStr("50 1a");
  F(pgs, "PortgroupKey").AppendZero().SetStr("dvportgroup-11");
  F(pgs, "PortgroupKey").AppendZero().SetStr("dvportgroup-12");
  F(export_, "SelectionSet").AppendZero() = MakeHandle(desc::BaseSelectionSet, dvs);
  F(export_, "SelectionSet").AppendZero() = MakeHandle(desc::BaseSelectionSet, pgs);
  EXPECT_EQ(
      Request(export_),
      R"(<DVSManagerExportEntity_Task xmlns="urn:trel25"><_this type="DistributedVirtualSwitchManager">DVSManager</_this>)"
      "<selectionSet " +
          XsiTyped("DVSSelection") + "><dvsUuid>50 1a</dvsUuid></selectionSet><selectionSet " +
          XsiTyped("DVPortgroupSelection") +
          "><dvsUuid>50 1a</dvsUuid><portgroupKey>dvportgroup-11</portgroupKey>"
          "<portgroupKey>dvportgroup-12</portgroupKey></selectionSet></DVSManagerExportEntity_Task>");

  // The service's own: the request element and the body record read the same content.
  const std::string destroy = Request(Destroy_Task{.This = Mor("Folder", "group-v44")}.ToValue());
  EXPECT_EQ(destroy,
            R"(<Destroy_Task xmlns="urn:trel25"><_this type="Folder">group-v44</_this></Destroy_Task>)");
  for (const TypeDescription* t : {&desc::Destroy_Task, &desc::DestroyRequestType}) {
    auto v = Decode(*t, destroy);
    ASSERT_TRUE(v.has_value()) << v.error().Message();
    EXPECT_EQ(v->Type(), t);
    EXPECT_EQ(ManagedObjectReference::FromValue(F(*v, "This")).value(), Mor("Folder", "group-v44"));
  }
}

// A fault inside a localized fault: the outer typed element declares the prefix, the typed
// elements inside it carry the attribute alone.
TEST_F(RecordsDHTest, FaultBytes) {
  Value failed = Value::Zero(desc::HostConfigFailed);
  Value& msg = F(failed, "FaultMessage").AppendZero();
  F(msg, "Key").SetStr("host.config.failed");
  F(msg, "Arg").MutableItems().push_back(KeyText("host", "hv-1"));
  Value& first = F(failed, "Failure").AppendZero();
  F(first, "Fault") =
      MakeHandle(desc::BaseMethodFault,
                 DuplicateName{.Name = "vnic1", .Object = Mor("HostVirtualNic", "vnic1")}.ToValue());
  F(first, "LocalizedMessage").SetStr("duplicate");
  F(F(failed, "Failure").AppendZero(), "Fault") =
      MakeHandle(desc::BaseMethodFault, Value::Zero(desc::HostCommunication));
  Value lmf = Value::Zero(desc::LocalizedMethodFault);
  F(lmf, "Fault") = MakeHandle(desc::BaseMethodFault, failed);
  F(lmf, "LocalizedMessage").SetStr("config failed");

  const std::string want =
      "<LocalizedMethodFault><fault " + XsiTyped("HostConfigFailed") +
      "><faultMessage><key>host.config.failed</key><arg><key>host</key><value " + TypeAttr("xsd:string") +
      ">hv-1</value></arg></faultMessage><failure><fault " + TypeAttr("DuplicateName") +
      R"(><name>vnic1</name><object type="HostVirtualNic">vnic1</object></fault>)"
      "<localizedMessage>duplicate</localizedMessage></failure><failure><fault " +
      TypeAttr("HostCommunication") +
      "></fault></failure></fault><localizedMessage>config failed</localizedMessage></LocalizedMethodFault>";
  EXPECT_EQ(Xml(lmf), want);

  auto back = Decode(desc::LocalizedMethodFault, want);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(Xml(*back), want);
  const Value& fault = F(*back, "Fault");
  ASSERT_TRUE(IsExactly(fault, desc::HostConfigFailed));
  const auto& failures = F(*HeldRecord(fault), "Failure").Items();
  ASSERT_EQ(failures.size(), 2u);
  auto dup = DuplicateName::FromValue(F(failures[0], "Fault"));
  ASSERT_TRUE(dup.has_value());
  EXPECT_EQ(dup->Name, "vnic1");
  EXPECT_EQ(dup->Object, Mor("HostVirtualNic", "vnic1"));
  EXPECT_TRUE(IsExactly(F(failures[1], "Fault"), desc::HostCommunication));
  // The family accessor of the host configuration faults.
  EXPECT_TRUE(PartOf(fault, desc::HostConfigFault).has_value());
}

// The event the service posts, as the PostEvent request carries it; nested typed values carry
// only the attribute.
TEST_F(RecordsDHTest, EventBytes) {
  EventEx created{.EventTypeId = "example.brannix.zeltor.WorkloadModel.create",
                  .Severity = "info",
                  .Message = "Namespace created on cluster.",
                  .Arguments = {KeyText("resource", "ResourcePool"), KeyText("namespace", "ns-1")},
                  .ObjectId = "resgroup-9",
                  .ObjectType = "ResourcePool"};
  Value post = Value::Zero(desc::PostEvent);
  F(post, "This") = Ref("EventManager", "EventManager");
  F(post, "EventToPost") = MakeHandle(desc::BaseEvent, created.ToValue());
  const std::string header =
      "<key>0</key><chainId>0</chainId><createdTime>0001-01-01T00:00:00Z</createdTime><userName></userName>";
  EXPECT_EQ(Request(post), R"(<PostEvent xmlns="urn:trel25"><_this type="EventManager">EventManager</_this>)"
                           "<eventToPost " +
                               XsiTyped("EventEx") + ">" + header +
                               "<eventTypeId>example.brannix.zeltor.WorkloadModel.create</eventTypeId>"
                               "<severity>info</severity><message>Namespace created on cluster.</message>"
                               "<arguments><key>resource</key><value " +
                               TypeAttr("xsd:string") +
                               ">ResourcePool</value></arguments><arguments><key>namespace</key><value " +
                               TypeAttr("xsd:string") +
                               ">ns-1</value></arguments><objectId>resgroup-9</objectId>"
                               "<objectType>ResourcePool</objectType></eventToPost></PostEvent>");

  // The deletion event concerns no object: neither objectId nor objectType is written.
  EventEx deleted{.EventTypeId = "example.brannix.zeltor.WorkloadModel.delete",
                  .Severity = "info",
                  .Message = "Namespace deleted on cluster.",
                  .Arguments = {KeyText("namespace", "ns-1")}};
  EXPECT_EQ(Xml(deleted.ToValue()),
            "<EventEx>" + header +
                "<eventTypeId>example.brannix.zeltor.WorkloadModel.delete</eventTypeId>"
                "<severity>info</severity><message>Namespace deleted on cluster.</message><arguments>"
                "<key>namespace</key><value " +
                XsiTyped("xsd:string") + ">ns-1</value></arguments></EventEx>");
  EXPECT_EQ(Xml(EventEx{}.ToValue()), "<EventEx>" + header + "<eventTypeId></eventTypeId></EventEx>");
}

// An event list decodes each item into its own record with the whole header.
TEST_F(RecordsDHTest, EventListDecodesEachRecord) {
  const std::string header =
      "<chainId>3</chainId><createdTime>2024-01-02T03:04:05Z</createdTime><userName>u</userName>";
  auto v = Decode(
      desc::ArrayOfEvent,
      Doc(desc::ArrayOfEvent,
          R"(<Event xsi:type="EventEx"><key>1</key>)" + header +
              "<eventTypeId>t.create</eventTypeId><severity>error</severity></Event>"
              R"(<Event xsi:type="HostConnectedEvent"><key>2</key>)" +
              header +
              R"(<host><name>hv-1</name><host type="HostSystem">host-12</host></host></Event>)"
              R"(<Event xsi:type="ExtendedEvent"><key>3</key>)" +
              header +
              R"(<message>m</message><eventTypeId>t.ext</eventTypeId><managedObject type="Folder">group-d1</managedObject></Event>)"
              "<Event><key>4</key>" +
              header + "<eventTypeId>dropped</eventTypeId></Event>"));
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  const auto& items = v->Field(0).Items();
  ASSERT_EQ(items.size(), 4u);
  const TypeDescription* want[] = {&desc::EventEx, &desc::HostConnectedEvent, &desc::ExtendedEvent,
                                   &desc::Event};
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(IsExactly(items[i], *want[i]));
    auto header_part = PartOf(items[i], desc::Event);
    ASSERT_TRUE(header_part.has_value());
    EXPECT_EQ(header_part->FieldByName("Key")->Int(), static_cast<int64_t>(i + 1));
    EXPECT_EQ(header_part->FieldByName("ChainId")->Int(), 3);
    EXPECT_EQ(header_part->FieldByName("UserName")->Str(), "u");
  }
  auto ex = EventEx::FromValue(items[0]);
  ASSERT_TRUE(ex.has_value());
  EXPECT_EQ(ex->EventTypeId, "t.create");
  EXPECT_EQ(ex->Severity, "error");
  EXPECT_EQ(ex->CreatedTime, At("2024-01-02T03:04:05Z"));
  const Value& host = F(*HeldRecord(items[1]), "Host");
  ASSERT_FALSE(host.IsNil());
  EXPECT_EQ(F(*host.Elem(), "Name").Str(), "hv-1");
  EXPECT_EQ(ManagedObjectReference::FromValue(F(*host.Elem(), "Host")).value(), Mor("HostSystem", "host-12"));
  EXPECT_EQ(F(*HeldRecord(items[2]), "Message").Str(), "m");
}

// ---- Typed access ----------------------------------------------------------------------------

// The records the service builds, through their typed structs: the bytes, and the same record
// again when read back from them through the struct.
struct BuildCase {
  Value built;
  bool request;  // written as a request element
  std::string want;
  std::function<Result<Value>(const Value&)> reread;  // decoded value -> struct -> value
};

template <class T>
BuildCase Built(const T& t, bool request, std::string want) {
  return {t.ToValue(), request, std::move(want), [](const Value& v) -> Result<Value> {
            ZT_TRY(T back, T::FromValue(v));
            return back.ToValue();
          }};
}

TEST_F(RecordsDHTest, TypedRecordsTheServiceBuilds) {
  Value auth = Value::Zero(desc::NamePasswordAuthentication);
  F(auth, "Username").SetStr("root");
  F(auth, "Password").SetStr("s3cr&t");
  const auto search_index = Mor("SearchIndex", "SearchIndex");
  const BuildCase cases[] = {
      Built(DistributedVirtualSwitchPortCriteria{.UplinkPort = false}, false,
            "<DistributedVirtualSwitchPortCriteria><uplinkPort>false</uplinkPort>"
            "</DistributedVirtualSwitchPortCriteria>"),
      Built(DistributedVirtualSwitchPortCriteria{}, false,
            "<DistributedVirtualSwitchPortCriteria></DistributedVirtualSwitchPortCriteria>"),
      Built(FetchDVPorts{.This = Mor("DistributedVirtualSwitch", "dvs-21"),
                         .Criteria = DistributedVirtualSwitchPortCriteria{.UplinkPort = false}},
            true,
            R"(<FetchDVPorts xmlns="urn:trel25"><_this type="DistributedVirtualSwitch">dvs-21</_this>)"
            "<criteria><uplinkPort>false</uplinkPort></criteria></FetchDVPorts>"),
      Built(
          HasUserPrivilegeOnEntities{
              .This = Mor("AuthorizationManager", "AuthorizationManager"),
              .Entities = {Mor("ClusterComputeResource", "domain-c8"), Mor("Folder", "group-v4"),
                           Mor("ResourcePool", "resgroup-9")},
              .UserName = "EXAMPLE\\alice",
              .PrivId = {"System.Read"}},
          true,
          R"(<HasUserPrivilegeOnEntities xmlns="urn:trel25"><_this type="AuthorizationManager">AuthorizationManager</_this>)"
          R"(<entities type="ClusterComputeResource">domain-c8</entities><entities type="Folder">group-v4</entities>)"
          R"(<entities type="ResourcePool">resgroup-9</entities><userName>EXAMPLE\alice</userName>)"
          "<privId>System.Read</privId></HasUserPrivilegeOnEntities>"),
      // Empty lists write nothing, optional or not.
      Built(
          HasUserPrivilegeOnEntities{.This = Mor("AuthorizationManager", "AuthorizationManager"),
                                     .UserName = "bob"},
          true,
          R"(<HasUserPrivilegeOnEntities xmlns="urn:trel25"><_this type="AuthorizationManager">AuthorizationManager</_this>)"
          "<userName>bob</userName></HasUserPrivilegeOnEntities>"),
      Built(
          FindByUuid{.This = search_index, .Uuid = "5012a0b1", .VmSearch = true, .InstanceUuid = true}, true,
          R"(<FindByUuid xmlns="urn:trel25"><_this type="SearchIndex">SearchIndex</_this><uuid>5012a0b1</uuid>)"
          "<vmSearch>true</vmSearch><instanceUuid>true</instanceUuid></FindByUuid>"),
      Built(
          FindByUuid{.This = search_index, .Uuid = "5012a0b1", .InstanceUuid = false}, true,
          R"(<FindByUuid xmlns="urn:trel25"><_this type="SearchIndex">SearchIndex</_this><uuid>5012a0b1</uuid>)"
          "<vmSearch>false</vmSearch><instanceUuid>false</instanceUuid></FindByUuid>"),
      Built(
          FindByUuid{.This = search_index, .Datacenter = Mor("Datacenter", "datacenter-3"), .Uuid = "u"},
          true,
          R"(<FindByUuid xmlns="urn:trel25"><_this type="SearchIndex">SearchIndex</_this>)"
          R"(<datacenter type="Datacenter">datacenter-3</datacenter><uuid>u</uuid><vmSearch>false</vmSearch></FindByUuid>)"),
      Built(FindExtension{.This = Mor("ExtensionManager", "ExtensionManager"),
                          .ExtensionKey = "com.example.lattix"},
            true,
            R"(<FindExtension xmlns="urn:trel25"><_this type="ExtensionManager">ExtensionManager</_this>)"
            "<extensionKey>com.example.lattix</extensionKey></FindExtension>"),
      Built(FindByInventoryPath{.This = search_index, .InventoryPath = "dc-1/vm/Namespaces"}, true,
            R"(<FindByInventoryPath xmlns="urn:trel25"><_this type="SearchIndex">SearchIndex</_this>)"
            "<inventoryPath>dc-1/vm/Namespaces</inventoryPath></FindByInventoryPath>"),
      Built(
          DVSManagerLookupDvPortGroup{.This = Mor("DistributedVirtualSwitchManager", "DVSManager"),
                                      .SwitchUuid = "50 1a 2b",
                                      .PortgroupKey = "dvportgroup-11"},
          true,
          R"(<DVSManagerLookupDvPortGroup xmlns="urn:trel25"><_this type="DistributedVirtualSwitchManager">DVSManager</_this>)"
          "<switchUuid>50 1a 2b</switchUuid><portgroupKey>dvportgroup-11</portgroupKey>"
          "</DVSManagerLookupDvPortGroup>"),
      Built(
          DeleteFileInGuest{.This = Mor("GuestFileManager", "guestOperationsFileManager"),
                            .Vm = Mor("VirtualMachine", "vm-42"),
                            .Auth = auth,
                            .FilePath = "/tmp/upload.bin.tmp"},
          true,
          R"(<DeleteFileInGuest xmlns="urn:trel25"><_this type="GuestFileManager">guestOperationsFileManager</_this>)"
          R"(<vm type="VirtualMachine">vm-42</vm><auth )" +
              XsiTyped("NamePasswordAuthentication") +
              "><interactiveSession>false</interactiveSession><username>root</username>"
              "<password>s3cr&amp;t</password></auth><filePath>/tmp/upload.bin.tmp</filePath>"
              "</DeleteFileInGuest>"),
      Built(
          DestroyView{.This = Mor("ContainerView", "session[52]7")}, true,
          R"(<DestroyView xmlns="urn:trel25"><_this type="ContainerView">session[52]7</_this></DestroyView>)"),
      Built(
          DestroyPropertyCollector{.This = Mor("PropertyCollector", "session[52]9")}, true,
          R"(<DestroyPropertyCollector xmlns="urn:trel25"><_this type="PropertyCollector">session[52]9</_this>)"
          "</DestroyPropertyCollector>"),
      Built(
          Destroy_Task{.This = Mor("ResourcePool", "resgroup-9")}, true,
          R"(<Destroy_Task xmlns="urn:trel25"><_this type="ResourcePool">resgroup-9</_this></Destroy_Task>)"),
      Built(GuestProgramSpec{.ProgramPath = "/bin/sh",
                             .Arguments = "'-c' 'it'\"'\"'s' > /tmp/zeltorcmd.out.7 2> /tmp/zeltorcmd.err.7"},
            false,
            "<GuestProgramSpec><programPath>/bin/sh</programPath>"
            "<arguments>&#39;-c&#39; &#39;it&#39;&#34;&#39;&#34;&#39;s&#39; &gt; /tmp/zeltorcmd.out.7 2&gt; "
            "/tmp/zeltorcmd.err.7</arguments>"
            "</GuestProgramSpec>"),
      Built(GuestProgramSpec{}, false,
            "<GuestProgramSpec><programPath></programPath><arguments></arguments></GuestProgramSpec>"),
      Built(GuestPosixFileAttributes{.Permissions = 0644}, false,
            "<GuestPosixFileAttributes><permissions>420</permissions></GuestPosixFileAttributes>"),
      Built(GuestPosixFileAttributes{}, false, "<GuestPosixFileAttributes></GuestPosixFileAttributes>"),
      Built(HostPatchManagerPatchManagerOperationSpec{.CmdOption = "--no-sig-check"}, false,
            "<HostPatchManagerPatchManagerOperationSpec><cmdOption>--no-sig-check</cmdOption>"
            "</HostPatchManagerPatchManagerOperationSpec>"),
  };
  for (const auto& c : cases) {
    Row(c.want, [&] {
      EXPECT_EQ(c.request ? Request(c.built) : Xml(c.built), c.want);
      auto v = Decode(*c.built.Type(), c.want);
      ASSERT_TRUE(v.has_value()) << v.error().Message();
      auto again = c.reread(*v);
      ASSERT_TRUE(again.has_value()) << again.error().Message();
      EXPECT_EQ(Xml(*again), Xml(c.built));
    });
  }
}

// The records the service reads, decoded from a reply and taken through their typed structs.
template <class T>
std::function<void(const Value&)> As(std::function<void(const T&)> check) {
  return [check](const Value& v) {
    auto t = T::FromValue(v);
    ASSERT_TRUE(t.has_value()) << t.error().Message();
    check(*t);
    EXPECT_EQ(Xml(t->ToValue()), Xml(v));  // the struct keeps all that was read
  };
}

TEST_F(RecordsDHTest, TypedRecordsTheServiceReads) {
  struct Case {
    const TypeDescription& type;
    std::string inner;
    std::function<void(const Value&)> check;
  };
  const Case cases[] = {
      {desc::DVSSummary,
       "<name>dvs-1</name><uuid>50 1a</uuid><numPorts>40</numPorts><productInfo><version>8.0.0</version>"
       "</productInfo>"
       R"(<hostMember type="HostSystem">host-1</hostMember><hostMember type="HostSystem">host-2</hostMember>)"
       R"(<vm type="VirtualMachine">vm-5</vm><portgroupName>Management</portgroupName>)"
       "<portgroupName>Uplinks</portgroupName><contact><name>ops</name></contact>",
       As<DVSSummary>([](const DVSSummary& s) {
         EXPECT_EQ(s.Name, "dvs-1");
         EXPECT_EQ(s.NumPorts, 40);
         EXPECT_EQ(s.HostMember, (std::vector{Mor("HostSystem", "host-1"), Mor("HostSystem", "host-2")}));
         EXPECT_EQ(s.Vm, std::vector{Mor("VirtualMachine", "vm-5")});
         EXPECT_TRUE(s.Host.empty());
         EXPECT_EQ(s.PortgroupName, (std::vector<std::string>{"Management", "Uplinks"}));
         ASSERT_TRUE(s.ProductInfo.has_value());
         EXPECT_EQ(F(*s.ProductInfo, "Version").Str(), "8.0.0");
         ASSERT_TRUE(s.Contact.has_value());
         EXPECT_EQ(s.NumHosts, 0);
       })},
      {desc::DistributedVirtualPort,
       "<key>12</key><config><name>p12</name><configVersion>3</configVersion></config>"
       "<dvsUuid>50 1a</dvsUuid>"
       R"(<portgroupKey>dvportgroup-11</portgroupKey><proxyHost type="HostSystem">host-1</proxyHost>)"
       "<conflict>true</conflict><state></state><connectionCookie>77</connectionCookie>"
       "<lastStatusChange>2024-01-02T03:04:05Z</lastStatusChange><hostLocalPort>false</hostLocalPort>",
       As<DistributedVirtualPort>([](const DistributedVirtualPort& p) {
         EXPECT_EQ(p.Key, "12");
         EXPECT_EQ(F(p.Config, "Name").Str(), "p12");
         EXPECT_EQ(p.PortgroupKey, "dvportgroup-11");
         EXPECT_EQ(p.ProxyHost, Mor("HostSystem", "host-1"));
         EXPECT_TRUE(p.Conflict);
         EXPECT_TRUE(p.State.has_value());
         EXPECT_EQ(p.ConnectionCookie, 77);
         EXPECT_EQ(p.LastStatusChange, At("2024-01-02T03:04:05Z"));
         EXPECT_EQ(p.HostLocalPort, false);
       })},
      {desc::DistributedVirtualPort, "<key>13</key><dvsUuid>50 1a</dvsUuid>",
       As<DistributedVirtualPort>([](const DistributedVirtualPort& p) {
         EXPECT_EQ(p.PortgroupKey, "");
         EXPECT_FALSE(p.State.has_value());
         EXPECT_FALSE(p.Conflict);
         EXPECT_FALSE(p.LastStatusChange.has_value());  // the zero date-time
         EXPECT_FALSE(p.HostLocalPort.has_value());
       })},
      {desc::DVPortgroupConfigInfo,
       "<key>dvportgroup-11</key><name>Management</name><numPorts>8</numPorts>"
       R"(<distributedVirtualSwitch type="DistributedVirtualSwitch">dvs-21</distributedVirtualSwitch>)"
       R"(<type>earlyBinding</type><policy xsi:type="BrannixDVSPortgroupPolicy"><blockOverrideAllowed>true)"
       "</blockOverrideAllowed><vlanOverrideAllowed>true</vlanOverrideAllowed></policy>"
       "<uplink>false</uplink><logicalSwitchUuid>ls-1</logicalSwitchUuid>",
       As<DVPortgroupConfigInfo>([](const DVPortgroupConfigInfo& pg) {
         EXPECT_EQ(pg.Key, "dvportgroup-11");
         EXPECT_EQ(pg.NumPorts, 8);
         EXPECT_EQ(pg.DistributedVirtualSwitch, Mor("DistributedVirtualSwitch", "dvs-21"));
         EXPECT_EQ(pg.Type, "earlyBinding");
         EXPECT_EQ(pg.Uplink, false);
         EXPECT_EQ(pg.LogicalSwitchUuid, "ls-1");
         ASSERT_TRUE(IsExactly(pg.Policy, desc::BrannixDVSPortgroupPolicy));
         EXPECT_TRUE(PartOf(pg.Policy, desc::DVPortgroupPolicy)->FieldByName("BlockOverrideAllowed")->Bool());
       })},
      {desc::DuplicateName,
       R"(<faultCause><fault xsi:type="InvalidState"></fault><localizedMessage>busy</localizedMessage></faultCause>)"
       R"(<name>ns-1</name><object type="ResourcePool">resgroup-7</object>)",
       As<DuplicateName>([](const DuplicateName& d) {
         EXPECT_EQ(d.Name, "ns-1");
         EXPECT_EQ(d.Object, Mor("ResourcePool", "resgroup-7"));
         ASSERT_TRUE(d.FaultCause.has_value());
         EXPECT_EQ(d.FaultCause->LocalizedMessage, "busy");
         EXPECT_TRUE(IsExactly(d.FaultCause->Fault, desc::InvalidState));
       })},
      {desc::FileNotFound,
       "<file>/var/run/status.json</file><faultMessage><key>k</key><message>m</message></faultMessage>",
       [](const Value& v) {
         // FileFault's field after MethodFault's, whatever the order read.
         EXPECT_EQ(Xml(v),
                   "<FileNotFound><faultMessage><key>k</key><message>m</message></faultMessage>"
                   "<file>/var/run/status.json</file></FileNotFound>");
         As<FileNotFound>([](const FileNotFound& f) {
           EXPECT_EQ(f.File, "/var/run/status.json");
           ASSERT_EQ(f.FaultMessage.size(), 1u);
           EXPECT_EQ(f.FaultMessage[0].Key, "k");
           EXPECT_EQ(f.FaultMessage[0].Message, "m");
         })(v);
       }},
      {desc::HostCommunication, R"(<faultCause><fault xsi:type="HostNotReachable"></fault></faultCause>)",
       As<HostCommunication>([](const HostCommunication& h) {
         ASSERT_TRUE(h.FaultCause.has_value());
         EXPECT_TRUE(IsExactly(h.FaultCause->Fault, desc::HostNotReachable));
         EXPECT_TRUE(h.FaultMessage.empty());
       })},
      {desc::GuestProcessInfo,
       "<name>sh</name><pid>4242</pid><owner>root</owner><cmdLine>\"/bin/sh\" -c ls</cmdLine>"
       "<startTime>2024-01-02T03:04:05Z</startTime><endTime>2024-01-02T03:04:06.25Z</endTime>"
       "<exitCode>3</exitCode>",
       As<GuestProcessInfo>([](const GuestProcessInfo& p) {
         EXPECT_EQ(p.Pid, 4242);
         EXPECT_EQ(p.CmdLine, "\"/bin/sh\" -c ls");
         EXPECT_EQ(p.StartTime, At("2024-01-02T03:04:05Z"));
         ASSERT_TRUE(p.EndTime.has_value());
         EXPECT_EQ(*p.EndTime, At("2024-01-02T03:04:06.25Z"));
         EXPECT_EQ(p.ExitCode, 3);
       })},
      {desc::GuestProcessInfo,
       "<name>sh</name><pid>4243</pid><owner>root</owner><cmdLine>sh</cmdLine>"
       "<startTime>2024-01-02T03:04:05Z</startTime>",
       As<GuestProcessInfo>([](const GuestProcessInfo& p) {
         EXPECT_FALSE(p.EndTime.has_value());  // still running
         EXPECT_EQ(p.ExitCode, 0);
       })},
      {desc::FileTransferInformation,
       R"(<attributes xsi:type="GuestPosixFileAttributes"><ownerId>0</ownerId><permissions>420</permissions></attributes>)"
       "<size>1024</size><url>https://hv-1/guestFile?id=1&amp;token=2</url>",
       As<FileTransferInformation>([](const FileTransferInformation& f) {
         EXPECT_EQ(f.Url, "https://hv-1/guestFile?id=1&token=2");
         EXPECT_EQ(f.Size, 1024);
         auto attrs = GuestPosixFileAttributes::FromValue(f.Attributes);
         ASSERT_TRUE(attrs.has_value());
         EXPECT_EQ(attrs->OwnerId, 0);
         EXPECT_FALSE(attrs->GroupId.has_value());
         EXPECT_EQ(attrs->Permissions, 420);
       })},
      {desc::GuestInfo,
       "<toolsRunningStatus>guestToolsRunning</toolsRunningStatus><net><network>Workload Network</network>"
       "<ipAddress>10.0.0.6</ipAddress><macAddress>02:00:00:00:00:02</macAddress>"
       "<connected>true</connected><deviceConfigId>4001</deviceConfigId></net><net>"
       "<macAddress>02:00:00:00:00:01</macAddress><connected>false</connected>"
       "<deviceConfigId>4000</deviceConfigId><ipConfig><ipAddress><ipAddress>10.0.0.5</ipAddress>"
       "<prefixLength>24</prefixLength></ipAddress></ipConfig></net><guestState>running</guestState>"
       "<guestOperationsReady>true</guestOperationsReady>",
       As<GuestInfo>([](const GuestInfo& g) {
         EXPECT_EQ(g.ToolsRunningStatus, "guestToolsRunning");
         EXPECT_EQ(g.GuestState, "running");
         EXPECT_EQ(g.GuestOperationsReady, true);
         ASSERT_EQ(g.Net.size(), 2u);
         EXPECT_EQ(g.Net[0].DeviceConfigId, 4001);
         EXPECT_EQ(g.Net[0].IpAddress, std::vector<std::string>{"10.0.0.6"});
         EXPECT_TRUE(g.Net[0].Connected);
         EXPECT_EQ(g.Net[1].MacAddress, "02:00:00:00:00:01");
         ASSERT_TRUE(g.Net[1].IpConfig.has_value());
         const auto& addrs = F(*g.Net[1].IpConfig, "IpAddress").Items();
         ASSERT_EQ(addrs.size(), 1u);
         EXPECT_EQ(F(addrs[0], "IpAddress").Str(), "10.0.0.5");
         EXPECT_EQ(F(addrs[0], "PrefixLength").Int(), 24);
       })},
      {desc::GuestInfo, "<guestState>notRunning</guestState>",
       As<GuestInfo>([](const GuestInfo& g) { EXPECT_TRUE(g.Net.empty()); })},
      {desc::Extension,
       R"(<description xsi:type="ExtendedDescription"><label>Lattix</label><summary>network manager</summary>)"
       R"(<messageCatalogKeyPrefix>nm</messageCatalogKeyPrefix><messageArg><key>v</key><value xsi:type="xsd:string">4</value>)"
       "</messageArg></description><key>com.example.lattix</key><company>Example</company>"
       "<version>4.1.0</version>"
       R"(<server><url>https://nm-1/api</url><description xsi:type="Description"><label>l</label><summary>s</summary>)"
       "</description><company>Example</company><type>LATTIX</type><adminEmail>ops@example.com</adminEmail>"
       "<serverThumbprint>AA:BB:CC</serverThumbprint></server>"
       R"(<server><url></url><description xsi:type="Description"><label></label><summary></summary></description>)"
       "<company></company><type></type></server>"
       "<lastHeartbeatTime>2024-01-02T03:04:05Z</lastHeartbeatTime>"
       "<shownInSolutionManager>false</shownInSolutionManager>",
       As<Extension>([](const Extension& e) {
         EXPECT_EQ(e.Key, "com.example.lattix");
         EXPECT_EQ(e.Version, "4.1.0");
         ASSERT_TRUE(IsExactly(e.Description, desc::ExtendedDescription));
         EXPECT_EQ(F(*HeldRecord(e.Description), "MessageArg").Items().size(), 1u);
         ASSERT_EQ(e.Server.size(), 2u);
         EXPECT_EQ(e.Server[0].Url, "https://nm-1/api");
         EXPECT_EQ(e.Server[0].ServerThumbprint, "AA:BB:CC");
         EXPECT_EQ(e.Server[0].AdminEmail, std::vector<std::string>{"ops@example.com"});
         EXPECT_TRUE(IsExactly(e.Server[0].Description, desc::Description));
         EXPECT_EQ(e.Server[1].Url, "");
         EXPECT_EQ(e.LastHeartbeatTime, At("2024-01-02T03:04:05Z"));
         EXPECT_EQ(e.ShownInSolutionManager, false);
         EXPECT_FALSE(e.HealthInfo.has_value());
       })},
      {desc::EntityPrivilege,
       R"(<entity type="ClusterComputeResource">domain-c8</entity>)"
       "<privAvailability><privId>System.Read</privId><isGranted>true</isGranted></privAvailability>",
       As<EntityPrivilege>([](const EntityPrivilege& p) {
         EXPECT_EQ(p.Entity, Mor("ClusterComputeResource", "domain-c8"));
         ASSERT_EQ(p.PrivAvailability.size(), 1u);
         EXPECT_EQ(F(p.PrivAvailability[0], "PrivId").Str(), "System.Read");
         EXPECT_TRUE(F(p.PrivAvailability[0], "IsGranted").Bool());
       })},
      {desc::CpumeshMode,
       "<label>Merom baseline</label><summary>s</summary><key>intel-merom</key><featureMask>"
       "<key>cpuid.SSE3</key><featureName>cpuid.SSE3</featureName><value>Val:1</value></featureMask>"
       "<featureMask><key>cpuid.LM</key><featureName>cpuid.LM</featureName><value>Val:0</value>"
       "</featureMask><vendor>intel</vendor><vendorTier>1</vendorTier>",
       As<CpumeshMode>([](const CpumeshMode& m) {
         EXPECT_EQ(m.Key, "intel-merom");
         EXPECT_EQ(m.Label, "Merom baseline");
         EXPECT_EQ(m.Vendor, "intel");
         EXPECT_EQ(m.VendorTier, 1);
         ASSERT_EQ(m.FeatureMask.size(), 2u);
         EXPECT_EQ(m.FeatureMask[1].Key, "cpuid.LM");
         EXPECT_EQ(m.FeatureMask[1].Value, "Val:0");
       })},
      {desc::DatastoreSummary,
       R"(<datastore type="Datastore">datastore-1</datastore><name>ds1</name><url>datastore-url:/volumes/ds1/</url>)"
       "<capacity>2199023255552</capacity><freeSpace>1099511627776</freeSpace><accessible>true</accessible>"
       "<type>KORET</type>",
       As<DatastoreSummary>([](const DatastoreSummary& d) {
         EXPECT_EQ(d.Datastore, Mor("Datastore", "datastore-1"));
         EXPECT_EQ(d.Url, "datastore-url:/volumes/ds1/");
         EXPECT_EQ(d.FreeSpace, 1099511627776);
         EXPECT_EQ(d.Uncommitted, 0);
         EXPECT_TRUE(d.Accessible);
         EXPECT_FALSE(d.MultipleHostAccess.has_value());
       })},
      {desc::HostHardwareSummary,
       "<vendor>v</vendor><model>m</model><uuid>u</uuid><memorySize>274877906944</memorySize>"
       "<cpuModel>c</cpuModel><cpuMhz>2600</cpuMhz><numCpuPkgs>2</numCpuPkgs><numCpuCores>32</numCpuCores>"
       "<numCpuThreads>64</numCpuThreads><numNics>4</numNics><numHBAs>2</numHBAs>",
       As<HostHardwareSummary>([](const HostHardwareSummary& h) {
         EXPECT_EQ(h.MemorySize, 274877906944);
         EXPECT_EQ(h.CpuMhz, 2600);
         EXPECT_EQ(h.NumCpuPkgs, 2);
         EXPECT_EQ(h.NumCpuCores, 32);
         EXPECT_EQ(h.NumCpuThreads, 64);
         EXPECT_EQ(h.NumHBAs, 2);
       })},
      {desc::HostCpuPackage,
       "<index>0</index><vendor>intel</vendor><hz>2600000000</hz><busHz>100000000</busHz>"
       "<description>d</description><threadId>0</threadId><threadId>1</threadId>",
       As<HostCpuPackage>([](const HostCpuPackage& p) {
         EXPECT_EQ(p.Vendor, "intel");
         EXPECT_EQ(p.Hz, 2600000000);
         EXPECT_EQ(p.ThreadId, (std::vector<std::int16_t>{0, 1}));
       })},
      {desc::HostListSummary,
       R"(<host type="HostSystem">host-12</host><hardware><vendor>v</vendor><numCpuPkgs>2</numCpuPkgs></hardware>)"
       "<runtime><connectionState>connected</connectionState><powerState>poweredOn</powerState>"
       "<inMaintenanceMode>true</inMaintenanceMode></runtime><config><name>hv-1</name><port>443</port>"
       "<product><name>p</name><version>8.0.2</version></product><slipwayEnabled>false</slipwayEnabled>"
       "</config><quickStats><uptime>60</uptime></quickStats><overallStatus>green</overallStatus>"
       "<rebootRequired>false</rebootRequired>",
       As<HostListSummary>([](const HostListSummary& s) {
         EXPECT_EQ(s.Host, Mor("HostSystem", "host-12"));
         ASSERT_TRUE(s.Hardware.has_value());
         EXPECT_EQ(s.Hardware->NumCpuPkgs, 2);
         ASSERT_TRUE(s.Runtime.has_value());
         EXPECT_EQ(s.Runtime->ConnectionState, "connected");
         EXPECT_EQ(s.Runtime->PowerState, "poweredOn");
         EXPECT_TRUE(s.Runtime->InMaintenanceMode);
         EXPECT_EQ(s.Config.Name, "hv-1");
         EXPECT_EQ(s.Config.Port, 443);
         ASSERT_TRUE(s.Config.Product.has_value());
         EXPECT_EQ(s.Config.Product->Version, "8.0.2");
         EXPECT_EQ(F(s.QuickStats, "Uptime").Int(), 60);
         EXPECT_EQ(s.OverallStatus, "green");
       })},
      {desc::HostConfigSummary, "<name>hv-2</name><port>443</port><slipwayEnabled>true</slipwayEnabled>",
       As<HostConfigSummary>([](const HostConfigSummary& c) {
         EXPECT_FALSE(c.Product.has_value());
         EXPECT_TRUE(c.SlipwayEnabled);
         EXPECT_FALSE(c.FaultToleranceEnabled.has_value());
       })},
      {desc::HostRuntimeInfo,
       "<connectionState>disconnected</connectionState><powerState>unknown</powerState>"
       "<inMaintenanceMode>false</inMaintenanceMode><bootTime>2024-01-02T03:04:05Z</bootTime>",
       As<HostRuntimeInfo>([](const HostRuntimeInfo& r) {
         EXPECT_EQ(r.ConnectionState, "disconnected");
         EXPECT_FALSE(r.InMaintenanceMode);
         ASSERT_TRUE(r.BootTime.has_value());
         EXPECT_EQ(*r.BootTime, At("2024-01-02T03:04:05Z"));
         EXPECT_FALSE(r.InQuarantineMode.has_value());
       })},
      {desc::HostPatchManagerResult,
       "<version></version><status><id>p1</id><applicable>true</applicable><installed>false</installed>"
       "<restartRequired>false</restartRequired><reconnectRequired>false</reconnectRequired>"
       "<vmOffRequired>false</vmOffRequired></status><xmlResult>&lt;result&gt;ok&lt;/result&gt;</xmlResult>",
       As<HostPatchManagerResult>([](const HostPatchManagerResult& r) {
         EXPECT_EQ(r.XmlResult, "<result>ok</result>");
         ASSERT_EQ(r.Status.size(), 1u);
         EXPECT_EQ(F(r.Status[0], "Id").Str(), "p1");
       })},
      {desc::HostConfigManager,
       R"(<networkSystem type="HostNetworkSystem">networkSystem-12</networkSystem>)"
       R"(<patchManager type="HostPatchManager">patchManager-12</patchManager>)"
       R"(<certificateManager type="HostCertificateManager">certificateManager-12</certificateManager>)",
       As<HostConfigManager>([](const HostConfigManager& m) {
         EXPECT_EQ(m.NetworkSystem, Mor("HostNetworkSystem", "networkSystem-12"));
         EXPECT_EQ(m.PatchManager, Mor("HostPatchManager", "patchManager-12"));
         EXPECT_EQ(m.CertificateManager, Mor("HostCertificateManager", "certificateManager-12"));
         EXPECT_FALSE(m.CpuScheduler.has_value());
       })},
      {desc::HostCertificateManagerCertificateInfo,
       "<issuer>CN=ca</issuer><notBefore>2024-01-01T00:00:00Z</notBefore>"
       "<notAfter>2026-01-01T00:00:00Z</notAfter><subject>CN=hv-1</subject><status>good</status>",
       As<HostCertificateManagerCertificateInfo>([](const HostCertificateManagerCertificateInfo& c) {
         EXPECT_EQ(c.Issuer, "CN=ca");
         ASSERT_TRUE(c.NotAfter.has_value());
         EXPECT_EQ(*c.NotAfter, At("2026-01-01T00:00:00Z"));
         EXPECT_EQ(c.Subject, "CN=hv-1");
         EXPECT_EQ(c.Status, "good");
       })},
      {desc::HostServiceTicket,
       "<host>hv-1</host><port>443</port><service>lifecycle</service><serviceVersion>1.0</serviceVersion>"
       "<sessionId>52 0c ab</sessionId>",
       As<HostServiceTicket>([](const HostServiceTicket& t) {
         EXPECT_EQ(t.SessionId, "52 0c ab");
         EXPECT_EQ(t.Port, 443);
         EXPECT_EQ(t.Service, "lifecycle");
       })},
      {desc::HostNetworkInfo,
       R"(<dnsConfig xsi:type="HostDnsConfig"><dhcp>false</dhcp><hostName>Hv-1</hostName>)"
       "<domainName>example.com.</domainName><address>10.0.0.2</address></dnsConfig>"
       "<ipV6Enabled>true</ipV6Enabled><lattixTransportNodeId>tn-1</lattixTransportNodeId>",
       As<HostNetworkInfo>([](const HostNetworkInfo& n) {
         EXPECT_EQ(n.LattixTransportNodeId, "tn-1");
         EXPECT_EQ(n.IpV6Enabled, true);
         auto dns = HostDnsConfig::FromValue(n.DnsConfig);
         ASSERT_TRUE(dns.has_value());
         EXPECT_EQ(dns->HostName, "Hv-1");
         EXPECT_EQ(dns->DomainName, "example.com.");
         EXPECT_EQ(dns->Address, std::vector<std::string>{"10.0.0.2"});
       })},
      {desc::HostDnsConfig,
       "<dhcp>true</dhcp><virtualNicDevice>vnic0</virtualNicDevice><hostName>hv-1</hostName><domainName>"
       "</domainName><address>10.0.0.2</address><address>10.0.0.3</address>"
       "<searchDomain>example.com</searchDomain>",
       As<HostDnsConfig>([](const HostDnsConfig& d) {
         EXPECT_TRUE(d.Dhcp);
         EXPECT_EQ(d.VirtualNicDevice, "vnic0");
         EXPECT_EQ(d.DomainName, "");
         EXPECT_EQ(d.Address, (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
         EXPECT_EQ(d.SearchDomain, std::vector<std::string>{"example.com"});
       })},
  };
  for (const auto& c : cases) {
    Row(c.type.name, [&] {
      auto v = Decode(c.type, Doc(c.type, c.inner));
      ASSERT_TRUE(v.has_value()) << v.error().Message();
      c.check(*v);
    });
  }
}

}  // namespace
}  // namespace records_d_h_test
}  // namespace zt::trelkit::trel25::types
