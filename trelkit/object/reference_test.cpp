#include "trelkit/object/reference.h"

#include <memory>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "trelkit/internal/object/tenant_manager.h"
#include "trelkit/object/authorization_manager.h"
#include "trelkit/object/compute_resource.h"
#include "trelkit/object/datacenter.h"
#include "trelkit/object/datastore.h"
#include "trelkit/object/extension_manager.h"
#include "trelkit/object/file_manager.h"
#include "trelkit/object/folder.h"
#include "trelkit/object/host_certificate_manager.h"
#include "trelkit/object/host_config_manager.h"
#include "trelkit/object/host_managers.h"
#include "trelkit/object/host_system.h"
#include "trelkit/object/network.h"
#include "trelkit/object/option_manager.h"
#include "trelkit/object/resource_pool.h"
#include "trelkit/object/search_index.h"
#include "trelkit/object/task.h"
#include "trelkit/object/virtual_disk_manager.h"
#include "trelkit/object/virtual_machine.h"
#include "trelkit/typereg/typereg.h"
#include "trelkit/xferlink/lease.h"

namespace zt::trelkit::object {
namespace reference_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace errors = ::zt::platform::errors;

// A client that was never connected: enough for everything that makes no call.
trel25::ClientPtr OfflineClient() {
  auto c = std::make_shared<trel25::Client>();
  c->ServiceContent.RootFolder = {"Folder", "group-d1"};
  c->ServiceContent.SearchIndex = MOR{"SearchIndex", "SearchIndex"};
  c->ServiceContent.FileManager = MOR{"FileManager", "FileManager"};
  c->ServiceContent.AuthorizationManager = MOR{"AuthorizationManager", "AuthorizationManager"};
  return c;
}

class ReferenceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(typereg::InitTypeRegistry()); }
};

TEST_F(ReferenceTest, NameIsTheLastElementOfTheInventoryPath) {
  struct Case {
    std::string path, name;
  } cases[] = {
      {"", ""},
      {"/", "/"},
      {"///", "/"},
      {"/a/b/", "b"},
      {"/dc1/vm/", "vm"},
      {"/dc1/vm/web-01", "web-01"},
      {"web-01", "web-01"},
      {"a//", "a"},
      {"/a", "a"},
  };
  Common obj = NewCommon(OfflineClient(), {"Folder", "group-d1"});
  for (const Case& c : cases) {
    obj.SetInventoryPath(c.path);
    EXPECT_EQ(obj.Name(), c.name) << "path " << c.path;
    EXPECT_EQ(obj.InventoryPath, c.path);
  }
}

TEST_F(ReferenceTest, StringIsTheReferenceAndThePathWhenKnown) {
  Folder f = NewFolder(OfflineClient(), {"Folder", "group-d1"});
  EXPECT_EQ(f.String(), "Folder:group-d1");
  f.SetInventoryPath("/");
  EXPECT_EQ(f.String(), "Folder:group-d1 @ /");
  f.SetInventoryPath("/dc1/vm");
  EXPECT_EQ(f.String(), "Folder:group-d1 @ /dc1/vm");
}

TEST_F(ReferenceTest, ReferenceFromStringSplitsAtTheFirstColonAndKnowsOnlyRegisteredKinds) {
  struct Case {
    std::string text;
    std::optional<MOR> want;
  } cases[] = {
      {"VirtualMachine:vm-1:x", MOR{"VirtualMachine", "vm-1:x"}},
      {"VirtualMachine:vm-1", MOR{"VirtualMachine", "vm-1"}},
      {"Task:", MOR{"Task", ""}},
      {"Folder:group-d1", MOR{"Folder", "group-d1"}},
      {"VirtualMachine", std::nullopt},
      {"", std::nullopt},
      {":vm-1", std::nullopt},                // no kind
      {"NoSuchKind:x-1", std::nullopt},       // a kind the registry lacks
      {"virtualmachine:vm-1", std::nullopt},  // kinds compare exactly
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReferenceFromString(c.text), c.want) << c.text;
  }
}

// Whether ref holds a wrapper of exactly type W with client c, reference r and no inventory path.
template <class W>
::testing::AssertionResult Holds(const object::Reference& ref, const trel25::ClientPtr& c, const MOR& r) {
  if (!ref) return ::testing::AssertionFailure() << "no reference";
  if (typeid(*ref) != typeid(W)) return ::testing::AssertionFailure() << "holds " << typeid(*ref).name();
  const W& w = static_cast<const W&>(*ref);
  if (w.Client() != c) return ::testing::AssertionFailure() << "another client";
  if (w.Reference() != r) return ::testing::AssertionFailure() << "reference " << w.Reference().String();
  if (!w.InventoryPath.empty()) return ::testing::AssertionFailure() << "path " << w.InventoryPath;
  return ::testing::AssertionSuccess();
}

TEST_F(ReferenceTest, NewReferenceMakesTheWrapperOfEveryEntityKind) {
  trel25::ClientPtr c = OfflineClient();
  using Check =
      ::testing::AssertionResult (*)(const object::Reference&, const trel25::ClientPtr&, const MOR&);
  struct Case {
    std::string type;
    Check check;
  } cases[] = {
      {"Folder", &Holds<Folder>},
      {"StoragePod", &Holds<StoragePod>},
      {"Datacenter", &Holds<Datacenter>},
      {"ComputeResource", &Holds<ComputeResource>},
      {"ClusterComputeResource", &Holds<ClusterComputeResource>},
      {"ResourcePool", &Holds<ResourcePool>},
      {"VirtualApp", &Holds<VirtualApp>},
      {"HostSystem", &Holds<HostSystem>},
      {"VirtualMachine", &Holds<VirtualMachine>},
      {"Datastore", &Holds<Datastore>},
      {"Network", &Holds<Network>},
      {"OpaqueNetwork", &Holds<OpaqueNetwork>},
      {"DistributedVirtualPortgroup", &Holds<DistributedVirtualPortgroup>},
      {"DistributedVirtualSwitch", &Holds<DistributedVirtualSwitch>},
      {"BrannixDistributedVirtualSwitch", &Holds<BrannixDistributedVirtualSwitch>},
  };
  for (const Case& tc : cases) {
    MOR ref{tc.type, "obj-7"};
    Result<object::Reference> got = NewReference(c, ref);
    ASSERT_TRUE(got.has_value()) << tc.type << ": " << got.error().Message();
    EXPECT_TRUE(tc.check(*got, c, ref)) << tc.type;
    EXPECT_EQ((*got)->Reference(), ref);
  }

  // A pod is a folder of the pod's own reference; a datastore from a bare reference has no
  // datacenter path; a cluster is a compute resource; the product's switch a distributed switch.
  MOR pod_ref{"StoragePod", "group-p1"};
  auto pod = std::dynamic_pointer_cast<const StoragePod>(*NewReference(c, pod_ref));
  ASSERT_NE(pod, nullptr);
  EXPECT_EQ(static_cast<const Folder&>(*pod).Reference(), pod_ref);
  auto ds = std::dynamic_pointer_cast<const Datastore>(*NewReference(c, {"Datastore", "datastore-1"}));
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ds->DatacenterPath, "");
  EXPECT_NE(
      std::dynamic_pointer_cast<const ComputeResource>(*NewReference(c, {"ClusterComputeResource", "c"})),
      nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<const DistributedVirtualSwitch>(
                *NewReference(c, {"BrannixDistributedVirtualSwitch", "dvs-1"})),
            nullptr);
}

TEST_F(ReferenceTest, NewReferenceOfAnUnknownKindIsAnErrorNotAnAbort) {
  // Managed objects that are no inventory entities, a kind in another case, and no kind.
  for (std::string type : {"Task", "PropertyCollector", "folder", "VirtualMachineX", ""}) {
    Result<object::Reference> got = NewReference(OfflineClient(), {type, "x-1"});
    ASSERT_FALSE(got.has_value()) << type;
    EXPECT_EQ(got.error().Message(), "Unknown managed entity: " + type);
  }
}

TEST_F(ReferenceTest, ReferencesOfPlainReferencesMirrorRecordsAndLeases) {
  MOR ref{"VirtualMachine", "vm-4"};
  EXPECT_EQ(ReferenceOf(ref)->Reference(), ref);
  EXPECT_EQ(ref.Reference(), ref);
  xml::Value rec = test::Must(trel25::mo::New("VirtualMachine"));
  trel25::mo::SetReference(rec, ref);
  EXPECT_EQ(ReferenceOf(rec)->Reference(), ref);
  // A mixed list of wrappers.
  trel25::ClientPtr c = OfflineClient();
  std::vector<object::Reference> list = {
      std::make_shared<VirtualMachine>(NewVirtualMachine(c, ref)),
      std::make_shared<xferlink::Lease>(xferlink::NewLease(c, {"HttpNfcLease", "l"})),
      ReferenceOf(MOR{"Folder", "f"})};
  EXPECT_EQ(list[1]->Reference(), (MOR{"HttpNfcLease", "l"}));
}

TEST_F(ReferenceTest, ConstructorsTakeTheServiceContentsManagersWithoutCallingTheServer) {
  trel25::ClientPtr c = OfflineClient();
  Folder root = NewRootFolder(c);
  EXPECT_EQ(root.Reference(), c->ServiceContent.RootFolder);
  EXPECT_EQ(root.InventoryPath, "/");
  EXPECT_EQ(root.Name(), "/");
  EXPECT_EQ(NewSearchIndex(c).Reference(), (MOR{"SearchIndex", "SearchIndex"}));
  EXPECT_EQ(NewFileManager(c).Reference(), (MOR{"FileManager", "FileManager"}));
  EXPECT_EQ(NewAuthorizationManager(c).Reference(), (MOR{"AuthorizationManager", "AuthorizationManager"}));
  // A manager the server does not name gives an empty reference, not a crash.
  EXPECT_EQ(NewVirtualDiskManager(c).Reference(), MOR{});
  EXPECT_EQ(NewExtensionManager(c).Reference(), MOR{});
  EXPECT_EQ(internal::object::NewTenantManager(c).Reference(), MOR{});

  MOR host{"HostSystem", "host-9"};
  HostConfigManager cm = NewHostConfigManager(c, host);
  EXPECT_EQ(cm.Reference(), host);
  HostVirtualNicManager nic = NewHostVirtualNicManager(c, {"HostVirtualNicManager", "vnic-9"}, host);
  EXPECT_EQ(nic.Reference(), (MOR{"HostVirtualNicManager", "vnic-9"}));
  EXPECT_EQ(nic.Host.Reference(), host);
  EXPECT_EQ(nic.Host.Client(), c);
  HostCertificateManager cert = NewHostCertificateManager(c, {"HostCertificateManager", "cert-9"}, host);
  EXPECT_EQ(cert.Host.Reference(), host);
  EXPECT_EQ(NewTask(c, {"Task", "task-1"}).String(), "Task:task-1");
}

TEST_F(ReferenceTest, PackageErrorsKeepTheirTextAndIdentity) {
  EXPECT_EQ(ErrNotSupported().Message(), "product/version specific feature not supported by target");
  EXPECT_EQ(ErrKeyNameNotFound().Message(), "key name not found");
  EXPECT_TRUE(errors::Is(errors::Wrap(ErrNotSupported(), "host-9"), ErrNotSupported()));
  EXPECT_FALSE(errors::Is(errors::New(ErrNotSupported().Message()), ErrNotSupported()));
}

}  // namespace
}  // namespace reference_test
}  // namespace zt::trelkit::object
