// Storage pods and the storage resource manager over HTTPS, through the project's folder wrappers
// and SOAP calls: moves into a pod, the scheduler switch, and placement recommendations with their
// checks.
#include "trelkit/simulator/storage_resource_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/support/support.h"
#include "trelkit/object/folder.h"
#include "trelkit/simulator/datastore_test.h"
#include "trelkit/simulator/task.h"
#include "trelkit/trel25/soap/envelope.h"

namespace zt::trelkit::simulator::srm_test {
namespace {

using namespace dstest;  // NOLINT
using Strings = std::vector<std::string>;

class PodTest : public DatastoreFixture {
 protected:
  void SetUp() override {
    DatastoreFixture::SetUp();
    ds1 = test::Must(CreateLocal(h1, "ds1", Dir("ds1")));
    ds2 = test::Must(CreateLocal(h1, "ds2", Dir("ds2")));
    ds3 = test::Must(CreateLocal(h1, "ds3", Dir("ds3")));
    pod = NewPod("pod");
  }

  MOR NewPod(const std::string& name) {
    return test::Must(object::NewFolder(client, dsFolder).CreateStoragePod(zt::Context::Background(), name)).Reference();
  }

  // MoveIntoFolder_Task on a pod or folder, waited for.
  types::TaskInfo Move(const MOR& into, const Refs& list) {
    return TaskOf(object::NewFolder(client, into).MoveInto(zt::Context::Background(), list));
  }
  static std::string FaultName(const types::TaskInfo& info) {
    if (!info.Error) return "";
    const xml::Value* f = Held(info.Error->Fault);
    return f == nullptr ? "" : std::string(f->Type()->name);
  }

  types::TaskInfo Configure(const MOR& p, std::optional<bool> enabled, std::string behavior) {
    xml::Value req = Request(tdesc::ConfigureStorageLoadwiseForPod_Task, kStorageResourceManagerRef);
    SetRefField(req, "Pod", p);
    xml::Value spec = xml::Value::Zero(tdesc::StorageLoadwisePodConfigSpec);
    if (enabled) spec.FieldByName("Enabled")->Fill().SetBool(*enabled);
    spec.FieldByName("DefaultVmBehavior")->SetStr(std::move(behavior));
    AssignValue(*req.FieldByName("Spec")->FieldByName("PodConfigSpec"), spec);
    return TaskOf(Call(mdesc::ConfigureStorageLoadwiseForPod_TaskBody, req));
  }

  // A placement spec of that type naming the pods in initialVmConfig, each with those disk ids.
  static xml::Value Placement(std::string type, const Refs& pods, const std::vector<int>& disks = {}) {
    xml::Value s = xml::Value::Zero(tdesc::StoragePlacementSpec);
    s.FieldByName("Type")->SetStr(std::move(type));
    xml::Value& sel = *s.FieldByName("PodSelectionSpec");
    for (const MOR& p : pods) {
      xml::Value c = xml::Value::Zero(tdesc::VmPodConfigForPlacement);
      p.WriteSlots(*c.FieldByName("StoragePod"));
      for (int id : disks) {
        xml::Value d = xml::Value::Zero(tdesc::PodDiskLocator);
        d.FieldByName("DiskId")->SetInt(id);
        AssignValue(c.FieldByName("Disk")->AppendZero(), d);
      }
      AssignValue(sel.FieldByName("InitialVmConfig")->AppendZero(), c);
    }
    return s;
  }
  Result<xml::Value> Recommend(const xml::Value& spec) {
    xml::Value req = Request(tdesc::RecommendDatastores, kStorageResourceManagerRef);
    AssignValue(*req.FieldByName("StorageSpec"), spec);
    ZT_TRY(xml::Value res, Call(mdesc::RecommendDatastoresBody, req));
    return HeldOf(*res.FieldByName("Returnval")).Clone();
  }
  // The invalidProperty of the InvalidArgument a refused request answers ("-" for another answer).
  std::string Refused(const xml::Value& spec) {
    Result<xml::Value> r = Recommend(spec);
    if (r) return "-";
    if (!trel25::soap::IsFault(r.error(), tdesc::InvalidArgument)) return "-" + r.error().Message();
    return Text(FaultOf(r.error()), "InvalidProperty");
  }
  // "key:pod:destination" of each recommendation.
  static Strings Keys(const xml::Value& result) {
    Strings out;
    for (const xml::Value& item : result.FieldByName("Recommendations")->Items()) {
      const xml::Value& r = HeldOf(item);
      const auto& actions = r.FieldByName("Action")->Items();
      std::string dest = actions.empty() ? "" : RefField(HeldOf(actions[0]), "Destination").Value;
      out.push_back(Text(r, "Key") + ":" + RefField(r, "Target").Value + ":" + dest);
    }
    return out;
  }

  MOR ds1, ds2, ds3, pod;
};

TEST_F(PodTest, MovesIntoAPodKeepOrderAndParents) {
  types::TaskInfo one = Move(pod, {ds1});
  EXPECT_EQ(one.State, "success");
  EXPECT_EQ(one.Name, "MoveIntoFolder");
  EXPECT_EQ(one.Entity, std::optional<MOR>(pod));
  types::TaskInfo two = Move(pod, {ds3, ds2});
  EXPECT_EQ(two.State, "success");
  EXPECT_EQ(Lists(pod, "ChildEntity"), (Refs{ds1, ds3, ds2}));
  EXPECT_EQ(Lists(dsFolder, "ChildEntity"), Refs{pod});
  for (const MOR& ds : {ds1, ds2, ds3}) {
    EXPECT_EQ(*Parent(*Map().Get(ds)), pod);
    EXPECT_TRUE(Has(Lists(dc, "Datastore"), ds)) << ds.String();  // still the datacenter's
  }
  // Out of a pod (its parent is no folder), into a pod again, or a kind a pod does not hold.
  EXPECT_EQ(FaultName(Move(dsFolder, {ds1})), "NotSupported");
  MOR other = NewPod("other");
  EXPECT_EQ(FaultName(Move(other, {ds1})), "NotSupported");
  EXPECT_EQ(FaultName(Move(other, {h1})), "NotSupported");
  EXPECT_EQ(FaultName(Move(other, {MOR{"Datastore", "datastore-404"}})), "ManagedObjectNotFound");
  EXPECT_TRUE(Lists(other, "ChildEntity").empty());
  EXPECT_EQ(Lists(pod, "ChildEntity"), (Refs{ds1, ds3, ds2}));
}

TEST_F(PodTest, RecommendationsPerDatastoreOfEveryNamedPod) {
  ASSERT_EQ(Move(pod, {ds1, ds2}).State, "success");
  const std::string p = pod.Value, a = ds1.Value, b = ds2.Value;
  xml::Value once = test::Must(Recommend(Placement("relocate", {pod})));
  EXPECT_EQ(Keys(once), (Strings{"1:" + p + ":" + a, "2:" + p + ":" + b}));
  const xml::Value& r = HeldOf(once.FieldByName("Recommendations")->Items()[0]);
  EXPECT_EQ(Text(r, "Type"), "V1");
  EXPECT_EQ(Field(r, "Rating")->Int(), 1);
  EXPECT_EQ(Text(r, "Reason"), "storagePlacement");
  EXPECT_EQ(Text(r, "ReasonText"), "Satisfy storage initial placement requests");
  const xml::Value& action = HeldOf(r.FieldByName("Action")->Items()[0]);
  EXPECT_EQ(action.Type(), &tdesc::StoragePlacementAction);
  EXPECT_EQ(Text(action, "Type"), "StoragePlacementV1");
  EXPECT_EQ(RefField(RecordAt(action, "RelocateSpec"), "Datastore"), ds1);
  EXPECT_EQ(Text(RecordAt(action, "RelocateSpec"), "DiskMoveType"), "moveAllDiskBackingsAndAllowSharing");
  EXPECT_FLOAT_EQ(static_cast<float>(Field(action, "SpaceUtilBefore")->Float()), 5.002972f);
  EXPECT_FLOAT_EQ(static_cast<float>(Field(action, "SpaceDemandAfter")->Float()), 5.894514f);

  xml::Value twice = test::Must(Recommend(Placement("relocate", {pod, pod})));
  EXPECT_EQ(Keys(twice), (Strings{"1:" + p + ":" + a, "2:" + p + ":" + b, "3:" + p + ":" + a, "4:" + p + ":" + b}));
  // No pod named: no recommendation, whatever the type once its checks pass.
  EXPECT_TRUE(Keys(test::Must(Recommend(Placement("relocate", {})))).empty());

  // An empty pod is not usable; a disabled one neither, until it is switched on again.
  MOR empty = NewPod("empty");
  EXPECT_EQ(Refused(Placement("relocate", {empty})), "podSelectionSpec.storagePod");
  EXPECT_EQ(Refused(Placement("relocate", {ds1})), "podSelectionSpec.storagePod");
  types::TaskInfo off = Configure(pod, false, "manual");
  EXPECT_EQ(off.State, "success");
  EXPECT_EQ(off.Name, "ConfigureStorageLoadwiseForPod");
  const xml::Value& config = RecordAt(Mo(pod), "PodStorageLoadwiseEntry.StorageLoadwiseConfig.PodConfig");
  EXPECT_FALSE(Field(config, "Enabled")->Bool());
  EXPECT_EQ(Text(config, "DefaultVmBehavior"), "manual");
  EXPECT_EQ(Refused(Placement("relocate", {pod})), "podSelectionSpec.storagePod");
  EXPECT_EQ(Configure(pod, std::nullopt, "").State, "success");  // nothing asked: nothing changes
  EXPECT_EQ(Text(config, "DefaultVmBehavior"), "manual");
  EXPECT_EQ(Configure(pod, true, "").State, "success");
  EXPECT_EQ(Keys(test::Must(Recommend(Placement("relocate", {pod})))).size(), 2u);
  EXPECT_EQ(Configure(ds1, true, "").State, "error");  // not a pod
}

TEST_F(PodTest, CreateAndCloneChecks) {
  ASSERT_EQ(Move(pod, {ds1}).State, "success");
  auto create = [&](bool pool, bool config, bool files, bool selected, int deviceKey, std::vector<int> disks) {
    xml::Value s = Placement("create", {pod}, disks);
    if (pool) SetRefField(s, "ResourcePool", MOR{"ResourcePool", "resgroup-1"});
    if (selected) SetRefField(*s.FieldByName("PodSelectionSpec"), "StoragePod", pod);
    if (config) {
      xml::Value c = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
      if (files) c.FieldByName("Files")->Fill().FieldByName("VmPathName")->SetStr("[ds1] vm/vm.holcfg");
      xml::Value disk = xml::Value::Zero(tdesc::VirtualDisk);
      disk.FieldByName("Key")->SetInt(deviceKey);
      xml::Value change = xml::Value::Zero(tdesc::VirtualDeviceConfigSpec);
      change.FieldByName("Operation")->SetStr("add");
      AssignValue(*change.FieldByName("Device"), disk);
      AssignValue(c.FieldByName("DeviceChange")->AppendZero(), change);
      AssignValue(*s.FieldByName("ConfigSpec"), c);
    }
    return s;
  };
  EXPECT_EQ(Refused(create(false, true, true, false, -100, {})), "resourcePool");
  EXPECT_EQ(Refused(create(true, false, true, false, -100, {})), "configSpec");
  EXPECT_EQ(Refused(create(true, true, false, false, -100, {})), "configSpec.files");
  EXPECT_EQ(Refused(create(true, true, true, false, -100, {-101})), "podSelectionSpec.initialVmConfig.disk.fileBacking");
  // The disk the request adds matches its locator; a usable pod stands in for the files.
  EXPECT_EQ(Keys(test::Must(Recommend(create(true, true, true, false, -100, {-100})))).size(), 1u);
  EXPECT_EQ(Keys(test::Must(Recommend(create(true, true, false, true, -100, {-100})))).size(), 1u);

  auto clone = [&](int missing, std::vector<int> disks) {
    xml::Value s = Placement("clone", {pod}, disks);
    if (missing != 0) SetRefField(s, "Folder", vmFolder);
    if (missing != 1) SetRefField(s, "Vm", MOR{"VirtualMachine", "vm-1"});
    if (missing != 2) s.FieldByName("CloneName")->SetStr("copy");
    if (missing != 3) s.FieldByName("CloneSpec")->Fill();
    return s;
  };
  EXPECT_EQ(Refused(clone(0, {})), "folder");
  EXPECT_EQ(Refused(clone(1, {})), "vm");
  EXPECT_EQ(Refused(clone(2, {})), "cloneName");
  EXPECT_EQ(Refused(clone(3, {})), "cloneSpec");
  // A clone brings no devices: any disk locator fails.
  EXPECT_EQ(Refused(clone(-1, {0})), "podSelectionSpec.initialVmConfig.disk.fileBacking");
  EXPECT_EQ(Keys(test::Must(Recommend(clone(-1, {})))).size(), 1u);
}

}  // namespace
}  // namespace zt::trelkit::simulator::srm_test
