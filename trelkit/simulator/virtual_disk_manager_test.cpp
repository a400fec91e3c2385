#include "trelkit/simulator/virtual_disk_manager.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/support/support.h"
#include "trelkit/simulator/datastore_test.h"
#include "trelkit/simulator/option_manager.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {
namespace virtual_disk_manager_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace fs = std::filesystem;

// The disk manager over HTTPS on a datastore "ds1" of the datacenter dc1, with a folder vm1.
class DiskManagerTest : public dstest::DatastoreFixture {
 public:
  void SetUp() override {
    DatastoreFixture::SetUp();
    dsDir = Dir("ds1/vm1");
    dsDir = root + "/ds1";
    test::Must(CreateLocal(h1, "ds1", dsDir));
  }

  types::TaskInfo Create(std::string name) {
    xml::Value req = Request(tdesc::CreateVirtualDisk_Task, kVirtualDiskManagerRef);
    req.FieldByName("Name")->SetStr(std::move(name));
    SetRefField(req, "Datacenter", dc);
    return TaskOf(Call(mdesc::CreateVirtualDisk_TaskBody, req));
  }
  types::TaskInfo Delete(std::string name) {
    xml::Value req = Request(tdesc::DeleteVirtualDisk_Task, kVirtualDiskManagerRef);
    req.FieldByName("Name")->SetStr(std::move(name));
    SetRefField(req, "Datacenter", dc);
    return TaskOf(Call(mdesc::DeleteVirtualDisk_TaskBody, req));
  }
  types::TaskInfo Transfer(bool copy, std::string src, std::string dst, bool force, bool destSpec = false) {
    xml::Value req = Request(copy ? tdesc::CopyVirtualDisk_Task : tdesc::MoveVirtualDisk_Task, kVirtualDiskManagerRef);
    req.FieldByName("SourceName")->SetStr(std::move(src));
    SetRefField(req, "SourceDatacenter", dc);
    req.FieldByName("DestName")->SetStr(std::move(dst));
    SetRefField(req, "DestDatacenter", dc);
    if (force) req.FieldByName("Force")->Fill().SetBool(true);
    if (destSpec) {
      xml::Value spec = xml::Value::Zero(tdesc::FileBackedVirtualDiskSpec);
      spec.FieldByName("DiskType")->SetStr("thin");
      spec.FieldByName("AdapterType")->SetStr("lsiLogic");
      AssignValue(*req.FieldByName("DestSpec"), spec);
    }
    return TaskOf(Call(copy ? mdesc::CopyVirtualDisk_TaskBody : mdesc::MoveVirtualDisk_TaskBody, req));
  }
  Result<std::string> QueryUuid(std::string name, std::optional<MOR> inDc) {
    xml::Value req = Request(tdesc::QueryVirtualDiskUuid, kVirtualDiskManagerRef);
    req.FieldByName("Name")->SetStr(std::move(name));
    if (inDc) SetRefField(req, "Datacenter", *inDc);
    ZT_TRY(xml::Value res, Call(mdesc::QueryVirtualDiskUuidBody, req));
    return Text(res, "Returnval");
  }
  static const xml::Value& TaskFault(const types::TaskInfo& info) {
    static const xml::Value none;
    EXPECT_EQ(info.State, "error");
    if (!info.Error) return none;
    return HeldOf(info.Error->Fault);
  }
  std::string Local(std::string_view rel) const { return dsDir + "/" + std::string(rel); }
  void Touch(std::string_view rel, std::string_view content = "") { test::Must(tmp.Write("ds1/" + std::string(rel), content)); }

  std::string dsDir;
};

TEST_F(DiskManagerTest, CreateMakesTheEmptyFilePairAndRefusesAnExistingDisk) {
  types::TaskInfo made = Create("[ds1] vm1/disk.plattimg");
  EXPECT_EQ(made.State, "success");
  EXPECT_EQ(HeldOf(made.Result).Str(), "[ds1] vm1/disk.plattimg");
  for (std::string f : {"vm1/disk-flat.plattimg", "vm1/disk.plattimg"}) {
    EXPECT_TRUE(fs::is_regular_file(Local(f))) << f;
    EXPECT_EQ(fs::file_size(Local(f)), 0u) << f;
    struct stat st {};
    ASSERT_EQ(::stat(Local(f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }

  const xml::Value& again = TaskFault(Create("[ds1] vm1/disk.plattimg"));
  EXPECT_EQ(again.Type(), &tdesc::FileAlreadyExists);
  EXPECT_EQ(Text(again, "File"), Local("vm1/disk-flat.plattimg"));

  // Only the descriptor there: the flat extent is made, then the descriptor is refused.
  Touch("vm1/half.plattimg", "descriptor");
  const xml::Value& half = TaskFault(Create("[ds1] vm1/half.plattimg"));
  EXPECT_EQ(half.Type(), &tdesc::FileAlreadyExists);
  EXPECT_EQ(Text(half, "File"), Local("vm1/half.plattimg"));
  EXPECT_TRUE(fs::exists(Local("vm1/half-flat.plattimg")));

  const xml::Value& noDir = TaskFault(Create("[ds1] none/disk.plattimg"));
  EXPECT_EQ(noDir.Type(), &tdesc::FileNotFound);
  EXPECT_EQ(Text(noDir, "File"), Local("none/disk-flat.plattimg"));
  EXPECT_EQ(TaskFault(Create("[nods] disk.plattimg")).Type(), &tdesc::InvalidDatastore);
}

TEST_F(DiskManagerTest, VerifyAndReplaceOfTheDeviceConfiguration) {
  struct Case {
    std::string what, op;
    std::vector<std::string> present;  // files before, of the pair "d"
    const xml::TypeDescription* fault;  // null: success
    std::string file;
  };
  const Case cases[] = {
      {"verify, both there", "", {"d-flat.plattimg", "d.plattimg"}, nullptr, ""},
      {"verify, only the flat extent", "", {"d-flat.plattimg"}, nullptr, ""},
      {"verify, only the descriptor", "", {"d.plattimg"}, &tdesc::FileNotFound, "vm1/d-flat.plattimg"},
      {"verify, none", "", {}, &tdesc::FileNotFound, "vm1/d-flat.plattimg"},
      {"replace, none", "replace", {}, nullptr, ""},
      {"create, none", "create", {}, nullptr, ""},
  };
  for (const Case& c : cases) {
    fs::remove(Local("vm1/d.plattimg"));
    fs::remove(Local("vm1/d-flat.plattimg"));
    for (const std::string& f : c.present) Touch("vm1/" + f, "data");
    xml::Value f = vdmCreateVirtualDisk(c.op, dc, "[ds1] vm1/d.plattimg");
    if (c.fault == nullptr) {
      EXPECT_FALSE(f.IsValid()) << c.what << ": " << (f.IsValid() ? f.Type()->name : "");
    } else {
      ASSERT_TRUE(f.IsValid()) << c.what;
      EXPECT_EQ(f.Type(), c.fault) << c.what;
      EXPECT_EQ(Text(f, "File"), Local(c.file)) << c.what;
    }
  }
  // Replace truncates the descriptor and leaves the flat extent as it was.
  Touch("vm1/d.plattimg", "descriptor");
  Touch("vm1/d-flat.plattimg", "extent");
  EXPECT_FALSE(vdmCreateVirtualDisk("replace", dc, "[ds1] vm1/d.plattimg").IsValid());
  EXPECT_EQ(test::ReadFile(Local("vm1/d.plattimg")), "");
  EXPECT_EQ(test::ReadFile(Local("vm1/d-flat.plattimg")), "extent");
}

TEST_F(DiskManagerTest, DeleteMoveAndCopyHandleTheFlatExtentFirst) {
  ASSERT_EQ(Create("[ds1] vm1/a.plattimg").State, "success");
  EXPECT_EQ(Transfer(true, "[ds1] vm1/a.plattimg", "[ds1] vm1/b.plattimg", false).State, "success");
  EXPECT_TRUE(fs::exists(Local("vm1/b-flat.plattimg")));
  EXPECT_TRUE(fs::exists(Local("vm1/b.plattimg")));
  const xml::Value& copyOnto = TaskFault(Transfer(true, "[ds1] vm1/a.plattimg", "[ds1] vm1/b.plattimg", false));
  EXPECT_EQ(copyOnto.Type(), &tdesc::FileAlreadyExists);
  EXPECT_EQ(Text(copyOnto, "File"), Local("vm1/b-flat.plattimg"));

  // A destination spec is not supported by a management server; nothing is copied.
  const xml::Value& spec = TaskFault(Transfer(true, "[ds1] vm1/a.plattimg", "[ds1] vm1/c.plattimg", false, true));
  EXPECT_EQ(spec.Type(), &tdesc::NotImplemented);
  EXPECT_FALSE(fs::exists(Local("vm1/c-flat.plattimg")));

  EXPECT_EQ(Transfer(false, "[ds1] vm1/b.plattimg", "[ds1] vm1/c.plattimg", false).State, "success");
  EXPECT_FALSE(fs::exists(Local("vm1/b-flat.plattimg")));
  EXPECT_FALSE(fs::exists(Local("vm1/b.plattimg")));
  EXPECT_TRUE(fs::exists(Local("vm1/c-flat.plattimg")));
  EXPECT_TRUE(fs::exists(Local("vm1/c.plattimg")));

  EXPECT_EQ(Delete("[ds1] vm1/c.plattimg").State, "success");
  EXPECT_FALSE(fs::exists(Local("vm1/c-flat.plattimg")));
  EXPECT_FALSE(fs::exists(Local("vm1/c.plattimg")));

  // The flat extent missing: the task ends there and the descriptor stays.
  fs::remove(Local("vm1/a-flat.plattimg"));
  const xml::Value& gone = TaskFault(Delete("[ds1] vm1/a.plattimg"));
  EXPECT_EQ(gone.Type(), &tdesc::FileNotFound);
  EXPECT_EQ(Text(gone, "File"), Local("vm1/a-flat.plattimg"));
  EXPECT_TRUE(fs::exists(Local("vm1/a.plattimg")));
}

TEST_F(DiskManagerTest, UuidsDeriveFromTheFileAndTheDatacenter) {
  ASSERT_EQ(Create("[ds1] vm1/u.plattimg").State, "success");
  std::string withDc = test::Must(QueryUuid("[ds1] vm1/u.plattimg", dc));
  EXPECT_EQ(withDc, newUUID("Datacenter:" + dc.Value + Local("vm1/u.plattimg")));
  EXPECT_EQ(withDc, virtualDiskUUID(dc, Local("vm1/u.plattimg")));
  EXPECT_EQ(virtualDiskUUID(std::nullopt, "f"), newUUID("f"));
  EXPECT_EQ(withDc.size(), 36u);
  EXPECT_EQ(test::Must(QueryUuid("[ds1] vm1/u.plattimg", dc)), withDc);

  // SetVirtualDiskUuid changes nothing.
  xml::Value set = Request(tdesc::SetVirtualDiskUuid, kVirtualDiskManagerRef);
  set.FieldByName("Name")->SetStr("[ds1] vm1/u.plattimg");
  set.FieldByName("Uuid")->SetStr("00000000-0000-0000-0000-000000000000");
  test::Must(Call(mdesc::SetVirtualDiskUuidBody, set));
  EXPECT_EQ(test::Must(QueryUuid("[ds1] vm1/u.plattimg", dc)), withDc);

  Result<std::string> missing = QueryUuid("[ds1] vm1/none.plattimg", dc);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(FaultOf(missing.error()).Type(), &tdesc::FileNotFound);
  EXPECT_EQ(Text(FaultOf(missing.error()), "File"), "[ds1] vm1/none.plattimg");
  EXPECT_EQ(FaultStringOf(missing.error()), "File [ds1] vm1/none.plattimg was not found");

  Result<std::string> noDc = QueryUuid("[ds1] vm1/u.plattimg", std::nullopt);
  ASSERT_FALSE(noDc.has_value());
  EXPECT_EQ(Text(FaultOf(noDc.error()), "InvalidProperty"), "dc");
  EXPECT_EQ(FaultStringOf(noDc.error()), "");
}

TEST(FlatExtentNameTest, FirstPlattimgOnly) {
  EXPECT_EQ(flatExtentName("[ds1] vm/disk.plattimg"), "[ds1] vm/disk-flat.plattimg");
  EXPECT_EQ(flatExtentName("a.plattimg/b.plattimg"), "a-flat.plattimg/b.plattimg");
  EXPECT_EQ(flatExtentName("disk.img"), "disk.img");
}

TEST_F(DiskManagerTest, ANameWithoutTheDiskExtensionIsOneFile) {
  ASSERT_EQ(Create("[ds1] vm1/raw.img").State, "success");
  EXPECT_TRUE(fs::is_regular_file(Local("vm1/raw.img")));
  EXPECT_EQ(Transfer(true, "[ds1] vm1/raw.img", "[ds1] vm1/raw2.img", false).State, "success");
  EXPECT_EQ(Delete("[ds1] vm1/raw.img").State, "success");
  EXPECT_FALSE(fs::exists(Local("vm1/raw.img")));
  EXPECT_TRUE(fs::exists(Local("vm1/raw2.img")));
}

}  // namespace
}  // namespace virtual_disk_manager_test
}  // namespace zt::trelkit::simulator
