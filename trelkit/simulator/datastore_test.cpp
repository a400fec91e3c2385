#include "trelkit/simulator/datastore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/support/support.h"
#include "trelkit/simulator/datastore_test.h"
#include "trelkit/simulator/host_datastore_system.h"
#include "trelkit/simulator/host_system.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::simulator {
namespace datastore_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace fs = std::filesystem;
using dstest::Mo;
using Refs = std::vector<MOR>;

class ConfineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(typereg::InitTypeRegistry());
    Init();
  }
  // A datastore record over the directory dir (not registered).
  static std::shared_ptr<Datastore> Over(const std::string& dir) {
    auto ds = Datastore::New("ds1");
    xml::Value info = xml::Value::Zero(tdesc::LocalDatastoreInfo);
    info.FieldByName("Url")->SetStr(dir);
    AssignValue(*Field(ds->Mo(), "Info"), info);
    return ds;
  }
  test::TempDir tmp;
};

TEST_F(ConfineTest, RelativePathsStayInsideTheDatastoreDirectory) {
  std::string root = tmp.path().string() + "/ds";
  fs::create_directories(root + "/vm1");
  fs::create_directories(tmp.path() / "outside");
  auto ds = Over(root);
  struct Case {
    std::string rel;
    std::string want;  // "" : refused
  };
  const Case cases[] = {
      {"", root},
      {"vm1/vm1.holcfg", root + "/vm1/vm1.holcfg"},
      {"vm1//./x", root + "/vm1/x"},
      {"vm1/", root + "/vm1"},
      {"vm1/../x", root + "/x"},
      {"vm1/..", root},
      {"..", ""},
      {"../x", ""},
      {"../ds/x", ""},
      {"../../../etc/passwd", ""},
      {"vm1/../../outside", ""},
      {"/etc/passwd", ""},
      {"/", ""},
      {std::string("vm1/x\0y", 7), ""},
  };
  for (const Case& c : cases) {
    Result<std::string> got = datastoreFilePath(*ds, c.rel);
    if (c.want.empty()) {
      EXPECT_FALSE(got.has_value()) << c.rel << " gave " << *got;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.rel << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.rel;
  }
}

TEST_F(ConfineTest, SymbolicLinksOutOfTheDatastoreAreRefused) {
  std::string root = tmp.path().string() + "/ds";
  fs::create_directories(root + "/vm1");
  fs::create_directories(tmp.path() / "outside");
  fs::create_symlink(tmp.path() / "outside", root + "/escape");
  fs::create_symlink(tmp.path() / "outside" / "missing", root + "/dangling");
  fs::create_symlink(root + "/vm1", root + "/inner");
  auto ds = Over(root);
  for (std::string rel : {"escape", "escape/x", "escape/../escape/y", "dangling"}) {
    Result<std::string> got = datastoreFilePath(*ds, rel);
    EXPECT_FALSE(got.has_value()) << rel << " gave " << got.value_or("");
  }
  Result<std::string> inner = datastoreFilePath(*ds, "inner/disk.plattimg");
  ASSERT_TRUE(inner.has_value()) << inner.error().Message();
  EXPECT_EQ(*inner, root + "/inner/disk.plattimg");
}

TEST_F(ConfineTest, DatastoreDirectoriesLieBelowTheRoot) {
  // Without a root of the caller's, the private folder serves.
  ASSERT_TRUE(SetDatastoreRoot("").has_value());
  std::string own = DatastoreRoot();
  EXPECT_EQ(fs::path(own).filename().string().rfind("crvsim-datastores-", 0), 0u) << own;
  EXPECT_TRUE(fs::is_directory(own));
  ASSERT_TRUE(SetDatastoreRoot(tmp.path().string()).has_value());
  EXPECT_EQ(DatastoreRoot(), tmp.path().lexically_normal().string());
  fs::create_directories(tmp.path() / "a");
  fs::create_symlink("/etc", tmp.path() / "etc");
  EXPECT_EQ(*datastoreRootPath("a"), tmp.path().string() + "/a");
  EXPECT_EQ(*datastoreRootPath(tmp.path().string() + "/a/"), tmp.path().string() + "/a");
  EXPECT_EQ(*datastoreRootPath(tmp.path().string()), tmp.path().string());
  for (std::string p : {std::string("/etc"), std::string("../"), tmp.path().string() + "/../x", std::string("etc")}) {
    EXPECT_FALSE(datastoreRootPath(p).has_value()) << p;
  }
  EXPECT_FALSE(SetDatastoreRoot(tmp.path().string() + "/none").has_value());
  // "" gives the private folder back.
  ASSERT_TRUE(SetDatastoreRoot("").has_value());
  EXPECT_EQ(DatastoreRoot(), own);
}

class DatastoreTest : public dstest::DatastoreFixture {};

TEST_F(DatastoreTest, CreateLocalDatastoreWiresHostComputeResourceFolderAndBrowser) {
  std::string dir = Dir("ds1");
  MOR ds = test::Must(CreateLocal(h1, "ds1", dir));
  EXPECT_EQ(ds, (MOR{"Datastore", dir + "@" + dsFolder.Value}));
  const xml::Value& mo = Mo(ds);
  EXPECT_EQ(Text(mo, "Name"), "ds1");
  EXPECT_EQ(*Parent(*Map().Get(ds)), dsFolder);

  const xml::Value& info = RecordAt(mo, "Info");
  EXPECT_EQ(info.Type(), &tdesc::LocalDatastoreInfo);
  EXPECT_EQ(Text(info, "Name"), "ds1");
  EXPECT_EQ(Text(info, "Url"), dir);
  EXPECT_EQ(Text(info, "Path"), dir);
  for (std::string_view f : {"FreeSpace", "MaxFileSize", "MaxMemoryFileSize"}) {
    EXPECT_EQ(info.FieldByName(f)->Int(), 10995116277760) << f;
  }
  EXPECT_TRUE(RecordAt(info, "Timestamp").Time().has_value());

  const xml::Value& summary = RecordAt(mo, "Summary");
  EXPECT_EQ(RefField(summary, "Datastore"), ds);
  EXPECT_EQ(Text(summary, "Name"), "ds1");
  EXPECT_EQ(Text(summary, "Url"), dir);
  EXPECT_EQ(summary.FieldByName("Capacity")->Int(), 10995116277760);
  EXPECT_EQ(summary.FieldByName("FreeSpace")->Int(), 10995116277760);
  EXPECT_TRUE(summary.FieldByName("Accessible")->Bool());
  EXPECT_EQ(Text(summary, "Type"), "OTHER");
  EXPECT_EQ(Text(summary, "MaintenanceMode"), "normal");

  struct Flag {
    std::string_view name;
    std::optional<bool> want;  // none: unset
  };
  const Flag flags[] = {{"DirectoryHierarchySupported", true},     {"RawDiskMappingsSupported", false},
                        {"PerFileThinProvisioningSupported", true}, {"StorageIotideSupported", true},
                        {"NativeSnapshotSupported", false},         {"TopLevelDirectoryCreateSupported", true},
                        {"SeSparseSupported", true},                {"KoretSparseSupported", std::nullopt},
                        {"UpitSupported", std::nullopt}};
  const xml::Value& cap = RecordAt(mo, "Capability");
  for (const Flag& f : flags) {
    const xml::Value* slot = cap.FieldByName(f.name);
    ASSERT_NE(slot, nullptr) << f.name;
    const xml::Value* v = slot->kind() == xml::Kind::kPtr ? slot->Elem() : slot;
    if (!f.want) {
      EXPECT_EQ(v, nullptr) << f.name;
    } else {
      ASSERT_NE(v, nullptr) << f.name;
      EXPECT_EQ(v->Bool(), *f.want) << f.name;
    }
  }

  const xml::Value& mounts = *Field(mo, "Host");
  ASSERT_EQ(mounts.Items().size(), 1u);
  EXPECT_EQ(RefField(mounts.Items()[0], "Key"), h1);
  EXPECT_EQ(Text(RecordAt(mounts.Items()[0], "MountInfo"), "AccessMode"), "readWrite");
  EXPECT_TRUE(RecordAt(mounts.Items()[0], "MountInfo.Mounted").Bool());
  EXPECT_TRUE(RecordAt(mounts.Items()[0], "MountInfo.Accessible").Bool());
  EXPECT_EQ(Text(RecordAt(mounts.Items()[0], "MountInfo"), "Path"), "");

  MOR browser = RefField(mo, "Browser");
  ASSERT_NE(Map().Get(browser), nullptr);
  EXPECT_EQ(browser.Type, "HostDatastoreBrowser");
  EXPECT_EQ(Lists(browser, "Datastore"), Refs{ds});

  EXPECT_EQ(Lists(DatastoreSystem(h1), "Datastore"), Refs{ds});
  EXPECT_EQ(Lists(h1, "Datastore"), Refs{ds});
  EXPECT_EQ(Lists(ComputeResource(h1), "Datastore"), Refs{ds});
  EXPECT_EQ(Lists(dsFolder, "ChildEntity"), Refs{ds});
  EXPECT_EQ(Lists(dc, "Datastore"), Refs{ds});
  EXPECT_EQ(datacenterDatastore(*Map().Get(dc), "ds1"), Map().Get(ds));

  // A second datastore: the browser made for it lists both; the host lists both in order.
  Dir("ds2dir");
  MOR ds2 = test::Must(CreateLocal(h1, "ds2", "ds2dir/"));  // relative to the root
  EXPECT_EQ(ds2.Value, root + "/ds2dir@" + dsFolder.Value);
  EXPECT_EQ(Lists(h1, "Datastore"), (Refs{ds, ds2}));
  EXPECT_EQ(Lists(RefField(Mo(ds2), "Browser"), "Datastore"), (Refs{ds, ds2}));
  EXPECT_EQ(Lists(browser, "Datastore"), Refs{ds});
}

TEST_F(DatastoreTest, CreateRefusesDuplicatesMissingDirectoriesFilesAndPathsOutsideTheRoot) {
  MOR first = test::Must(CreateLocal(h1, "ds1", Dir("ds1")));
  ASSERT_TRUE(tmp.Write("plain", "x").has_value());
  fs::create_symlink("/etc", tmp.path() / "etc-link");
  test::TempDir elsewhere;
  struct Case {
    std::string what, name, path;
    const xml::TypeDescription* fault;
    std::string faultString;  // "": not checked
  };
  const Case cases[] = {
      {"duplicate name", "ds1", Dir("other"), &tdesc::DuplicateName, first.Value},
      {"missing directory", "ds2", root + "/missing", &tdesc::NotFound,
       "stat " + root + "/missing: no such file or directory"},
      {"regular file", "ds3", root + "/plain", &tdesc::HostConfigFault, "invalid argument"},
      {"outside the root", "ds4", elsewhere.path().string(), &tdesc::HostConfigFault, ""},
      {"relative escape", "ds5", "../x", &tdesc::HostConfigFault, ""},
      {"absolute escape", "ds6", root + "/../x", &tdesc::HostConfigFault, ""},
      {"link out of the root", "ds7", root + "/etc-link", &tdesc::HostConfigFault, ""},
  };
  size_t registered = Map().All("Datastore").size();
  for (const Case& c : cases) {
    Result<MOR> res = CreateLocal(h1, c.name, c.path);
    ASSERT_FALSE(res.has_value()) << c.what;
    const xml::Value& f = FaultOf(res.error());
    EXPECT_EQ(f.Type(), c.fault) << c.what << ": " << res.error().Message();
    if (!c.faultString.empty()) {
      EXPECT_EQ(FaultStringOf(res.error()), c.faultString) << c.what;
    }
    if (c.fault == &tdesc::DuplicateName) {
      EXPECT_EQ(Text(f, "Name"), "ds1");
      EXPECT_EQ(RefField(f, "Object"), first);
    }
    EXPECT_EQ(Lists(h1, "Datastore"), Refs{first}) << c.what;
    EXPECT_EQ(Lists(DatastoreSystem(h1), "Datastore"), Refs{first}) << c.what;
    EXPECT_EQ(Lists(ComputeResource(h1), "Datastore"), Refs{first}) << c.what;
    EXPECT_EQ(Lists(dc, "Datastore"), Refs{first}) << c.what;
    EXPECT_EQ(Map().All("Datastore").size(), registered) << c.what;
  }
}

TEST_F(DatastoreTest, OneDirectoryIsOneDatastorePerDatacenter) {
  std::string dir = Dir("shared");
  MOR h2 = AddHost("h2.example");
  MOR a = test::Must(CreateLocal(h1, "shared", dir));
  MOR b = test::Must(CreateLocal(h2, "shared", dir));
  EXPECT_EQ(a, b);
  EXPECT_EQ(Lists(h2, "Datastore"), Refs{a});
  EXPECT_EQ(Lists(ComputeResource(h2), "Datastore"), Refs{a});
  const xml::Value& mounts = *Field(Mo(a), "Host");
  ASSERT_EQ(mounts.Items().size(), 1u);
  EXPECT_EQ(RefField(mounts.Items()[0], "Key"), h1);
  EXPECT_EQ(Lists(dc, "Datastore"), Refs{a});

  xml::Value req = Request(tdesc::CreateDatacenter, kRootFolderRef);
  req.FieldByName("Name")->SetStr("dc2");
  MOR dc2 = RefField(test::Must(Call(mdesc::CreateDatacenterBody, req)), "Returnval");
  types::TaskInfo added = TaskOf(AddStandalone(RefField(Mo(dc2), "HostFolder"), "h3.example", true));
  ASSERT_EQ(added.State, "success");
  MOR h3 = MOR::ReadSlots(HeldOf(added.Result));
  MOR c = test::Must(CreateLocal(h3, "shared", dir));
  EXPECT_NE(c, a);
  EXPECT_EQ(c.Value, dir + "@" + RefField(Mo(dc2), "DatastoreFolder").Value);
  EXPECT_EQ(Lists(dc2, "Datastore"), Refs{c});
}

TEST_F(DatastoreTest, NasDatastoreIsNamedAfterItsLocalPathAndHasNoMount) {
  Dir("mnt/nas1");
  MOR nas = test::Must(CreateNas(h1, "filer.example", "/export/a", "mnt/nas1/"));
  EXPECT_EQ(nas, (MOR{"Datastore", "filer.example:/export/a@" + dsFolder.Value}));
  const xml::Value& mo = Mo(nas);
  EXPECT_EQ(Text(mo, "Name"), "nas1");
  EXPECT_EQ(Text(RecordAt(mo, "Summary"), "Type"), "NFS");
  EXPECT_TRUE(Field(mo, "Host")->Items().empty());
  const xml::Value& info = RecordAt(mo, "Info");
  EXPECT_EQ(info.Type(), &tdesc::NasDatastoreInfo);
  EXPECT_EQ(Text(info, "Url"), root + "/mnt/nas1");
  EXPECT_EQ(Text(RecordAt(info, "Nas"), "RemoteHost"), "filer.example");
  EXPECT_EQ(Text(RecordAt(info, "Nas"), "RemotePath"), "/export/a");
  EXPECT_EQ(Text(RecordAt(info, "Nas"), "Type"), "NFS");
  EXPECT_EQ(Lists(h1, "Datastore"), Refs{nas});

  // No mount: destroying it leaves the host's and compute resource's lists naming it.
  EXPECT_EQ(Destroy(nas).State, "success");
  EXPECT_EQ(Map().Get(nas), nullptr);
  EXPECT_TRUE(Lists(dc, "Datastore").empty());
  EXPECT_EQ(Lists(h1, "Datastore"), Refs{nas});
  EXPECT_EQ(Lists(ComputeResource(h1), "Datastore"), Refs{nas});
}

TEST_F(DatastoreTest, DestroyRefusesADatastoreInUseAndOtherwiseUnwiresIt) {
  std::string dir = Dir("ds1");
  MOR ds = test::Must(CreateLocal(h1, "ds1", dir));
  ObjectPtr obj = Map().Get(ds);
  SetRefList(obj->Mo(), "Vm", {MOR{"VirtualMachine", "vm-1"}});
  types::TaskInfo busy = Destroy(ds);
  EXPECT_EQ(busy.State, "error");
  ASSERT_TRUE(busy.Error.has_value());
  const xml::Value& f = HeldOf(busy.Error->Fault);
  EXPECT_EQ(f.Type(), &tdesc::ResourceInUse);
  EXPECT_EQ(Text(f, "Type"), "Datastore");
  EXPECT_EQ(Text(f, "Name"), "ds1");
  EXPECT_NE(Map().Get(ds), nullptr);

  SetRefList(obj->Mo(), "Vm", {});
  EXPECT_EQ(Destroy(ds).State, "success");
  EXPECT_EQ(Map().Get(ds), nullptr);
  EXPECT_TRUE(Lists(h1, "Datastore").empty());
  EXPECT_TRUE(Lists(DatastoreSystem(h1), "Datastore").empty());
  EXPECT_TRUE(Lists(ComputeResource(h1), "Datastore").empty());
  EXPECT_TRUE(Lists(dsFolder, "ChildEntity").empty());
  EXPECT_TRUE(Lists(dc, "Datastore").empty());
  EXPECT_TRUE(fs::is_directory(dir));
  // The name is free again on that host.
  EXPECT_TRUE(CreateLocal(h1, "ds1", dir).has_value());
}

TEST_F(DatastoreTest, RefreshRenewsTheTimestampAndFailsOnceTheDirectoryIsGone) {
  std::string dir = Dir("ds1");
  MOR ds = test::Must(CreateLocal(h1, "ds1", dir));
  ObjectPtr obj = Map().Get(ds);
  xml::Value* ts = Held(*Field(obj->Mo(), "Info"))->FieldByName("Timestamp");
  ts->Fill().SetTime(platform::timex::ZonedTime(std::chrono::sys_seconds(std::chrono::seconds(1000)), 0, 0));
  test::MustOk(Refresh(ds));
  auto renewed = RecordAt(obj->Mo(), "Info.Timestamp").Time();
  ASSERT_TRUE(renewed.has_value());
  EXPECT_GT(renewed->seconds.time_since_epoch().count(), 1000);

  fs::remove(dir);
  Status st = Refresh(ds);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(FaultOf(st.error()).Type(), &tdesc::HostConfigFault);
  EXPECT_EQ(FaultStringOf(st.error()), "stat " + dir + ": no such file or directory");
  auto kept = RecordAt(obj->Mo(), "Info.Timestamp").Time();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->seconds, renewed->seconds);
  EXPECT_EQ(kept->nanos, renewed->nanos);
}

}  // namespace
}  // namespace datastore_test
}  // namespace zt::trelkit::simulator
