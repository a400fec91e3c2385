// Datastore searches over HTTPS through the project's browser and datastore wrappers: query kinds,
// name patterns, details, sub-folder order and paths, the faults, the task's entity, and paths that
// try to leave the datastore.
#include "trelkit/simulator/datastore_browser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/support/support.h"
#include "trelkit/object/datastore.h"
#include "trelkit/object/task.h"
#include "trelkit/simulator/datastore_test.h"

namespace zt::trelkit::simulator::browser_test {
namespace {

using namespace dstest;  // NOLINT
using Strings = std::vector<std::string>;

class BrowserTest : public DatastoreFixture {
 protected:
  void SetUp() override {
    DatastoreFixture::SetUp();
    ds = test::Must(CreateLocal(h1, "ds1", Dir("ds1")));
    std::string top = root + "/ds1/top";
    for (const char* d : {"top/a/a1", "top/b"}) fs::create_directories(root + "/ds1/" + d);
    for (const char* f : {"vm1.holcfg", "disk.plattimg", "disk-flat.plattimg", "brannix.log", "other.log", "cd.iso",
                          "vm1.nvram", "a/a1/x.snpd"}) {
      std::ofstream(top + "/" + f) << "data";
    }
    browser = object::NewHostDatastoreBrowser(client, RefField(Mo(ds), "Browser"));
  }

  static xml::Value Spec(std::vector<const xml::TypeDescription*> queries, Strings patterns, bool fileType = false) {
    xml::Value s = xml::Value::Zero(tdesc::HostDatastoreBrowserSearchSpec);
    for (const auto* q : queries) AssignValue(s.FieldByName("Query")->AppendZero(), xml::Value::Zero(*q));
    SetTextList(s, "MatchPattern", patterns);
    xml::Value& d = s.FieldByName("Details")->Fill();
    d.FieldByName("FileType")->SetBool(fileType);
    d.FieldByName("FileSize")->SetBool(true);
    return s;
  }

  types::TaskInfo Search(const std::string& path, const xml::Value& spec, bool sub = false) {
    return TaskOf(sub ? browser.SearchDatastoreSubFolders(zt::Context::Background(), path, spec)
                      : browser.SearchDatastore(zt::Context::Background(), path, spec));
  }

  // The files of one folder's result: "Kind:name".
  static Strings Files(const xml::Value& result) {
    Strings out;
    for (const xml::Value& f : result.FieldByName("File")->Items()) {
      const xml::Value& rec = HeldOf(f);
      out.push_back(std::string(rec.Type()->name) + ":" + Text(rec, "Path"));
    }
    return out;
  }

  MOR ds;
  object::HostDatastoreBrowser browser;
};

TEST_F(BrowserTest, QueryKindsPatternsAndDetails) {
  struct Case {
    std::vector<const xml::TypeDescription*> query;
    Strings patterns;
    bool fileType;
    Strings want;
  };
  const Case cases[] = {
      {{&tdesc::VmDiskFileQuery}, {"*"}, false, {"FileInfo:disk.plattimg"}},
      {{&tdesc::VmLogFileQuery, &tdesc::FileQuery}, {"*.log"}, false, {"FileInfo:brannix.log"}},
      {{&tdesc::FolderFileQuery}, {"*"}, false, {"FolderFileInfo:a", "FolderFileInfo:b"}},
      {{&tdesc::VmConfigFileQuery}, {"*"}, false, {"FileInfo:vm1.holcfg"}},
      {{&tdesc::VmConfigFileQuery, &tdesc::IsoImageFileQuery, &tdesc::VmNvramFileQuery}, {"*"}, true,
       {"IsoImageFileInfo:cd.iso", "VmConfigFileInfo:vm1.holcfg", "VmNvramFileInfo:vm1.nvram"}},
      {{}, {"vm1.*", "?", "[ab]"}, true,
       {"FolderFileInfo:a", "FolderFileInfo:b", "VmConfigFileInfo:vm1.holcfg", "VmNvramFileInfo:vm1.nvram"}},
      {{}, {"[a-", "*.iso"}, false, {"FileInfo:cd.iso"}},  // a malformed pattern matches nothing
      {{}, {}, false, {}},                                 // no pattern lists no file
  };
  for (const Case& c : cases) {
    types::TaskInfo info = Search("[ds1] top", Spec(c.query, c.patterns, c.fileType));
    ASSERT_EQ(info.State, "success");
    const xml::Value& res = HeldOf(info.Result);
    EXPECT_EQ(Files(res), c.want);
    EXPECT_EQ(Text(res, "FolderPath"), "[ds1] top");
    EXPECT_EQ(RefField(res, "Datastore"), ds);
  }
  // The task names the datastore, not the browser.
  types::TaskInfo info = Search("[ds1] top", Spec({}, {"cd.iso"}));
  EXPECT_EQ(info.Entity, ds);
  EXPECT_EQ(info.EntityName, "ds1");
  const xml::Value& iso = HeldOf(HeldOf(info.Result).FieldByName("File")->Items()[0]);
  EXPECT_EQ(iso.FieldByName("FileSize")->Int(), 4);
}

TEST_F(BrowserTest, SubFoldersComeBeforeTheirFolderWithJoinedPaths) {
  types::TaskInfo info = Search("[ds1] top", Spec({}, {"*.snpd"}), true);
  ASSERT_EQ(info.State, "success");
  const xml::Value& all = HeldOf(info.Result);
  Strings folders;
  std::vector<Strings> files;
  for (const xml::Value& r : all.Field(0).Items()) {
    folders.push_back(Text(HeldOf(r), "FolderPath"));
    files.push_back(Files(HeldOf(r)));
  }
  EXPECT_EQ(folders, (Strings{"[ds1] top/a/a1", "[ds1] top/a", "[ds1] top/b", "[ds1] top"}));
  EXPECT_EQ(files[0], Strings{"FileInfo:x.snpd"});
  EXPECT_TRUE(files[3].empty());
}

TEST_F(BrowserTest, FaultsAndPathsThatLeaveTheDatastore) {
  struct Case {
    std::string path;
    const xml::TypeDescription* fault;
    std::string field, value;
  };
  fs::create_directories(root + "/outside");
  std::ofstream(root + "/outside/secret.holcfg") << "x";
  fs::create_symlink(root + "/outside", root + "/ds1/escape");
  const Case cases[] = {
      {"[ds1] top/missing", &tdesc::FileNotFound, "File", "top/missing"},
      {"[ds1] top/vm1.holcfg", &tdesc::InvalidArgument, "InvalidProperty", "top/vm1.holcfg"},
      {"[nods] top", &tdesc::InvalidDatastore, "Name", "nods"},
      {"top", &tdesc::InvalidDatastorePath, "DatastorePath", "top"},
      {"[ds1] escape", &tdesc::InvalidArgument, "InvalidProperty", "escape"},
      {"[ds1] ../..", &tdesc::InvalidArgument, "InvalidProperty", "../.."},
      {"[ds1] top/../../ds1", &tdesc::InvalidArgument, "InvalidProperty", "top/../../ds1"},
      {"[ds1] /etc", &tdesc::InvalidArgument, "InvalidProperty", "/etc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    types::TaskInfo info = Search(c.path, Spec({}, {"*"}));
    ASSERT_EQ(info.State, "error");
    const xml::Value& f = HeldOf(info.Error->Fault);
    EXPECT_EQ(f.Type(), c.fault);
    EXPECT_EQ(Text(f, c.field), c.value);
  }
  // A ".." that stays inside the datastore is fine.
  types::TaskInfo up = Search("[ds1] top/..", Spec({&tdesc::FolderFileQuery}, {"*"}));
  ASSERT_EQ(up.State, "success");
  EXPECT_EQ(Files(HeldOf(up.Result)), (Strings{"FolderFileInfo:top"}));
  // The link is listed as a file of its own, never followed into.
  types::TaskInfo all = Search("[ds1]", Spec({}, {"*"}), true);
  ASSERT_EQ(all.State, "success");
  for (const xml::Value& r : HeldOf(all.Result).Field(0).Items()) {
    for (const std::string& f : Files(HeldOf(r))) EXPECT_EQ(f.find("secret"), std::string::npos) << f;
  }
}

TEST_F(BrowserTest, DatastoreStatThroughTheWrapper) {
  object::Datastore d = object::NewDatastore(client, ds);
  d.SetInventoryPath("/dc1/datastore/ds1");
  xml::Value info = test::Must(d.Stat(zt::Context::Background(), "top/vm1.holcfg"));
  EXPECT_EQ(info.Type(), &tdesc::VmConfigFileInfo);
  EXPECT_EQ(info.FieldByName("FileSize")->Int(), 4);
  EXPECT_FALSE(d.Stat(zt::Context::Background(), "top/none.holcfg").has_value());
  EXPECT_FALSE(d.Stat(zt::Context::Background(), "nodir/none.holcfg").has_value());
}

}  // namespace
}  // namespace zt::trelkit::simulator::browser_test
