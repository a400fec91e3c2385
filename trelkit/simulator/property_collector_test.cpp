#include "trelkit/simulator/property_collector.h"

#include "trelkit/simulator/pc_testing_test.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::simulator {
namespace property_collector_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace desc = ::zt::trelkit::trel25::types::desc;
namespace types = ::zt::trelkit::trel25::types;
using xml::Kind;
using xml::TypeDescription;
using xml::Value;
using namespace pctest;  // NOLINT

class PropertyCollectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(typereg::InitTypeRegistry().has_value()); }

  void SetUp() override { BuildInventory(src); }


  types::RetrieveResult Retrieve(std::vector<Value> specSet) {
    CollectResult r = RetrievePropertiesEx(src, specSet);
    EXPECT_FALSE(r.second.has_value());
    if (!r.first) return {};
    return types::RetrieveResult::ReadSlots(*r.first);
  }
  static std::vector<std::string> Objs(const types::RetrieveResult& r) {
    std::vector<std::string> out;
    for (const auto& c : r.Objects) out.push_back(c.Obj.Value);
    return out;
  }
  static std::vector<std::string> Names(const types::ObjectContent& c) {
    std::vector<std::string> out;
    for (const auto& p : c.PropSet) out.push_back(p.Name);
    return out;
  }
  static const Value* Val(const types::ObjectContent& c, std::string_view name) {
    for (const auto& p : c.PropSet) {
      if (p.Name == name) return p.Val.Elem();
    }
    return nullptr;
  }

  FakeSource src;
};

TEST_F(PropertyCollectorTest, ReadPathOutcomes) {
  const Value& vm = src.objects[{"VirtualMachine", "vm-1"}];
  Value ds = Entity(Ref("Datastore", "datastore-1"), "local");
  struct Case {
    const Value* rec;
    std::string path;
    FieldRead::Kind kind;
  } cases[] = {
      {&vm, "name", FieldRead::kValue},
      {&vm, "runtime.powerState", FieldRead::kValue},
      {&vm, "runtime", FieldRead::kValue},
      {&vm, "runtime.suspendInterval", FieldRead::kValue},  // zero is a value
      {&vm, "runtime.bogus", FieldRead::kMissing},
      {&vm, "nosuch", FieldRead::kMissing},
      {&vm, "guest", FieldRead::kEmpty},  // an absent reference
      {&vm, "guest.ipAddress", FieldRead::kEmpty},
      {&vm, "runtime.host", FieldRead::kEmpty},
      {&vm, "configStatus", FieldRead::kEmpty},  // an empty text
      {&ds, "info", FieldRead::kNone},           // an interface holding nothing is no empty member
      {&ds, "info.url", FieldRead::kNone},       // ... and the walk ends there without error
      {&vm, "", FieldRead::kMissing},
      {&vm, "name.", FieldRead::kMissing},
      {&vm, "runtime..powerState", FieldRead::kMissing},
  };
  for (const Case& c : cases) {
    FieldRead r = ReadPath(*c.rec, c.path);
    EXPECT_EQ(r.kind, c.kind) << c.path;
    EXPECT_EQ(r.value.IsValid(), c.kind == FieldRead::kValue) << c.path;
  }
  EXPECT_EQ(ReadPath(vm, "runtime.powerState").value.Str(), "poweredOn");
  EXPECT_EQ(ReadPath(vm, "runtime").value.Type(), &desc::VirtualMachineRuntimeInfo);
  // A member name serves as well as the property name.
  EXPECT_EQ(ReadPath(vm, "Runtime.PowerState").value.Str(), "poweredOn");
  // The network's own name shadows the entity part's.
  Value net = Entity(Ref("Network", "network-1"), "entity");
  net.FieldByName("NetworkName")->SetStr("net");
  EXPECT_EQ(ReadPath(net, "name").value.Str(), "net");
  // Members of an embedded record count as the record's own.
  Value w = Value::Zero(kWrap);
  w.FieldByName("ManagedEntity")->FieldByName("Name")->SetStr("inner");
  EXPECT_EQ(ReadPath(w, "name").value.Str(), "inner");
  EXPECT_TRUE(TypeIsOrEmbeds(kWrap, "ExtensibleManagedObject"));
  EXPECT_TRUE(TypeIsOrEmbeds(modesc::ClusterComputeResource, "ComputeResource"));
  EXPECT_TRUE(TypeIsOrEmbeds(modesc::VirtualMachine, "ManagedEntity"));
  EXPECT_FALSE(TypeIsOrEmbeds(modesc::VirtualMachine, "Folder"));
}

TEST_F(PropertyCollectorTest, ListsTravelWrapped) {
  const Value& vm = src.objects[{"VirtualMachine", "vm-1"}];
  Value ds = ReadPath(vm, "datastore").value;
  ASSERT_TRUE(types::IsExactly(ds, desc::ArrayOfManagedObjectReference));
  ASSERT_EQ(ds.Field(0).Items().size(), 1u);
  EXPECT_EQ(MOR::ReadSlots(ds.Field(0).Items()[0]).Value, "datastore-1");

  Value names = ReadPath(vm, "disabledMethod").value;
  ASSERT_TRUE(types::IsExactly(names, desc::ArrayOfString));
  EXPECT_EQ(names.Field(0).Items().at(0).Str(), "Destroy_Task");
  Value roles = ReadPath(vm, "effectiveRole").value;
  ASSERT_TRUE(types::IsExactly(roles, desc::ArrayOfInt));
  EXPECT_EQ(roles.Field(0).Items().at(0).Int(), -1);

  Value raw = Value::Zero(xml::bytesType);
  raw.SetStr(std::string("\x01\xff", 2));
  Value bytes = PropertyValue(raw);
  ASSERT_TRUE(types::IsExactly(bytes, desc::ArrayOfByte));
  ASSERT_EQ(bytes.Field(0).Items().size(), 2u);
  EXPECT_EQ(bytes.Field(0).Items()[1].Int(), -1);

  Value statuses = Value::Zero(desc::ManagedEntityStatus_list);
  statuses.AppendZero().SetStr("red");
  EXPECT_TRUE(types::IsExactly(PropertyValue(statuses), desc::ArrayOfManagedEntityStatus));
  Value opts = Value::Zero(desc::BaseOptionValue_list);
  EXPECT_TRUE(types::IsExactly(PropertyValue(opts), desc::ArrayOfOptionValue));
  // The wrapped list is a copy: the answer owns it.
  src.objects[{"VirtualMachine", "vm-1"}].FieldByName("DisabledMethod")->MutableItems()[0].SetStr("changed");
  EXPECT_EQ(names.Field(0).Items().at(0).Str(), "Destroy_Task");
}

TEST_F(PropertyCollectorTest, TraversalSelectsOnceInFirstOrder) {
  // vm-1 is reached under the root and again under sub: listed once, where it was first selected.
  auto r = Retrieve({Spec({Paths("ManagedEntity", {"name"})}, {Obj(Ref("Folder", "group-1"), {FolderWalk()})})});
  EXPECT_EQ(Objs(r), (std::vector<std::string>{"group-1", "vm-1", "group-2", "vm-2"}));
  EXPECT_EQ(Val(r.Objects[3], "name")->Str(), "db");

  // skip on the object spec: only what the traversal reaches; skip on the traversal: it still
  // walks on from the objects it reaches.
  r = Retrieve({Spec({Paths("VirtualMachine", {"name"}), Paths("Folder", {"name"})},
                     {Obj(Ref("Folder", "group-1"), {FolderWalk(true)}, true)})});
  EXPECT_TRUE(Objs(r).empty());
  r = Retrieve({Spec({Paths("VirtualMachine", {"name"})},
                     {Obj(Ref("Folder", "group-1"), {Traversal("t", "Folder", "childEntity", {Bare("walk")}, true),
                                                     FolderWalk()},
                          true)})});
  // Depth first: sub's children (reached through the skipping traversal) come before the walk's.
  EXPECT_EQ(Objs(r), (std::vector<std::string>{"vm-2", "vm-1"}));
  // skip true without a select set: the object itself is still read.
  r = Retrieve({Spec({Paths("Folder", {"name"})}, {Obj(Ref("Folder", "group-2"), {}, true)})});
  EXPECT_EQ(Objs(r), (std::vector<std::string>{"group-2"}));
  // A property spec of a type the object neither is nor embeds leaves it out.
  r = Retrieve({Spec({Paths("HostSystem", {"name"})}, {Obj(Ref("Folder", "group-1"), {FolderWalk()})})});
  EXPECT_TRUE(Objs(r).empty());
}

TEST_F(PropertyCollectorTest, TraversalNamesAndCycles) {
  // A bare spec naming a traversal that no select set defined.
  CollectResult bad = Collect(src, {Spec({Paths("Folder", {"name"})}, {Obj(Ref("Folder", "group-1"), {Bare("nope")})})});
  ASSERT_TRUE(bad.second.has_value());
  ASSERT_TRUE(types::IsExactly(bad.second->fault, desc::InvalidArgument));
  EXPECT_EQ(bad.second->fault.FieldByName("InvalidProperty")->Str(), "undefined TraversalSpec name");
  EXPECT_EQ(bad.second->message, "");

  // A name defined in an earlier select set serves a later one of the same retrieval.
  auto r = Retrieve({Spec({Paths("Folder", {"name"})},
                          {Obj(Ref("Folder", "group-2"), {FolderWalk()}), Obj(Ref("Folder", "group-1"), {Bare("walk")})})});
  EXPECT_EQ(Objs(r), (std::vector<std::string>{"group-2", "group-1"}));

  // A cycle of references ends: sub's child is the root again, whose child is sub.
  AddChild(src.objects[{"Folder", "group-2"}], Ref("Folder", "group-1"));
  r = Retrieve({Spec({Paths("Folder", {"name"})}, {Obj(Ref("Folder", "group-1"), {FolderWalk()})})});
  EXPECT_EQ(Objs(r), (std::vector<std::string>{"group-1", "group-2"}));
  // Following parents upwards from a VM, with a loop back down.
  Value up = Traversal("up", "ManagedEntity", "parent", {Bare("up"), Bare("walk")});
  r = Retrieve({Spec({Paths("ManagedEntity", {"name"})}, {Obj(Ref("VirtualMachine", "vm-2"), {up, FolderWalk()})})});
  EXPECT_EQ(Objs(r), (std::vector<std::string>{"vm-2", "group-2", "group-1", "vm-1"}));
}

TEST_F(PropertyCollectorTest, MissingObjects) {
  Value spec = Spec({Paths("Folder", {"name"})}, {Obj(Ref("Folder", "group-9")), Obj(Ref("Folder", "group-1"))});
  CollectResult r = RetrievePropertiesEx(src, {spec});
  ASSERT_TRUE(r.second.has_value());
  ASSERT_TRUE(types::IsExactly(r.second->fault, desc::ManagedObjectNotFound));
  EXPECT_EQ(types::ManagedObjectNotFound::ReadSlots(r.second->fault).Obj, Ref("Folder", "group-9"));
  EXPECT_EQ(r.second->message, kObjectDeletedText);
  // The collect itself answers the fault without text (the wait path's form).
  EXPECT_EQ(Collect(src, {spec}).second->message, "");

  auto ok = Retrieve({Spec({Paths("Folder", {"name"})}, {Obj(Ref("Folder", "group-9")), Obj(Ref("Folder", "group-1"))}, true)});
  EXPECT_EQ(Objs(ok), (std::vector<std::string>{"group-1"}));
}

TEST_F(PropertyCollectorTest, PathsAndAll) {
  src.Change(Ref("VirtualMachine", "vm-2"), [](Value& vm) {
    vm.FieldByName("AlarmActionsEnabled")->SetElem(Value::OfBool(xml::boolType, false));
  });
  // The same path twice, and in two applying specs: once. Empty members are left out, zero
  // numbers and false flags are not; a misspelt path is a missing entry naming the whole path.
  auto r = Retrieve({Spec({Paths("VirtualMachine", {"name", "name", "guest", "runtime.suspendInterval", "runtime.bogus"}),
                           Paths("ManagedEntity", {"name", "alarmActionsEnabled"})},
                          {Obj(Ref("VirtualMachine", "vm-2"))})});
  ASSERT_EQ(r.Objects.size(), 1u);
  EXPECT_EQ(Names(r.Objects[0]), (std::vector<std::string>{"name", "runtime.suspendInterval", "alarmActionsEnabled"}));
  EXPECT_FALSE(Val(r.Objects[0], "alarmActionsEnabled")->Bool());
  ASSERT_EQ(r.Objects[0].MissingSet.size(), 1u);
  const Value& miss = r.Objects[0].MissingSet[0];
  EXPECT_EQ(miss.FieldByName("Path")->Str(), "runtime.bogus");
  const Value* fault = types::HeldRecord(miss.FieldByName("Fault")->Field(0));
  ASSERT_TRUE(fault != nullptr && types::IsExactly(*fault, desc::InvalidProperty));
  EXPECT_EQ(fault->FieldByName("Name")->Str(), "runtime.bogus");

  // Every property empty: still listed, with no property.
  r = Retrieve({Spec({Paths("VirtualMachine", {"guest"})}, {Obj(Ref("VirtualMachine", "vm-2"))})});
  ASSERT_EQ(r.Objects.size(), 1u);
  EXPECT_TRUE(r.Objects[0].PropSet.empty());

  // all: declaration order, no Self, no empty member (no configStatus, no namespace), empty lists
  // kept; twice when asked twice.
  r = Retrieve({Spec({All("Folder")}, {Obj(Ref("Folder", "group-2"))})});
  const std::vector<std::string> folder{"value",      "availableField",  "parent",          "customValue",
                                        "overallStatus", "configIssue",  "effectiveRole",   "permission",
                                        "name",       "disabledMethod",  "recentTask",      "declaredAlarmState",
                                        "triggeredAlarmState", "tag",    "childType",       "childEntity"};
  EXPECT_EQ(Names(r.Objects[0]), folder);
  Value w = Value::Zero(kWrap);
  Ref("Wrapped", "w-1").WriteSlots(*w.FieldByName("ManagedEntity")->FieldByName("Self"));
  w.FieldByName("ManagedEntity")->FieldByName("Name")->SetStr("inner");
  w.FieldByName("Note")->SetStr("n");
  src.objects[{"Wrapped", "w-1"}] = w;
  r = Retrieve({Spec({Paths("ManagedEntity", {"name"}), All("Wrapped"), All("Wrapped")}, {Obj(Ref("Wrapped", "w-1"))})});
  std::vector<std::string> names = Names(r.Objects[0]);
  EXPECT_EQ(std::count(names.begin(), names.end(), "name"), 3);  // the path once, each "all" once more
  EXPECT_EQ(std::count(names.begin(), names.end(), "note"), 2);
  // The network's two names: both reported by "all", the network's own one by path.
  Value net = Entity(Ref("Network", "network-1"), "entity");
  net.FieldByName("NetworkName")->SetStr("net");
  src.Put(std::move(net));
  r = Retrieve({Spec({All("Network")}, {Obj(Ref("Network", "network-1"))})});
  names = Names(r.Objects[0]);
  EXPECT_EQ(std::count(names.begin(), names.end(), "name"), 2);
  EXPECT_EQ(Val(r.Objects[0], "name")->Str(), "entity");
}

TEST_F(PropertyCollectorTest, WithoutSession) {
  src.session = false;
  auto r = Retrieve({Spec({Paths("VirtualMachine", {"name", "runtime.bogus", "guest"})}, {Obj(Ref("VirtualMachine", "vm-1"))})});
  ASSERT_EQ(r.Objects.size(), 1u);
  EXPECT_TRUE(r.Objects[0].PropSet.empty());
  ASSERT_EQ(r.Objects[0].MissingSet.size(), 3u);
  struct Want {
    std::string path;
    const TypeDescription* fault;
  } want[] = {{"name", &desc::NotAuthenticated}, {"runtime.bogus", &desc::InvalidProperty}, {"guest", &desc::NotAuthenticated}};
  for (size_t i = 0; i < 3; ++i) {
    const Value& m = r.Objects[0].MissingSet[i];
    EXPECT_EQ(m.FieldByName("Path")->Str(), want[i].path);
    const Value* f = types::HeldRecord(m.FieldByName("Fault")->Field(0));
    ASSERT_TRUE(f != nullptr && types::IsExactly(*f, *want[i].fault)) << want[i].path;
    if (want[i].fault == &desc::NotAuthenticated) {
      auto na = types::NotAuthenticated::ReadSlots(*f);
      EXPECT_EQ(na.Object, Ref("VirtualMachine", "vm-1"));
      EXPECT_EQ(na.PrivilegeId, "System.Read");
    }
  }
  // "all" without a session: every member a full read would report is a missing entry.
  src.session = true;
  auto with = Retrieve({Spec({All("Folder")}, {Obj(Ref("Folder", "group-2"))})});
  src.session = false;
  r = Retrieve({Spec({All("Folder")}, {Obj(Ref("Folder", "group-2"))})});
  ASSERT_EQ(r.Objects.size(), 1u);
  EXPECT_TRUE(r.Objects[0].PropSet.empty());
  std::vector<std::string> paths;
  for (const Value& m : r.Objects[0].MissingSet) paths.push_back(m.FieldByName("Path")->Str());
  EXPECT_EQ(paths, Names(with.Objects[0]));
}

TEST_F(PropertyCollectorTest, FetchOneProperty) {
  auto [v, f] = FetchProperty(src, Ref("VirtualMachine", "vm-1"), "runtime.powerState");
  EXPECT_FALSE(f.has_value());
  EXPECT_EQ(v.Str(), "poweredOn");

  auto [none, nf] = FetchProperty(src, Ref("VirtualMachine", "vm-1"), "guest");
  EXPECT_FALSE(nf.has_value());
  EXPECT_FALSE(none.IsValid());

  auto [bad, bf] = FetchProperty(src, Ref("VirtualMachine", "vm-1"), "nosuch");
  ASSERT_TRUE(bf.has_value());
  EXPECT_TRUE(types::IsExactly(bf->fault, desc::InvalidProperty));
  EXPECT_EQ(bf->message, "");

  auto [gone, gf] = FetchProperty(src, Ref("VirtualMachine", "vm-9"), "name");
  ASSERT_TRUE(gf.has_value());
  EXPECT_TRUE(types::IsExactly(gf->fault, desc::ManagedObjectNotFound));
  EXPECT_EQ(gf->message, kObjectDeletedText);
}

}  // namespace
}  // namespace property_collector_test
}  // namespace zt::trelkit::simulator
