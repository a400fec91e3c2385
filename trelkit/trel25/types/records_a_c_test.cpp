// The management-API records whose names begin with A to C: their registry keys by class, the
// lookups, the fault elements that name a family, family membership, their exact wire form, and
// the typed records the service reads (cluster configuration, multi-VM power-on result, server
// information, roles).
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
namespace {

using xml::Kind;
using xml::TypeDescription;
using test::records::Decode;
using test::records::F;
using test::records::Found;
using test::records::Mor;
using test::records::SameLayout;
using test::records::Xml;
using xml::Value;

constexpr std::string_view kFile = "trelkit/trel25/types/schema/records_a_c.trel";

// The start of a document whose elements use the prefix "xsi" for the schema-instance namespace.
constexpr std::string_view kXsi = R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")";

// The type attribute as the encoder writes it on the element that first needs the namespace...
std::string Typed(std::string_view name) { return " " + test::records::XsiTyped(name); }
// ... and inside an element that declared it.
std::string InnerTyped(std::string_view name) { return " " + test::records::TypeAttr(name); }

void AppendTexts(Value& list, std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) list.AppendZero().SetStr(std::string(t));
}

// A property value as the property collector reports it: `val` holds the value, typed.
Value Property(Value val) {
  Value p = Value::Zero(desc::DynamicProperty);
  F(p, "Name").SetStr("p");
  F(p, "Val").SetElem(std::move(val));
  return p;
}
// The value held by the `val` of a property read from <DynamicProperty>...<val ...>body</val>.
Result<Value> ReadVal(std::string_view val_attrs, std::string_view body) {
  const std::string doc = "<DynamicProperty " + std::string(kXsi) + "><name>p</name><val" + std::string(val_attrs) +
                          ">" + std::string(body) + "</val></DynamicProperty>";
  ZT_TRY(Value prop, Decode(desc::DynamicProperty, doc));
  return F(prop, "Val");
}

bool IsBaseRecord(std::string_view key, const TypeDescription& t) {
  return t.kind == Kind::kStruct && Found("Base" + std::string(key)) == &t;
}

class RecordsACTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value()); }

  static std::map<std::string_view, const TypeDescription*> Keys() { return test::records::KeysOf(kFile); }
};

// ---- Registry ----------------------------------------------------------------------------------

enum class Class { kWrapper, kRequest, kMethod, kTaskMethod, kFault, kFaultElement, kFaultFamily, kEvent, kData };

Class Classify(std::string_view key, const TypeDescription& t) {
  if (t.kind == Kind::kInterface) return Class::kFaultFamily;
  if (key.starts_with("ArrayOf")) return Class::kWrapper;
  if (key.ends_with("RequestType")) return Class::kRequest;
  if (key.ends_with("_Task")) return Class::kTaskMethod;
  if (Found(std::string(key) + "RequestType") != nullptr) return Class::kMethod;
  if (xml::InFamily(t, desc::MethodFault)) {
    if (key.ends_with("Fault")) {
      const TypeDescription* fault = Found(key.substr(0, key.size() - 5));
      if (fault != nullptr && fault->kind == Kind::kStruct && xml::InFamily(*fault, desc::MethodFault)) {
        return Class::kFaultElement;
      }
    }
    return Class::kFault;
  }
  if (xml::InFamily(t, desc::Event)) return Class::kEvent;
  return Class::kData;
}

TEST_F(RecordsACTest, TheFileRegistersItsKeysByClass) {
  const auto keys = Keys();
  EXPECT_EQ(keys.size(), 1311u);
  std::size_t registrations = 0;
  for (const Registration& r : Registrations()) registrations += r.file == kFile;
  EXPECT_EQ(registrations, 1311u);  // each key once
  std::map<Class, int> count;
  int typed_wrappers = 0, enum_wrappers = 0;
  for (const auto& [key, type] : keys) {
    SCOPED_TRACE(std::string(key));
    // Every key finds its own type, also behind the prefix; no later registration replaced it.
    EXPECT_EQ(Found(key), type);
    EXPECT_EQ(Found("trel25:" + std::string(key)), type);
    EXPECT_EQ(type->name, key == "ArrayOfplinthlmInfrastructureObjectPolicy"
                              ? std::string_view("ArrayOfPlinthlmInfrastructureObjectPolicy")
                              : key);
    const Class c = Classify(key, *type);
    ++count[c];
    switch (c) {
      case Class::kWrapper: {
        EXPECT_EQ(type->base, nullptr);
        ASSERT_EQ(type->fields.size(), 1u);
        const auto& f = type->fields[0];
        ASSERT_EQ(f.type->kind, Kind::kSlice);
        const std::string_view member = key.substr(7);
        const std::string_view element = f.tag.substr(0, f.tag.find(','));
        // The simple types' wrappers name their element after the schema type, in lower case.
        std::string lowered(member);
        lowered[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowered[0])));
        EXPECT_TRUE(element == member || element == lowered) << element;
        const bool typed = f.type->elem->kind == Kind::kInterface;
        EXPECT_EQ(f.tag, std::string(element) + (typed ? ",omitempty,typeattr" : ",omitempty"));
        if (typed && f.type->elem->elem != nullptr) ++typed_wrappers;
        if (f.type->elem->kind == Kind::kString && f.type->elem != &xml::stringType) ++enum_wrappers;
        break;
      }
      case Class::kRequest: {
        ASSERT_FALSE(type->fields.empty());
        EXPECT_EQ(type->fields[0].name, "This");
        EXPECT_EQ(type->fields[0].tag, "_this");
        EXPECT_EQ(type->fields[0].type, &desc::ManagedObjectReference);
        // Exactly one method element, under the method's name, with the same layout.
        const std::string method(key.substr(0, key.size() - std::string_view("RequestType").size()));
        const TypeDescription* plain = Found(method);
        const TypeDescription* task = Found(method + "_Task");
        ASSERT_NE(plain == nullptr, task == nullptr) << "one method element";
        EXPECT_TRUE(SameLayout(*type, plain ? *plain : *task));
        break;
      }
      case Class::kTaskMethod:
        // The request record carries no "_Task", and nothing is registered under the bare name.
        EXPECT_NE(Found(std::string(key.substr(0, key.size() - 5)) + "RequestType"), nullptr);
        EXPECT_EQ(Found(key.substr(0, key.size() - 5)), nullptr);
        break;
      case Class::kFault: {
        const TypeDescription* element = Found(std::string(key) + "Fault");
        ASSERT_NE(element, nullptr);
        if (IsBaseRecord(key, *type)) {
          EXPECT_EQ(element->kind, Kind::kInterface);
          EXPECT_EQ(element->elem, type);
        } else {
          ASSERT_EQ(element->kind, Kind::kStruct);
          EXPECT_TRUE(SameLayout(*element, *type));
        }
        break;
      }
      case Class::kFaultFamily:
        ASSERT_TRUE(key.ends_with("Fault"));
        ASSERT_NE(type->elem, nullptr);
        EXPECT_EQ(Found(key.substr(0, key.size() - 5)), type->elem);
        EXPECT_TRUE(IsBaseRecord(type->elem->name, *type->elem));
        break;
      case Class::kFaultElement:
      case Class::kMethod:
      case Class::kEvent:
      case Class::kData:
        EXPECT_EQ(type->kind, Kind::kStruct);
        break;
    }
  }
  EXPECT_EQ(count[Class::kWrapper], 566);
  EXPECT_EQ(count[Class::kRequest], 178);
  EXPECT_EQ(count[Class::kMethod], 116);
  EXPECT_EQ(count[Class::kTaskMethod], 62);
  EXPECT_EQ(count[Class::kFault], 63);
  EXPECT_EQ(count[Class::kFaultElement], 55);
  EXPECT_EQ(count[Class::kFaultFamily], 8);
  EXPECT_EQ(count[Class::kEvent], 43);
  EXPECT_EQ(count[Class::kData], 220);
  EXPECT_EQ(typed_wrappers, 55);
  EXPECT_EQ(enum_wrappers, 3);
}

TEST_F(RecordsACTest, BaseRecordsHaveTheirFamilyKey) {
  const std::set<std::string_view> want = {
      "Action", "ActiveDirectoryFault", "AlarmAction", "AlarmEvent", "AlarmExpression", "AlarmSpec",
      "AnswerFileCreateSpec", "ApplyProfile", "ArrayUpdateSpec", "AuthorizationEvent", "BaseConfigInfo",
      "BaseConfigInfoBackingInfo", "BaseConfigInfoFileBackingInfo", "CannotAccessNetwork",
      "CannotAccessVmComponent", "CannotAccessVmDevice", "CannotAccessVmDisk", "CannotMoveDunmereEnabledHost",
      "ClusterAction", "ClusterComputeResourceValidationResultBase", "ClusterEvent", "ClusterGroupInfo",
      "ClusterLoadwiseFaultsFaultsByVm", "ClusterOvercommittedEvent", "ClusterProfileConfigSpec",
      "ClusterProfileCreateSpec", "ClusterRuleInfo", "ClusterSlotPolicy", "ClusterStatusChangedEvent",
      "ClusterWardisAdmissionControlInfo", "ClusterWardisAdmissionControlPolicy",
      "ClusterWardisAdvancedRuntimeInfo", "ClusterWardisData", "ClusterWardisHostInfo",
      "ComputeResourceConfigInfo", "ComputeResourceConfigSpec", "ComputeResourceSummary", "CpuIncompatible",
      "CryptoSpec", "CryptoSpecNoOp", "CustomFieldDefEvent", "CustomFieldEvent", "CustomFieldValue",
      "CustomizationEvent", "CustomizationFailed", "CustomizationFault", "CustomizationIdentitySettings",
      "CustomizationIpGenerator", "CustomizationIpV6Generator", "CustomizationName", "CustomizationOptions",
  };
  std::set<std::string_view> got;
  std::map<Class, int> by_class;
  for (const auto& [key, type] : Keys()) {
    if (!IsBaseRecord(key, *type)) continue;
    got.insert(key);
    ++by_class[Classify(key, *type)];
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(by_class[Class::kData], 34);
  EXPECT_EQ(by_class[Class::kEvent], 9);
  EXPECT_EQ(by_class[Class::kFault], 8);
  EXPECT_EQ(desc::BaseClusterRuleInfo.elem, &desc::ClusterRuleInfo);
  EXPECT_EQ(desc::BaseComputeResourceConfigInfo.elem, &desc::ComputeResourceConfigInfo);
}

TEST_F(RecordsACTest, LookupsThatResolveAndThatDoNot) {
  struct Case {
    std::string_view name;
    const TypeDescription* want;
  } cases[] = {
      {"AbandonHciWorkflow", &desc::AbandonHciWorkflow},
      {"trel25:AbandonHciWorkflow", &desc::AbandonHciWorkflow},
      {"abandonHciWorkflow", nullptr},
      {"ABANDONHCIWORKFLOW", nullptr},
      {"types:AbandonHciWorkflow", nullptr},
      {"trel25:trel25:AbandonHciWorkflow", nullptr},
      {" AbandonHciWorkflow", nullptr},
      {"ArrayOfplinthlmInfrastructureObjectPolicy", &desc::ArrayOfPlinthlmInfrastructureObjectPolicy},
      {"trel25:ArrayOfplinthlmInfrastructureObjectPolicy", &desc::ArrayOfPlinthlmInfrastructureObjectPolicy},
      {"ArrayOfPlinthlmInfrastructureObjectPolicy", nullptr},
      {"AddHost_Task", &desc::AddHost_Task},
      {"AddHostRequestType", &desc::AddHostRequestType},
      {"AddHost", nullptr},
      {"AddHostResponse", nullptr},  // response records are not registered
      {"CloneVM_Task", &desc::CloneVM_Task},
      {"CloneVMRequestType", &desc::CloneVMRequestType},
      {"CloneVM", nullptr},
      {"CreateVM_Task", &desc::CreateVM_Task},
      {"CreateVM", nullptr},
      // Names that end in "Task" without the suffix are no task methods.
      {"CancelTask", &desc::CancelTask},
      {"CancelTaskRequestType", &desc::CancelTaskRequestType},
      {"CreateTask", &desc::CreateTask},
      {"CreateTask_Task", nullptr},
      {"AdminDisabledFault", &desc::AdminDisabledFault},
      {"AdminDisabled", &desc::AdminDisabled},
      {"CpuIncompatibleFault", &desc::CpuIncompatibleFault},
      {"BaseCpuIncompatible", &desc::CpuIncompatible},
      {"ApplicationQuiesceFaultFault", &desc::ApplicationQuiesceFaultFault},
      {"ActiveDirectoryFaultFault", &desc::ActiveDirectoryFaultFault},
      {"CustomizationFaultFault", &desc::CustomizationFaultFault},
      {"BaseCustomizationFault", &desc::CustomizationFault},
      // Customization events are registered without the ending "Event".
      {"CustomizationFailed", &desc::CustomizationFailed},
      {"CustomizationFailedEvent", nullptr},
      {"ClusterConfigInfoEx", &desc::ClusterConfigInfoEx},
      {"ClusterPowerOnVmResult", &desc::ClusterPowerOnVmResult},
      {"BaseComputeResourceConfigInfo", &desc::ComputeResourceConfigInfo},
      {"BaseConfigInfo", &desc::BaseConfigInfo},
      {"BaseBaseConfigInfo", &desc::BaseConfigInfo},
      {"BaseConfigInfoDiskFileBackingInfo", &desc::BaseConfigInfoDiskFileBackingInfo},
      {"ArrayOfString", &desc::ArrayOfString},
      {"trel25:ArrayOfString", &desc::ArrayOfString},
      {"ArrayOfstring", nullptr},
      {"ArrayOfCPUMESHMode", &desc::ArrayOfCPUMESHMode},
  };
  for (const auto& c : cases) {
    auto [type, found] = TypeFunc()(c.name);
    EXPECT_EQ(found, c.want != nullptr) << c.name;
    EXPECT_EQ(type, c.want) << c.name;
  }
}

// The eight fault elements of faults that head a family name that family: a handle type, which
// holds any member, but no record of its own.
TEST_F(RecordsACTest, FaultElementsThatNameAFamilyAreNoRecords) {
  struct Case {
    const TypeDescription& element;
    const TypeDescription& fault;
    const TypeDescription& member;  // a record that extends the fault
  } cases[] = {
      {desc::ActiveDirectoryFaultFault, desc::ActiveDirectoryFault, desc::CAMServerRefusedConnection},
      {desc::CannotAccessNetworkFault, desc::CannotAccessNetwork, desc::DestinationSwitchFull},
      {desc::CannotAccessVmComponentFault, desc::CannotAccessVmComponent, desc::CannotAccessVmConfig},
      {desc::CannotAccessVmDeviceFault, desc::CannotAccessVmDevice, desc::CannotAccessVmDisk},
      {desc::CannotAccessVmDiskFault, desc::CannotAccessVmDisk, desc::RDMPointsToInaccessibleDisk},
      {desc::CannotMoveDunmereEnabledHostFault, desc::CannotMoveDunmereEnabledHost, desc::DestinationDunmereDisabled},
      {desc::CpuIncompatibleFault, desc::CpuIncompatible, desc::CpuIncompatible1ECX},
      {desc::CustomizationFaultFault, desc::CustomizationFault, desc::CustomizationPending},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.element.name));
    EXPECT_EQ(c.element.kind, Kind::kInterface);
    EXPECT_EQ(c.element.elem, &c.fault);
    EXPECT_TRUE(c.element.fields.empty());
    EXPECT_TRUE(xml::Implements(c.element, *c.fault.pointer));
    EXPECT_TRUE(xml::Implements(c.element, *c.member.pointer));
    EXPECT_FALSE(xml::Implements(c.element, *desc::AlreadyExists.pointer));
    // Its zero value holds nothing; it can hold any member of the family.
    Value zero = Value::Zero(c.element);
    EXPECT_TRUE(zero.IsNil());
    EXPECT_EQ(HeldRecord(zero), nullptr);
    Value held = MakeHandle(c.element, Value::Zero(c.member));
    EXPECT_TRUE(IsExactly(held, c.member));
    EXPECT_TRUE(IsInFamily(held, c.fault));
    EXPECT_THROW(MakeHandle(c.element, Value::Zero(desc::AlreadyExists)), std::invalid_argument);

    // A type attribute naming the element builds nothing: the place stays unset and the rest of
    // the record is read.
    const std::string doc = "<LocalizedMethodFault " + std::string(kXsi) + "><fault xsi:type=\"" +
                            std::string(c.element.name) +
                            "\"><level>3</level><fault><fault/></fault></fault>"
                            "<localizedMessage>m</localizedMessage></LocalizedMethodFault>";
    auto lmf = Decode(desc::LocalizedMethodFault, doc);
    ASSERT_TRUE(lmf.has_value()) << lmf.error().Message();
    EXPECT_TRUE(F(*lmf, "Fault").IsNil());
    EXPECT_EQ(F(*lmf, "LocalizedMessage").Str(), "m");
  }
  // The fault elements of faults without a family are records with the fault's layout, in the
  // fault's families but not the fault itself.
  EXPECT_EQ(desc::ApplicationQuiesceFaultFault.kind, Kind::kStruct);
  EXPECT_TRUE(SameLayout(desc::ApplicationQuiesceFaultFault, desc::ApplicationQuiesceFault));
  Value element = Value::Zero(desc::AdminDisabledFault);
  EXPECT_TRUE(IsInFamily(element, desc::HostConfigFault));
  EXPECT_FALSE(IsInFamily(element, desc::AdminDisabled));
  EXPECT_FALSE(IsExactly(element, desc::AdminDisabled));
  EXPECT_EQ(Xml(element), "<AdminDisabledFault></AdminDisabledFault>");
}

TEST_F(RecordsACTest, ExactTypeAndFamilyAreSeparateTests) {
  struct Case {
    const TypeDescription& rec;
    const TypeDescription& family;
    bool in;
  } cases[] = {
      {desc::CAMServerRefusedConnectionFault, desc::InvalidCAMServer, true},
      {desc::CAMServerRefusedConnectionFault, desc::ActiveDirectoryFault, true},
      {desc::CAMServerRefusedConnectionFault, desc::TrelxFault, true},
      {desc::CAMServerRefusedConnectionFault, desc::MethodFault, true},
      {desc::CAMServerRefusedConnectionFault, desc::CAMServerRefusedConnection, false},
      {desc::CannotUseNetwork, desc::VmConfigFault, true},
      {desc::CannotUseNetwork, desc::CannotAccessVmDevice, false},
      {desc::CannotUseNetwork, desc::CannotAccessVmComponent, false},
      {desc::CannotAccessNetwork, desc::CannotAccessVmDevice, true},
      {desc::CannotAccessNetwork, desc::CannotAccessVmComponent, true},
      {desc::CannotAccessVmConfig, desc::CannotAccessVmDevice, false},
      {desc::CannotDisableLoadwiseOnClustersWithKitboxs, desc::TrelxFault, false},
      {desc::CannotDisableLoadwiseOnClustersWithKitboxs, desc::RuntimeFault, true},
      {desc::ConflictingDatastoreFound, desc::TrelxFault, false},
      {desc::ConflictingDatastoreFound, desc::MethodFault, true},
      {desc::CpuIncompatible1ECXFault, desc::CpuIncompatible, true},
      {desc::CpuIncompatible1ECXFault, desc::VmConfigFault, true},
      {desc::ClusterConfigInfoEx, desc::ComputeResourceConfigInfo, true},
      {desc::ClusterConfigInfoEx, desc::ClusterConfigInfo, false},
      {desc::ClusterConfigSpecEx, desc::ComputeResourceConfigSpec, true},
      {desc::ClusterConfigSpecEx, desc::ClusterConfigSpec, false},
      {desc::ClusterProfileCompleteConfigSpec, desc::ClusterProfileConfigSpec, true},
      {desc::ClusterProfileCompleteConfigSpec, desc::ClusterProfileCreateSpec, true},
      {desc::ClusterProfileCompleteConfigSpec, desc::ProfileCreateSpec, true},
      {desc::ClusterProfileCreateSpec, desc::ClusterProfileConfigSpec, false},
      {desc::ClusterAffinityRuleSpec, desc::ClusterRuleInfo, true},
      {desc::ClusterAffinityRuleSpec, desc::ArrayUpdateSpec, false},
      {desc::ClusterRuleSpec, desc::ArrayUpdateSpec, true},
      {desc::ClusterRuleSpec, desc::ClusterRuleInfo, false},
      {desc::VirtualDiskRuleSpec, desc::ClusterRuleInfo, true},
      {desc::PlacementAction, desc::ClusterAction, true},
      {desc::ClusterWardisAamHostInfo, desc::ClusterWardisHostInfo, true},
      {desc::ClusterFailoverResourcesAdmissionControlInfo, desc::ClusterWardisAdmissionControlPolicy, false},
      {desc::ClusterFailoverResourcesAdmissionControlPolicy, desc::ClusterWardisAdmissionControlPolicy, true},
      {desc::HostOvercommittedEvent, desc::ClusterEvent, true},
      {desc::HostStatusChangedEvent, desc::ClusterEvent, true},
      {desc::HostOvercommittedEvent, desc::HostEvent, false},
      {desc::ChangesInfoEventArgument, desc::EventArgument, false},
      {desc::CryptoSpecRegister, desc::CryptoSpecNoOp, true},
      {desc::CryptoSpecRegister, desc::CryptoSpec, true},
      {desc::BoolPolicy, desc::InheritablePolicy, true},
      {desc::CompositePolicyOption, desc::PolicyOption, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rec.name) + " in " + std::string(c.family.name));
    Value v = Value::Zero(c.rec);
    EXPECT_EQ(IsInFamily(v, c.family), c.in);
    EXPECT_FALSE(IsExactly(v, c.family));
    EXPECT_TRUE(IsExactly(v, c.rec));
    EXPECT_EQ(PartOf(v, c.family).has_value(), c.in);
  }

  // Through a handle: the member is exactly itself and in every family above it; its part of a
  // base is the base's fields, in the base's order.
  Value rule = Value::Zero(desc::ClusterVmHostRuleInfo);
  F(rule, "Key").SetInt(7);
  F(rule, "VmGroupName").SetStr("vms");
  Value h = MakeHandle(desc::BaseClusterRuleInfo, rule);
  EXPECT_TRUE(IsExactly(h, desc::ClusterVmHostRuleInfo));
  EXPECT_FALSE(IsExactly(h, desc::ClusterRuleInfo));
  EXPECT_TRUE(IsInFamily(h, desc::ClusterRuleInfo));
  auto part = PartOf(h, desc::ClusterRuleInfo);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->NumField(), 8u);
  EXPECT_EQ(part->Field(0).Int(), 7);
  EXPECT_EQ(part->FieldByName("VmGroupName"), nullptr);
  EXPECT_THROW(MakeHandle(desc::BaseCannotAccessVmDevice, Value::Zero(desc::CannotUseNetwork)), std::invalid_argument);
}

// A typed place takes only members of its family; another record, a simple value or an
// unregistered name leaves it unset, its content skipped, and the rest of the record is read.
TEST_F(RecordsACTest, TypedPlacesSkipWhatCannotStandThere) {
  for (std::string_view type : {"AboutInfo", "xsd:int", "NoSuchInfo", "ClusterFailoverResourcesAdmissionControlPolicy"}) {
    SCOPED_TRACE(std::string(type));
    const std::string doc = "<ClusterComputeResourceSummary " + std::string(kXsi) +
                            "><admissionControlInfo xsi:type=\"" + std::string(type) +
                            "\"><name>x</name><numHosts>9</numHosts></admissionControlInfo>"
                            "<numHosts>2</numHosts></ClusterComputeResourceSummary>";
    auto s = Decode(desc::ClusterComputeResourceSummary, doc);
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    EXPECT_TRUE(F(*s, "AdmissionControlInfo").IsNil());
    EXPECT_EQ(F(*s, "NumHosts").Int(), 2);
  }
}

// ---- Wire form -----------------------------------------------------------------------------------

struct EncodeCase {
  std::string name;
  std::function<Value()> build;
  std::string want;
};

void CheckEncodings(const std::vector<EncodeCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value v;
    try {
      v = c.build();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    const std::string got = Xml(v);
    EXPECT_EQ(got, c.want);
    // What is written reads back as the same value.
    auto back = Decode(*v.Type(), got);
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    EXPECT_EQ(Xml(*back), got);
  }
}

Value Zero(const TypeDescription& t) { return Value::Zero(t); }

TEST_F(RecordsACTest, ClusterConfigurationWireForm) {
  const std::vector<EncodeCase> cases = {
      // The information records always write vmSwapPlacement and the two settings records.
      {"empty ClusterConfigInfoEx", [] { return Zero(desc::ClusterConfigInfoEx); },
       "<ClusterConfigInfoEx><vmSwapPlacement></vmSwapPlacement><wardisConfig></wardisConfig>"
       "<loadwiseConfig></loadwiseConfig></ClusterConfigInfoEx>"},
      {"empty ClusterConfigInfo", [] { return Zero(desc::ClusterConfigInfo); },
       "<ClusterConfigInfo><wardisConfig></wardisConfig><loadwiseConfig></loadwiseConfig></ClusterConfigInfo>"},
      // The specifications write nothing that is not set.
      {"empty ClusterConfigSpecEx", [] { return Zero(desc::ClusterConfigSpecEx); },
       "<ClusterConfigSpecEx></ClusterConfigSpecEx>"},
      {"empty ClusterConfigSpec", [] { return Zero(desc::ClusterConfigSpec); }, "<ClusterConfigSpec></ClusterConfigSpec>"},
      {"ClusterConfigInfoEx, order and set falses",
       [] {
         Value v = Zero(desc::ClusterConfigInfoEx);
         F(v, "VmSwapPlacement").SetStr("vmDirectory");
         F(v, "SpolmEnabled").Fill().SetBool(false);
         F(v, "MaximumHardwareVersionKey").SetStr("hw-21");
         F(v, "SystemVMsConfig").Fill();
         F(F(v, "WardisConfig"), "Enabled").Fill().SetBool(false);
         F(F(v, "WardisConfig"), "HBDatastoreCandidatePolicy").SetStr("allFeasibleDs");
         F(F(v, "LoadwiseConfig"), "Enabled").Fill().SetBool(true);
         F(F(v, "LoadwiseConfig"), "DefaultVmBehavior").SetStr("fullyAutomated");
         F(F(v, "DpmConfigInfo").Fill(), "Enabled").Fill().SetBool(false);
         F(v, "CryptoConfig").Fill();
         return v;
       },
       "<ClusterConfigInfoEx><vmSwapPlacement>vmDirectory</vmSwapPlacement><spolmEnabled>false</spolmEnabled>"
       "<maximumHardwareVersionKey>hw-21</maximumHardwareVersionKey><systemVMsConfig></systemVMsConfig>"
       "<wardisConfig><enabled>false</enabled><hBDatastoreCandidatePolicy>allFeasibleDs</hBDatastoreCandidatePolicy>"
       "</wardisConfig><loadwiseConfig><enabled>true</enabled><defaultVmBehavior>fullyAutomated</defaultVmBehavior>"
       "</loadwiseConfig><dpmConfigInfo><enabled>false</enabled></dpmConfigInfo><cryptoConfig></cryptoConfig>"
       "</ClusterConfigInfoEx>"},
      {"ClusterConfigSpecEx, order",
       [] {
         Value v = Zero(desc::ClusterConfigSpecEx);
         F(v, "DefaultHardwareVersionKey").SetStr("hw-19");
         F(v, "MaximumHardwareVersionKey").SetStr("hw-21");
         F(v, "WardisConfig").Fill();
         F(v, "DpmConfig").Fill();
         F(v, "ProactiveLoadwiseConfig").Fill();
         F(v, "InHciWorkflow").Fill().SetBool(false);
         F(v, "CryptoConfig").Fill();
         return v;
       },
       "<ClusterConfigSpecEx><defaultHardwareVersionKey>hw-19</defaultHardwareVersionKey>"
       "<maximumHardwareVersionKey>hw-21</maximumHardwareVersionKey><wardisConfig></wardisConfig>"
       "<dpmConfig></dpmConfig><proactiveLoadwiseConfig></proactiveLoadwiseConfig>"
       "<inHciWorkflow>false</inHciWorkflow><cryptoConfig></cryptoConfig></ClusterConfigSpecEx>"},
      // Admission control: failoverLevel is always written in the failover-level policy only.
      {"ClusterFailoverLevelAdmissionControlPolicy with a plain slot policy",
       [] {
         Value v = Zero(desc::ClusterFailoverLevelAdmissionControlPolicy);
         F(v, "SlotPolicy") = MakeHandle(desc::BaseClusterSlotPolicy, Zero(desc::ClusterSlotPolicy));
         return v;
       },
       "<ClusterFailoverLevelAdmissionControlPolicy><failoverLevel>0</failoverLevel><slotPolicy" +
           Typed("ClusterSlotPolicy") + "></slotPolicy></ClusterFailoverLevelAdmissionControlPolicy>"},
      {"zero ClusterFailoverHostAdmissionControlPolicy", [] { return Zero(desc::ClusterFailoverHostAdmissionControlPolicy); },
       "<ClusterFailoverHostAdmissionControlPolicy></ClusterFailoverHostAdmissionControlPolicy>"},
      {"ClusterFailoverResourcesAdmissionControlPolicy with a set zero reduction",
       [] {
         Value v = Zero(desc::ClusterFailoverResourcesAdmissionControlPolicy);
         F(v, "ResourceReductionToToleratePercent").Fill().SetInt(0);
         return v;
       },
       "<ClusterFailoverResourcesAdmissionControlPolicy><resourceReductionToToleratePercent>0"
       "</resourceReductionToToleratePercent><cpuFailoverResourcesPercent>0</cpuFailoverResourcesPercent>"
       "<memoryFailoverResourcesPercent>0</memoryFailoverResourcesPercent>"
       "</ClusterFailoverResourcesAdmissionControlPolicy>"},
      {"zero ClusterFixedSizeSlotPolicy", [] { return Zero(desc::ClusterFixedSizeSlotPolicy); },
       "<ClusterFixedSizeSlotPolicy><cpu>0</cpu><memory>0</memory></ClusterFixedSizeSlotPolicy>"},
      {"ClusterWardisConfigInfo with a plain admission-control policy",
       [] {
         Value v = Zero(desc::ClusterWardisConfigInfo);
         F(v, "AdmissionControlPolicy") =
             MakeHandle(desc::BaseClusterWardisAdmissionControlPolicy, Zero(desc::ClusterWardisAdmissionControlPolicy));
         return v;
       },
       "<ClusterWardisConfigInfo><admissionControlPolicy" + Typed("ClusterWardisAdmissionControlPolicy") +
           "></admissionControlPolicy></ClusterWardisConfigInfo>"},
      // Rules and groups.
      {"zero ClusterRuleInfo", [] { return Zero(desc::ClusterRuleInfo); }, "<ClusterRuleInfo></ClusterRuleInfo>"},
      {"zero ClusterDependencyRuleInfo", [] { return Zero(desc::ClusterDependencyRuleInfo); },
       "<ClusterDependencyRuleInfo><vmGroup></vmGroup><dependsOnVmGroup></dependsOnVmGroup></ClusterDependencyRuleInfo>"},
      {"zero ClusterVmHostRuleInfo", [] { return Zero(desc::ClusterVmHostRuleInfo); },
       "<ClusterVmHostRuleInfo></ClusterVmHostRuleInfo>"},
      {"zero ClusterGroupInfo", [] { return Zero(desc::ClusterGroupInfo); },
       "<ClusterGroupInfo><name></name></ClusterGroupInfo>"},
      {"ClusterRuleSpec without info", [] { return Zero(desc::ClusterRuleSpec); },
       "<ClusterRuleSpec><operation></operation></ClusterRuleSpec>"},
      {"ClusterRuleSpec removing rule 5",
       [] {
         Value v = Zero(desc::ClusterRuleSpec);
         F(v, "Operation").SetStr("remove");
         F(v, "RemoveKey").SetElem(Value::OfInt(xml::int32Type, 5));
         return v;
       },
       "<ClusterRuleSpec><operation>remove</operation><removeKey" + Typed("xsd:int") +
           ">5</removeKey></ClusterRuleSpec>"},
      {"ClusterGroupSpec adding a VM group",
       [] {
         Value v = Zero(desc::ClusterGroupSpec);
         F(v, "Operation").SetStr("add");
         Value group = Zero(desc::ClusterVmGroup);
         F(group, "Name").SetStr("g");
         F(group, "Vm").MutableItems().push_back(Mor("VirtualMachine", "vm-1"));
         F(v, "Info") = MakeHandle(desc::BaseClusterGroupInfo, group);
         return v;
       },
       "<ClusterGroupSpec><operation>add</operation><info" + Typed("ClusterVmGroup") +
           "><name>g</name><vm type=\"VirtualMachine\">vm-1</vm></info></ClusterGroupSpec>"},
      {"ClusterDpmHostConfigSpec: info without type attribute",
       [] {
         Value v = Zero(desc::ClusterDpmHostConfigSpec);
         F(v, "Operation").SetStr("edit");
         F(F(v, "Info").Fill(), "Key") = Mor("HostSystem", "host-1");
         return v;
       },
       "<ClusterDpmHostConfigSpec><operation>edit</operation><info><key type=\"HostSystem\">host-1</key></info>"
       "</ClusterDpmHostConfigSpec>"},
      {"zero ClusterVmOrchestrationInfo", [] { return Zero(desc::ClusterVmOrchestrationInfo); },
       "<ClusterVmOrchestrationInfo><vm type=\"\"></vm><vmReadiness></vmReadiness></ClusterVmOrchestrationInfo>"},
      // Lists of texts write every member.
      {"ClusterInfraUpdateHaConfigInfo providers",
       [] {
         Value v = Zero(desc::ClusterInfraUpdateHaConfigInfo);
         AppendTexts(F(v, "Providers"), {"p1", "", "p3"});
         return v;
       },
       "<ClusterInfraUpdateHaConfigInfo><providers>p1</providers><providers></providers><providers>p3</providers>"
       "</ClusterInfraUpdateHaConfigInfo>"},
      {"ClusterVmComponentProtectionSettings names",
       [] {
         Value v = Zero(desc::ClusterVmComponentProtectionSettings);
         F(v, "VmStorageProtectionForAPD").SetStr("a");
         F(v, "EnableAPDTimeoutForHosts").Fill().SetBool(true);
         F(v, "VmTerminateDelayForAPDSec").SetInt(180);
         F(v, "VmReactionOnAPDCleared").SetStr("b");
         F(v, "VmStorageProtectionForPDL").SetStr("c");
         return v;
       },
       "<ClusterVmComponentProtectionSettings><vmStorageProtectionForAPD>a</vmStorageProtectionForAPD>"
       "<enableAPDTimeoutForHosts>true</enableAPDTimeoutForHosts><vmTerminateDelayForAPDSec>180"
       "</vmTerminateDelayForAPDSec><vmReactionOnAPDCleared>b</vmReactionOnAPDCleared>"
       "<vmStorageProtectionForPDL>c</vmStorageProtectionForPDL></ClusterVmComponentProtectionSettings>"},
      {"ClusterWardisVmConfigInfo: restartPriority twice",
       [] {
         Value v = Zero(desc::ClusterWardisVmConfigInfo);
         F(v, "Key") = Mor("VirtualMachine", "vm-1");
         F(v, "RestartPriority").SetStr("high");
         F(F(v, "WardisSettings").Fill(), "RestartPriority").SetStr("highest");
         return v;
       },
       "<ClusterWardisVmConfigInfo><key type=\"VirtualMachine\">vm-1</key><restartPriority>high</restartPriority>"
       "<wardisSettings><restartPriority>highest</restartPriority></wardisSettings></ClusterWardisVmConfigInfo>"},
      {"zero ClusterProfileConfigInfo", [] { return Zero(desc::ClusterProfileConfigInfo); },
       "<ClusterProfileConfigInfo><name></name><enabled>false</enabled></ClusterProfileConfigInfo>"},
      {"ClusterProfileConfigServiceCreateSpec", [] {
         Value v = Zero(desc::ClusterProfileConfigServiceCreateSpec);
         F(v, "Enabled").Fill().SetBool(false);
         AppendTexts(F(v, "ServiceType"), {"", "x"});
         return v;
       },
       "<ClusterProfileConfigServiceCreateSpec><enabled>false</enabled><serviceType></serviceType>"
       "<serviceType>x</serviceType></ClusterProfileConfigServiceCreateSpec>"},
  };
  CheckEncodings(cases);
}

TEST_F(RecordsACTest, ClusterRuntimeWireForm) {
  const std::vector<EncodeCase> cases = {
      {"empty ClusterPowerOnVmResult", [] { return Zero(desc::ClusterPowerOnVmResult); },
       "<ClusterPowerOnVmResult></ClusterPowerOnVmResult>"},
      {"empty ClusterEnterMaintenanceResult", [] { return Zero(desc::ClusterEnterMaintenanceResult); },
       "<ClusterEnterMaintenanceResult></ClusterEnterMaintenanceResult>"},
      {"zero ClusterHostRecommendation", [] { return Zero(desc::ClusterHostRecommendation); },
       "<ClusterHostRecommendation><host type=\"\"></host><rating>0</rating></ClusterHostRecommendation>"},
      {"zero ClusterWardisHostRecommendation", [] { return Zero(desc::ClusterWardisHostRecommendation); },
       "<ClusterWardisHostRecommendation><host type=\"\"></host></ClusterWardisHostRecommendation>"},
      {"zero ClusterLoadwiseMigration", [] { return Zero(desc::ClusterLoadwiseMigration); },
       "<ClusterLoadwiseMigration><key></key><time>0001-01-01T00:00:00Z</time><vm type=\"\"></vm>"
       "<source type=\"\"></source><destination type=\"\"></destination></ClusterLoadwiseMigration>"},
      {"zero ClusterHostPowerAction", [] { return Zero(desc::ClusterHostPowerAction); },
       "<ClusterHostPowerAction><type></type><operationType></operationType></ClusterHostPowerAction>"},
      {"zero ClusterFailoverResourcesAdmissionControlInfo",
       [] { return Zero(desc::ClusterFailoverResourcesAdmissionControlInfo); },
       "<ClusterFailoverResourcesAdmissionControlInfo><currentCpuFailoverResourcesPercent>0"
       "</currentCpuFailoverResourcesPercent><currentMemoryFailoverResourcesPercent>0"
       "</currentMemoryFailoverResourcesPercent></ClusterFailoverResourcesAdmissionControlInfo>"},
      {"ClusterComputeResourceSummary with plain wardis data",
       [] {
         Value v = Zero(desc::ClusterComputeResourceSummary);
         F(v, "WardisData") = MakeHandle(desc::BaseClusterWardisData, Zero(desc::ClusterWardisData));
         return v;
       },
       "<ClusterComputeResourceSummary><totalCpu>0</totalCpu><totalMemory>0</totalMemory><numCpuCores>0"
       "</numCpuCores><numCpuThreads>0</numCpuThreads><effectiveCpu>0</effectiveCpu><effectiveMemory>0"
       "</effectiveMemory><numHosts>0</numHosts><numEffectiveHosts>0</numEffectiveHosts><overallStatus>"
       "</overallStatus><currentFailoverLevel>0</currentFailoverLevel><numSlipways>0</numSlipways><wardisData" +
           Typed("ClusterWardisData") + "></wardisData></ClusterComputeResourceSummary>"},
      {"ClusterComputeResourceHCIConfigSpec: an element-less record, untyped",
       [] {
         Value v = Zero(desc::ClusterComputeResourceHCIConfigSpec);
         F(v, "DunmereConfigSpec").Fill();
         return v;
       },
       "<ClusterComputeResourceHCIConfigSpec><dunmereConfigSpec></dunmereConfigSpec>"
       "</ClusterComputeResourceHCIConfigSpec>"},
      {"zero ClusterComputeResourceDVSConfigurationValidation",
       [] { return Zero(desc::ClusterComputeResourceDVSConfigurationValidation); },
       "<ClusterComputeResourceDVSConfigurationValidation><isDvsValid>false</isDvsValid><isDvpgValid>false"
       "</isDvpgValid></ClusterComputeResourceDVSConfigurationValidation>"},
      {"ClusterComputeResourceHostConfigurationValidation with one set false",
       [] {
         Value v = Zero(desc::ClusterComputeResourceHostConfigurationValidation);
         F(v, "IsNtpSettingValid").Fill().SetBool(false);
         return v;
       },
       "<ClusterComputeResourceHostConfigurationValidation><host type=\"\"></host><isNtpSettingValid>false"
       "</isNtpSettingValid></ClusterComputeResourceHostConfigurationValidation>"},
      {"zero ClusterUsageSummary", [] { return Zero(desc::ClusterUsageSummary); },
       "<ClusterUsageSummary><totalCpuCapacityMhz>0</totalCpuCapacityMhz><totalMemCapacityMB>0</totalMemCapacityMB>"
       "<cpuReservationMhz>0</cpuReservationMhz><memReservationMB>0</memReservationMB><cpuDemandMhz>0"
       "</cpuDemandMhz><memDemandMB>0</memDemandMB><statsGenNumber>0</statsGenNumber><cpuEntitledMhz>0"
       "</cpuEntitledMhz><memEntitledMB>0</memEntitledMB><poweredOffVmCount>0</poweredOffVmCount><totalVmCount>0"
       "</totalVmCount></ClusterUsageSummary>"},
      {"zero ClusterResourceUsageSummary", [] { return Zero(desc::ClusterResourceUsageSummary); },
       "<ClusterResourceUsageSummary><cpuUsedMHz>0</cpuUsedMHz><cpuCapacityMHz>0</cpuCapacityMHz><memUsedMB>0"
       "</memUsedMB><memCapacityMB>0</memCapacityMB><storageUsedMB>0</storageUsedMB><storageCapacityMB>0"
       "</storageCapacityMB></ClusterResourceUsageSummary>"},
      {"ClusterRecommendation mixing actions",
       [] {
         Value v = Zero(desc::ClusterRecommendation);
         F(v, "Key").SetStr("1");
         AppendTexts(F(v, "Prerequisite"), {"0", ""});
         Value migrate = Zero(desc::ClusterMigrationAction);
         F(migrate, "Type").SetStr("migrate");
         Value power = Zero(desc::ClusterHostPowerAction);
         F(power, "OperationType").SetStr("powerOn");
         F(power, "CpuCapacityMHz").SetInt(2400);
         Value place = Zero(desc::PlacementAction);
         F(place, "Vm").SetElem(Mor("VirtualMachine", "vm-1"));
         auto& actions = F(v, "Action").MutableItems();
         actions.push_back(MakeHandle(desc::BaseClusterAction, migrate));
         actions.push_back(MakeHandle(desc::BaseClusterAction, power));
         actions.push_back(MakeHandle(desc::BaseClusterAction, place));
         return v;
       },
       "<ClusterRecommendation><key>1</key><type></type><time>0001-01-01T00:00:00Z</time><rating>0</rating>"
       "<reason></reason><reasonText></reasonText><prerequisite>0</prerequisite><prerequisite></prerequisite>"
       "<action" + Typed("ClusterMigrationAction") + "><type>migrate</type></action>"
       "<action" + Typed("ClusterHostPowerAction") + "><type></type><operationType>powerOn</operationType>"
       "<cpuCapacityMHz>2400</cpuCapacityMHz></action>"
       "<action" + Typed("PlacementAction") + "><type></type><vm type=\"VirtualMachine\">vm-1</vm></action>"
       "</ClusterRecommendation>"},
      {"ClusterLoadwiseFaults mixing entries",
       [] {
         Value v = Zero(desc::ClusterLoadwiseFaults);
         Value by_vm = Zero(desc::ClusterLoadwiseFaultsFaultsByVm);
         by_vm.FieldByName("Fault")->AppendZero();
         Value by_disk = Zero(desc::ClusterLoadwiseFaultsFaultsByVirtualDisk);
         F(by_disk, "Vm").SetElem(Mor("VirtualMachine", "vm-2"));
         auto& entries = F(v, "FaultsByVm").MutableItems();
         entries.push_back(MakeHandle(desc::BaseClusterLoadwiseFaultsFaultsByVm, by_vm));
         entries.push_back(MakeHandle(desc::BaseClusterLoadwiseFaultsFaultsByVm, by_disk));
         return v;
       },
       "<ClusterLoadwiseFaults><reason></reason><faultsByVm" + Typed("ClusterLoadwiseFaultsFaultsByVm") +
           "><fault></fault></faultsByVm><faultsByVm" + Typed("ClusterLoadwiseFaultsFaultsByVirtualDisk") +
           "><vm type=\"VirtualMachine\">vm-2</vm></faultsByVm></ClusterLoadwiseFaults>"},
  };
  CheckEncodings(cases);
}

TEST_F(RecordsACTest, FaultWireForm) {
  const std::vector<EncodeCase> cases = {
      {"AlreadyExists, empty name left out", [] { return Zero(desc::AlreadyExists); }, "<AlreadyExists></AlreadyExists>"},
      {"AlreadyConnected, empty name written", [] { return Zero(desc::AlreadyConnected); },
       "<AlreadyConnected><name></name></AlreadyConnected>"},
      {"ActiveDirectoryFault, zero errorCode left out", [] { return Zero(desc::ActiveDirectoryFault); },
       "<ActiveDirectoryFault></ActiveDirectoryFault>"},
      {"CpuIncompatible, zero level written", [] { return Zero(desc::CpuIncompatible); },
       "<CpuIncompatible><level>0</level><registerName></registerName></CpuIncompatible>"},
      {"CannotAccessFile carries the file of its base", [] { return Zero(desc::CannotAccessFile); },
       "<CannotAccessFile><file></file></CannotAccessFile>"},
      {"CpuIncompatible1ECX, optional flags unset", [] { return Zero(desc::CpuIncompatible1ECX); },
       "<CpuIncompatible1ECX><level>0</level><registerName></registerName><sse3>false</sse3><ssse3>false</ssse3>"
       "<sse41>false</sse41><sse42>false</sse42><other>false</other><otherOnly>false</otherOnly>"
       "</CpuIncompatible1ECX>"},
      {"CpuIncompatible1ECX, optional flags set false",
       [] {
         Value v = Zero(desc::CpuIncompatible1ECX);
         F(v, "Pclmulqdq").Fill().SetBool(false);
         F(v, "Aes").Fill().SetBool(false);
         return v;
       },
       "<CpuIncompatible1ECX><level>0</level><registerName></registerName><sse3>false</sse3>"
       "<pclmulqdq>false</pclmulqdq><ssse3>false</ssse3><sse41>false</sse41><sse42>false</sse42><aes>false</aes>"
       "<other>false</other><otherOnly>false</otherOnly></CpuIncompatible1ECX>"},
      {"AffinityConfigured with an empty text",
       [] {
         Value v = Zero(desc::AffinityConfigured);
         AppendTexts(F(v, "ConfiguredAffinity"), {"cpu", "", "memory"});
         return v;
       },
       "<AffinityConfigured><configuredAffinity>cpu</configuredAffinity><configuredAffinity></configuredAffinity>"
       "<configuredAffinity>memory</configuredAffinity></AffinityConfigured>"},
      {"ActiveVMsBlockingCPUMESH lists",
       [] {
         Value v = Zero(desc::ActiveVMsBlockingCPUMESHFault);
         F(v, "Host").MutableItems().push_back(Mor("HostSystem", "host-1"));
         F(v, "Host").MutableItems().push_back(Mor("HostSystem", "host-2"));
         AppendTexts(F(v, "HostName"), {"", "h2"});
         return v;
       },
       "<ActiveVMsBlockingCPUMESHFault><host type=\"HostSystem\">host-1</host><host type=\"HostSystem\">host-2</host>"
       "<hostName></hostName><hostName>h2</hostName></ActiveVMsBlockingCPUMESHFault>"},
      {"CannotAccessVmDisk with a nested fault",
       [] {
         Value v = Zero(desc::CannotAccessVmDisk);
         F(F(v, "Fault"), "Fault") = MakeHandle(desc::BaseMethodFault, Zero(desc::AlreadyExists));
         return v;
       },
       "<CannotAccessVmDisk><device></device><backing></backing><connected>false</connected><fault><fault" +
           Typed("AlreadyExists") + "></fault></fault></CannotAccessVmDisk>"},
      {"BackupBlobReadFailure without a nested fault", [] { return Zero(desc::BackupBlobReadFailure); },
       "<BackupBlobReadFailure><entityName></entityName><entityType></entityType><fault></fault>"
       "</BackupBlobReadFailure>"},
      {"CannotUseNetwork", [] { return Zero(desc::CannotUseNetwork); },
       "<CannotUseNetwork><device></device><backing></backing><connected>false</connected><reason></reason>"
       "</CannotUseNetwork>"},
  };
  CheckEncodings(cases);

  // A fault read from an element without children has no cause and no messages.
  auto upgraded = Decode(desc::AlreadyUpgraded, "<AlreadyUpgraded></AlreadyUpgraded>");
  ASSERT_TRUE(upgraded.has_value());
  EXPECT_TRUE(F(*upgraded, "FaultCause").IsNil());
  EXPECT_TRUE(F(*upgraded, "FaultMessage").Items().empty());

  // The optional flags: absent stays unset, a written false is a set false.
  auto flags = Decode(desc::CpuIncompatible1ECX, "<x><aes>false</aes><sse3>true</sse3></x>");
  ASSERT_TRUE(flags.has_value());
  EXPECT_TRUE(F(*flags, "Pclmulqdq").IsNil());
  ASSERT_FALSE(F(*flags, "Aes").IsNil());
  EXPECT_FALSE(F(*flags, "Aes").Elem()->Bool());
  EXPECT_TRUE(F(*flags, "Sse3").Bool());

  // ConnectedIso writes its device plainly, without a type attribute.
  const std::string iso = Xml(Zero(desc::ConnectedIso));
  EXPECT_TRUE(iso.starts_with("<ConnectedIso><cdrom>")) << iso;
  EXPECT_EQ(iso.find("type="), std::string::npos) << iso;
  EXPECT_TRUE(iso.ends_with("</cdrom><filename></filename></ConnectedIso>")) << iso;
}

TEST_F(RecordsACTest, ServerInformationAndOptionsWireForm) {
  const std::vector<EncodeCase> cases = {
      {"zero AboutInfo", [] { return Zero(desc::AboutInfo); },
       "<AboutInfo><name></name><fullName></fullName><vendor></vendor><version></version><build></build>"
       "<osType></osType><productLineId></productLineId><apiType></apiType><apiVersion></apiVersion></AboutInfo>"},
      {"zero AuthorizationRole", [] { return Zero(desc::AuthorizationRole); },
       "<AuthorizationRole><roleId>0</roleId><system>false</system><name></name></AuthorizationRole>"},
      {"AuthorizationDescription, each entry typed",
       [] {
         Value v = Zero(desc::AuthorizationDescription);
         Value e = Zero(desc::ElementDescription);
         F(e, "Key").SetStr("System.View");
         F(v, "Privilege").MutableItems().push_back(MakeHandle(desc::BaseElementDescription, e));
         F(v, "Privilege").MutableItems().push_back(MakeHandle(desc::BaseElementDescription, e));
         return v;
       },
       "<AuthorizationDescription><privilege" + Typed("ElementDescription") +
           "><label></label><summary></summary><key>System.View</key></privilege><privilege" +
           Typed("ElementDescription") +
           "><label></label><summary></summary><key>System.View</key></privilege></AuthorizationDescription>"},
      {"zero AutoStartDefaults", [] { return Zero(desc::AutoStartDefaults); }, "<AutoStartDefaults></AutoStartDefaults>"},
      {"AutoStartDefaults with waitForHeartbeat false",
       [] {
         Value v = Zero(desc::AutoStartDefaults);
         F(v, "WaitForHeartbeat").Fill().SetBool(false);
         return v;
       },
       "<AutoStartDefaults><waitForHeartbeat>false</waitForHeartbeat></AutoStartDefaults>"},
      {"zero AutoStartPowerInfo", [] { return Zero(desc::AutoStartPowerInfo); },
       "<AutoStartPowerInfo><key type=\"\"></key><startOrder>0</startOrder><startDelay>0</startDelay>"
       "<waitForHeartbeat></waitForHeartbeat><startAction></startAction><stopDelay>0</stopDelay>"
       "<stopAction></stopAction></AutoStartPowerInfo>"},
      {"BoolPolicy, value unset", [] { return Zero(desc::BoolPolicy); },
       "<BoolPolicy><inherited>false</inherited></BoolPolicy>"},
      {"BoolPolicy, value false",
       [] {
         Value v = Zero(desc::BoolPolicy);
         F(v, "Value").Fill().SetBool(false);
         return v;
       },
       "<BoolPolicy><inherited>false</inherited><value>false</value></BoolPolicy>"},
      {"zero BoolOption", [] { return Zero(desc::BoolOption); },
       "<BoolOption><supported>false</supported><defaultValue>false</defaultValue></BoolOption>"},
      {"zero ChoiceOption", [] { return Zero(desc::ChoiceOption); }, "<ChoiceOption></ChoiceOption>"},
      {"nested CompositePolicyOption",
       [] {
         Value inner = Zero(desc::CompositePolicyOption);
         F(inner, "Id").SetStr("inner");
         Value outer = Zero(desc::CompositePolicyOption);
         F(outer, "Id").SetStr("outer");
         F(outer, "Option").MutableItems().push_back(MakeHandle(desc::BasePolicyOption, inner));
         return outer;
       },
       "<CompositePolicyOption><id>outer</id><option" + Typed("CompositePolicyOption") +
           "><id>inner</id></option></CompositePolicyOption>"},
      {"ArrayUpdateSpec removing by a string key",
       [] {
         Value v = Zero(desc::ArrayUpdateSpec);
         F(v, "Operation").SetStr("remove");
         F(v, "RemoveKey").SetElem(Value::OfStr(xml::stringType, "group-a"));
         return v;
       },
       "<ArrayUpdateSpec><operation>remove</operation><removeKey" + Typed("xsd:string") +
           ">group-a</removeKey></ArrayUpdateSpec>"},
      {"zero Capability", [] { return Zero(desc::Capability); },
       "<Capability><provisioningSupported>false</provisioningSupported><multiHostSupported>false"
       "</multiHostSupported><userShellAccessSupported>false</userShellAccessSupported></Capability>"},
      {"zero ConfigTarget", [] { return Zero(desc::ConfigTarget); },
       "<ConfigTarget><numCpus>0</numCpus><numCpuCores>0</numCpuCores><numNumaNodes>0</numNumaNodes>"
       "<maxMemMBOptimalPerf>0</maxMemMBOptimalPerf></ConfigTarget>"},
      {"zero ConflictingConfigurationConfig", [] { return Zero(desc::ConflictingConfigurationConfig); },
       "<ConflictingConfigurationConfig><propertyPath></propertyPath></ConflictingConfigurationConfig>"},
      {"Action has no elements", [] { return Zero(desc::Action); }, "<Action></Action>"},
  };
  CheckEncodings(cases);
}

// Request records and method elements: lists write every member and nothing when empty.
TEST_F(RecordsACTest, MethodElementsWireForm) {
  const std::string role_this = "<_this type=\"AuthorizationManager\">AuthorizationManager</_this>";
  const std::vector<EncodeCase> cases = {
      {"AddAuthorizationRole with an empty privilege id",
       [] {
         Value v = Zero(desc::AddAuthorizationRole);
         F(v, "This") = Mor("AuthorizationManager", "AuthorizationManager");
         F(v, "Name").SetStr("cp-role");
         AppendTexts(F(v, "PrivIds"), {"a", "", "c"});
         return v;
       },
       "<AddAuthorizationRole>" + role_this +
           "<name>cp-role</name><privIds>a</privIds><privIds></privIds><privIds>c</privIds></AddAuthorizationRole>"},
      {"AddAuthorizationRole without privileges",
       [] {
         Value v = Zero(desc::AddAuthorizationRoleRequestType);
         F(v, "This") = Mor("AuthorizationManager", "AuthorizationManager");
         return v;
       },
       "<AddAuthorizationRoleRequestType>" + role_this + "<name></name></AddAuthorizationRoleRequestType>"},
      {"AbandonHciWorkflow holds _this alone",
       [] {
         Value v = Zero(desc::AbandonHciWorkflow);
         F(v, "This") = Mor("ClusterComputeResource", "domain-c8");
         return v;
       },
       "<AbandonHciWorkflow><_this type=\"ClusterComputeResource\">domain-c8</_this></AbandonHciWorkflow>"},
  };
  CheckEncodings(cases);

  // A task method element repeats its request record under its own name; booleans without a
  // presence word are written even when false.
  std::string request = Xml(Zero(desc::AddHostRequestType));
  const std::string task = Xml(Zero(desc::AddHost_Task));
  ASSERT_TRUE(request.starts_with("<AddHostRequestType>") && request.ends_with("</AddHostRequestType>")) << request;
  EXPECT_EQ(task, "<AddHost_Task>" + request.substr(20, request.size() - 20 - 21) + "</AddHost_Task>");
  EXPECT_NE(task.find("<asConnected>false</asConnected>"), std::string::npos) << task;

  // The typed method element writes the same.
  AddAuthorizationRole typed{.This = {"AuthorizationManager", "AuthorizationManager"}, .Name = "cp-role",
                             .PrivIds = {"a", "", "c"}};
  EXPECT_EQ(Xml(typed.ToValue()), cases[0].want);
  auto back = AddAuthorizationRole::FromValue(cases[0].build());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, typed);
}

// ---- Array wrappers in places of any type ---------------------------------------------------------

TEST_F(RecordsACTest, WrappersInAnyValues) {
  auto wrap = [](const TypeDescription& t, auto fill) {
    Value w = Value::Zero(t);
    fill(w.Field(0));
    return Property(w);
  };
  auto val = [](std::string_view type, std::string_view body) {
    return "<DynamicProperty><name>p</name><val" + Typed(type) + ">" + std::string(body) + "</val></DynamicProperty>";
  };
  const std::vector<EncodeCase> cases = {
      {"empty ArrayOfString", [&] { return wrap(desc::ArrayOfString, [](Value&) {}); }, val("ArrayOfString", "")},
      {"ArrayOfString with an empty member",
       [&] { return wrap(desc::ArrayOfString, [](Value& l) { AppendTexts(l, {"a", "", "c"}); }); },
       val("ArrayOfString", "<string>a</string><string></string><string>c</string>")},
      {"ArrayOfInt",
       [&] {
         return wrap(desc::ArrayOfInt, [](Value& l) {
           l.AppendZero();
           l.AppendZero().SetInt(7);
         });
       },
       val("ArrayOfInt", "<int>0</int><int>7</int>")},
      {"ArrayOfBoolean",
       [&] {
         return wrap(desc::ArrayOfBoolean, [](Value& l) {
           l.AppendZero();
           l.AppendZero().SetBool(true);
         });
       },
       val("ArrayOfBoolean", "<boolean>false</boolean><boolean>true</boolean>")},
      {"ArrayOfByte",
       [&] {
         return wrap(desc::ArrayOfByte, [](Value& l) {
           l.AppendZero().SetInt(-1);
           l.AppendZero();
           l.AppendZero().SetInt(7);
         });
       },
       val("ArrayOfByte", "<byte>-1</byte><byte>0</byte><byte>7</byte>")},
      {"ArrayOfBase64Binary, raw bytes",
       [&] { return wrap(desc::ArrayOfBase64Binary, [](Value& l) { AppendTexts(l, {"", "a<b"}); }); },
       val("ArrayOfBase64Binary", "<base64Binary></base64Binary><base64Binary>a&lt;b</base64Binary>")},
      {"ArrayOfAnyType, a text and a record",
       [&] {
         return wrap(desc::ArrayOfAnyType, [](Value& l) {
           l.AppendZero().SetElem(Value::OfStr(xml::stringType, "s"));
           l.AppendZero().SetElem(Value::Zero(desc::ClusterSlotPolicy));
         });
       },
       val("ArrayOfAnyType", "<anyType" + InnerTyped("xsd:string") + ">s</anyType><anyType" +
                                 InnerTyped("ClusterSlotPolicy") + "></anyType>")},
      {"ArrayOfManagedObjectReference",
       [&] {
         return wrap(desc::ArrayOfManagedObjectReference, [](Value& l) {
           l.MutableItems().push_back(Mor("Task", "task-1"));
           l.MutableItems().push_back(Mor("Task", "task-2"));
         });
       },
       val("ArrayOfManagedObjectReference", "<ManagedObjectReference type=\"Task\">task-1</ManagedObjectReference>"
                                            "<ManagedObjectReference type=\"Task\">task-2</ManagedObjectReference>")},
      {"ArrayOfManagedEntityStatus",
       [&] { return wrap(desc::ArrayOfManagedEntityStatus, [](Value& l) { AppendTexts(l, {"green", ""}); }); },
       val("ArrayOfManagedEntityStatus",
           "<ManagedEntityStatus>green</ManagedEntityStatus><ManagedEntityStatus></ManagedEntityStatus>")},
      {"ArrayOfClusterRuleInfo, members typed",
       [&] {
         return wrap(desc::ArrayOfClusterRuleInfo, [](Value& l) {
           l.MutableItems().push_back(MakeHandle(desc::BaseClusterRuleInfo, Value::Zero(desc::ClusterAffinityRuleSpec)));
           l.AppendZero();  // unset: not written
         });
       },
       val("ArrayOfClusterRuleInfo", "<ClusterRuleInfo" + InnerTyped("ClusterAffinityRuleSpec") + "></ClusterRuleInfo>")},
  };
  CheckEncodings(cases);

  // Reading: the key behind the prefix, members without type attribute, unregistered members.
  {
    auto v = ReadVal(" xsi:type=\"trel25:ArrayOfString\"", "<string>x</string><other>y</other><string></string>");
    ASSERT_TRUE(v.has_value()) << v.error().Message();
    ASSERT_TRUE(IsExactly(*v, desc::ArrayOfString));
    const Value& list = v->Elem()->Field(0);
    ASSERT_EQ(list.Items().size(), 2u);
    EXPECT_EQ(list.Items()[0].Str(), "x");
    EXPECT_EQ(list.Items()[1].Str(), "");
  }
  {
    auto v = ReadVal(" xsi:type=\"ArrayOfAlarmAction\"",
                     "<AlarmAction/><AlarmAction xsi:type=\"AlarmTriggeringAction\"/><AlarmAction xsi:type=\"Nope\"/>");
    ASSERT_TRUE(v.has_value()) << v.error().Message();
    const auto& items = v->Elem()->Field(0).Items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(IsExactly(items[0], desc::AlarmAction));
    EXPECT_TRUE(IsExactly(items[1], desc::AlarmTriggeringAction));
    EXPECT_TRUE(items[2].IsNil());
  }
  {
    auto v = ReadVal(" xsi:type=\"ArrayOfAnyType\"", "<anyType>plain</anyType><anyType xsi:type=\"xsd:int\">4</anyType>");
    ASSERT_TRUE(v.has_value()) << v.error().Message();
    const auto& items = v->Elem()->Field(0).Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0].IsNil());
    ASSERT_FALSE(items[1].IsNil());
    EXPECT_EQ(items[1].Elem()->Type(), &xml::int32Type);
    EXPECT_EQ(items[1].Elem()->Int(), 4);
  }
  {
    auto v = ReadVal(" xsi:type=\"ArrayOfplinthlmInfrastructureObjectPolicy\"",
                     "<plinthlmInfrastructureObjectPolicy><name>x</name></plinthlmInfrastructureObjectPolicy>");
    ASSERT_TRUE(v.has_value()) << v.error().Message();
    ASSERT_TRUE(IsExactly(*v, desc::ArrayOfPlinthlmInfrastructureObjectPolicy));
    ASSERT_EQ(v->Elem()->Field(0).Items().size(), 1u);
    EXPECT_EQ(F(v->Elem()->Field(0).Items()[0], "Name").Str(), "x");
  }
  {
    // The record's own name, with the upper-case letter, names nothing.
    auto v = ReadVal(" xsi:type=\"ArrayOfPlinthlmInfrastructureObjectPolicy\"",
                     "<plinthlmInfrastructureObjectPolicy><name>x</name></plinthlmInfrastructureObjectPolicy>");
    ASSERT_TRUE(v.has_value()) << v.error().Message();
    EXPECT_TRUE(v->IsNil());
  }
  for (std::string_view bad : {"128", "-129", "x"}) {
    auto v = ReadVal(" xsi:type=\"ArrayOfByte\"", "<byte>1</byte><byte>" + std::string(bad) + "</byte>");
    ASSERT_FALSE(v.has_value()) << bad;
    EXPECT_NE(v.error().Message().find(bad), std::string::npos) << v.error().Message();
  }
}

// The type attribute names a held value by its registry key, which for some types differs from
// their name: the wrapper ("ArrayOf" and a lower-case letter) and texts such as "versionURI". What
// is written is what the server sends, and it reads back as the same type; the capitalised name
// resolves nothing.
TEST_F(RecordsACTest, TypesWhoseKeyDiffersFromTheirNameAreWrittenUnderTheirKey) {
  Value w = Value::Zero(desc::ArrayOfPlinthlmInfrastructureObjectPolicy);
  F(w.Field(0).AppendZero(), "Name").SetStr("pol");
  const std::string written = Xml(Property(w));
  EXPECT_EQ(written, "<DynamicProperty><name>p</name><val" + Typed("ArrayOfplinthlmInfrastructureObjectPolicy") +
                         "><plinthlmInfrastructureObjectPolicy><name>pol</name><backingObjectId></backingObjectId>"
                         "<profileId></profileId></plinthlmInfrastructureObjectPolicy></val></DynamicProperty>");
  auto back = Decode(desc::DynamicProperty, written);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  ASSERT_TRUE(IsExactly(F(*back, "Val"), desc::ArrayOfPlinthlmInfrastructureObjectPolicy));
  EXPECT_EQ(Xml(*back), written);

  std::string renamed = written;
  renamed.replace(renamed.find("ArrayOfplinthlm"), 15, "ArrayOfPlinthlm");
  auto unknown = Decode(desc::DynamicProperty, renamed);
  ASSERT_TRUE(unknown.has_value()) << unknown.error().Message();
  EXPECT_TRUE(F(*unknown, "Val").IsNil());

  // Keyed texts of the management API, in an any-typed place.
  for (const auto& [type, key] : {std::pair{&desc::VersionURI, std::string_view("versionURI")},
                                  std::pair{&desc::PlinthlmPlinthObjectControlFlag,
                                            std::string_view("plinthlmPlinthObjectControlFlag")}}) {
    SCOPED_TRACE(std::string(key));
    EXPECT_EQ(xml::typeToString(*type), key);
    const std::string text = Xml(Property(Value::OfStr(*type, "x")));
    EXPECT_EQ(text, "<DynamicProperty><name>p</name><val" + Typed(key) + ">x</val></DynamicProperty>");
    auto read = Decode(desc::DynamicProperty, text);
    ASSERT_TRUE(read.has_value()) << read.error().Message();
    ASSERT_FALSE(F(*read, "Val").IsNil());
    EXPECT_EQ(F(*read, "Val").Elem()->Type(), type);
    EXPECT_EQ(F(*read, "Val").Elem()->Str(), "x");
  }
}

// ---- Reading records -----------------------------------------------------------------------------

TEST_F(RecordsACTest, ReadingRecords) {
  // Elements in another order and undeclared elements are read all the same.
  auto about = Decode(desc::AboutInfo,
                    "<AboutInfo><instanceUuid>u-1</instanceUuid><future><x>1</x></future><apiType>CorvelHub</apiType>"
                    "<name>n</name></AboutInfo>");
  ASSERT_TRUE(about.has_value()) << about.error().Message();
  auto typed_about = AboutInfo::FromValue(*about);
  ASSERT_TRUE(typed_about.has_value());
  EXPECT_EQ(typed_about->InstanceUuid, "u-1");
  EXPECT_EQ(typed_about->ApiType, "CorvelHub");
  EXPECT_EQ(typed_about->Name, "n");
  EXPECT_EQ(typed_about->Version, "");

  // A typed element without type attribute holds its declared base record.
  auto spec = Decode(desc::AlarmSpec, "<AlarmSpec><expression></expression><name>a</name></AlarmSpec>");
  ASSERT_TRUE(spec.has_value()) << spec.error().Message();
  EXPECT_TRUE(IsExactly(F(*spec, "Expression"), desc::AlarmExpression));
  EXPECT_TRUE(F(*spec, "Action").IsNil());

  // Extensions named by the type attribute are read with their base's elements.
  auto summary = Decode(desc::ClusterComputeResourceSummary,
                      "<s " + std::string(kXsi) +
                          "><admissionControlInfo xsi:type=\"ClusterFailoverResourcesAdmissionControlInfo\">"
                          "<currentMemoryFailoverResourcesPercent>50</currentMemoryFailoverResourcesPercent>"
                          "<currentCpuFailoverResourcesPercent>25</currentCpuFailoverResourcesPercent>"
                          "<currentPMemFailoverResourcesPercent>5</currentPMemFailoverResourcesPercent>"
                          "</admissionControlInfo><wardisData xsi:type=\"ClusterWardisData\"></wardisData>"
                          "<totalCpu>4</totalCpu></s>");
  ASSERT_TRUE(summary.has_value()) << summary.error().Message();
  const Value& info = F(*summary, "AdmissionControlInfo");
  ASSERT_TRUE(IsExactly(info, desc::ClusterFailoverResourcesAdmissionControlInfo));
  EXPECT_EQ(F(*HeldRecord(info), "CurrentCpuFailoverResourcesPercent").Int(), 25);
  EXPECT_EQ(F(*HeldRecord(info), "CurrentMemoryFailoverResourcesPercent").Int(), 50);
  EXPECT_EQ(F(*HeldRecord(info), "CurrentPMemFailoverResourcesPercent").Int(), 5);
  EXPECT_TRUE(IsExactly(F(*summary, "WardisData"), desc::ClusterWardisData));  // empty, not unset
  EXPECT_EQ(F(*summary, "TotalCpu").Int(), 4);

  auto runtime = Decode(desc::ClusterWardisAdvancedRuntimeInfo,
                      "<r " + std::string(kXsi) +
                          "><wardisHostInfo xsi:type=\"ClusterWardisAamHostInfo\"><primaryHosts>h1</primaryHosts>"
                          "<hostWardisState><name>a</name></hostWardisState><primaryHosts></primaryHosts>"
                          "</wardisHostInfo></r>");
  ASSERT_TRUE(runtime.has_value()) << runtime.error().Message();
  const Value* aam = HeldRecord(F(*runtime, "WardisHostInfo"));
  ASSERT_NE(aam, nullptr);
  EXPECT_EQ(aam->Type(), &desc::ClusterWardisAamHostInfo);
  EXPECT_EQ(F(*aam, "PrimaryHosts").Items().size(), 2u);
  EXPECT_EQ(F(*aam, "HostWardisState").Items().size(), 1u);

  // The children of an element-less record held untyped are skipped.
  auto hci = Decode(desc::ClusterComputeResourceHCIConfigSpec,
                  "<h><dunmereConfigSpec><whatever>1</whatever></dunmereConfigSpec></h>");
  ASSERT_TRUE(hci.has_value()) << hci.error().Message();
  ASSERT_FALSE(F(*hci, "DunmereConfigSpec").IsNil());
  EXPECT_EQ(F(*hci, "DunmereConfigSpec").Elem()->Type(), &desc::SDDCBase);

  // Booleans held by reference: absent is unset, a written false is false.
  auto validation = Decode(desc::ClusterComputeResourceHostConfigurationValidation,
                         "<v><isDvsSettingValid>false</isDvsSettingValid></v>");
  ASSERT_TRUE(validation.has_value());
  ASSERT_FALSE(F(*validation, "IsDvsSettingValid").IsNil());
  EXPECT_FALSE(F(*validation, "IsDvsSettingValid").Elem()->Bool());
  EXPECT_TRUE(F(*validation, "IsNtpSettingValid").IsNil());

  // Element names are case-exact: "cpuDemandMHz" is not "cpuDemandMhz".
  auto usage = Decode(desc::ClusterUsageSummary, "<u><cpuDemandMHz>9</cpuDemandMHz><cpuDemandMhz>3</cpuDemandMhz></u>");
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(F(*usage, "CpuDemandMhz").Int(), 3);
}

// ---- The typed records the service reads ---------------------------------------------------------

// The cluster compatibility checks read wardisConfig.enabled, loadwiseConfig.enabled and
// loadwiseConfig.defaultVmBehavior of a cluster's configurationEx; unset is not false.
TEST_F(RecordsACTest, ClusterConfigInfoExTyped) {
  struct Case {
    std::string_view body;
    std::optional<bool> wardis, loadwise;
    std::string_view behavior;
  } cases[] = {
      {"", std::nullopt, std::nullopt, ""},
      {"<wardisConfig></wardisConfig><loadwiseConfig/>", std::nullopt, std::nullopt, ""},
      {"<wardisConfig><enabled>false</enabled></wardisConfig>"
       "<loadwiseConfig><enabled>false</enabled><defaultVmBehavior>manual</defaultVmBehavior></loadwiseConfig>",
       false, false, "manual"},
      {"<wardisConfig><enabled>true</enabled></wardisConfig>"
       "<loadwiseConfig><enabled>1</enabled><defaultVmBehavior>fullyAutomated</defaultVmBehavior></loadwiseConfig>",
       true, true, "fullyAutomated"},
      {"<loadwiseConfig><defaultVmBehavior> fullyAutomated</defaultVmBehavior><enabled> True </enabled></loadwiseConfig>"
       "<future>x</future><wardisConfig><enabled>0</enabled><enabled>t</enabled></wardisConfig>",
       true, true, " fullyAutomated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.body));
    auto val = ReadVal(" xsi:type=\"ClusterConfigInfoEx\"", c.body);
    ASSERT_TRUE(val.has_value()) << val.error().Message();
    auto cfg = ClusterConfigInfoEx::FromValue(*val);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
    EXPECT_EQ(cfg->WardisConfig.Enabled, c.wardis);
    EXPECT_EQ(cfg->LoadwiseConfig.Enabled, c.loadwise);
    EXPECT_EQ(cfg->LoadwiseConfig.DefaultVmBehavior, c.behavior);
  }
  auto bad = ReadVal(" xsi:type=\"ClusterConfigInfoEx\"", "<wardisConfig><enabled>yes</enabled></wardisConfig>");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().Message().find("yes"), std::string::npos) << bad.error().Message();

  // The typed record writes what the generic one does.
  EXPECT_EQ(Xml(ClusterConfigInfoEx{}.ToValue()),
            "<ClusterConfigInfoEx><vmSwapPlacement></vmSwapPlacement><wardisConfig></wardisConfig>"
            "<loadwiseConfig></loadwiseConfig></ClusterConfigInfoEx>");
  ClusterConfigInfoEx set;
  set.WardisConfig.Enabled = false;
  set.LoadwiseConfig.DefaultVmBehavior = "partiallyAutomated";
  EXPECT_EQ(Xml(set.ToValue()),
            "<ClusterConfigInfoEx><vmSwapPlacement></vmSwapPlacement><wardisConfig><enabled>false</enabled>"
            "</wardisConfig><loadwiseConfig><defaultVmBehavior>partiallyAutomated</defaultVmBehavior>"
            "</loadwiseConfig></ClusterConfigInfoEx>");

  // Rules and groups: each entry is read as the record its type attribute names (the base record
  // without one); an unregistered name leaves its entry unset in its place.
  auto val = ReadVal(" xsi:type=\"ClusterConfigInfoEx\"",
                     "<rule xsi:type=\"ClusterAffinityRuleSpec\"><key>1</key><name>keep</name>"
                     "<vm type=\"VirtualMachine\">vm-1</vm></rule>"
                     "<rule xsi:type=\"NoSuchRule\"><key>2</key></rule>"
                     "<rule xsi:type=\"ClusterVmHostRuleInfo\"><vmGroupName>g</vmGroupName><key>3</key></rule>"
                     "<rule><key>4</key></rule>"
                     "<group xsi:type=\"ClusterHostGroup\"><name>hosts</name><host type=\"HostSystem\">host-1</host></group>"
                     "<group xsi:type=\"ClusterVmGroup\"><name>vms</name></group>");
  ASSERT_TRUE(val.has_value()) << val.error().Message();
  auto cfg = ClusterConfigInfoEx::FromValue(*val);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  ASSERT_EQ(cfg->Rule.size(), 4u);
  EXPECT_TRUE(IsExactly(cfg->Rule[0], desc::ClusterAffinityRuleSpec));
  EXPECT_TRUE(cfg->Rule[1].IsNil());
  EXPECT_TRUE(IsExactly(cfg->Rule[2], desc::ClusterVmHostRuleInfo));
  EXPECT_TRUE(IsExactly(cfg->Rule[3], desc::ClusterRuleInfo));
  ASSERT_EQ(cfg->Group.size(), 2u);
  EXPECT_TRUE(IsExactly(cfg->Group[0], desc::ClusterHostGroup));
  EXPECT_TRUE(IsExactly(cfg->Group[1], desc::ClusterVmGroup));
  EXPECT_EQ(Xml(cfg->ToValue()),
            "<ClusterConfigInfoEx><vmSwapPlacement></vmSwapPlacement><wardisConfig></wardisConfig>"
            "<loadwiseConfig></loadwiseConfig><rule" + Typed("ClusterAffinityRuleSpec") +
                "><key>1</key><name>keep</name><vm type=\"VirtualMachine\">vm-1</vm></rule><rule" +
                Typed("ClusterVmHostRuleInfo") + "><key>3</key><vmGroupName>g</vmGroupName></rule><rule" +
                Typed("ClusterRuleInfo") + "><key>4</key></rule><group" + Typed("ClusterHostGroup") +
                "><name>hosts</name><host type=\"HostSystem\">host-1</host></group><group" + Typed("ClusterVmGroup") +
                "><name>vms</name></group></ClusterConfigInfoEx>");

  // Another compute resource's configuration is no cluster configuration.
  auto plain = ReadVal(" xsi:type=\"ComputeResourceConfigInfo\"", "<vmSwapPlacement>x</vmSwapPlacement>");
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(ClusterConfigInfoEx::FromValue(*plain).has_value());
}

// The client layer accepts only a ClusterPowerOnVmResult as a power-on task's result and reads
// the attempted entries' tasks, the first not-attempted entry's fault and the recommendations.
TEST_F(RecordsACTest, ClusterPowerOnVmResultTyped) {
  auto val = ReadVal(" xsi:type=\"ClusterPowerOnVmResult\"",
                     "<attempted><vm type=\"VirtualMachine\">vm-1</vm><task type=\"Task\">task-7</task></attempted>"
                     "<attempted><vm type=\"VirtualMachine\">vm-2</vm></attempted>"
                     "<notAttempted><vm type=\"VirtualMachine\">vm-3</vm><fault>"
                     "<fault xsi:type=\"InsufficientResourcesFault\"/><localizedMessage>no room</localizedMessage>"
                     "</fault></notAttempted>"
                     "<recommendations><key>r1</key><time>2024-05-06T07:08:09Z</time><rating>4</rating>"
                     "<action xsi:type=\"ClusterInitialPlacementAction\"><type>InitialPlacement</type>"
                     "<targetHost type=\"HostSystem\">host-9</targetHost></action></recommendations>");
  ASSERT_TRUE(val.has_value()) << val.error().Message();
  auto r = ClusterPowerOnVmResult::FromValue(*val);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  ASSERT_EQ(r->Attempted.size(), 2u);
  EXPECT_EQ(r->Attempted[0].Vm, (ManagedObjectReference{"VirtualMachine", "vm-1"}));
  EXPECT_EQ(r->Attempted[0].Task, (ManagedObjectReference{"Task", "task-7"}));
  EXPECT_EQ(r->Attempted[1].Task, std::nullopt);
  ASSERT_EQ(r->NotAttempted.size(), 1u);
  EXPECT_EQ(r->NotAttempted[0].Vm, (ManagedObjectReference{"VirtualMachine", "vm-3"}));
  EXPECT_EQ(r->NotAttempted[0].Fault.LocalizedMessage, "no room");
  EXPECT_TRUE(IsExactly(r->NotAttempted[0].Fault.Fault, desc::InsufficientResourcesFault));
  EXPECT_TRUE(IsInFamily(r->NotAttempted[0].Fault.Fault, desc::MethodFault));
  ASSERT_EQ(r->Recommendations.size(), 1u);
  const Value& rec = r->Recommendations[0];
  EXPECT_EQ(F(rec, "Key").Str(), "r1");
  EXPECT_EQ(F(rec, "Rating").Int(), 4);
  ASSERT_EQ(F(rec, "Action").Items().size(), 1u);
  EXPECT_TRUE(IsExactly(F(rec, "Action").Items()[0], desc::ClusterInitialPlacementAction));

  // Written again through the typed record, it reads back the same.
  const std::string written = Xml(r->ToValue());
  auto again = Decode(desc::ClusterPowerOnVmResult, written);
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(Xml(*again), written);

  // Without entries: three empty lists, and nothing written.
  auto empty = ReadVal(" xsi:type=\"ClusterPowerOnVmResult\"", "");
  ASSERT_TRUE(empty.has_value());
  auto e = ClusterPowerOnVmResult::FromValue(*empty);
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->Attempted.empty());
  EXPECT_TRUE(e->NotAttempted.empty());
  EXPECT_TRUE(e->Recommendations.empty());
  EXPECT_EQ(Xml(e->ToValue()), "<ClusterPowerOnVmResult></ClusterPowerOnVmResult>");

  // Another result record is refused.
  auto other = ReadVal(" xsi:type=\"ClusterEnterMaintenanceResult\"", "");
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(ClusterPowerOnVmResult::FromValue(*other).has_value());
}

// The role lookup reads name and roleId of the authorization manager's roleList.
TEST_F(RecordsACTest, AuthorizationRolesTyped) {
  auto val = ReadVal(" xsi:type=\"ArrayOfAuthorizationRole\"",
                     "<AuthorizationRole><roleId>-1</roleId><system>true</system><name>Admin</name>"
                     "<info xsi:type=\"ElementDescription\"><label>Administrator</label><key>admin</key></info>"
                     "<privilege>System.View</privilege><privilege>System.Read</privilege></AuthorizationRole>"
                     "<AuthorizationRole><roleId>1001</roleId><name>cp-role</name></AuthorizationRole>");
  ASSERT_TRUE(val.has_value()) << val.error().Message();
  const auto& roles = val->Elem()->Field(0).Items();
  ASSERT_EQ(roles.size(), 2u);
  auto admin = AuthorizationRole::FromValue(roles[0]);
  auto cp = AuthorizationRole::FromValue(roles[1]);
  ASSERT_TRUE(admin.has_value());
  ASSERT_TRUE(cp.has_value());
  EXPECT_EQ(admin->RoleId, -1);
  EXPECT_TRUE(admin->System);
  EXPECT_EQ(admin->Name, "Admin");
  EXPECT_EQ(admin->Privilege, (std::vector<std::string>{"System.View", "System.Read"}));
  ASSERT_TRUE(IsExactly(admin->Info, desc::ElementDescription));
  EXPECT_EQ(F(*HeldRecord(admin->Info), "Key").Str(), "admin");
  EXPECT_EQ(cp->RoleId, 1001);
  EXPECT_EQ(cp->Name, "cp-role");
  EXPECT_TRUE(cp->Info.IsNil());
  EXPECT_TRUE(cp->Privilege.empty());
  EXPECT_EQ(Xml(cp->ToValue()),
            "<AuthorizationRole><roleId>1001</roleId><system>false</system><name>cp-role</name></AuthorizationRole>");
}

}  // namespace
}  // namespace zt::trelkit::trel25::types
