#include "trelkit/simulator/vm_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trelkit/simulator/vm_test.h"

namespace zt::trelkit::simulator {
namespace vm_files_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using object::DatastorePath;
using vmtest::OneVmTest;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

TEST(VmFileTypeTest, TypesByName) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"vm.holcfg", "config"},
      {"vm.nvram", "nvram"},
      {"brannix.log", "log"},
      {"disk.plattimg", "diskDescriptor"},
      {"disk-flat.plattimg", "diskExtent"},
      {"disk-delta.plattimg", "diskExtent"},
      {"disk-rdmp.plattimg", "diskExtent"},
      {"disk-digest.plattimg", "digestDescriptor"},
      {"disk-digest-flat.plattimg", "digestExtent"},
      {"holcfg-vm-1.pgsw", "uwswap"},
      {"vm.pgsw", "swap"},
      {"vm-Snapshot1.ramq", "snapshotMemory"},
      {"vm.ramq", "suspendMemory"},
      {"vm-aux.xml", "snapshotManifestList"},
      {"vm.xml", ""},
      {"README", ""},
      {"imcf-x", "guestCustomization"},
      {"vm.HOLCFG", ""},
      {"vm.snpd", "snapshotData"},
      {"vm.snpl", "snapshotList"},
      {"shot.png", "screenshot"},
      {"dir.d/vm.holcfgf", "extendedConfig"},
      {"[ds] vm1/vm1.core", "core"},
  };
  for (const auto& [name, want] : cases)
    EXPECT_EQ(getVMFileType(name), want) << name;
}

class VmFilesTest : public OneVmTest {
 public:
  Texts FileNames() {
    Texts out;
    for (const xml::Value& f : valueAt(Mo(vm), {"LayoutEx", "File"})->Items())
      out.push_back(Text(f, "Name"));
    return out;
  }
  std::vector<int64_t> FileKeys() {
    std::vector<int64_t> out;
    for (const xml::Value& f : valueAt(Mo(vm), {"LayoutEx", "File"})->Items())
      out.push_back(f.FieldByName("Key")->Int());
    return out;
  }
  static void ClearFiles(VirtualMachine& v) {
    recordAt(v.Mo(), {"LayoutEx"}).FieldByName("File")->MutableItems().clear();
  }
};

TEST_F(VmFilesTest, FileKeysAreUniqueAndAPathIsListedOnce) {
  Locked([&](VirtualMachine& v) {
    ClearFiles(v);
    EXPECT_EQ(addFileLayoutEx(v, DatastorePath{"ds1", "vm1/a.holcfg"}, 1), 0);
    EXPECT_EQ(addFileLayoutEx(v, DatastorePath{"ds1", "vm1/b.stat"}, 1), 1);
    EXPECT_EQ(addFileLayoutEx(v, DatastorePath{"ds1", "vm1/a.holcfg"}, 7), 0);
    // Keys 0, 1 and 5: the next file takes 6.
    recordAt(v.Mo(), {"LayoutEx"}).FieldByName("File")->MutableItems()[1].FieldByName("Key")->SetInt(5);
    EXPECT_EQ(addFileLayoutEx(v, DatastorePath{"ds1", "vm1/c.stat"}, 1), 6);
  });
  EXPECT_EQ(FileNames(), (Texts{"[ds1] vm1/a.holcfg", "[ds1] vm1/b.stat", "[ds1] vm1/c.stat"}));
  const xml::Value& first = valueAt(Mo(vm), {"LayoutEx", "File"})->Items()[0];
  EXPECT_EQ(first.FieldByName("Size")->Int(), 1);
  EXPECT_EQ(first.FieldByName("UniqueSize")->Int(), 1);
  EXPECT_TRUE(valueAt(first, {"Accessible"})->Bool());
}

TEST_F(VmFilesTest, LayoutListsByFileType) {
  Locked([&](VirtualMachine& v) {
    for (int i = 0; i < 2; ++i) {
      addFileLayoutEx(v, DatastorePath{"ds1", "vm1/other.nvram"}, 0);
      addConfigLayout(v, "vm1/other.nvram");
    }
    addFileLayoutEx(v, DatastorePath{"ds1", "vm1/list.snpl"}, 0);
    addFileLayoutEx(v, DatastorePath{"ds1", "vm1/second.log"}, 0);
    addFileLayoutEx(v, DatastorePath{"ds1", "vm1/vm1.pgsw"}, 0);
  });
  const xml::Value& layout = *valueAt(Mo(vm), {"Layout"});
  EXPECT_EQ(TextList(layout, "ConfigFile"), (Texts{"vm1/vm1.nvram", "vm1/other.nvram", "vm1/list.snpl"}));
  EXPECT_EQ(TextList(layout, "LogFile"), (Texts{"vm1/brannix.log", "vm1/second.log"}));
  EXPECT_EQ(Text(layout, "SwapFile"), "[ds1] vm1/vm1.pgsw");
}

TEST_F(VmFilesTest, StorageUsageSumsEveryFileOfADatastore) {
  MOR ds2 = test::Must(CreateLocal(host, "ds2", Dir("ds2")));
  Locked([&](VirtualMachine& v) {
    ClearFiles(v);
    addFileLayoutEx(v, DatastorePath{"ds1", "vm1/vm1.holcfg"}, 10);
    addFileLayoutEx(v, DatastorePath{"ds1", "vm1/vm1.nvram"}, 5);
    addFileLayoutEx(v, DatastorePath{"ds2", "vm1/disk.plattimg"}, 100);
  });
  const xml::Value* usage = valueAt(Mo(vm), {"Storage", "PerDatastoreUsage"});
  ASSERT_NE(usage, nullptr);
  ASSERT_EQ(usage->Items().size(), 2u);
  const xml::Value& u1 = usage->Items()[0];
  const xml::Value& u2 = usage->Items()[1];
  EXPECT_EQ(RefField(u1, "Datastore"), ds);
  EXPECT_EQ(u1.FieldByName("Committed")->Int(), 15);  // both files, not only the last one
  EXPECT_EQ(u1.FieldByName("Unshared")->Int(), 0);
  EXPECT_EQ(RefField(u2, "Datastore"), ds2);
  EXPECT_EQ(u2.FieldByName("Committed")->Int(), 100);
  EXPECT_EQ(u2.FieldByName("Unshared")->Int(), 100);
  const xml::Value& summary = *valueAt(Mo(vm), {"Summary", "Storage"});
  EXPECT_EQ(summary.FieldByName("Committed")->Int(), 115);
  EXPECT_EQ(summary.FieldByName("Unshared")->Int(), 100);
  EXPECT_EQ(summary.FieldByName("Uncommitted")->Int(), 0);
  EXPECT_EQ(RefList(Mo(vm), "Datastore"), (std::vector<MOR>{ds, ds2}));

  // A name that is no datastore path leaves the usage as it was.
  Locked([&](VirtualMachine& v) {
    xml::Value& f = recordAt(v.Mo(), {"LayoutEx"}).FieldByName("File")->AppendZero();
    f.FieldByName("Name")->SetStr("no path");
    f.FieldByName("Size")->SetInt(1000);
    xml::Value fault = updateStorage(v);
    EXPECT_EQ(fault.Type(), &tdesc::InvalidDatastorePath);
    EXPECT_EQ(Text(fault, "DatastorePath"), "no path");
  });
  EXPECT_EQ(valueAt(Mo(vm), {"Summary", "Storage", "Committed"})->Int(), 115);
}

TEST_F(VmFilesTest, FreeDiskNamesInTheVmDirectory) {
  Texts got;
  Locked([&](VirtualMachine& v) {
    for (int i = 0; i < 3; ++i) {
      PathResult p = genPlattimgPath(*ctx, v, DatastorePath{});
      ASSERT_FALSE(p.Fault.IsValid());
      got.push_back(p.Path);
      DatastorePath dp;
      ASSERT_TRUE(dp.FromString(p.Path));
      EXPECT_FALSE(fs::exists(DsDir() / dp.Path));  // probed, then removed again
      std::ofstream(DsDir() / dp.Path) << "";       // now taken
    }
    PathResult other = genPlattimgPath(*ctx, v, DatastorePath{"ds1", "elsewhere/x.plattimg"});
    EXPECT_EQ(other.Path, "[ds1] elsewhere/vm1.plattimg");
  });
  EXPECT_EQ(got, (Texts{"[ds1] vm1/vm1.plattimg", "[ds1] vm1/vm1_1.plattimg", "[ds1] vm1/vm1_2.plattimg"}));
}

TEST_F(VmFilesTest, DiskLayoutsListTheExtentThenTheDescriptor) {
  std::ofstream(DsDir() / "vm1" / "vm1-flat.plattimg") << "0123456789";
  Locked([&](VirtualMachine& v) {
    ClearFiles(v);
    xml::Value disk = xml::Value::Zero(tdesc::VirtualDisk);
    disk.FieldByName("Key")->SetInt(2000);
    disk.FieldByName("CapacityInBytes")->SetInt(4096);
    xml::Value backing = xml::Value::Zero(tdesc::VirtualDiskFlatVer2BackingInfo);
    backing.FieldByName("FileName")->SetStr("[ds1] vm1/vm1.plattimg");
    AssignValue(*disk.FieldByName("Backing"), backing);
    xml::Value* devices = recordAt(v.Mo(), {"Config", "Hardware"}).FieldByName("Device");
    AssignValue(devices->AppendZero(), disk);
    EXPECT_FALSE(updateDiskLayouts(v).IsValid());
  });
  EXPECT_EQ(FileNames(), (Texts{"[ds1] vm1/vm1-flat.plattimg", "[ds1] vm1/vm1.plattimg"}));
  const xml::Value& files = *valueAt(Mo(vm), {"LayoutEx", "File"});
  EXPECT_EQ(files.Items()[0].FieldByName("Size")->Int(), 10);
  EXPECT_EQ(files.Items()[1].FieldByName("Size")->Int(), 0);  // missing on disk
  const xml::Value& dl = valueAt(Mo(vm), {"Layout", "Disk"})->Items().at(0);
  EXPECT_EQ(dl.FieldByName("Key")->Int(), 2000);
  EXPECT_EQ(TextList(dl, "DiskFile"), Texts{"[ds1] vm1/vm1.plattimg"});
  const xml::Value& dlx = valueAt(Mo(vm), {"LayoutEx", "Disk"})->Items().at(0);
  const xml::Value& unit = dlx.FieldByName("Chain")->Items().at(0);
  std::vector<int64_t> keys;
  for (const xml::Value& k : unit.FieldByName("FileKey")->Items())
    keys.push_back(k.Int());
  EXPECT_EQ(keys, (std::vector<int64_t>{0, 1}));
  // The descriptor's disk counts as uncommitted on its datastore.
  EXPECT_EQ(valueAt(Mo(vm), {"Summary", "Storage", "Uncommitted"})->Int(), 4096);

  // A backing whose file name is no datastore path leaves both disk layouts as they were.
  Locked([&](VirtualMachine& v) {
    xml::Value& dev = recordAt(v.Mo(), {"Config", "Hardware"}).FieldByName("Device")->MutableItems().back();
    recordAt(dev, {"Backing"}).FieldByName("FileName")->SetStr("bad name.plattimg");
    xml::Value fault = updateDiskLayouts(v);
    EXPECT_EQ(fault.Type(), &tdesc::InvalidDatastorePath);
    EXPECT_EQ(Text(fault, "DatastorePath"), "bad name-flat.plattimg");
  });
  EXPECT_EQ(TextList(valueAt(Mo(vm), {"Layout", "Disk"})->Items().at(0), "DiskFile"),
            Texts{"[ds1] vm1/vm1.plattimg"});
}

TEST_F(VmFilesTest, RefreshStorageInfoFollowsTheFilesOnDisk) {
  std::vector<int64_t> keys = FileKeys();
  ASSERT_EQ(keys.size(), 3u);
  fs::remove(DsDir() / "vm1" / "vm1.nvram");
  std::ofstream(DsDir() / "vm1" / "extra.stat") << "abc";
  test::Must(Call(mdesc::RefreshStorageInfoBody, Request(tdesc::RefreshStorageInfo, vm)));
  EXPECT_EQ(FileNames(), (Texts{"[ds1] vm1/brannix.log", "[ds1] vm1/vm1.holcfg", "[ds1] vm1/extra.stat"}));
  std::vector<int64_t> after = FileKeys();
  EXPECT_EQ(after[0], keys[0]);
  EXPECT_EQ(after[1], keys[1]);
  EXPECT_EQ(after[2], std::max(after[0], after[1]) + 1);  // one above the highest key listed
  EXPECT_EQ(valueAt(Mo(vm), {"LayoutEx", "File"})->Items()[2].FieldByName("Size")->Int(), 3);

  // A VM without a host (not completely created) is left as it is: the call has no answer.
  auto bare = std::make_shared<VirtualMachine>(xml::Value::Zero(*MirrorType("VirtualMachine")));
  xml::Value answer = bare->RefreshStorageInfo(*ctx, Request(tdesc::RefreshStorageInfo, MOR{}));
  EXPECT_EQ(answer.FieldByName("Res")->Elem(), nullptr);
  EXPECT_EQ(valueAt(bare->Mo(), {"LayoutEx"}), nullptr);
}

}  // namespace
}  // namespace vm_files_test
}  // namespace zt::trelkit::simulator
