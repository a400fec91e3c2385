#include "trelkit/simulator/guest_operations.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/io/io.h"
#include "platform/io/string_reader.h"
#include "testing/support/support.h"
#include "trelkit/guest/guest.h"
#include "trelkit/object/values.h"
#include "trelkit/property/collector.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/simulator/model_file.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/soap/client.h"

namespace zt::trelkit::simulator {
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace modesc = ::zt::trelkit::trel25::mo::desc;
namespace soap = ::zt::trelkit::trel25::soap;

zt::Context Bg() { return zt::Context::Background(); }

// The error of a result, without its value.
template <class T>
Status Outcome(const Result<T>& r) {
  if (r) return {};
  return std::unexpected(r.error());
}

// A logged-in simulator with one powered-on VM "cp-1" on a standalone host whose guest tools run;
// the guest managers of the project's wrappers for it.
class GuestOpsTest : public LoggedInTest {
 protected:
  void SetUp() override {
    LoggedInTest::SetUp();
    before = DatastoreRoot();
    test::MustOk(SetDatastoreRoot(root.path().string()));
    Model m = test::Must(ParseModel(
        R"({"datacenters": [{"name": "DC0", "datastores": 1, "hosts": [{"name": "h0", "vms": [{"name": "cp-1", "poweredOn": true}]}]}]})"));
    (void)test::Must(BuildModel(m));
    std::vector<ObjectPtr> vms = Map().All("VirtualMachine");
    ASSERT_EQ(vms.size(), 1u);
    vm = vms.front()->Reference();
    handle = test::Must(GuestVm(vm));
    test::MustOk(handle.SetToolsRunning(true));
    guest::OperationsManager ops = guest::NewOperationsManager(client, vm);
    auth = std::make_unique<guest::AuthManager>(test::Must(ops.AuthManager(Bg())));
    files = std::make_unique<guest::FileManager>(test::Must(ops.FileManager(Bg())));
    procs = std::make_unique<guest::ProcessManager>(test::Must(ops.ProcessManager(Bg())));
  }

  void TearDown() override {
    test::MustOk(SetDatastoreRoot(before));
    LoggedInTest::TearDown();
  }

  static xml::Value Login(std::string user, std::string password) {
    xml::Value a = xml::Value::Zero(tdesc::NamePasswordAuthentication);
    a.FieldByName("Username")->SetStr(std::move(user));
    a.FieldByName("Password")->SetStr(std::move(password));
    return a;
  }
  static xml::Value Root() { return Login("root", "zeltor"); }

  // The reachable URL of a transfer URL text.
  platform::url::URL Reachable(const std::string& u) { return test::Must(files->TransferURL(Bg(), u)); }

  // An upload as the service makes it: the staging file, the PUT over HTTPS, the move.
  Status Upload(const std::string& path, const std::string& content, int64_t mode = 0644) {
    types::GuestPosixFileAttributes attrs;
    attrs.Permissions = mode;
    ZT_TRY(std::string u, files->InitiateFileTransferToGuest(Bg(), Root(), path + ".tmp", attrs.ToValue(),
                                                              static_cast<int64_t>(content.size()), false));
    ZT_CHECK(Put(u, content));
    return files->MoveFile(Bg(), Root(), path + ".tmp", path, true);
  }
  Status Put(const std::string& u, const std::string& content) {
    soap::Upload p = soap::DefaultUpload();
    p.ContentLength = static_cast<int64_t>(content.size());
    platform::io::StringReader body(content);
    return client->Client->Upload(Bg(), body, Reachable(u), p);
  }
  Result<std::string> Get(const std::string& u) {
    ZT_TRY(soap::DownloadStream s, client->Client->Download(Bg(), Reachable(u), soap::DefaultDownload()));
    std::string out;
    Status st = platform::io::ReadAll(*s.Body, out);
    (void)s.Body->Close();
    ZT_CHECK(st);
    return out;
  }
  Result<std::string> Download(const std::string& path) {
    ZT_TRY(xml::Value info, files->InitiateFileTransferFromGuest(Bg(), Root(), path));
    return Get(types::FileTransferInformation::ReadSlots(info).Url);
  }

  types::GuestProcessInfo Process(int64_t pid) {
    std::vector<types::GuestProcessInfo> list =
        test::Must(procs->ListProcesses(Bg(), Root(), std::span<const int64_t>(&pid, 1)));
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? types::GuestProcessInfo{} : list.front();
  }
  static bool Ended(const types::GuestProcessInfo& p) { return p.EndTime.has_value() && p.EndTime->has_value(); }

  // The fault type of a refused call ("" when the call succeeded or carried no fault).
  static std::string FaultName(const Status& st) {
    if (st) return "";
    const xml::Value& f = FaultOf(st.error());
    return f.IsValid() ? std::string(f.Type()->name) : "no fault: " + st.error().Message();
  }

  void PowerOff() {
    xml::Value req = Request(tdesc::PowerOffVM_Task, vm);
    types::TaskInfo info = TaskOf(Call(trel25::methods::desc::PowerOffVM_TaskBody, req));
    ASSERT_EQ(info.State, "success");
  }

  test::TempDir root;
  std::string before;
  MOR vm;
  GuestVmHandle handle;
  std::unique_ptr<guest::AuthManager> auth;
  std::unique_ptr<guest::FileManager> files;
  std::unique_ptr<guest::ProcessManager> procs;
};

TEST_F(GuestOpsTest, TheServiceContentNamesTheManagers) {
  ASSERT_TRUE(client->ServiceContent.GuestOperationsManager.has_value());
  EXPECT_EQ(*client->ServiceContent.GuestOperationsManager, kGuestOperationsManagerRef);
  EXPECT_EQ(auth->Reference(), kGuestAuthManagerRef);
  EXPECT_EQ(files->Reference(), kGuestFileManagerRef);
  EXPECT_EQ(procs->Reference(), kGuestProcessManagerRef);
}

// The service's command run: upload an input, start a program with its quoting and the two
// redirections, poll the process list for the end, read the exit code and download the outputs.
TEST_F(GuestOpsTest, RoundTripUploadRunListDownload) {
  GuestProgramSpec seen;
  std::string input;
  auto reg = RegisterGuestProgram("/usr/lib/zeltor/tool", [&](GuestVmHandle& g, const GuestProgramSpec& s)
                                                              -> Result<GuestRun> {
    seen = s;
    ZT_TRY(input, g.ReadFile(s.Args.at(1)));
    ZT_CHECK(g.SetExtraConfig("guestinfo.zeltor.configureStatus", "{\"ok\":true}"));
    return GuestRun::Exit(3, "read " + std::to_string(input.size()) + " bytes\n", "it's done\n");
  });
  test::MustOk(handle.MakeDirectory("/etc/zeltor"));
  test::MustOk(Upload("/etc/zeltor/node.cfg", "KEY=value\n", 0600));
  // The file landed with the staging name moved away and the requested mode.
  EXPECT_FALSE(handle.Exists("/etc/zeltor/node.cfg.tmp"));
  std::vector<GuestFileEntry> etc = test::Must(handle.List("/etc/zeltor"));
  ASSERT_EQ(etc.size(), 1u);
  EXPECT_EQ(etc[0].Mode, 0600);

  types::GuestProgramSpec spec;
  spec.ProgramPath = "/usr/lib/zeltor/tool";
  spec.Arguments = "'--file' '/etc/zeltor/node.cfg' 'it'\"'\"'s' '' > /tmp/zeltorcmd.out.42 2> /tmp/zeltorcmd.err.42";
  int64_t pid = test::Must(procs->StartProgram(Bg(), Root(), spec));

  EXPECT_EQ(seen.Pid, pid);
  EXPECT_EQ(seen.User, "root");
  EXPECT_EQ(seen.Args, (std::vector<std::string>{"--file", "/etc/zeltor/node.cfg", "it's", ""}));
  EXPECT_EQ(seen.StdoutPath, "/tmp/zeltorcmd.out.42");
  EXPECT_EQ(seen.StderrPath, "/tmp/zeltorcmd.err.42");
  EXPECT_EQ(input, "KEY=value\n");

  types::GuestProcessInfo p = Process(pid);
  EXPECT_TRUE(Ended(p));
  EXPECT_EQ(p.ExitCode, 3);
  EXPECT_EQ(p.Name, "tool");
  EXPECT_EQ(p.Owner, "root");
  EXPECT_EQ(test::Must(Download("/tmp/zeltorcmd.out.42")), "read 10 bytes\n");
  EXPECT_EQ(test::Must(Download("/tmp/zeltorcmd.err.42")), "it's done\n");

  // The handler's extra configuration reached the property collector.
  xml::Value rec = xml::Value::Zero(modesc::VirtualMachine);
  std::string path = "config.extraConfig";
  test::MustOk(property::DefaultCollector(client).RetrieveOne(Bg(), vm, std::span<const std::string>(&path, 1),
                                                              trel25::mo::Destination::Record(rec)));
  const xml::Value* extra = object::HeldPropertyAt(rec, path);
  ASSERT_NE(extra, nullptr);
  bool found = false;
  for (const xml::Value& item : extra->Items()) {
    const xml::Value* opt = Held(item);
    if (opt != nullptr && Text(*opt, "Key") == "guestinfo.zeltor.configureStatus") {
      found = true;
      EXPECT_EQ(HeldOf(*Field(*opt, "Value")).Str(), "{\"ok\":true}");
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(handle.ExtraConfig("guestinfo.zeltor.configureStatus"), "{\"ok\":true}");
}

// A program that ends later: listed without end time until the host finishes it; termination
// ends a running one with 143 and tells its host.
TEST_F(GuestOpsTest, ProgramsEndLaterOrByTermination) {
  std::vector<int64_t> terminated;
  struct Host : GuestProgramHost {
    std::vector<int64_t>* terminated;
    Result<GuestRun> Start(GuestVmHandle&, const GuestProgramSpec&) override { return GuestRun::Running(); }
    void Terminated(GuestVmHandle&, int64_t pid) override { terminated->push_back(pid); }
  };
  auto host = std::make_shared<Host>();
  host->terminated = &terminated;
  auto reg = RegisterGuestProgram("/usr/local/bin/etcdctl", host);
  types::GuestProgramSpec spec;
  spec.ProgramPath = "/usr/local/bin/etcdctl";
  spec.Arguments = "'member' 'list' > /tmp/out 2>&1";

  int64_t later = test::Must(procs->StartProgram(Bg(), Root(), spec));
  EXPECT_FALSE(Ended(Process(later)));
  EXPECT_TRUE(handle.Running(later));
  EXPECT_EQ(test::Must(handle.ReadFile("/tmp/out")), "");  // made at the start, as a shell makes it
  test::MustOk(handle.Finish(later, 0, "m1\n", "warn\n"));
  EXPECT_TRUE(Ended(Process(later)));
  EXPECT_EQ(Process(later).ExitCode, 0);
  EXPECT_EQ(test::Must(Download("/tmp/out")), "m1\nwarn\n");
  EXPECT_FALSE(handle.Finish(later, 1));  // ended already

  int64_t killed = test::Must(procs->StartProgram(Bg(), Root(), spec));
  test::MustOk(procs->TerminateProcess(Bg(), Root(), killed));
  EXPECT_EQ(Process(killed).ExitCode, 143);
  EXPECT_EQ(terminated, (std::vector<int64_t>{killed}));
  EXPECT_FALSE(handle.Finish(killed, 0));
  // Terminating an ended process changes nothing and does not tell the host again.
  test::MustOk(procs->TerminateProcess(Bg(), Root(), killed));
  EXPECT_EQ(terminated.size(), 1u);

  // Every process is listed when no pid is given.
  EXPECT_EQ(test::Must(procs->ListProcesses(Bg(), Root(), {})).size(), 2u);
}

TEST_F(GuestOpsTest, AProgramWithoutAHostExitsWith127AndRunsNothing) {
  types::GuestProgramSpec spec;
  spec.ProgramPath = "/bin/touch";
  spec.Arguments = "'/tmp/zt-guestops-never' > /tmp/o 2> /tmp/e";
  int64_t pid = test::Must(procs->StartProgram(Bg(), Root(), spec));
  EXPECT_EQ(Process(pid).ExitCode, 127);
  EXPECT_EQ(test::Must(Download("/tmp/e")), "/bin/touch: command not found\n");
  EXPECT_FALSE(std::filesystem::exists("/tmp/zt-guestops-never"));
  EXPECT_FALSE(handle.Exists("/tmp/zt-guestops-never"));
}

TEST_F(GuestOpsTest, RefusalsCarryTheirFaults) {
  test::MustOk(handle.WriteFile("/tmp/present", "x"));
  test::MustOk(handle.WriteFile("/tmp/full/a", "x"));
  struct Case {
    const char* name;
    std::function<Status()> call;
    std::string fault;
  };
  auto validate = [&](xml::Value a) { return [this, a] { return auth->ValidateCredentials(Bg(), a); }; };
  std::vector<Case> cases = {
      {"good login", validate(Root()), ""},
      {"wrong password", validate(Login("root", "nope")), "InvalidGuestLogin"},
      {"unknown user", validate(Login("admin", "zeltor")), "InvalidGuestLogin"},
      {"missing file download",
       [&] { return Outcome(files->InitiateFileTransferFromGuest(Bg(), Root(), "/etc/missing")); },
       "FileNotFound"},
      {"missing file delete", [&] { return files->DeleteFile(Bg(), Root(), "/tmp/missing"); }, "FileNotFound"},
      {"existing file without overwrite",
       [&] {
         return Outcome(files->InitiateFileTransferToGuest(Bg(), Root(), "/tmp/present", types::GuestPosixFileAttributes{}.ToValue(), 1, false));
       },
       "FileAlreadyExists"},
      {"upload below a missing directory",
       [&] {
         return Outcome(files->InitiateFileTransferToGuest(Bg(), Root(), "/nowhere/f", types::GuestPosixFileAttributes{}.ToValue(), 1, false));
       },
       "FileNotFound"},
      {"negative size",
       [&] {
         return Outcome(files->InitiateFileTransferToGuest(Bg(), Root(), "/tmp/n", types::GuestPosixFileAttributes{}.ToValue(), -1, false));
       },
       "InvalidArgument"},
      {"directory not empty", [&] { return files->DeleteDirectory(Bg(), Root(), "/tmp/full", false); },
       "DirectoryNotEmpty"},
      {"unknown pid", [&] { return procs->TerminateProcess(Bg(), Root(), 99999); }, "GuestProcessNotFound"},
  };
  for (const Case& c : cases) EXPECT_EQ(FaultName(c.call()), c.fault) << c.name;

  // A bad login is refused before the operation looks at the file.
  EXPECT_EQ(FaultName(files->DeleteFile(Bg(), Login("root", "nope"), "/tmp/present")), "InvalidGuestLogin");
  EXPECT_TRUE(handle.Exists("/tmp/present"));
}

TEST_F(GuestOpsTest, GuestOperationsNeedRunningToolsAndAPoweredOnVM) {
  test::MustOk(handle.SetToolsRunning(false));
  EXPECT_EQ(FaultName(auth->ValidateCredentials(Bg(), Root())), "GuestOperationsUnavailable");
  EXPECT_EQ(FaultName(files->DeleteFile(Bg(), Root(), "/tmp/x")), "GuestOperationsUnavailable");
  test::MustOk(handle.SetToolsRunning(true));
  test::MustOk(auth->ValidateCredentials(Bg(), Root()));
  PowerOff();
  EXPECT_EQ(FaultName(auth->ValidateCredentials(Bg(), Root())), "InvalidPowerState");
}

TEST_F(GuestOpsTest, AccountsOfTheGuestReplaceTheDefaultAndTicketsLastUntilReleased) {
  test::MustOk(handle.SetAccount("root", "rotated"));
  EXPECT_EQ(FaultName(auth->ValidateCredentials(Bg(), Root())), "InvalidGuestLogin");
  test::MustOk(auth->ValidateCredentials(Bg(), Login("root", "rotated")));

  xml::Value ticket = test::Must(auth->AcquireCredentials(Bg(), Login("root", "rotated"), 7));
  EXPECT_EQ(ticket.Type(), &tdesc::TicketedSessionAuthentication);
  test::MustOk(files->MakeDirectory(Bg(), ticket, "/root/work", false));
  test::MustOk(auth->ReleaseCredentials(Bg(), ticket));
  EXPECT_EQ(FaultName(auth->ValidateCredentials(Bg(), ticket)), "InvalidGuestLogin");
  EXPECT_EQ(FaultName(Outcome(auth->AcquireCredentials(Bg(), Root(), 7))), "InvalidGuestLogin");
}

TEST_F(GuestOpsTest, TheDefaultAccountIsSettable) {
  SetDefaultGuestAccount("ops", "s3cret");
  Status asOps = auth->ValidateCredentials(Bg(), Login("ops", "s3cret"));
  Status asRoot = auth->ValidateCredentials(Bg(), Root());
  SetDefaultGuestAccount("root", "zeltor");
  EXPECT_EQ(FaultName(asOps), "");
  EXPECT_EQ(FaultName(asRoot), "InvalidGuestLogin");
}

// No guest path reaches the host's files: ".." stops at the guest's root, and a guest path that
// names an existing host file finds only what the guest holds.
TEST_F(GuestOpsTest, GuestPathsStayInTheGuest) {
  test::TempDir host;
  std::string hostFile = (host.path() / "secret").string();
  { std::ofstream(hostFile) << "host only"; }

  EXPECT_EQ(FaultName(Outcome(files->InitiateFileTransferFromGuest(Bg(), Root(), hostFile))),
            "FileNotFound");
  test::MustOk(handle.MakeDirectory(host.path().string()));
  test::MustOk(Upload((host.path() / "planted").string(), "guest data"));
  EXPECT_FALSE(std::filesystem::exists(host.path() / "planted"));
  EXPECT_EQ(test::Must(Download((host.path() / "planted").string())), "guest data");

  test::MustOk(Upload("/../../../tmp/../etc/zt-escape", "up"));
  EXPECT_EQ(test::Must(handle.ReadFile("/etc/zt-escape")), "up");
  EXPECT_FALSE(std::filesystem::exists("/etc/zt-escape"));
  EXPECT_EQ(test::Must(Download("/tmp/../../etc/zt-escape")), "up");
  std::ifstream in(hostFile);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "host only");
}

// A transfer URL serves one request: a second use, another method, a wrong size or a made-up
// token are refused and change nothing.
TEST_F(GuestOpsTest, TransferTokensServeOneRequest) {
  test::MustOk(handle.WriteFile("/tmp/data", "original"));
  xml::Value info = test::Must(files->InitiateFileTransferFromGuest(Bg(), Root(), "/tmp/data"));
  types::FileTransferInformation fti = types::FileTransferInformation::ReadSlots(info);
  EXPECT_EQ(fti.Size, 8);
  EXPECT_TRUE(fti.Url.starts_with("https://")) << fti.Url;
  EXPECT_EQ(test::Must(Get(fti.Url)), "original");
  EXPECT_FALSE(Get(fti.Url));

  std::string up = test::Must(files->InitiateFileTransferToGuest(Bg(), Root(), "/tmp/data", types::GuestPosixFileAttributes{}.ToValue(), 3, true));
  test::MustOk(Put(up, "new"));
  EXPECT_FALSE(Put(up, "bad"));
  EXPECT_EQ(test::Must(handle.ReadFile("/tmp/data")), "new");

  std::string sized = test::Must(files->InitiateFileTransferToGuest(Bg(), Root(), "/tmp/sized", types::GuestPosixFileAttributes{}.ToValue(), 5, false));
  EXPECT_FALSE(Put(sized, "too long for five"));
  EXPECT_FALSE(handle.Exists("/tmp/sized"));

  std::string wrongMethod = test::Must(files->InitiateFileTransferToGuest(Bg(), Root(), "/tmp/m", types::GuestPosixFileAttributes{}.ToValue(), 1, false));
  EXPECT_FALSE(Get(wrongMethod));
  EXPECT_FALSE(Put(wrongMethod, "m"));  // the failed request used the token up
  EXPECT_FALSE(handle.Exists("/tmp/m"));

  std::string forged = up.substr(0, up.rfind('/') + 1) + std::string(64, 'a');
  EXPECT_FALSE(Put(forged, "new"));

  // Zero bytes make an empty file.
  test::MustOk(Upload("/tmp/empty", ""));
  EXPECT_EQ(test::Must(handle.ReadFile("/tmp/empty")), "");
}

TEST_F(GuestOpsTest, DirectoriesListMoveAndDelete) {
  test::MustOk(files->MakeDirectory(Bg(), Root(), "/opt/a/b", true));
  EXPECT_EQ(FaultName(files->MakeDirectory(Bg(), Root(), "/opt/x/y", false)), "FileNotFound");
  test::MustOk(handle.WriteFile("/opt/a/b/one.log", "1"));
  test::MustOk(handle.WriteFile("/opt/a/b/two.txt", "22"));
  test::MustOk(handle.WriteFile("/opt/a/b/three.log", "333"));

  auto names = [&](const std::string& dir, int32_t index, int32_t max, const std::string& pattern,
                   int64_t* remaining = nullptr) {
    xml::Value page = test::Must(files->ListFiles(Bg(), Root(), dir, index, max, pattern));
    std::vector<std::string> out;
    for (const xml::Value& item : Field(page, "Files")->Items()) out.push_back(Text(HeldOf(item), "Path"));
    if (remaining != nullptr) *remaining = Field(page, "Remaining")->Int();
    return out;
  };
  EXPECT_EQ(names("/opt/a/b", 0, 0, ".*\\.log"), (std::vector<std::string>{"one.log", "three.log"}));
  int64_t remaining = -1;
  EXPECT_EQ(names("/opt/a/b", 1, 1, "", &remaining), (std::vector<std::string>{"three.log"}));
  EXPECT_EQ(remaining, 1);

  test::MustOk(files->MoveDirectory(Bg(), Root(), "/opt/a", "/srv"));
  EXPECT_EQ(names("/srv/b", 0, 0, ""), (std::vector<std::string>{"one.log", "three.log", "two.txt"}));
  EXPECT_FALSE(handle.Exists("/opt/a"));
  EXPECT_EQ(FaultName(files->MoveDirectory(Bg(), Root(), "/srv", "/srv/b/inner")), "InvalidArgument");

  types::GuestPosixFileAttributes attrs;
  attrs.Permissions = 0755;
  test::MustOk(files->ChangeFileAttributes(Bg(), Root(), "/srv/b/two.txt", attrs.ToValue()));
  xml::Value page = test::Must(files->ListFiles(Bg(), Root(), "/srv/b/two.txt", 0, 0, ""));
  ASSERT_EQ(Field(page, "Files")->Items().size(), 1u);
  const xml::Value& entry = HeldOf(Field(page, "Files")->Items()[0]);
  EXPECT_EQ(Field(entry, "Size")->Int(), 2);
  EXPECT_EQ(types::GuestPosixFileAttributes::ReadSlots(HeldOf(*Field(entry, "Attributes"))).Permissions, 0755);

  std::string tmp = test::Must(files->CreateTemporaryFile(Bg(), Root(), "zt", ".cfg", ""));
  EXPECT_TRUE(tmp.starts_with("/tmp/zt") && tmp.ends_with(".cfg")) << tmp;
  EXPECT_TRUE(handle.Exists(tmp));
  std::string tmpDir = test::Must(files->CreateTemporaryDirectory(Bg(), Root(), "d", "", "/srv"));
  EXPECT_TRUE(tmpDir.starts_with("/srv/d")) << tmpDir;

  test::MustOk(files->DeleteDirectory(Bg(), Root(), "/srv", true));
  EXPECT_FALSE(handle.Exists("/srv/b/one.log"));
}

TEST_F(GuestOpsTest, EnvironmentVariablesOfTheGuest) {
  test::MustOk(handle.SetEnvironment("ZELTOR_ROLE", "master"));
  std::vector<std::string> want{"ZELTOR_ROLE", "HOME", "NOPE"};
  EXPECT_EQ(test::Must(procs->ReadEnvironmentVariable(Bg(), Root(), want)),
            (std::vector<std::string>{"ZELTOR_ROLE=master", "HOME=/root"}));
  std::vector<std::string> all = test::Must(procs->ReadEnvironmentVariable(Bg(), Root(), {}));
  EXPECT_NE(std::find(all.begin(), all.end(), "USER=root"), all.end());
}

}  // namespace
}  // namespace zt::trelkit::simulator
