#include "trelkit/simulator/file_manager.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "testing/support/support.h"
#include "trelkit/simulator/datacenter.h"
#include "trelkit/simulator/datastore_test.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/model.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::simulator {
namespace file_manager_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace fs = std::filesystem;
using dstest::Mo;

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The file manager over HTTPS on a datastore "ds1" of the datacenter dc1.
class FileManagerTest : public dstest::DatastoreFixture {
 public:
  void SetUp() override {
    DatastoreFixture::SetUp();
    dsDir = Dir("ds1");
    ds = test::Must(CreateLocal(h1, "ds1", dsDir));
  }

  types::TaskInfo Delete(std::string name, std::optional<MOR> inDc) {
    xml::Value req = Request(tdesc::DeleteDatastoreFile_Task, kFileManagerRef);
    req.FieldByName("Name")->SetStr(std::move(name));
    if (inDc) SetRefField(req, "Datacenter", *inDc);
    return TaskOf(Call(mdesc::DeleteDatastoreFile_TaskBody, req));
  }
  Status MakeDirectory(std::string name, bool parents) {
    xml::Value req = Request(tdesc::MakeDirectory, kFileManagerRef);
    req.FieldByName("Name")->SetStr(std::move(name));
    SetRefField(req, "Datacenter", dc);
    if (parents) req.FieldByName("CreateParentDirectories")->Fill().SetBool(true);
    ZT_TRY(xml::Value res, Call(mdesc::MakeDirectoryBody, req));
    (void)res;
    return {};
  }
  types::TaskInfo Transfer(bool copy, std::string src, std::string dst, bool force) {
    xml::Value req = Request(copy ? tdesc::CopyDatastoreFile_Task : tdesc::MoveDatastoreFile_Task, kFileManagerRef);
    req.FieldByName("SourceName")->SetStr(std::move(src));
    SetRefField(req, "SourceDatacenter", dc);
    req.FieldByName("DestinationName")->SetStr(std::move(dst));
    SetRefField(req, "DestinationDatacenter", dc);
    if (force) req.FieldByName("Force")->Fill().SetBool(true);
    return TaskOf(Call(copy ? mdesc::CopyDatastoreFile_TaskBody : mdesc::MoveDatastoreFile_TaskBody, req));
  }
  // The fault of a task that ended in error (a test failure otherwise).
  static const xml::Value& TaskFault(const types::TaskInfo& info) {
    static const xml::Value none;
    EXPECT_EQ(info.State, "error");
    if (!info.Error) return none;
    return HeldOf(info.Error->Fault);
  }
  std::string Write(std::string_view rel, std::string_view content) { return test::Must(tmp.Write("ds1/" + std::string(rel), content)); }

  std::string dsDir;
  MOR ds;
};

TEST_F(FileManagerTest, ResolveConfinesPathsToTheDatastoreAndNamesItsFaults) {
  // A nested folder and a storage pod below the datastore folder: depth-first, first match wins.
  auto sub = Folder::New("sub", {"Datastore", "Folder", "StoragePod"});
  folderPutChild(*ctx, *Map().Get(dsFolder), sub);
  auto put = [&](const MOR& folder, std::string name, std::string dir) {
    auto d = Datastore::New(name);
    xml::Value info = xml::Value::Zero(tdesc::LocalDatastoreInfo);
    info.FieldByName("Url")->SetStr(Dir(dir));
    AssignValue(*Field(d->Mo(), "Info"), info);
    folderPutChild(*ctx, *Map().Get(folder), d);
  };
  put(sub->Reference(), "nested", "nested");
  auto pod = std::make_shared<Object>(xml::Value::Zero(*MirrorType("StoragePod")));
  Field(pod->Mo(), "Name")->SetStr("pod");
  folderPutChild(*ctx, *sub, pod);
  put(pod->Reference(), "twin", "twinA");
  put(dsFolder, "twin", "twinB");
  fs::create_symlink(tmp.path(), dsDir + "/up");

  struct Case {
    std::string what, path;
    std::optional<MOR> dc;
    std::string want;                     // the local path, when resolved
    const xml::TypeDescription* fault;   // else the fault
    std::string field, value;            // a field of the fault
  };
  const Case cases[] = {
      {"datastore only", "[ds1]", dc, dsDir, nullptr, "", ""},
      {"file", "[ds1] vm1/vm1.holcfg", dc, dsDir + "/vm1/vm1.holcfg", nullptr, "", ""},
      {"dot dot that stays inside", "[ds1] a/../x", dc, dsDir + "/x", nullptr, "", ""},
      {"dot dot", "[ds1] ../x", dc, "", &tdesc::InvalidDatastorePath, "DatastorePath", "[ds1] ../x"},
      {"dot dot deeper", "[ds1] a/../../ds1/x", dc, "", &tdesc::InvalidDatastorePath, "DatastorePath",
       "[ds1] a/../../ds1/x"},
      {"absolute path part", "[ds1] /etc/passwd", dc, "", &tdesc::InvalidDatastorePath, "DatastorePath",
       "[ds1] /etc/passwd"},
      {"NUL byte", std::string("[ds1] x\0y", 10), dc, "", &tdesc::InvalidDatastorePath, "DatastorePath",
       std::string("[ds1] x\0y", 10)},
      {"nested folder", "[nested] a", dc, root + "/nested/a", nullptr, "", ""},
      {"depth first through a pod", "[twin] a", dc, root + "/twinA/a", nullptr, "", ""},
      {"no bracket", "ds1/x", dc, "", &tdesc::InvalidDatastorePath, "DatastorePath", "ds1/x"},
      {"link out of the datastore", "[ds1] up/x", dc, "", &tdesc::InvalidDatastorePath, "DatastorePath",
       "[ds1] up/x"},
      {"no datacenter", "[ds1] x", std::nullopt, "", &tdesc::InvalidArgument, "InvalidProperty", "dc"},
      {"unknown datastore", "[DS1] x", dc, "", &tdesc::InvalidDatastore, "Name", "DS1"},
  };
  for (const Case& c : cases) {
    FaultOr<std::string> got = resolve(c.dc, c.path);
    if (c.fault == nullptr) {
      ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().Type()->name;
      EXPECT_EQ(*got, c.want) << c.what;
    } else {
      ASSERT_FALSE(got.has_value()) << c.what << " gave " << *got;
      EXPECT_EQ(got.error().Type(), c.fault) << c.what;
      EXPECT_EQ(Text(got.error(), c.field), c.value) << c.what;
    }
  }
}

TEST_F(FileManagerTest, DeleteRemovesFilesAndTreesButNeverADatastoreRoot) {
  std::string file = Write("a/b/file.txt", "x");
  EXPECT_EQ(Delete("[ds1] a/b/file.txt", dc).State, "success");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Delete("[ds1] a", dc).State, "success");
  EXPECT_FALSE(fs::exists(dsDir + "/a"));

  const xml::Value& missing = TaskFault(Delete("[ds1] a", dc));
  EXPECT_EQ(missing.Type(), &tdesc::FileNotFound);
  EXPECT_EQ(Text(missing, "File"), dsDir + "/a");

  // The datastore's own directory, also by a path that leads back to it, or a directory holding
  // another datastore's directory.
  Write("keep.txt", "x");
  MOR inner = test::Must(CreateLocal(h1, "inner", Dir("ds1/inner")));
  for (std::string path : {"[ds1]", "[ds1] sub/..", "[ds1] sub/../.", "[inner]"}) {
    const xml::Value& f = TaskFault(Delete(path, dc));
    EXPECT_EQ(f.Type(), &tdesc::CannotDeleteFile) << path;
  }
  // One that climbs above it is no path of the datastore at all.
  EXPECT_EQ(TaskFault(Delete("[ds1] ..", dc)).Type(), &tdesc::InvalidDatastorePath);
  EXPECT_TRUE(fs::exists(dsDir + "/keep.txt"));
  EXPECT_TRUE(fs::is_directory(dsDir + "/inner"));
  EXPECT_NE(Map().Get(inner), nullptr);

  const xml::Value& nodc = TaskFault(Delete("[ds1] keep.txt", std::nullopt));
  EXPECT_EQ(nodc.Type(), &tdesc::InvalidArgument);
  EXPECT_EQ(Text(nodc, "InvalidProperty"), "dc");
}

TEST_F(FileManagerTest, MakeDirectoryWithAndWithoutParents) {
  test::MustOk(MakeDirectory("[ds1] one", false));
  EXPECT_EQ(ModeOf(dsDir + "/one"), 0700u);
  test::MustOk(MakeDirectory("[ds1] p/q/r", true));
  EXPECT_EQ(ModeOf(dsDir + "/p"), 0700u);
  EXPECT_EQ(ModeOf(dsDir + "/p/q/r"), 0700u);
  test::MustOk(MakeDirectory("[ds1] p/q/r", true));  // existing: fine with parents

  struct Case {
    std::string path;
    bool parents;
    const xml::TypeDescription* fault;
    std::string faultString;
  };
  Write("plain", "x");
  const Case cases[] = {
      {"[ds1] one", false, &tdesc::FileAlreadyExists, "mkdir " + dsDir + "/one: file exists"},
      {"[ds1] none/x", false, &tdesc::FileNotFound, "mkdir " + dsDir + "/none/x: no such file or directory"},
      {"[ds1] plain/x", true, &tdesc::CannotCreateFile, ""},
  };
  for (const Case& c : cases) {
    Status st = MakeDirectory(c.path, c.parents);
    ASSERT_FALSE(st.has_value()) << c.path;
    const xml::Value& f = FaultOf(st.error());
    EXPECT_EQ(f.Type(), c.fault) << c.path;
    EXPECT_EQ(Text(f, "File"), c.path) << c.path;
    if (!c.faultString.empty()) {
      EXPECT_EQ(FaultStringOf(st.error()), c.faultString) << c.path;
    }
  }
  Status bad = MakeDirectory("nobracket", false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(FaultOf(bad.error()).Type(), &tdesc::InvalidDatastorePath);
  EXPECT_EQ(FaultStringOf(bad.error()), "");
}

TEST_F(FileManagerTest, MoveAndCopyKeepExistingFilesUnlessForced) {
  std::string a = Write("a.txt", "alpha");
  std::string b = Write("b.txt", "beta");
  fs::create_directories(dsDir + "/dir");

  const xml::Value& moveOnto = TaskFault(Transfer(false, "[ds1] a.txt", "[ds1] b.txt", false));
  EXPECT_EQ(moveOnto.Type(), &tdesc::FileAlreadyExists);
  EXPECT_EQ(Text(moveOnto, "File"), b);
  const xml::Value& copyOnto = TaskFault(Transfer(true, "[ds1] a.txt", "[ds1] b.txt", false));
  EXPECT_EQ(copyOnto.Type(), &tdesc::FileAlreadyExists);
  EXPECT_EQ(Text(copyOnto, "File"), b);
  EXPECT_EQ(test::ReadFile(a), "alpha");
  EXPECT_EQ(test::ReadFile(b), "beta");

  EXPECT_EQ(Transfer(true, "[ds1] a.txt", "[ds1] b.txt", true).State, "success");
  EXPECT_EQ(test::ReadFile(b), "alpha");
  EXPECT_EQ(Transfer(true, "[ds1] a.txt", "[ds1] c.txt", false).State, "success");
  EXPECT_EQ(test::ReadFile(dsDir + "/c.txt"), "alpha");
  EXPECT_EQ(ModeOf(dsDir + "/c.txt"), 0600u);

  EXPECT_EQ(Transfer(false, "[ds1] c.txt", "[ds1] d.txt", false).State, "success");
  EXPECT_FALSE(fs::exists(dsDir + "/c.txt"));
  EXPECT_EQ(test::ReadFile(dsDir + "/d.txt"), "alpha");
  Write("b.txt", "beta");
  EXPECT_EQ(Transfer(false, "[ds1] d.txt", "[ds1] b.txt", true).State, "success");
  EXPECT_EQ(test::ReadFile(b), "alpha");

  struct Case {
    std::string what;
    bool copy;
    std::string src, dst;
    bool force;
    const xml::TypeDescription* fault;
    std::string file;
  };
  const Case cases[] = {
      {"move onto a directory", false, "[ds1] a.txt", "[ds1] dir", true, &tdesc::FileAlreadyExists, a},
      {"move a missing file", false, "[ds1] none", "[ds1] x", false, &tdesc::FileNotFound, dsDir + "/none"},
      {"move the datastore away", false, "[ds1]", "[ds1] moved", false, &tdesc::CannotAccessFile, dsDir},
      {"copy a missing file", true, "[ds1] none", "[ds1] x", false, &tdesc::FileNotFound, dsDir + "/none"},
      {"copy a directory", true, "[ds1] dir", "[ds1] y", false, &tdesc::CannotCreateFile, dsDir + "/y"},
      {"copy into a missing folder", true, "[ds1] a.txt", "[ds1] no/z", false, &tdesc::FileNotFound, dsDir + "/no/z"},
      {"copy from another datastore", true, "[ds9] a", "[ds1] x", false, &tdesc::InvalidDatastore, ""},
  };
  for (const Case& c : cases) {
    const xml::Value& f = TaskFault(Transfer(c.copy, c.src, c.dst, c.force));
    EXPECT_EQ(f.Type(), c.fault) << c.what;
    if (!c.file.empty()) {
      EXPECT_EQ(Text(f, "File"), c.file) << c.what;
    }
  }
  EXPECT_TRUE(fs::is_directory(dsDir));
  EXPECT_EQ(test::ReadFile(a), "alpha");
}

// The file service "/folder/" over HTTPS.
class FileServiceTest : public FileManagerTest {
 public:
  platform::http::client::Response Send(std::string method, std::string pathAndQuery, std::string cookie,
                                        std::string body = "") {
    platform::http::client::Request r;
    r.method = std::move(method);
    r.url = Endpoint(pathAndQuery);
    r.body = std::move(body);
    if (!cookie.empty()) r.headers.Set("Cookie", std::move(cookie));
    return test::Must(http.Do(zt::Context::Background(), r));
  }
  std::string Ticket() {
    xml::Value req = Request(tdesc::AcquireGenericServiceTicket, kSessionManagerRef);
    xml::Value spec = xml::Value::Zero(tdesc::SessionManagerHttpServiceRequestSpec);
    spec.FieldByName("Url")->SetStr(Endpoint("/folder/t.txt"));
    AssignValue(*req.FieldByName("Spec"), spec);
    xml::Value res = test::Must(Call(mdesc::AcquireGenericServiceTicketBody, req));
    return Text(RecordAt(res, "Returnval"), "Id");
  }
};

TEST_F(FileServiceTest, PutPostAndGetFilesOfADatastoreWithASession) {
  std::string cookie = "brannix_soap_session=" + LoginCookie();
  const std::string q = "?dcPath=dc1&dsName=ds1";
  auto put = Send("PUT", "/folder/a/b.txt" + q, cookie, "hello");
  EXPECT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(test::ReadFile(dsDir + "/a/b.txt"), "hello");
  EXPECT_EQ(ModeOf(dsDir + "/a/b.txt"), 0600u);
  EXPECT_EQ(ModeOf(dsDir + "/a"), 0700u);
  EXPECT_EQ(Send("POST", "/folder/a/b.txt" + q, cookie, "again").status, 409);
  EXPECT_EQ(test::ReadFile(dsDir + "/a/b.txt"), "hello");
  EXPECT_EQ(Send("POST", "/folder/a/c.txt" + q, cookie, "new").status, 200);
  auto get = Send("GET", "/folder/a/b.txt" + q, cookie);
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, "hello");
  // The only datacenter and its only datastore serve when the query names none.
  EXPECT_EQ(Send("GET", "/folder/a/c.txt", cookie).body, "new");
  auto listing = Send("GET", "/folder/a/" + q, cookie);
  EXPECT_EQ(listing.status, 200);
  EXPECT_NE(listing.body.find("b.txt"), std::string::npos);

  fs::create_symlink(tmp.path(), dsDir + "/up");
  struct Case {
    std::string what, method, target;
    int status;
  };
  const Case cases[] = {
      {"missing file", "GET", "/folder/none.txt" + q, 404},
      {"unknown datastore", "GET", "/folder/a/b.txt?dcPath=dc1&dsName=ds9", 404},
      {"unknown datacenter", "PUT", "/folder/x.txt?dcPath=dc9&dsName=ds1", 404},
      {"link out of the datastore", "PUT", "/folder/up/escaped.txt" + q, 404},
      {"the datastore itself", "PUT", "/folder/" + q, 409},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Send(c.method, c.target, cookie, "x").status, c.status) << c.what;
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "escaped.txt"));
  EXPECT_TRUE(fs::is_directory(dsDir));
}

// Paths that would lead out of the datastore, however they are written, never reach a file
// outside: refused (400) when the target escapes a separator or a dot, or names ".." or NUL;
// not found (404) when only a link leads out. Nothing is written outside either.
TEST_F(FileServiceTest, NoPathLeavesTheDatastore) {
  const std::string cookie = "brannix_soap_session=" + LoginCookie();
  const std::string q = "?dcPath=dc1&dsName=ds1";
  test::Must(tmp.Write("canary.txt", "outside the datastore"));
  Write("a/b.txt", "inside");
  fs::create_symlink(tmp.path(), dsDir + "/up");
  fs::create_symlink(tmp.path() / "canary.txt", dsDir + "/canary-link.txt");
  fs::create_symlink("a/b.txt", dsDir + "/inner-link.txt");

  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {"%2e%2e/canary.txt", 400},
      {"%2E%2E/canary.txt", 400},
      {"a/%2e%2e/%2e%2e/canary.txt", 400},
      {"..%2fcanary.txt", 400},
      {"..%2f..%2fcanary.txt", 400},
      {"%2f/etc/passwd", 400},
      {"%2Fetc%2Fpasswd", 400},
      {"..%5ccanary.txt", 400},
      {"a/%00", 400},
      {"a/b.txt%00.txt", 400},
      {"%252e%252e/canary.txt", 404},  // decoded once only: a name "%2e%2e" inside, not there
      {"%252e%252e%252fcanary.txt", 404},
      {"up/canary.txt", 404},        // a link to a directory outside
      {"canary-link.txt", 404},      // a link to a file outside
      {"inner-link.txt", 403},       // links are not followed, not even inside
  };
  // The names beside the datastore's directory, to see that nothing was written there.
  auto Outside = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp.path())) names.insert(e.path().filename().string());
    return names;
  };
  const std::set<std::string> before = Outside();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = Send("GET", "/folder/" + c.path + q, cookie);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body.find("outside the datastore"), std::string::npos);
    auto head = Send("HEAD", "/folder/" + c.path + q, cookie);
    EXPECT_EQ(head.status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(Send("PUT", "/folder/" + c.path + q, cookie, "written").status, 400);
      EXPECT_EQ(Send("POST", "/folder/" + c.path + q, cookie, "written").status, 400);
    }
  }
  EXPECT_EQ(Send("PUT", "/folder/up/escaped.txt" + q, cookie, "written").status, 404);
  EXPECT_EQ(Send("PUT", "/folder/canary-link.txt" + q, cookie, "written").status, 404);
  EXPECT_EQ(test::ReadFile(tmp.path() / "canary.txt"), "outside the datastore");
  EXPECT_FALSE(fs::exists(tmp.path() / "escaped.txt"));
  EXPECT_EQ(Outside(), before);

  // What lies inside is served as before.
  auto inside = Send("GET", "/folder/a/b.txt" + q, cookie);
  EXPECT_EQ(inside.status, 200);
  EXPECT_EQ(inside.body, "inside");
  EXPECT_EQ(Send("GET", "/folder/a%2Fb.txt" + q, cookie).status, 400);
}

TEST_F(FileServiceTest, OnlySessionsAndUnusedTicketsAreServed) {
  Write("t.txt", "secret");
  const std::string target = "/folder/t.txt?dcPath=dc1&dsName=ds1";
  for (std::string cookie : {std::string(), std::string("brannix_soap_session=forged"),
                             std::string("brannix_cgi_ticket=forged"), std::string("other=1")}) {
    auto res = Send("GET", target, cookie);
    EXPECT_EQ(res.status, 401) << cookie;
    EXPECT_EQ(res.body.find("secret"), std::string::npos) << cookie;
    EXPECT_EQ(Send("PUT", "/folder/new.txt?dcPath=dc1&dsName=ds1", cookie, "x").status, 401) << cookie;
  }
  EXPECT_FALSE(fs::exists(dsDir + "/new.txt"));

  std::string ticket = Ticket();
  ASSERT_FALSE(ticket.empty());
  auto first = Send("GET", target, "brannix_cgi_ticket=" + ticket);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "secret");
  EXPECT_EQ(Send("GET", target, "brannix_cgi_ticket=" + ticket).status, 401);

  // A session that logged out is no longer served.
  std::string key = LoginCookie();
  EXPECT_EQ(Send("GET", target, "brannix_soap_session=" + key).status, 200);
  auto out = Post(Envelope("<Logout xmlns=\"urn:trel25\"><_this type=\"SessionManager\">SessionManager</_this></Logout>"), key);
  EXPECT_EQ(out.status, 200) << out.body;
  EXPECT_EQ(Send("GET", target, "brannix_soap_session=" + key).status, 401);
}

// On a host agent a path without datacenter resolves in "ha-datacenter".
TEST(FileManagerQuarnTest, NoDatacenterMeansTheHostAgentsDatacenter) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  Init();
  ModelOptions opts;
  opts.ApiType = "HostAgent";
  BuildInventory(opts);
  test::TempDir tmp;
  auto ctx = Context::New();
  auto root = Folder::New("ha-folder-root", {"Datacenter"});
  root->SetReference(kQuarnRootFolderRef);
  Map().Put(root);
  auto dc = NewDatacenter(*ctx, *root);
  ASSERT_EQ(dc->Reference(), (MOR{"Datacenter", "ha-datacenter"}));
  auto ds = Datastore::New("store-a");
  xml::Value info = xml::Value::Zero(tdesc::LocalDatastoreInfo);
  info.FieldByName("Url")->SetStr(tmp.path().string());
  AssignValue(*Field(ds->Mo(), "Info"), info);
  folderPutChild(*ctx, *Map().Get(RefField(dc->Mo(), "DatastoreFolder")), ds);

  FaultOr<std::string> got = resolve(std::nullopt, "[store-a] vm/x");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, tmp.path().string() + "/vm/x");
  BuildInventory();
}

}  // namespace
}  // namespace file_manager_test
}  // namespace zt::trelkit::simulator
