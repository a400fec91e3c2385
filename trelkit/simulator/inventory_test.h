// A small inventory of every entity kind for the view and search tests, built in process on the
// default registry: each entity is linked into its parent's list before it is put, as the
// inventory's creators do.
//
//   root: vmA, f1 (vmB), dc
//   dc.vmFolder: vmC
//   dc.hostFolder: cl (host h1 [vm vmD], pool rp [Kitbox app kitbox [vm vmE], vm vmD]),
//                  cr (host h2, pool rp2)
//   dc.datastoreFolder: ds1, pod (ds2)
//   dc.networkFolder: net1, on1, pg, dvs
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "trelkit/session/manager.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/sim_test.h"
#include "trelkit/simulator/simulator.h"

namespace zt::trelkit::simulator::invtest {

// An entity of a mirror record type with a name (not registered).
inline ObjectPtr NewEntityOf(std::string_view type, std::string_view name) {
  auto obj = std::make_shared<Object>(xml::Value::Zero(*MirrorType(type)));
  Field(obj->Mo(), "Name")->SetStr(std::string(name));
  return obj;
}

// Links child into parent's field (a list, or a single reference) under the parent's lock, then
// puts it with parent as its parent.
inline MOR Link(Context& ctx, Object& parent, std::string_view field, ObjectPtr child) {
  Registry& map = Map();
  MOR ref;
  map.WithLock(ctx, parent, [&] {
    ref = map.reference(*child);
    xml::Value* slot = Field(parent.Mo(), field);
    if (slot->kind() == xml::Kind::kSlice) {
      std::vector<MOR> list = RefList(parent.Mo(), field);
      list.push_back(ref);
      SetRefList(parent.Mo(), field, list);
    } else {
      SetRefField(parent.Mo(), field, ref);
    }
    map.PutEntity(&parent, child, &ctx);
  });
  return ref;
}

// Adds an already registered reference to another list of parent (a VM that a host and a pool
// both list).
inline void AlsoList(Context& ctx, const MOR& parent, std::string_view field, const MOR& ref) {
  ObjectPtr p = Map().Get(parent);
  Map().AppendReference(ctx, *p, field, {ref});
}

inline MOR InFolder(Context& ctx, const MOR& folder, ObjectPtr child) {
  folderPutChild(ctx, *Map().Get(folder), child);
  return child->Reference();
}

struct Inventory {
  MOR vmA, f1, vmB, dc, vmFolder, hostFolder, dsFolder, netFolder, vmC, cl, h1, vmD, rp, kitbox, vmE, cr, h2, rp2, ds1,
      pod, ds2, net1, on1, pg, dvs;

  // Builds the inventory below root.
  explicit Inventory(const MOR& root) {
    auto ctx = Context::New();
    Context& c = *ctx;
    vmA = InFolder(c, root, NewEntityOf("VirtualMachine", "vmA"));
    f1 = InFolder(c, root, Folder::New("f1", {"Folder", "VirtualMachine"}));
    vmB = InFolder(c, f1, NewEntityOf("VirtualMachine", "vmB"));
    dc = InFolder(c, root, NewEntityOf("Datacenter", "dc"));
    ObjectPtr dcObj = Map().Get(dc);
    vmFolder = Link(c, *dcObj, "VmFolder", Folder::New("vm", {"Folder", "VirtualMachine"}));
    hostFolder = Link(c, *dcObj, "HostFolder", Folder::New("host", {"Folder", "ComputeResource"}));
    dsFolder = Link(c, *dcObj, "DatastoreFolder", Folder::New("datastore", {"Folder", "Datastore", "StoragePod"}));
    netFolder = Link(c, *dcObj, "NetworkFolder", Folder::New("network", {"Folder", "Network"}));
    vmC = InFolder(c, vmFolder, NewEntityOf("VirtualMachine", "vmC"));

    cl = InFolder(c, hostFolder, NewEntityOf("ClusterComputeResource", "cl"));
    h1 = Link(c, *Map().Get(cl), "Host", NewEntityOf("HostSystem", "h1"));
    rp = Link(c, *Map().Get(cl), "ResourcePool", NewEntityOf("ResourcePool", "Resources"));
    kitbox = Link(c, *Map().Get(rp), "ResourcePool", NewEntityOf("VirtualApp", "kitbox"));
    vmE = Link(c, *Map().Get(kitbox), "Vm", NewEntityOf("VirtualMachine", "vmE"));
    vmD = Link(c, *Map().Get(rp), "Vm", NewEntityOf("VirtualMachine", "vmD"));
    AlsoList(c, h1, "Vm", vmD);

    cr = InFolder(c, hostFolder, NewEntityOf("ComputeResource", "cr"));
    h2 = Link(c, *Map().Get(cr), "Host", NewEntityOf("HostSystem", "h2"));
    rp2 = Link(c, *Map().Get(cr), "ResourcePool", NewEntityOf("ResourcePool", "Resources"));

    ds1 = InFolder(c, dsFolder, NewEntityOf("Datastore", "ds1"));
    pod = InFolder(c, dsFolder, NewEntityOf("StoragePod", "pod"));
    ds2 = InFolder(c, pod, NewEntityOf("Datastore", "ds2"));

    net1 = InFolder(c, netFolder, NewEntityOf("Network", "net1"));
    on1 = InFolder(c, netFolder, NewEntityOf("OpaqueNetwork", "on1"));
    pg = InFolder(c, netFolder, NewEntityOf("DistributedVirtualPortgroup", "pg"));
    dvs = InFolder(c, netFolder, NewEntityOf("BrannixDistributedVirtualSwitch", "dvs"));
  }
};

// A started simulator, a SOAP client logged in to it, and the inventory above below the root.
class InventoryTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    client = NewSoapClient();
    sm = std::make_unique<session::Manager>(client);
    Login l = svc->Credentials();
    test::MustOk(sm->Login(zt::Context::Background(), session::UserInfo{l.Username, l.Password}));
    inv = std::make_unique<Inventory>(kRootFolderRef);
  }

  trel25::ClientPtr client;
  std::unique_ptr<session::Manager> sm;
  std::unique_ptr<Inventory> inv;
};

}  // namespace zt::trelkit::simulator::invtest
