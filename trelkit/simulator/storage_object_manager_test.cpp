// Storage objects over HTTPS: creation with its disk files, listing, retrieval, snapshots,
// extension, tags, registration of an existing disk, reconciliation and deletion.
#include "trelkit/simulator/storage_object_manager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/support/support.h"
#include "trelkit/simulator/datastore_test.h"

namespace zt::trelkit::simulator::plinth_test {
namespace {

using namespace dstest;  // NOLINT
using Strings = std::vector<std::string>;

class PlinthTest : public DatastoreFixture {
 protected:
  void SetUp() override {
    DatastoreFixture::SetUp();
    ds = test::Must(CreateLocal(h1, "ds1", Dir("ds1")));
    mgr = ManagerRef("PlinthObjectManager");
  }

  static void SetId(xml::Value& req, const std::string& id) { req.FieldByName("Id")->FieldByName("Id")->SetStr(id); }

  xml::Value Req(const xml::TypeDescription& t, const std::string& id = "") {
    xml::Value r = Request(t, mgr);
    if (xml::Value* d = r.FieldByName("Datastore")) MOR(ds).WriteSlots(*d);
    if (!id.empty()) SetId(r, id);
    return r;
  }

  // CreateDisk_Task: the new object's config.
  xml::Value Create(std::string name, int64_t mb, std::string path = "") {
    xml::Value req = Req(tdesc::CreateDisk_Task);
    xml::Value& spec = *req.FieldByName("Spec");
    spec.FieldByName("Name")->SetStr(std::move(name));
    spec.FieldByName("CapacityInMB")->SetInt(mb);
    xml::Value backing = xml::Value::Zero(tdesc::PlinthlmCreateSpecDiskFileBackingSpec);
    SetRefField(backing, "Datastore", ds);
    backing.FieldByName("Path")->SetStr(std::move(path));
    backing.FieldByName("ProvisioningType")->SetStr("thin");
    AssignValue(*spec.FieldByName("BackingSpec"), backing);
    types::TaskInfo info = TaskOf(Call(mdesc::CreateDisk_TaskBody, req));
    EXPECT_EQ(info.State, "success");
    return RecordAt(HeldOf(info.Result), "Config").Clone();
  }

  Strings List() {
    xml::Value res = test::Must(Call(mdesc::ListPlinthObjectBody, Req(tdesc::ListPlinthObject)));
    Strings ids;
    for (const xml::Value& id : res.FieldByName("Returnval")->Items()) ids.push_back(Text(HeldOf(id), "Id"));
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  Result<xml::Value> Retrieve(const std::string& id) {
    ZT_TRY(xml::Value res, Call(mdesc::RetrievePlinthObjectBody, Req(tdesc::RetrievePlinthObject, id)));
    return HeldOf(*res.FieldByName("Returnval")).Clone();
  }

  std::string Local(std::string_view rel) const { return root + "/ds1/" + std::string(rel); }

  MOR ds, mgr;
};

TEST_F(PlinthTest, CreateRetrieveSnapshotsExtendAndDelete) {
  xml::Value cfg = Create("disk-a", 1024);
  std::string id = textAt(cfg, {"Id", "Id"});
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(textAt(cfg, {"Backing", "FilePath"}), "[ds1] solodisk/" + id + ".plattimg");
  EXPECT_EQ(textAt(cfg, {"Backing", "ProvisioningType"}), "thin");
  EXPECT_EQ(TextList(cfg, "ConsumptionType"), Strings{"disk"});
  EXPECT_TRUE(fs::exists(Local("solodisk/" + id + ".plattimg")));
  EXPECT_TRUE(fs::exists(Local("solodisk/" + id + "-flat.plattimg")));
  struct stat st {};
  ASSERT_EQ(::stat(Local("solodisk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777 & ~0022u, 0750u & ~0022u);

  fs::create_directories(Local("mine"));  // a given path's folder must be there
  xml::Value other = Create("disk-b", 10, "mine/b.plattimg");
  std::string id2 = textAt(other, {"Id", "Id"});
  EXPECT_TRUE(fs::exists(Local("mine/b.plattimg")));
  Strings both = {id, id2};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(List(), both);
  EXPECT_EQ(Text(RecordAt(test::Must(Retrieve(id)), "Config"), "Name"), "disk-a");
  Result<xml::Value> none = Retrieve("no-such-id");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(FaultOf(none.error()).Type(), &tdesc::NotFound);

  // Snapshots: created in order, one deleted, a missing one refused.
  std::vector<std::string> snaps;
  for (const char* d : {"first", "second"}) {
    xml::Value req = Req(tdesc::PlinthObjectCreateSnapshot_Task, id);
    req.FieldByName("Description")->SetStr(d);
    types::TaskInfo info = TaskOf(Call(mdesc::PlinthObjectCreateSnapshot_TaskBody, req));
    ASSERT_EQ(info.State, "success");
    snaps.push_back(Text(HeldOf(info.Result), "Id"));
  }
  xml::Value del = Req(tdesc::DeleteSnapshot_Task, id);
  del.FieldByName("SnapshotId")->FieldByName("Id")->SetStr(snaps[0]);
  EXPECT_EQ(TaskOf(Call(mdesc::DeleteSnapshot_TaskBody, del)).State, "success");
  EXPECT_EQ(TaskOf(Call(mdesc::DeleteSnapshot_TaskBody, del)).State, "error");
  xml::Value info = test::Must(Call(mdesc::RetrieveSnapshotInfoBody, Req(tdesc::RetrieveSnapshotInfo, id)));
  const auto& list = HeldOf(*info.FieldByName("Returnval")).FieldByName("Snapshots")->Items();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(Text(HeldOf(list[0]), "Description"), "second");

  xml::Value ext = Req(tdesc::ExtendDisk_Task, id);
  ext.FieldByName("NewCapacityInMB")->SetInt(2048);
  EXPECT_EQ(TaskOf(Call(mdesc::ExtendDisk_TaskBody, ext)).State, "success");
  EXPECT_EQ(RecordAt(test::Must(Retrieve(id)), "Config.CapacityInMB").Int(), 2048);
  SetId(ext, "no-such-id");
  EXPECT_EQ(HeldOf(TaskOf(Call(mdesc::ExtendDisk_TaskBody, ext)).Error->Fault).Type(), &tdesc::InvalidArgument);

  EXPECT_EQ(TaskOf(Call(mdesc::DeletePlinthObject_TaskBody, Req(tdesc::DeletePlinthObject_Task, id))).State, "success");
  EXPECT_EQ(List(), Strings{id2});
  EXPECT_TRUE(test::Eventually([&] { return !fs::exists(Local("solodisk/" + id + ".plattimg")); }));
  EXPECT_EQ(TaskOf(Call(mdesc::DeletePlinthObject_TaskBody, Req(tdesc::DeletePlinthObject_Task, id))).State, "error");
}

TEST_F(PlinthTest, TagsAttachListAndDetach) {
  std::string a = textAt(Create("a", 1), {"Id", "Id"});
  std::string b = textAt(Create("b", 1), {"Id", "Id"});
  auto tag = [&](const xml::TypeDescription& t, const xml::TypeDescription& body, const std::string& id,
                 const std::string& name) {
    xml::Value req = Req(t, id);
    req.FieldByName("Category")->SetStr("tier");
    req.FieldByName("Tag")->SetStr(name);
    return Call(body, req);
  };
  for (const std::string& id : {a, b}) test::Must(tag(tdesc::AttachTagToPlinthObject, mdesc::AttachTagToPlinthObjectBody, id, "gold"));
  test::Must(tag(tdesc::AttachTagToPlinthObject, mdesc::AttachTagToPlinthObjectBody, a, "fast"));

  xml::Value q = Req(tdesc::ListPlinthObjectsAttachedToTag);
  q.FieldByName("Category")->SetStr("tier");
  q.FieldByName("Tag")->SetStr("gold");
  xml::Value objs = test::Must(Call(mdesc::ListPlinthObjectsAttachedToTagBody, q));
  Strings ids;
  for (const xml::Value& v : objs.FieldByName("Returnval")->Items()) ids.push_back(Text(HeldOf(v), "Id"));
  Strings want = {a, b};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ids, want);

  xml::Value tags = test::Must(Call(mdesc::ListTagsAttachedToPlinthObjectBody, Req(tdesc::ListTagsAttachedToPlinthObject, a)));
  Strings names;
  for (const xml::Value& v : tags.FieldByName("Returnval")->Items()) names.push_back(Text(HeldOf(v), "TagName"));
  EXPECT_EQ(names, (Strings{"fast", "gold"}));

  test::Must(tag(tdesc::DetachTagFromPlinthObject, mdesc::DetachTagFromPlinthObjectBody, b, "gold"));
  Result<xml::Value> again = tag(tdesc::DetachTagFromPlinthObject, mdesc::DetachTagFromPlinthObjectBody, b, "gold");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(FaultOf(again.error()).Type(), &tdesc::NotFound);
}

TEST_F(PlinthTest, RegisterAnExistingDiskAndReconcile) {
  fs::create_directories(Local("disks"));
  std::ofstream(Local("disks/x.plattimg")) << "descriptor";
  auto reg = [&](std::string path) {
    xml::Value req = Request(tdesc::RegisterDisk, mgr);
    req.FieldByName("Path")->SetStr(std::move(path));
    req.FieldByName("Name")->SetStr("x");
    return Call(mdesc::RegisterDiskBody, req);
  };
  std::string url = "https://127.0.0.1/folder/disks/x.plattimg?dcPath=dc1&dsName=ds1";
  xml::Value made = test::Must(reg(url));
  const xml::Value& cfg = RecordAt(HeldOf(*made.FieldByName("Returnval")), "Config");
  std::string id = textAt(cfg, {"Id", "Id"});
  EXPECT_EQ(textAt(cfg, {"Backing", "FilePath"}), "[ds1] disks/x.plattimg");
  EXPECT_EQ(RecordAt(cfg, "CapacityInMB").Int(), 0);

  for (const std::string& bad : {url,  // registered already
                                 std::string("https://127.0.0.1/folder/disks/none.plattimg?dcPath=dc1&dsName=ds1"),
                                 std::string("https://127.0.0.1/folder/disks?dcPath=dc1&dsName=ds1"),
                                 std::string("https://127.0.0.1/folder/disks/x.plattimg?dcPath=dc1&dsName=nods")}) {
    Result<xml::Value> r = reg(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(Text(FaultOf(r.error()), "InvalidProperty"), "path") << bad;
  }

  std::string kept = textAt(Create("kept", 1), {"Id", "Id"});
  fs::remove(Local("disks/x.plattimg"));
  Result<xml::Value> gone = Retrieve(id);
  ASSERT_FALSE(gone.has_value());
  EXPECT_NE(FaultStringOf(gone.error()).find("x.plattimg"), std::string::npos) << FaultStringOf(gone.error());
  EXPECT_EQ(TaskOf(Call(mdesc::ReconcileDatastoreInventory_TaskBody, Req(tdesc::ReconcileDatastoreInventory_Task))).State,
            "success");
  EXPECT_EQ(List(), Strings{kept});
}

}  // namespace
}  // namespace zt::trelkit::simulator::plinth_test
