// The generated descriptions and registrations of the SOAP core's schema: the enumerations, the
// abstract base families, the placement records, and how the registry resolves their keys.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "testing/support/records.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/trel25/xml/encode.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "trelkit/trel25/xml/value.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::trel25::types {
namespace {

using xml::Kind;
using xml::TypeDescription;
using xml::Value;
using test::records::KeysOf;

constexpr std::string_view kCore = "trelkit/trel25/types/schema/core.trel";
constexpr std::string_view kPlacement = "trelkit/trel25/types/schema/placement.trel";

class CoreSchemaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value());
    ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value());  // a second call changes nothing
  }

};

TEST_F(CoreSchemaTest, CoreRegistersTheEnumerationsAndTheBaseKeys) {
  const auto keys = KeysOf(kCore);
  int enums = 0, bases = 0;
  for (const auto& [key, type] : keys) {
    SCOPED_TRACE(std::string(key));
    if (type->kind == Kind::kString) {
      ++enums;
      // A text type of its own, named by its key but for the one lower-case key.
      EXPECT_NE(type, &xml::stringType);
      EXPECT_EQ(type->name, key == "plinthlmPlinthObjectControlFlag" ? "PlinthlmPlinthObjectControlFlag" : key);
      EXPECT_EQ(type->display, "types." + std::string(type->name));
    } else {
      ++bases;
      // "Base" followed by X names the record X itself.
      ASSERT_TRUE(key.starts_with("Base"));
      EXPECT_EQ(type->kind, Kind::kStruct);
      EXPECT_EQ(type->name, key.substr(4));
    }
    auto [found, ok] = Lookup(key);
    EXPECT_TRUE(ok);
    EXPECT_EQ(found, type);
    auto [prefixed, ok2] = Lookup("trel25:" + std::string(key));
    EXPECT_TRUE(ok2);
    EXPECT_EQ(prefixed, type);
  }
  EXPECT_EQ(enums, 380);
  EXPECT_EQ(bases, 334);
  EXPECT_EQ(keys.size(), 714u);
}

TEST_F(CoreSchemaTest, RegistrationsAreInFileOrderAndByteOrderWithinAFile) {
  std::set<std::string_view> seen;
  std::string_view file, last;
  std::set<std::string_view> files_done;
  for (const Registration& r : Registrations()) {
    EXPECT_TRUE(seen.insert(r.key).second) << "twice: " << r.key;
    if (r.file != file) {
      EXPECT_TRUE(files_done.insert(r.file).second) << "file comes back: " << r.file;
      file = r.file;
      last = {};
    } else {
      EXPECT_LT(last, r.key) << r.file;  // string_view compares bytes
    }
    last = r.key;
  }
  EXPECT_LT(*files_done.find(kCore), *files_done.find(kPlacement));
}

TEST_F(CoreSchemaTest, LookupsThatResolveAndThatDoNot) {
  struct Case {
    std::string_view name;
    const TypeDescription* want;
  } cases[] = {
      {"TaskInfoState", &desc::TaskInfoState},
      {"trel25:TaskInfoState", &desc::TaskInfoState},
      {"taskinfostate", nullptr},
      {"TASKINFOSTATE", nullptr},
      {"plinthlmPlinthObjectControlFlag", &desc::PlinthlmPlinthObjectControlFlag},
      {"PlinthlmPlinthObjectControlFlag", nullptr},
      {"BaseMethodFault", &desc::MethodFault},
      {"BaseDynamicData", &desc::DynamicData},
      {"BaseEvent", &desc::Event},
      {"trel25:BaseEvent", &desc::Event},
      {"BaseBaseConfigInfo", &desc::BaseConfigInfo},
      {"BaseBaseConfigInfoFileBackingInfo", &desc::BaseConfigInfoFileBackingInfo},
      {"BaseVirtualDisk", nullptr},
      {"BaseVmPoweredOnEvent", &desc::VmPoweredOnEvent},
      {"BaseCpumeshAdmissionFailed", &desc::CpumeshAdmissionFailed},
      {"BaseRoDederUpgradeFault", &desc::RoDederUpgradeFault},
      {"AnyType", nullptr},
      {"BaseAnyType", nullptr},
      {"trel25:trel25:BaseEvent", nullptr},
      {"Trel25:BaseEvent", nullptr},
      {"trel25:", nullptr},
      {"", nullptr},
      {"PlaceVmsXCluster", &desc::PlaceVmsXCluster},
      {"PlaceVmsXClusterRequestType", &desc::PlaceVmsXClusterRequestType},
      {"ArrayOfPlaceVmsXClusterSpecVmPlacementSpec", &desc::ArrayOfPlaceVmsXClusterSpecVmPlacementSpec},
      {"PlaceVmsXClusterResponse", nullptr},  // the call's own record, not registered
  };
  for (const auto& c : cases) {
    auto [type, found] = Lookup(c.name);
    EXPECT_EQ(found, c.want != nullptr) << c.name;
    EXPECT_EQ(type, c.want) << c.name;
  }
}

// These keys belong to the record files; they are looked up once those files declare them.
TEST_F(CoreSchemaTest, RecordKeysOfTheRecordFiles) {
  struct Case {
    std::string_view name;
    const TypeDescription* want;
  } cases[] = {
      {"ManagedObjectReference", &desc::ManagedObjectReference},
      {"trel25:ManagedObjectReference", &desc::ManagedObjectReference},
      {"managedObjectReference", nullptr},
      {"Trel25:ManagedObjectReference", nullptr},
      {"trel25:trel25:ManagedObjectReference", nullptr},
      {"BaseConfigInfo", &desc::BaseConfigInfo},
      {"ID", &desc::ID},
      {"DynamicData", &desc::DynamicData},
  };
  for (const auto& c : cases) {
    auto [type, found] = Lookup(c.name);
    EXPECT_EQ(found, c.want != nullptr) << c.name;
    EXPECT_EQ(type, c.want) << c.name;
    // The lookup function answers the same.
    auto [via_func, found_via_func] = TypeFunc()(c.name);
    EXPECT_EQ(via_func, c.want) << c.name;
    EXPECT_EQ(found_via_func, found) << c.name;
  }
}

TEST_F(CoreSchemaTest, PlacementRegistersItsTenRecords) {
  const auto keys = KeysOf(kPlacement);
  const std::set<std::string_view> want = {
      "ArrayOfPlaceVmsXClusterResultPlacementFaults",
      "ArrayOfPlaceVmsXClusterResultPlacementInfo",
      "ArrayOfPlaceVmsXClusterSpecVmPlacementSpec",
      "PlaceVmsXCluster",
      "PlaceVmsXClusterRequestType",
      "PlaceVmsXClusterResult",
      "PlaceVmsXClusterResultPlacementFaults",
      "PlaceVmsXClusterResultPlacementInfo",
      "PlaceVmsXClusterSpec",
      "PlaceVmsXClusterSpecVmPlacementSpec",
  };
  std::set<std::string_view> got;
  for (const auto& [key, type] : keys) {
    got.insert(key);
    EXPECT_EQ(type->name, key);
    EXPECT_EQ(type->kind, Kind::kStruct);
  }
  EXPECT_EQ(got, want);
}

// The families the derivation tree gives: every base of the core is in the family of exactly one
// of the two roots, 237 of DynamicData's and 97 of MethodFault's.
TEST_F(CoreSchemaTest, TheTwoRootsOfTheBases) {
  int data = 0, faults = 0;
  for (const auto& [key, type] : KeysOf(kCore)) {
    if (type->kind != Kind::kStruct) continue;
    const bool in_data = xml::InFamily(*type, desc::DynamicData);
    const bool in_fault = xml::InFamily(*type, desc::MethodFault);
    EXPECT_NE(in_data, in_fault) << key;
    data += in_data;
    faults += in_fault;
    // The parent chain ends at a root; every record is in the family of each record on it.
    const TypeDescription* top = type;
    for (const TypeDescription* p = type->base; p != nullptr; p = p->base) {
      EXPECT_TRUE(xml::InFamily(*type, *p)) << key << " in " << p->name;
      top = p;
    }
    EXPECT_TRUE(top == &desc::DynamicData || top == &desc::MethodFault) << key;
  }
  EXPECT_EQ(data, 237);
  EXPECT_EQ(faults, 97);
  EXPECT_EQ(desc::DynamicData.base, nullptr);
  EXPECT_EQ(desc::MethodFault.base, nullptr);
}

TEST_F(CoreSchemaTest, ExactTypeAndFamilyAreSeparateTests) {
  struct Case {
    const TypeDescription& rec;
    const TypeDescription& family;
    bool in;
  } cases[] = {
      {desc::CpumeshAdmissionFailed, desc::HostConnectFault, true},
      {desc::CpumeshAdmissionFailed, desc::NotSupportedHostInCluster, true},
      {desc::CpumeshAdmissionFailed, desc::TrelxFault, true},
      {desc::CpumeshAdmissionFailed, desc::MethodFault, true},
      {desc::CpumeshAdmissionFailed, desc::RuntimeFault, false},
      {desc::CpumeshAdmissionFailed, desc::DynamicData, false},
      {desc::HostConnectFault, desc::CpumeshAdmissionFailed, false},
      {desc::MonthlyTaskScheduler, desc::RecurrentTaskScheduler, true},
      {desc::RecurrentTaskScheduler, desc::MonthlyTaskScheduler, false},
      {desc::VmPoweredOnEvent, desc::Event, true},
      {desc::VmPoweredOnEvent, desc::VmEvent, true},
      {desc::VmPoweredOnEvent, desc::HostEvent, false},
      {desc::NoPermission, desc::SecurityError, true},
      {desc::BaseConfigInfoFileBackingInfo, desc::BaseConfigInfoBackingInfo, true},
      {desc::BaseConfigInfoFileBackingInfo, desc::BaseConfigInfo, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rec.name) + " in " + std::string(c.family.name));
    EXPECT_EQ(xml::InFamily(c.rec, c.family), c.in);
    Value v = Value::Zero(c.rec);
    EXPECT_EQ(IsInFamily(v, c.family), c.in);
    EXPECT_EQ(IsExactly(v, c.family), &c.rec == &c.family);
    EXPECT_TRUE(IsExactly(v, c.rec));
  }
}

TEST_F(CoreSchemaTest, BaseHandles) {
  EXPECT_EQ(desc::BaseEvent.kind, Kind::kInterface);
  EXPECT_EQ(desc::BaseEvent.name, "BaseEvent");
  EXPECT_EQ(desc::BaseEvent.display, "types.BaseEvent");
  EXPECT_EQ(desc::BaseEvent.elem, &desc::Event);
  EXPECT_TRUE(xml::Implements(desc::BaseEvent, desc::VmPoweredOnEvent_ptr));
  EXPECT_TRUE(xml::Implements(desc::BaseEvent, desc::Event_ptr));
  EXPECT_FALSE(xml::Implements(desc::BaseEvent, desc::AboutInfo_ptr));
  EXPECT_FALSE(xml::Implements(desc::BaseEvent, desc::VmPoweredOnEvent));  // a record, not a reference
  EXPECT_EQ(desc::BaseBaseConfigInfo.elem, &desc::BaseConfigInfo);
  EXPECT_EQ(desc::AnyType.kind, Kind::kInterface);
  EXPECT_EQ(desc::AnyType.elem, nullptr);
  EXPECT_TRUE(xml::Implements(desc::AnyType, desc::AboutInfo));

  // Every record has its reference type, which the decoder stores in handle places.
  EXPECT_EQ(desc::VmPoweredOnEvent.pointer, &desc::VmPoweredOnEvent_ptr);
  EXPECT_EQ(desc::VmPoweredOnEvent_ptr.kind, Kind::kPtr);
  EXPECT_EQ(desc::VmPoweredOnEvent_ptr.elem, &desc::VmPoweredOnEvent);
  EXPECT_EQ(desc::VmPoweredOnEvent_ptr.display, "*types.VmPoweredOnEvent");
}

// A record's fields are flattened, its parents' first, so X's part of a member is its leading
// slots: the generic form of Get*X*.
TEST_F(CoreSchemaTest, PartOfAFamilyMember) {
  const TypeDescription& fault = desc::NotAuthenticated;  // NoPermission, SecurityError, RuntimeFault, MethodFault
  ASSERT_GE(fault.fields.size(), desc::MethodFault.fields.size());
  for (std::size_t i = 0; i < desc::MethodFault.fields.size(); ++i) {
    EXPECT_EQ(fault.fields[i].name, desc::MethodFault.fields[i].name);
    EXPECT_EQ(fault.fields[i].tag, desc::MethodFault.fields[i].tag);
    EXPECT_EQ(fault.fields[i].type, desc::MethodFault.fields[i].type);
  }

  Value handle = MakeHandle(desc::BaseMethodFault, Value::Zero(fault));
  Value second = handle;  // a second reference to the same record
  auto part = PartOf(handle, desc::MethodFault);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(&part->Type(), &desc::MethodFault);
  EXPECT_EQ(part->NumField(), desc::MethodFault.fields.size());
  Value* cause = part->FieldByName("FaultCause");
  ASSERT_NE(cause, nullptr);
  cause->Fill();  // sets FaultCause through the part
  EXPECT_FALSE(HeldRecord(second)->FieldByName("FaultCause")->IsNil());
  EXPECT_EQ(part->FieldByName("Object"), nullptr);  // NoPermission's field, not MethodFault's
  EXPECT_NE(HeldRecord(handle)->FieldByName("Object"), nullptr);

  EXPECT_FALSE(PartOf(handle, desc::TrelxFault).has_value());
  const Value& as_const = second;
  EXPECT_TRUE(PartOf(as_const, desc::NoPermission).has_value());
  EXPECT_TRUE(IsExactly(second, desc::NotAuthenticated));
  EXPECT_FALSE(IsExactly(second, desc::NoPermission));
  // Nothing held, no value at all, a value that is no record.
  EXPECT_FALSE(IsInFamily(Value::Zero(desc::BaseMethodFault), desc::MethodFault));
  EXPECT_FALSE(IsInFamily(Value(), desc::MethodFault));
  EXPECT_FALSE(IsInFamily(Value::OfStr(desc::TaskInfoState, "error"), desc::MethodFault));
  EXPECT_EQ(HeldRecord(Value::Zero(xml::timeType)), nullptr);
}

TEST_F(CoreSchemaTest, MakeHandleRefusesRecordsOutsideTheFamily) {
  EXPECT_THROW(MakeHandle(desc::BaseMethodFault, Value::Zero(desc::AboutInfo)), std::invalid_argument);
  EXPECT_THROW(MakeHandle(desc::AboutInfo, Value::Zero(desc::AboutInfo)), std::invalid_argument);
  EXPECT_TRUE(MakeHandle(desc::BaseMethodFault, Value()).IsNil());
  Value any = MakeHandle(desc::AnyType, Value::OfStr(desc::TaskInfoState, "running"));
  ASSERT_FALSE(any.IsNil());
  EXPECT_EQ(any.Elem()->Type(), &desc::TaskInfoState);
}

TEST_F(CoreSchemaTest, PlacementRecordShapes) {
  struct Field {
    std::string_view name;
    const TypeDescription* type;
    std::string_view tag;
  };
  auto check = [](const TypeDescription& rec, const TypeDescription* base, std::initializer_list<Field> want) {
    SCOPED_TRACE(std::string(rec.name));
    EXPECT_EQ(rec.base, base);
    ASSERT_EQ(rec.fields.size(), want.size());
    std::size_t i = 0;
    for (const Field& f : want) {
      EXPECT_EQ(rec.fields[i].name, f.name);
      EXPECT_EQ(rec.fields[i].type, f.type) << f.name;
      EXPECT_EQ(rec.fields[i].tag, f.tag);
      ++i;
    }
  };
  check(desc::PlaceVmsXClusterRequestType, nullptr,
        {{"This", &desc::ManagedObjectReference, "_this"},
         {"PlacementSpec", &desc::PlaceVmsXClusterSpec, "placementSpec"}});
  check(desc::PlaceVmsXCluster, nullptr,
        {{"This", &desc::ManagedObjectReference, "_this"},
         {"PlacementSpec", &desc::PlaceVmsXClusterSpec, "placementSpec"}});
  check(desc::PlaceVmsXClusterSpecVmPlacementSpec, &desc::DynamicData,
        {{"ConfigSpec", &desc::VirtualMachineConfigSpec, "configSpec"}});
  check(desc::PlaceVmsXClusterResultPlacementInfo, &desc::DynamicData,
        {{"VmName", &xml::stringType, "vmName"},
         {"Recommendation", &desc::ClusterRecommendation, "recommendation"}});
  check(desc::PlaceVmsXClusterResultPlacementFaults, &desc::DynamicData,
        {{"ResourcePool", &desc::ManagedObjectReference, "resourcePool"},
         {"VmName", &xml::stringType, "vmName"},
         {"Faults", desc::PlaceVmsXClusterResultPlacementFaults.fields[2].type, "faults,omitempty"}});
  EXPECT_EQ(desc::PlaceVmsXClusterResultPlacementFaults.fields[2].type->elem, &desc::LocalizedMethodFault);
  EXPECT_EQ(desc::PlaceVmsXClusterResult.fields[0].tag, "placementInfos,omitempty");
  EXPECT_EQ(desc::PlaceVmsXClusterResult.fields[1].tag, "faults,omitempty");
  EXPECT_EQ(desc::PlaceVmsXClusterSpec.fields[0].tag, "resourcePools,omitempty");
  EXPECT_EQ(desc::PlaceVmsXClusterSpec.fields[0].type->display, "[]types.ManagedObjectReference");

  // The wrappers: no parent, one list field named after the member record.
  const TypeDescription& wrapper = desc::ArrayOfPlaceVmsXClusterResultPlacementFaults;
  EXPECT_EQ(wrapper.base, nullptr);
  ASSERT_EQ(wrapper.fields.size(), 1u);
  EXPECT_EQ(wrapper.fields[0].name, "PlaceVmsXClusterResultPlacementFaults");
  EXPECT_EQ(wrapper.fields[0].tag, "PlaceVmsXClusterResultPlacementFaults,omitempty");
  EXPECT_EQ(wrapper.fields[0].type->kind, Kind::kSlice);
  EXPECT_EQ(wrapper.fields[0].type->elem, &desc::PlaceVmsXClusterResultPlacementFaults);

  // The object reference.
  ASSERT_EQ(desc::ManagedObjectReference.fields.size(), 2u);
  EXPECT_EQ(desc::ManagedObjectReference.fields[0].tag, "type,attr");
  EXPECT_EQ(desc::ManagedObjectReference.fields[1].tag, ",chardata");
  ASSERT_EQ(desc::ID.fields.size(), 1u);
  EXPECT_EQ(desc::ID.fields[0].name, "Id");
  EXPECT_EQ(desc::ID.fields[0].tag, "id");
}

// The descriptions drive the codec: a list of handles writes one element per member, each with
// the type attribute of its own record.
TEST_F(CoreSchemaTest, HandleListsEncodeEachMembersType) {
  Value spec = Value::Zero(desc::VirtualMachineConfigSpec);
  Value* changes = spec.FieldByName("DeviceChange");
  ASSERT_NE(changes, nullptr);
  changes->MutableItems().push_back(MakeHandle(desc::BaseVirtualDeviceConfigSpec,
                                               Value::Zero(desc::VirtualDiskConfigSpec)));
  changes->MutableItems().push_back(MakeHandle(desc::BaseVirtualDeviceConfigSpec,
                                               Value::Zero(desc::VirtualDeviceConfigSpec)));
  auto xml_text = xml::Marshal(spec);
  ASSERT_TRUE(xml_text.has_value()) << xml_text.error().Message();
  const std::string& s = *xml_text;
  const auto first = s.find("<deviceChange ");
  ASSERT_NE(first, std::string::npos) << s;
  const auto second = s.find("<deviceChange ", first + 1);
  ASSERT_NE(second, std::string::npos) << s;
  EXPECT_NE(s.find(":type=\"VirtualDiskConfigSpec\"", first), std::string::npos) << s;
  EXPECT_LT(s.find(":type=\"VirtualDiskConfigSpec\"", first), second) << s;
  EXPECT_NE(s.find(":type=\"VirtualDeviceConfigSpec\"", second), std::string::npos) << s;
}

}  // namespace
}  // namespace zt::trelkit::trel25::types
