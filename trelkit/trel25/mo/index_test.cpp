#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/support/records.h"
#include "testing/support/support.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::trel25::mo {
namespace index_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace records = ::zt::test::records;
using records::F;
using records::Mor;
using xml::Value;

class IndexTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(typereg::InitTypeRegistry().has_value()); }
};

const TypeInfo& Info(std::string_view type) {
  auto ti = TypeInfoForType(type);
  if (!ti) throw std::runtime_error(ti.error().Message());
  return **ti;
}

// The slot a property path reaches in rec (null when the index lacks it or a part is absent).
const Value* Prop(const Value& rec, std::string_view path) {
  auto fp = Info(rec.Type()->name).Lookup(path);
  return fp ? FieldAt(rec, *fp) : nullptr;
}

// A property change as the decoder reads it from a reply.
Value Change(std::string_view name, std::string_view val_xml, std::string_view op = "assign") {
  std::string text = R"(<change xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><name>)" +
                     std::string(name) + "</name><op>" + std::string(op) + "</op>" + std::string(val_xml) +
                     "</change>";
  return test::Must(records::Decode(types::desc::PropertyChange, text));
}

// The decoded value of a property change (what its val holds).
Value Val(std::string_view val_xml) {
  Value change = Change("x", val_xml);
  return *F(change, "Val").Elem();
}

TEST_F(IndexTest, PathsOfFolderAndNestedRecords) {
  Value folder = Value::Zero(desc::Folder);
  const TypeInfo& ti = Info("Folder");
  EXPECT_EQ(ti.type, &desc::Folder);
  EXPECT_EQ(ti.self, std::vector<uint16_t>{0});
  EXPECT_EQ(FieldAt(folder, *ti.Lookup("name")), &F(folder, "Name"));
  EXPECT_EQ(FieldAt(folder, *ti.Lookup("parent")), &F(folder, "Parent"));
  EXPECT_EQ(FieldAt(folder, *ti.Lookup("childEntity")), &F(folder, "ChildEntity"));
  EXPECT_EQ(FieldAt(folder, *ti.Lookup("value")), &F(folder, "Value"));
  // No property names Self; lists and references are leaves.
  for (std::string_view absent : {"Self", "-", "", "Name", "childEntity.type", "parent.type", "name.x"}) {
    EXPECT_FALSE(ti.Lookup(absent).has_value()) << absent;
  }

  // Records held in fields are indexed level by level; optional ones too.
  const TypeInfo& vm = Info("VirtualMachine");
  auto power = vm.Lookup("summary.runtime.powerState");
  ASSERT_TRUE(power.has_value());
  EXPECT_EQ(power->size(), 3u);
  EXPECT_TRUE(vm.Lookup("config.hardware.device").has_value());
  EXPECT_TRUE(vm.Lookup("runtime.host").has_value());
  EXPECT_TRUE(vm.Lookup("summary.config.template").has_value());
  // Below a polymorphic value, a list or a time nothing is indexed.
  const TypeInfo& cr = Info("ComputeResource");
  EXPECT_TRUE(cr.Lookup("summary").has_value());
  EXPECT_FALSE(cr.Lookup("summary.numHosts").has_value());
  EXPECT_FALSE(Info("HostSystem").Lookup("runtime.tpmPcrValues.digestValue").has_value());
  EXPECT_FALSE(Info("ServiceInstance").Lookup("serverClock.wall").has_value());
  EXPECT_TRUE(Info("ServiceInstance").Lookup("content.about.apiType").has_value());

  // The network's own name wins over the entity name.
  for (std::string_view type : {"Network", "DistributedVirtualPortgroup", "OpaqueNetwork"}) {
    Value net = *New(type);
    EXPECT_EQ(Prop(net, "name"), &F(net, "NetworkName")) << type;
  }

  // A field path through an absent optional record reaches nothing.
  Value host = Value::Zero(desc::HostSystem);
  EXPECT_EQ(Prop(host, "config.host"), nullptr);
  EXPECT_EQ(FieldAt(host, std::vector<uint16_t>{9999}), nullptr);
  EXPECT_EQ(FieldAt(Value(), std::vector<uint16_t>{0}), nullptr);
}

// Every registered type builds its index (no record reaches itself through record fields), with
// each property path leading to a field that carries the path's last name.
TEST_F(IndexTest, EveryTypeBuildsItsIndex) {
  size_t paths = 0;
  for (std::string_view n : Names()) {
    SCOPED_TRACE(std::string(n));
    auto ti = TypeInfoForType(n);
    ASSERT_TRUE(ti.has_value());
    EXPECT_EQ((*ti)->self, std::vector<uint16_t>{0});
    Value rec = *New(n);
    for (const auto& [path, fp] : (*ti)->props) {
      // Walk the description along the field path.
      const xml::TypeDescription* t = (*ti)->type;
      const xml::FieldDescription* f = nullptr;
      for (uint16_t i : fp) {
        if (t->kind == xml::Kind::kPtr) t = t->elem;
        ASSERT_LT(i, t->fields.size()) << path;
        f = &t->fields[i];
        t = f->type;
      }
      std::string_view last = std::string_view(path).substr(path.rfind('.') + 1);
      EXPECT_EQ(PropertyName(*f), last) << path;
    }
    paths += (*ti)->props.size();
  }
  RecordProperty("property_paths", static_cast<int>(paths));
  RecordProperty("host_paths", static_cast<int>(Info("HostSystem").props.size()));
  RecordProperty("vm_paths", static_cast<int>(Info("VirtualMachine").props.size()));
  EXPECT_GT(Info("HostSystem").props.size(), 300u);
  EXPECT_GT(Info("VirtualMachine").props.size(), 300u);
}

// The top-level properties of a few manager records are exactly those the records define: nothing
// answers for a property the server does not have.
TEST_F(IndexTest, ManagerRecordsHoldOnlyTheirOwnProperties) {
  struct Case {
    std::string type;
    std::vector<std::string> want;  // sorted
  } cases[] = {
      {"SessionManager", {"currentSession", "message", "sessionList"}},
      {"OptionManager", {"setting", "supportedOption"}},
      {"GuestOperationsManager",
       {"aliasManager", "authManager", "fileManager", "guestWindowsRegistryManager", "processManager"}},
      {"OvfManager", {}},
      {"AlarmManager", {"description"}},
      {"FailoverClusterManager", {}},
      {"FailoverClusterConfigurator", {}},
      {"ClusterCPUMESHManager", {"availableField", "cpumeshState", "value"}},
      {"HostAuthenticationManager", {"info"}},
      {"HostMemorySystem", {"availableField", "value"}},
      {"SimpleCommand", {"entity"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& [path, fp] : Info(c.type).props) {
      if (path.find('.') == std::string::npos) got.push_back(path);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.type;
  }
  // Nor does a profile answer for a validation state.
  EXPECT_FALSE(Info("HostProfile").Lookup("validationState").has_value());
  EXPECT_TRUE(Info("HostProfile").Lookup("validationFailureInfo").has_value());
}

TEST_F(IndexTest, TypeInfoFailures) {
  auto unknown = TypeInfoForType("hostsystem");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), "unknown type: hostsystem");
  auto not_record = BuildTypeInfo(types::desc::ManagedEntityStatus);
  ASSERT_FALSE(not_record.has_value());
  EXPECT_EQ(not_record.error().Message(), "need struct");
  // A reference to a record is followed.
  auto by_ref = BuildTypeInfo(desc::Folder_ptr);
  ASSERT_TRUE(by_ref.has_value());
  EXPECT_EQ(by_ref->type, &desc::Folder);
  EXPECT_EQ(by_ref->props, Info("Folder").props);
}

TEST_F(IndexTest, ConcurrentFirstUseGivesOneIndex) {
  constexpr int kTasks = 8;
  std::vector<const TypeInfo*> got(kTasks);
  std::vector<std::thread> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.emplace_back([&got, i] {
      auto ti = TypeInfoForType("OpaqueNetwork");
      got[i] = ti ? *ti : nullptr;
    });
  }
  for (auto& t : tasks)
    t.join();
  ASSERT_NE(got[0], nullptr);
  for (const TypeInfo* ti : got)
    EXPECT_EQ(ti, got[0]);
  auto fresh = BuildTypeInfo(desc::OpaqueNetwork);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(got[0]->props, fresh->props);
  EXPECT_EQ(got[0]->self, fresh->self);
}

TEST_F(IndexTest, NestedPropertyCreatesOnlyItsPath) {
  Value host = Value::Zero(desc::HostSystem);
  SetReference(host, {"HostSystem", "host-1"});
  Value state = Val(R"(<val xsi:type="HostSystemConnectionState">connected</val>)");
  ASSERT_TRUE(AssignValue(host, *Info("HostSystem").Lookup("runtime.connectionState"), &state).has_value());
  EXPECT_EQ(F(host, "Runtime").FieldByName("ConnectionState")->Str(), "connected");
  EXPECT_EQ(F(host, "Runtime").FieldByName("PowerState")->Str(), "");
  EXPECT_TRUE(F(host, "Hardware").IsNil());
  EXPECT_TRUE(F(host, "Config").IsNil());
  EXPECT_EQ(Reference(host).Value, "host-1");

  // An optional record on the way is created; one already there keeps its other members.
  Value name = Val(R"(<val xsi:type="xsd:string">quarn1</val>)");
  Value vm = Value::Zero(desc::VirtualMachine);
  const TypeInfo& ti = Info("VirtualMachine");
  Value on = Val(R"(<val xsi:type="VirtualMachinePowerState">poweredOn</val>)");
  Value uuid = Val(R"(<val xsi:type="xsd:string">4213</val>)");
  ASSERT_TRUE(AssignValue(vm, *ti.Lookup("config.uuid"), &uuid).has_value());
  ASSERT_TRUE(AssignValue(vm, *ti.Lookup("config.name"), &name).has_value());
  ASSERT_FALSE(F(vm, "Config").IsNil());
  EXPECT_EQ(Prop(vm, "config.uuid")->Str(), "4213");
  EXPECT_EQ(Prop(vm, "config.name")->Str(), "quarn1");
  EXPECT_TRUE(F(vm, "Guest").IsNil());
  EXPECT_TRUE(F(vm, "Layout").IsNil());
  EXPECT_TRUE(F(*F(vm, "Config").Elem(), "Hardware").FieldByName("Device")->Items().empty());

  // A whole summary after the state replaces it; the state after a summary keeps the rest.
  ASSERT_TRUE(AssignValue(vm, *ti.Lookup("summary.runtime.powerState"), &on).has_value());
  EXPECT_EQ(Prop(vm, "summary.runtime.powerState")->Str(), "poweredOn");
  Value summary =
      Val(R"(<val xsi:type="VirtualMachineSummary"><runtime><connectionState>connected</connectionState>)"
          R"(<powerState>poweredOff</powerState></runtime><config><name>vm1</name></config>)"
          R"(<overallStatus>green</overallStatus></val>)");
  ASSERT_TRUE(AssignValue(vm, *ti.Lookup("summary"), &summary).has_value());
  EXPECT_EQ(Prop(vm, "summary.runtime.powerState")->Str(), "poweredOff");
  ASSERT_TRUE(AssignValue(vm, *ti.Lookup("summary.runtime.powerState"), &on).has_value());
  EXPECT_EQ(Prop(vm, "summary.runtime.powerState")->Str(), "poweredOn");
  EXPECT_EQ(Prop(vm, "summary.config.name")->Str(), "vm1");
  EXPECT_EQ(Prop(vm, "summary.overallStatus")->Str(), "green");
  // (The summary value itself was copied, not changed.)
  EXPECT_EQ(F(F(summary, "Runtime"), "PowerState").Str(), "poweredOff");
}

// How a decoded value fills a field of another shape.
TEST_F(IndexTest, AssignmentBridgesTheServersShapes) {
  auto refs = [](const Value& f) {
    std::vector<std::string> out;
    for (const Value& r : f.Items())
      out.push_back(F(r, "Type").Str() + ":" + F(r, "Value").Str());
    return out;
  };
  auto texts = [](const Value& f) {
    std::vector<std::string> out;
    for (const Value& t : f.Items())
      out.push_back(t.Str());
    return out;
  };
  struct Case {
    const char* what;
    std::string_view type;
    std::string_view prop;
    std::string_view val;
    std::function<void(const Value& field)> check;
  };
  const std::vector<Case> cases = {
      {"array wrapper into a list of references", "Folder", "childEntity",
       R"(<val xsi:type="ArrayOfManagedObjectReference"><ManagedObjectReference type="Folder">group-1</ManagedObjectReference>)"
       R"(<ManagedObjectReference type="Datacenter">dc-2</ManagedObjectReference></val>)",
       [&](const Value& f) {
         EXPECT_EQ(refs(f), (std::vector<std::string>{"Folder:group-1", "Datacenter:dc-2"}));
         EXPECT_EQ(f.Type(), &desc::trelkit_trel25_types__ManagedObjectReference_list);
       }},
      {"array wrapper of texts", "Folder", "childType",
       R"(<val xsi:type="ArrayOfString"><string>Folder</string><string>Datacenter</string></val>)",
       [&](const Value& f) {
         EXPECT_EQ(texts(f), (std::vector<std::string>{"Folder", "Datacenter"}));
       }},
      {"reference into an optional reference", "Folder", "parent",
       R"(<val xsi:type="ManagedObjectReference" type="Folder">group-d1</val>)",
       [](const Value& f) {
         ASSERT_FALSE(f.IsNil());
         EXPECT_EQ(F(*f.Elem(), "Value").Str(), "group-d1");
       }},
      {"text into an enumeration", "Folder", "overallStatus", R"(<val xsi:type="xsd:string">yellow</val>)",
       [](const Value& f) {
         EXPECT_EQ(f.Str(), "yellow");
         EXPECT_EQ(f.Type(), &types::desc::ManagedEntityStatus);
       }},
      {"enumeration into a plain text", "HostSystem", "summary.config.name",
       R"(<val xsi:type="ManagedEntityStatus">red</val>)",
       [](const Value& f) {
         EXPECT_EQ(f.Str(), "red");
         EXPECT_EQ(f.Type(), &xml::stringType);
       }},
      {"wider number into a narrower one", "TaskManager", "maxCollector",
       R"(<val xsi:type="xsd:long">4294967297</val>)",
       [](const Value& f) {
         EXPECT_EQ(f.Int(), 1);  // truncated as a conversion does
         EXPECT_EQ(f.Type(), &xml::int32Type);
       }},
      {"boolean into an optional boolean", "Folder", "alarmActionsEnabled",
       R"(<val xsi:type="xsd:boolean">true</val>)",
       [](const Value& f) {
         ASSERT_FALSE(f.IsNil());
         EXPECT_TRUE(f.Elem()->Bool());
       }},
      {"record into a record", "HostSystem", "runtime",
       R"(<val xsi:type="HostRuntimeInfo"><connectionState>disconnected</connectionState>)"
       R"(<powerState>unknown</powerState><inMaintenanceMode>true</inMaintenanceMode></val>)",
       [](const Value& f) {
         EXPECT_EQ(F(f, "ConnectionState").Str(), "disconnected");
         EXPECT_TRUE(F(f, "InMaintenanceMode").Bool());
       }},
      {"polymorphic list from its wrapper", "OptionManager", "setting",
       R"(<val xsi:type="ArrayOfOptionValue"><OptionValue><key>a</key><value xsi:type="xsd:string">1</value>)"
       R"(</OptionValue></val>)",
       [](const Value& f) {
         ASSERT_EQ(f.Items().size(), 1u);
         EXPECT_EQ(F(*f.Items()[0].Elem()->Elem(), "Key").Str(), "a");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rec = New(c.type);
    ASSERT_TRUE(rec.has_value());
    const Value val = Val(c.val);
    ASSERT_TRUE(AssignValue(*rec, *Info(c.type).Lookup(c.prop), &val).has_value());
    const Value* field = Prop(*rec, c.prop);
    ASSERT_NE(field, nullptr);
    c.check(*field);
  }

  // A polymorphic field holds a reference to a copy of the record.
  Value folder = Value::Zero(desc::Folder);
  Value cluster = Value::Zero(desc::ClusterComputeResource);
  Value summary = Val(R"(<val xsi:type="ClusterComputeResourceSummary"><numHosts>3</numHosts></val>)");
  ASSERT_TRUE(AssignValue(cluster, *Info("ClusterComputeResource").Lookup("summary"), &summary).has_value());
  const Value& held = F(cluster, "Summary");
  EXPECT_EQ(held.Type(), &types::desc::BaseComputeResourceSummary);
  ASSERT_NE(held.Elem(), nullptr);
  EXPECT_EQ(held.Elem()->Type(), &types::desc::ClusterComputeResourceSummary_ptr);
  EXPECT_EQ(F(*held.Elem()->Elem(), "NumHosts").Int(), 3);
  F(summary, "NumHosts").SetInt(4);
  EXPECT_EQ(F(*held.Elem()->Elem(), "NumHosts").Int(), 3);

  Value host = Value::Zero(desc::HostSystem);
  Value runtime = Val(R"(<val xsi:type="HostRuntimeInfo"><inMaintenanceMode>true</inMaintenanceMode></val>)");
  // A reference to the record works as the record.
  Value ref = Value::Zero(types::desc::HostRuntimeInfo_ptr);
  ref.SetElem(runtime);
  ASSERT_TRUE(AssignValue(host, *Info("HostSystem").Lookup("runtime"), &ref).has_value());
  EXPECT_TRUE(F(F(host, "Runtime"), "InMaintenanceMode").Bool());
  EXPECT_EQ(F(host, "Runtime").Type(), &types::desc::HostRuntimeInfo);

  // An interface value is what it holds; an empty one is no value.
  Value change = Change("name", R"(<val xsi:type="xsd:string">f1</val>)");
  ASSERT_TRUE(AssignValue(folder, *Info("Folder").Lookup("name"), &F(change, "Val")).has_value());
  EXPECT_EQ(F(folder, "Name").Str(), "f1");
  Value empty = Value::Zero(types::desc::AnyType);
  ASSERT_TRUE(AssignValue(folder, *Info("Folder").Lookup("name"), &empty).has_value());
  EXPECT_EQ(F(folder, "Name").Str(), "");
}

TEST_F(IndexTest, NoValueResetsTheField) {
  Value folder = Value::Zero(desc::Folder);
  const TypeInfo& ti = Info("Folder");
  Value parent = Mor("Folder", "group-d1");
  ASSERT_TRUE(AssignValue(folder, *ti.Lookup("parent"), &parent).has_value());
  ASSERT_FALSE(F(folder, "Parent").IsNil());
  F(folder, "ChildType").AppendZero().SetStr("Folder");
  F(folder, "Name").SetStr("f");
  F(folder, "Namespace").Fill().SetStr("ns");
  for (std::string_view p : {"parent", "childType", "name", "namespace"}) {
    ASSERT_TRUE(AssignValue(folder, *ti.Lookup(p), nullptr).has_value()) << p;
  }
  EXPECT_TRUE(F(folder, "Parent").IsNil());
  EXPECT_TRUE(F(folder, "ChildType").Items().empty());
  EXPECT_EQ(F(folder, "Name").Str(), "");
  EXPECT_TRUE(F(folder, "Namespace").IsNil());
  Value cluster = Value::Zero(desc::ClusterComputeResource);
  Value summary = Val(R"(<val xsi:type="ClusterComputeResourceSummary"><numHosts>3</numHosts></val>)");
  ASSERT_TRUE(AssignValue(cluster, *Info("ClusterComputeResource").Lookup("summary"), &summary).has_value());
  ASSERT_TRUE(AssignValue(cluster, *Info("ClusterComputeResource").Lookup("summary"), nullptr).has_value());
  EXPECT_TRUE(F(cluster, "Summary").IsNil());
}

TEST_F(IndexTest, ContractBreachesAreErrorsAndChangeNothing) {
  static const xml::FieldDescription kOther[] = {
      {.name = "Other", .type = &types::desc::ManagedObjectReference_list, .tag = "Other,omitempty"}};
  static const xml::TypeDescription kWrapper{.kind = xml::Kind::kStruct,
                                             .name = "ArrayOfWidget",
                                             .display = "types.ArrayOfWidget",
                                             .fields = kOther};
  Value wrapper = Value::Zero(kWrapper);

  struct Case {
    const char* what;
    std::string_view type, prop;
    Value val;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"text into a number", "TaskManager", "maxCollector", Val(R"(<val xsi:type="xsd:string">12</val>)"),
       R"(cannot assign "int32" (int32) to "string" (string))"},
      {"number into a text", "Folder", "name", Val(R"(<val xsi:type="xsd:int">12</val>)"),
       R"(cannot assign "string" (string) to "int32" (int32))"},
      {"record into a list", "Folder", "childEntity", Mor("Folder", "group-1"),
       R"(cannot assign "[]types.ManagedObjectReference" (slice) to "ManagedObjectReference" (struct))"},
      {"record of another family", "ComputeResource", "summary",
       Val(R"(<val xsi:type="HostRuntimeInfo"><inMaintenanceMode>true</inMaintenanceMode></val>)"),
       "type HostRuntimeInfo doesn't implement BaseComputeResourceSummary"},
      {"wrapper without its member", "Folder", "childEntity", wrapper,
       "expected ArrayOfWidget type to have field Widget"},
      {"record into a text", "Folder", "name", Mor("Folder", "group-1"),
       R"(cannot assign "string" (string) to "ManagedObjectReference" (struct))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Value rec = *New(c.type);
    SetReference(rec, {std::string(c.type), "kept"});
    auto st = AssignValue(rec, *Info(c.type).Lookup(c.prop), &c.val);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), c.message);
    EXPECT_EQ(Reference(rec).Value, "kept");
    const Value& field = *Prop(rec, c.prop);
    // (IsNil: no reference held, which a field of another kind never holds.)
    EXPECT_TRUE(field.Str().empty() && field.Items().empty() && field.Int() == 0 && field.IsNil());
  }

  // Paths that do not fit the record are errors too, never a crash.
  Value folder = Value::Zero(desc::Folder);
  Value text = Val(R"(<val xsi:type="xsd:string">x</val>)");
  EXPECT_FALSE(AssignValue(folder, std::vector<uint16_t>{9999}, &text).has_value());
  EXPECT_FALSE(AssignValue(folder, std::vector<uint16_t>{10, 0}, &text).has_value());
  EXPECT_FALSE(AssignValue(folder, {}, &text).has_value());
}

TEST_F(IndexTest, ApplyPropertyChangeIgnoresTheOperation) {
  Value folder = Value::Zero(desc::Folder);
  SetReference(folder, {"Folder", "group-v3"});
  Value parent = Mor("Folder", "group-d1");
  ASSERT_TRUE(AssignValue(folder, *Info("Folder").Lookup("parent"), &parent).has_value());
  F(folder, "ChildType").AppendZero().SetStr("VirtualMachine");

  const std::vector<Value> changes = {
      Change("name", R"(<val xsi:type="xsd:string">vm</val>)", "remove"),
      Change("parent", "", "assign"),
      Change("noSuchProperty", R"(<val xsi:type="xsd:string">x</val>)"),
      Change("childEntity.value", R"(<val xsi:type="xsd:string">x</val>)"),
      Change(
          "childEntity",
          R"(<val xsi:type="ArrayOfManagedObjectReference"><ManagedObjectReference type="VirtualMachine">vm-1)"
          R"(</ManagedObjectReference></val>)",
          "add"),
  };
  ASSERT_TRUE(ApplyPropertyChange(folder, changes).has_value());
  EXPECT_EQ(F(folder, "Name").Str(), "vm");
  EXPECT_TRUE(F(folder, "Parent").IsNil());
  ASSERT_EQ(F(folder, "ChildEntity").Items().size(), 1u);
  EXPECT_EQ(F(F(folder, "ChildEntity").Items()[0], "Value").Str(), "vm-1");
  EXPECT_EQ(F(folder, "ChildType").Items().size(), 1u);
  EXPECT_EQ(Reference(folder).Value, "group-v3");

  // The network's own name takes the change.
  Value net = Value::Zero(desc::Network);
  ASSERT_TRUE(ApplyPropertyChange(
                  net, std::vector<Value>{Change("name", R"(<val xsi:type="xsd:string">VM Network</val>)")})
                  .has_value());
  EXPECT_EQ(F(net, "NetworkName").Str(), "VM Network");
  EXPECT_EQ(F(net, "Name").Str(), "");

  // A failing change stops the list; a record that is no mirror record has no index.
  auto st = ApplyPropertyChange(
      folder,
      std::vector<Value>{Change("name", R"(<val xsi:type="xsd:int">1</val>)"), Change("childType", "")});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(F(folder, "ChildType").Items().size(), 1u);
  Value info = Value::Zero(types::desc::HostRuntimeInfo);
  auto not_mirror = ApplyPropertyChange(info, {});
  ASSERT_FALSE(not_mirror.has_value());
  EXPECT_EQ(not_mirror.error().Message(), "unknown type: HostRuntimeInfo");
}

}  // namespace
}  // namespace index_test
}  // namespace zt::trelkit::trel25::mo
