#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/support/records.h"
#include "testing/support/support.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::trel25::mo {
namespace load_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace records = ::zt::test::records;
using records::F;
using xml::Value;

class LoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(typereg::InitTypeRegistry().has_value()); }
};

// One decoded ObjectContent of obj with the given propSet and missingSet elements.
Value Content(std::string_view type, std::string_view value, std::string_view props, std::string_view missing = "") {
  std::string text = R"(<returnval xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><obj type=")" +
                     std::string(type) + "\">" + std::string(value) + "</obj>" + std::string(props) +
                     std::string(missing) + "</returnval>";
  return test::Must(records::Decode(types::desc::ObjectContent, text));
}

std::string Prop(std::string_view name, std::string_view val) {
  return "<propSet><name>" + std::string(name) + "</name>" + std::string(val) + "</propSet>";
}

std::string Text(std::string_view name, std::string_view text) {
  return Prop(name, R"(<val xsi:type="xsd:string">)" + std::string(text) + "</val>");
}

std::string Missing(std::string_view path, std::string_view fault = "NoPermission") {
  return "<missingSet><path>" + std::string(path) + R"(</path><fault><fault xsi:type=")" + std::string(fault) +
         R"("></fault><localizedMessage>not allowed</localizedMessage></fault></missingSet>)";
}

const Value& At(const Value& rec, std::string_view path) {
  static const Value none;
  auto ti = TypeInfoForType(rec.Type()->name);
  auto fp = (*ti)->Lookup(path);
  const Value* v = fp ? FieldAt(rec, *fp) : nullptr;
  return v != nullptr ? *v : none;
}

TEST_F(LoadTest, ConvertsOneContentByItsReference) {
  // Only the returned property is set, Self is the content's reference; a property the type
  // lacks (or below a list or a polymorphic value) is ignored.
  Value host = test::Must(ObjectContentToType(
      Content("HostSystem", "host-1",
              Prop("runtime.connectionState", R"(<val xsi:type="HostSystemConnectionState">connected</val>)") +
                  Text("no.such.property", "x") + Text("vm.type", "x"))));
  EXPECT_EQ(host.Type(), &desc::HostSystem);
  EXPECT_EQ(Reference(host), (types::ManagedObjectReference{"HostSystem", "host-1"}));
  EXPECT_EQ(At(host, "runtime.connectionState").Str(), "connected");
  EXPECT_EQ(At(host, "runtime.powerState").Str(), "");
  EXPECT_EQ(At(host, "name").Str(), "");
  EXPECT_TRUE(F(host, "Hardware").IsNil());

  // In the order received: a state before the whole summary is replaced by it, a state after it
  // is set in it.
  std::string summary = R"(<val xsi:type="VirtualMachineSummary"><runtime><powerState>poweredOff</powerState>)"
                        R"(</runtime><config><name>vm1</name></config></val>)";
  std::string on = R"(<val xsi:type="VirtualMachinePowerState">poweredOn</val>)";
  Value before = test::Must(ObjectContentToType(
      Content("VirtualMachine", "vm-1", Prop("summary.runtime.powerState", on) + Prop("summary", summary))));
  EXPECT_EQ(At(before, "summary.runtime.powerState").Str(), "poweredOff");
  Value after = test::Must(ObjectContentToType(
      Content("VirtualMachine", "vm-1", Prop("summary", summary) + Prop("summary.runtime.powerState", on))));
  EXPECT_EQ(At(after, "summary.runtime.powerState").Str(), "poweredOn");
  EXPECT_EQ(At(after, "summary.config.name").Str(), "vm1");

  // The network's own name takes "name"; the entity name stays empty.
  Value pg = test::Must(ObjectContentToType(Content("DistributedVirtualPortgroup", "dvpg-1", Text("name", "pg"))));
  EXPECT_EQ(F(pg, "NetworkName").Str(), "pg");
  EXPECT_EQ(F(pg, "Name").Str(), "");

  // Shapes bridged: a list wrapper into a list of references, a reference into an optional one,
  // and a property without value resets its field.
  Value folder = test::Must(ObjectContentToType(Content(
      "Folder", "group-1",
      Prop("childEntity", R"(<val xsi:type="ArrayOfManagedObjectReference"><ManagedObjectReference type="Folder">)"
                          R"(group-2</ManagedObjectReference><ManagedObjectReference type="Datacenter">dc-1)"
                          R"(</ManagedObjectReference></val>)") +
          Prop("parent", R"(<val xsi:type="ManagedObjectReference" type="Folder">group-0</val>)") +
          Text("name", "f") + Prop("name", ""))));
  ASSERT_EQ(F(folder, "ChildEntity").Items().size(), 2u);
  EXPECT_EQ(types::ManagedObjectReference::ReadSlots(F(folder, "ChildEntity").Items()[1]).Value, "dc-1");
  ASSERT_FALSE(F(folder, "Parent").IsNil());
  EXPECT_EQ(types::ManagedObjectReference::ReadSlots(*F(folder, "Parent").Elem()).Value, "group-0");
  EXPECT_EQ(F(folder, "Name").Str(), "");
}

TEST_F(LoadTest, ValueAndPointerForms) {
  Value c = Content("Folder", "group-1", Text("name", "f"));
  struct Case {
    std::initializer_list<bool> flags;
    bool pointer;
  };
  for (const Case& tc : {Case{{}, false}, Case{{false}, false}, Case{{true}, true}, Case{{true, true}, false},
                         Case{{true, false}, false}}) {
    Value v = test::Must(ObjectContentToType(c, tc.flags));
    if (tc.pointer) {
      ASSERT_EQ(v.Type(), &desc::Folder_ptr);
      ASSERT_FALSE(v.IsNil());
      EXPECT_EQ(F(*v.Elem(), "Name").Str(), "f");
    } else {
      ASSERT_EQ(v.Type(), &desc::Folder);
      EXPECT_EQ(F(v, "Name").Str(), "f");
    }
  }
}

TEST_F(LoadTest, MissingPropertiesFailExceptTwoOfVirtualMachines) {
  std::string ignored = Missing("environmentBrowser") + Missing("alarmActionsEnabled");
  Value vm = test::Must(ObjectContentToType(Content("VirtualMachine", "vm-1", Text("name", "a"), ignored)));
  EXPECT_EQ(F(vm, "Name").Str(), "a");

  for (std::string_view type : {"HostSystem", "Folder"}) {
    auto r = ObjectContentToType(Content(type, "x-1", Text("name", "a"), ignored + Missing("name", "InvalidState")));
    ASSERT_FALSE(r.has_value()) << type;
    EXPECT_EQ(r.error().Message(), "NoPermission");
    const Value* fault = soap::ToTrelxFault(r.error());
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(soap::RecordTypeName(*fault), "NoPermission");
  }
  // On a VM any other missing property fails, with the first one's fault.
  auto r = ObjectContentToType(Content("VirtualMachine", "vm-1", "", ignored + Missing("config", "InvalidState")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "InvalidState");

  auto unknown = ObjectContentToType(Content("NoSuchManagedType", "x", Text("name", "a")));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), "unknown type: NoSuchManagedType");
}

TEST_F(LoadTest, ListDestinations) {
  std::vector<Value> contents = {Content("HostSystem", "host-1", Text("name", "h")),
                                 Content("VirtualMachine", "vm-1", Text("name", "v")),
                                 Content("Folder", "group-1", Text("name", "f"))};
  // A list of ManagedEntity gets the entity parts in answer order.
  std::vector<Value> entities;
  ASSERT_TRUE(LoadObjectContent(contents, Destination::List(entities, &desc::ManagedEntity)));
  ASSERT_EQ(entities.size(), 3u);
  std::vector<std::string> names;
  for (const Value& e : entities) {
    EXPECT_EQ(e.Type(), &desc::ManagedEntity);
    names.push_back(F(e, "Name").Str() + "@" + Reference(e).Value);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"h@host-1", "v@vm-1", "f@group-1"}));

  // A list of interface values gets the records themselves.
  std::vector<Value> any;
  ASSERT_TRUE(LoadObjectContent(contents, Destination::List(any)));
  ASSERT_EQ(any.size(), 3u);
  EXPECT_EQ(any[0].Type(), &desc::HostSystem);
  EXPECT_EQ(any[2].Type(), &desc::Folder);

  // A record that neither is nor embeds the element type is refused; a failing content stops
  // the load and keeps what was appended before it.
  std::vector<Value> hosts;
  auto wrong = LoadObjectContent(contents, Destination::List(hosts, &desc::HostSystem));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Message(), "cannot load VirtualMachine into HostSystem");
  EXPECT_EQ(hosts.size(), 1u);
  std::vector<Value> partial;
  std::vector<Value> failing = {contents[0], Content("Folder", "group-1", "", Missing("name")), contents[2]};
  ASSERT_FALSE(LoadObjectContent(failing, Destination::List(partial)).has_value());
  EXPECT_EQ(partial.size(), 1u);

  // Raw contents are kept as they came, missing properties included, in place of the old ones.
  std::vector<Value> raw = {Value()};
  ASSERT_TRUE(LoadObjectContent(failing, Destination::Contents(raw)));
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(F(raw[1], "MissingSet").Items().size(), 1u);
}

TEST_F(LoadTest, RecordDestinations) {
  Value cluster = Content("ClusterComputeResource", "domain-c1", Text("name", "cl"));
  // A cluster into a compute resource stores the compute-resource part.
  Value cr = Value::Zero(desc::ComputeResource);
  ASSERT_TRUE(LoadObjectContent(std::vector<Value>{cluster}, Destination::Record(cr)));
  EXPECT_EQ(cr.Type(), &desc::ComputeResource);
  EXPECT_EQ(F(cr, "Name").Str(), "cl");
  EXPECT_EQ(Reference(cr).Value, "domain-c1");

  // No content leaves it as it was; two are "more than 1 result"; a failing one keeps it too.
  ASSERT_TRUE(LoadObjectContent({}, Destination::Record(cr)));
  EXPECT_EQ(F(cr, "Name").Str(), "cl");
  auto two = LoadObjectContent(std::vector<Value>{cluster, cluster}, Destination::Record(cr));
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().Message(), "more than 1 result");
  auto failing = LoadObjectContent(std::vector<Value>{Content("ClusterComputeResource", "domain-c2", "",
                                                              Missing("name"))},
                                   Destination::Record(cr));
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(Reference(cr).Value, "domain-c1");

  // A record of its own type is stored whole; a type that it does not embed is refused.
  Value folder = Value::Zero(desc::Folder);
  auto wrong = LoadObjectContent(std::vector<Value>{cluster}, Destination::Record(folder));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Message(), "cannot load ClusterComputeResource into Folder");
  Value ccr = Value::Zero(desc::ClusterComputeResource);
  ASSERT_TRUE(LoadObjectContent(std::vector<Value>{cluster}, Destination::Record(ccr)));
  EXPECT_EQ(ccr.Type(), &desc::ClusterComputeResource);

  // Destinations that do not fit.
  Value untyped;
  Value text = Value::OfStr(xml::stringType, "x");
  struct Case {
    Destination dst;
    std::string message;
  };
  for (const Case& tc : {Case{Destination(), "cannot set dst"}, Case{Destination::Record(untyped), "unexpected type"},
                         Case{Destination::Record(text), "unexpected type"}}) {
    auto r = LoadObjectContent(std::vector<Value>{cluster}, tc.dst);
    ASSERT_FALSE(r.has_value()) << tc.message;
    EXPECT_EQ(r.error().Message(), tc.message);
  }
}

}  // namespace
}  // namespace load_test
}  // namespace zt::trelkit::trel25::mo
