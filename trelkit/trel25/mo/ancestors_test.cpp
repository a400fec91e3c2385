#include "trelkit/trel25/mo/ancestors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/support/records.h"
#include "testing/support/support.h"
#include "trelkit/simulator/inventory_test.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::trel25::mo {
namespace ancestors_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace sim = ::zt::trelkit::simulator;
using MOR = types::ManagedObjectReference;

class AncestorsTest : public sim::invtest::InventoryTest {
 protected:
  Result<std::vector<xml::Value>> Of(const MOR& obj) {
    return Ancestors(zt::Context::Background(), *client, client->ServiceContent.PropertyCollector, obj);
  }

  // "name@Type:value<-parentType:parentValue" per entry, for whole-chain comparisons.
  static std::vector<std::string> Describe(const std::vector<xml::Value>& chain) {
    std::vector<std::string> out;
    for (const xml::Value& e : chain) {
      EXPECT_EQ(e.Type(), &desc::ManagedEntity);
      std::string s = e.FieldByName("Name")->Str() + "@" + Reference(e).Type + ":" + Reference(e).Value;
      if (const xml::Value* p = e.FieldByName("Parent")->Elem(); p != nullptr) {
        MOR r = MOR::ReadSlots(*p);
        s += "<-" + r.Type + ":" + r.Value;
      }
      out.push_back(s);
    }
    return out;
  }

  static std::string Ref(const MOR& r) { return r.Type + ":" + r.Value; }

  // Changes a field of a simulator object in place.
  static void Edit(const MOR& ref, const std::function<void(xml::Value&)>& fn) {
    sim::ObjectPtr obj = sim::Map().Get(ref);
    ASSERT_TRUE(obj);
    auto ctx = sim::Context::New();
    sim::Map().WithLock(*ctx, *obj, [&] { fn(obj->Mo()); });
  }
};

TEST_F(AncestorsTest, ChainsFromTheRootDown) {
  const MOR root = client->ServiceContent.RootFolder;
  const std::string r = Ref(root);
  struct Case {
    std::string what;
    MOR obj;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"root folder alone", root, {"Datacenters@" + r}},
      {"vm in a datacenter's vm folder",
       inv->vmC,
       {"Datacenters@" + r, "dc@" + Ref(inv->dc) + "<-" + r, "vm@" + Ref(inv->vmFolder) + "<-" + Ref(inv->dc),
        "vmC@" + Ref(inv->vmC) + "<-" + Ref(inv->vmFolder)}},
      {"datastore in a pod",
       inv->ds2,
       {"Datacenters@" + r, "dc@" + Ref(inv->dc) + "<-" + r, "datastore@" + Ref(inv->dsFolder) + "<-" + Ref(inv->dc),
        "pod@" + Ref(inv->pod) + "<-" + Ref(inv->dsFolder), "ds2@" + Ref(inv->ds2) + "<-" + Ref(inv->pod)}},
      {"host of a cluster",
       inv->h1,
       {"Datacenters@" + r, "dc@" + Ref(inv->dc) + "<-" + r, "host@" + Ref(inv->hostFolder) + "<-" + Ref(inv->dc),
        "cl@" + Ref(inv->cl) + "<-" + Ref(inv->hostFolder), "h1@" + Ref(inv->h1) + "<-" + Ref(inv->cl)}},
  };
  for (const Case& c : cases) {
    auto chain = Of(c.obj);
    ASSERT_TRUE(chain.has_value()) << c.what << ": " << chain.error().Message();
    EXPECT_EQ(Describe(*chain), c.want) << c.what;
  }
}

TEST_F(AncestorsTest, VmInAnApplicationContainerAndNetworkNames) {
  // A VM without a parent, inside an application container: the container becomes its parent and
  // the container's own chain precedes it.
  Edit(inv->vmE, [&](xml::Value& vm) {
    vm.FieldByName("Parent")->SetNil();
    vm.FieldByName("ParentKitbox")->SetElem(inv->kitbox.ToValue());
  });
  auto chain = Of(inv->vmE);
  ASSERT_TRUE(chain.has_value()) << chain.error().Message();
  std::vector<std::string> got = Describe(*chain);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[4], "Resources@" + Ref(inv->rp) + "<-" + Ref(inv->cl));
  EXPECT_EQ(got[5], "kitbox@" + Ref(inv->kitbox) + "<-" + Ref(inv->rp));
  EXPECT_EQ(got[6], "vmE@" + Ref(inv->vmE) + "<-" + Ref(inv->kitbox));

  // A port group's entry carries the network's own name; a distributed switch keeps its entity name.
  Edit(inv->pg, [&](xml::Value& pg) {
    pg.FieldByName("Name")->SetStr("");
    pg.FieldByName("NetworkName")->SetStr("pg-own");
  });
  chain = Of(inv->pg);
  ASSERT_TRUE(chain.has_value()) << chain.error().Message();
  EXPECT_EQ(Describe(*chain).back(), "pg-own@" + Ref(inv->pg) + "<-" + Ref(inv->netFolder));
  chain = Of(inv->dvs);
  ASSERT_TRUE(chain.has_value()) << chain.error().Message();
  EXPECT_EQ(chain->back().FieldByName("Name")->Str(), "dvs");
}

TEST_F(AncestorsTest, BrokenAnswersAndFailures) {
  // Two folders of one name in different places never mix: the chain follows references only.
  MOR dup = sim::invtest::InFolder(*sim::Context::New(), inv->f1, sim::Folder::New("vm", {"Folder", "VirtualMachine"}));
  auto chain = Of(inv->vmC);
  ASSERT_TRUE(chain.has_value()) << chain.error().Message();
  EXPECT_EQ(Reference((*chain)[2]), inv->vmFolder);
  chain = Of(dup);
  ASSERT_TRUE(chain.has_value()) << chain.error().Message();
  EXPECT_EQ(Describe(*chain), (std::vector<std::string>{"Datacenters@" + Ref(client->ServiceContent.RootFolder),
                                                        "f1@" + Ref(inv->f1) + "<-" + Ref(client->ServiceContent.RootFolder),
                                                        "vm@" + Ref(dup) + "<-" + Ref(inv->f1)}));

  // An entity without a name breaks the contract.
  Edit(inv->f1, [](xml::Value& f) { f.FieldByName("Name")->SetStr(""); });
  chain = Of(inv->vmB);
  ASSERT_FALSE(chain.has_value());
  EXPECT_EQ(chain.error().Message(),
            "types.ManagedObjectReference{Type:\"Folder\", Value:\"" + inv->f1.Value + "\"} Name is empty");

  // A missing link (the parent is not in the answer) ends with an error, not a chain of roots.
  Edit(inv->vmA, [](xml::Value& vm) { vm.FieldByName("Parent")->SetElem(MOR{"Folder", "group-gone"}.ToValue()); });
  chain = Of(inv->vmA);
  ASSERT_FALSE(chain.has_value());
  EXPECT_NE(chain.error().Message().find("incomplete inventory path"), std::string::npos) << chain.error().Message();

  // The retrieval's fault comes back unchanged.
  chain = Of(MOR{"VirtualMachine", "vm-none"});
  ASSERT_FALSE(chain.has_value());
  EXPECT_TRUE(soap::IsFault(chain.error(), types::desc::ManagedObjectNotFound)) << chain.error().Message();
}

TEST_F(AncestorsTest, RequestShape) {
  std::string x = test::records::Xml(AncestorsRequest({"PropertyCollector", "pc"}, {"VirtualMachine", "vm-1"}));
  const std::vector<std::string> in_order = {
      R"(<_this type="PropertyCollector">pc</_this>)",
      "<propSet><type>ManagedEntity</type><pathSet>name</pathSet><pathSet>parent</pathSet></propSet>",
      "<propSet><type>VirtualMachine</type><pathSet>parentKitbox</pathSet></propSet>",
      R"(<obj type="VirtualMachine">vm-1</obj><skip>false</skip>)",
      "<name>traverseParent</name><type>ManagedEntity</type><path>parent</path><skip>false</skip>",
      "<name>traverseParent</name></selectSet>",
      "<type>VirtualMachine</type><path>parentKitbox</path><skip>false</skip>",
  };
  size_t at = 0;
  for (const std::string& part : in_order) {
    size_t found = x.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\n in " << x;
    at = found + part.size();
  }
  EXPECT_EQ(x.find("<all>"), std::string::npos);
  EXPECT_EQ(x.find("reportMissingObjectsInResults"), std::string::npos);
}

}  // namespace
}  // namespace ancestors_test
}  // namespace zt::trelkit::trel25::mo
