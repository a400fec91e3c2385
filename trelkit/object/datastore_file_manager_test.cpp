#include "trelkit/object/datastore_file_manager.h"

#include <atomic>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/context/context.h"
#include "platform/io/string_reader.h"
#include "trelkit/object/recorded_test.h"
#include "trelkit/simulator/datastore_test.h"
#include "trelkit/task/wait.h"
#include "trelkit/trel25/progress/sink_test.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::object {
namespace datastore_file_manager_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace errors = ::zt::platform::errors;
namespace fs = std::filesystem;
namespace dstest = ::zt::trelkit::simulator::dstest;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using wrappertest::Recorder;

// The file and disk managers of the simulator over HTTPS, on a datastore ds1 of datacenter dc1.
class FileManagerSimTest : public dstest::DatastoreFixture {
 protected:
  void SetUp() override {
    DatastoreFixture::SetUp();
    ds = NewDatastore(client, test::Must(CreateLocal(h1, "ds1", Dir("ds1"))));
    ds.SetInventoryPath("/dc1/datastore/ds1");
    ds.DatacenterPath = "/dc1";
    dcw = NewDatacenter(client, dc);
    rec = wrappertest::Record(client);
  }

  std::string Local(const std::string& rel) const { return root + "/ds1/" + rel; }
  void Put(const std::string& rel, const std::string& content) {
    platform::io::StringReader r(content);
    test::MustOk(ds.Upload(Context::Background(), r, rel));
  }
  // The task methods sent since the last call.
  std::vector<std::string> TaskMethods() {
    std::vector<std::string> out;
    for (const std::string& m : rec->Methods())
      if (m.ends_with("_Task")) out.push_back(m);
    rec->Clear();
    return out;
  }

  Datastore ds;
  Datacenter dcw;
  std::shared_ptr<Recorder> rec;
};

TEST_F(FileManagerSimTest, FileManagerCallsWorkOnTheDatastore) {
  const Context ctx = Context::Background();
  FileManager fm = NewFileManager(client);
  test::MustOk(fm.MakeDirectory(ctx, "[ds1] a/b/c", &dcw, true));
  EXPECT_TRUE(fs::is_directory(Local("a/b/c")));
  // Parents are not made unless asked for: the flag is sent, false included.
  Status noParents = fm.MakeDirectory(ctx, "[ds1] x/y", &dcw, false);
  ASSERT_FALSE(noParents.has_value());
  EXPECT_FALSE(fs::exists(Local("x")));

  Put("a/f.txt", "one");
  test::MustOk(test::Must(fm.CopyDatastoreFile(ctx, "[ds1] a/f.txt", &dcw, "[ds1] a/g.txt", &dcw, false)).Wait(ctx));
  EXPECT_EQ(test::ReadFile(Local("a/g.txt")), "one");
  // Without force an existing destination is refused; with it, it is replaced.
  Put("a/h.txt", "two");
  Status exists = test::Must(fm.CopyDatastoreFile(ctx, "[ds1] a/h.txt", &dcw, "[ds1] a/g.txt", &dcw, false)).Wait(ctx);
  ASSERT_FALSE(exists.has_value());
  const task::Error* te = errors::As<task::Error>(exists.error());
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(trel25::soap::RecordTypeName(te->Fault()), "FileAlreadyExists");
  test::MustOk(test::Must(fm.MoveDatastoreFile(ctx, "[ds1] a/h.txt", &dcw, "[ds1] a/g.txt", &dcw, true)).Wait(ctx));
  EXPECT_EQ(test::ReadFile(Local("a/g.txt")), "two");
  EXPECT_FALSE(fs::exists(Local("a/h.txt")));
  test::MustOk(test::Must(fm.DeleteDatastoreFile(ctx, "[ds1] a/g.txt", &dcw)).Wait(ctx));
  EXPECT_FALSE(fs::exists(Local("a/g.txt")));
}

TEST_F(FileManagerSimTest, DisksGoToTheDiskManagerAndOtherFilesToTheFileManager) {
  const Context ctx = Context::Background();
  DatastoreFileManager m = ds.NewFileManager(&dcw, false);
  EXPECT_EQ(m.Path("vm/disk.log"), (DatastorePath{"ds1", "vm/disk.log"}));
  EXPECT_EQ(m.Path("[ds2] x"), (DatastorePath{"ds2", "x"}));

  Put("vm/disk.plattimg", "descriptor\n");
  Put("vm/disk-flat.plattimg", "extent");
  Put("vm/disk.log", "log");
  Put("vm/notes.txt", "notes");

  // Only the source name decides.
  test::MustOk(m.Copy(ctx, "vm/disk.plattimg", "[ds1] vm/copy.txt"));
  EXPECT_EQ(TaskMethods(), std::vector<std::string>{"CopyVirtualDisk_Task"});
  test::MustOk(m.Copy(ctx, "vm/notes.txt", "vm/copy.plattimg"));
  EXPECT_EQ(TaskMethods(), std::vector<std::string>{"CopyDatastoreFile_Task"});
  EXPECT_EQ(test::ReadFile(Local("vm/copy.plattimg")), "notes");
  test::MustOk(m.Move(ctx, "vm/notes.txt", "vm/moved.txt"));
  EXPECT_EQ(TaskMethods(), std::vector<std::string>{"MoveDatastoreFile_Task"});

  test::MustOk(m.Delete(ctx, "vm/disk.log"));
  EXPECT_EQ(TaskMethods(), std::vector<std::string>{"DeleteDatastoreFile_Task"});
  EXPECT_FALSE(fs::exists(Local("vm/disk.log")));
  test::MustOk(m.Delete(ctx, "[ds1] vm/disk.plattimg"));
  EXPECT_EQ(TaskMethods(), std::vector<std::string>{"DeleteVirtualDisk_Task"});
  EXPECT_FALSE(fs::exists(Local("vm/disk.plattimg")));
  EXPECT_FALSE(fs::exists(Local("vm/disk-flat.plattimg")));

  // A failed task is the operation's error.
  Status missing = m.Delete(ctx, "vm/gone.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(errors::As<task::Error>(missing.error()), nullptr) << missing.error().Message();
}

TEST_F(FileManagerSimTest, ForceClearsTheDeleteProtectionOfAWholeDescriptorOnly) {
  const Context ctx = Context::Background();
  const std::string protectedText = "# Disk DescriptorFile\r\nversion=1\nddb.deletable = \"false\"\nddb.uuid = \"x\"";
  std::string longText(kMaxDiskDescriptorSize, '#');
  longText += "\nddb.deletable = \"false\"\n";
  struct Case {
    std::string what;
    bool force;
    std::string descriptor, want;
  } cases[] = {
      {"force", true, protectedText, "# Disk DescriptorFile\nversion=1\nddb.uuid = \"x\"\n"},
      {"no force: not read", false, protectedText, protectedText},
      {"nothing to clear: not written", true, "version=1\r\n", "version=1\r\n"},
      {"longer than the cap: left whole", true, longText, longText},
  };
  for (const Case& tc : cases) {
    Put("vm/disk.plattimg", tc.descriptor);
    Put("vm/disk-flat.plattimg", "extent");
    // Without a datacenter the simulator refuses the delete, so the descriptor stays to be seen.
    DatastoreFileManager m = ds.NewFileManager(nullptr, tc.force);
    Status st = m.Delete(ctx, "vm/disk.plattimg");
    EXPECT_FALSE(st.has_value()) << tc.what;
    EXPECT_EQ(test::ReadFile(Local("vm/disk.plattimg")), tc.want) << tc.what;
  }

  // A delete the server refuses to start gives the delete's error, not the clearing step's.
  Put("vm/disk.plattimg", protectedText);
  DatastoreFileManager refused = ds.NewFileManager(&dcw, true);
  refused.VirtualDiskManager = VirtualDiskManager(client, {"VirtualDiskManager", "no-such-manager"});
  Status notStarted = refused.Delete(ctx, "vm/disk.plattimg");
  ASSERT_FALSE(notStarted.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(notStarted.error(), tdesc::ManagedObjectNotFound)) << notStarted.error().Message();
  EXPECT_EQ(test::ReadFile(Local("vm/disk.plattimg")), "# Disk DescriptorFile\nversion=1\nddb.uuid = \"x\"\n");

  // With a datacenter the cleared disk is deleted.
  Put("vm/disk.plattimg", protectedText);
  DatastoreFileManager m = ds.NewFileManager(&dcw, true);
  test::MustOk(m.Delete(ctx, "vm/disk.plattimg"));
  EXPECT_FALSE(fs::exists(Local("vm/disk.plattimg")));
}

TEST_F(FileManagerSimTest, WithProgressReportsTheWaitsOfThatManagerOnly) {
  DatastoreFileManager m = ds.NewFileManager(&dcw, false);
  DatastoreFileManager other = ds.NewFileManager(&dcw, false);
  Put("p.txt", "p");

  using Sink = ::zt::trelkit::trel25::progress::testsink::Sink;
  // The sink of another manager in the same context is not this manager's.
  Sink mine, theirs;
  Context ctx = other.WithProgress(m.WithProgress(Context::Background(), mine.sinker), theirs.sinker);
  std::vector<progress::ReportPtr> reports;
  std::thread reader([&] { reports = mine.Drain(); });
  test::MustOk(m.CopyFile(ctx, "p.txt", "q.txt"));
  reader.join();
  EXPECT_EQ(*mine.asked, 1);
  EXPECT_EQ(*theirs.asked, 0);
  ASSERT_FALSE(reports.empty());
  EXPECT_FALSE(reports.back()->Error().has_value());
  EXPECT_TRUE(mine.q->IsClosed());
  EXPECT_EQ(test::ReadFile(Local("q.txt")), "p");
}

}  // namespace
}  // namespace datastore_file_manager_test
}  // namespace zt::trelkit::object
