// crvsim as a program: it writes its state file (0600), answers RetrieveServiceContent and a
// login with the state file's credentials over HTTPS, and exits 0 on SIGTERM; with -model it
// serves the model's inventory, and a bad model ends it with exit status 2 and the entry named;
// with -trust-ca it takes only signed tokens.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/http/client/client.h"
#include "platform/url/url.h"
#include "testing/saml/saml.h"
#include "testing/support/support.h"
#include "testing/tls/tls.h"
#include "trelkit/polm/methods/calls.h"
#include "trelkit/polm/types/desc.h"
#include "trelkit/session/manager.h"
#include "trelkit/simulator/object.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/typereg/typereg.h"

extern char** environ;

namespace zt::trelkit {
namespace crvsim_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

// A running crvsim, killed when the test leaves it running.
struct Crvsim {
  pid_t pid = 0;
  ~Crvsim() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Starts crvsim with args (and extra environment entries) and waits for its state file.
void Start(Crvsim& c, std::vector<std::string> args, const std::string& state, std::vector<std::string> env = {}) {
  args.insert(args.begin(), CRVSIM_BINARY);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  ASSERT_EQ(posix_spawn(&c.pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
  ASSERT_TRUE(test::Eventually([&] { return std::filesystem::exists(state); }));
}

namespace types = ::zt::trelkit::trel25::types;
namespace methods = ::zt::trelkit::trel25::methods;
using MOR = types::ManagedObjectReference;
using Value = ::zt::trelkit::trel25::xml::Value;

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// References as text ("VirtualMachine:vm-48"), for readable comparisons.
std::vector<std::string> Texts(const std::vector<MOR>& refs) {
  std::vector<std::string> out;
  for (const MOR& r : refs) out.push_back(r.String());
  return out;
}

// Runs crvsim with args to its end (it must end within the deadline); its exit status and what
// it wrote to standard error.
std::pair<int, std::string> RunToEnd(std::vector<std::string> args, const std::string& errFile) {
  args.insert(args.begin(), CRVSIM_BINARY);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Crvsim c;
  EXPECT_EQ(posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  bool ended = test::Eventually([&] { return ::waitpid(c.pid, &status, WNOHANG) == c.pid; });
  EXPECT_TRUE(ended) << "crvsim still runs";
  if (!ended) return {-1, ""};
  c.pid = 0;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::ReadFile(errFile)};
}

// A client of a started crvsim (its state file), logged in.
struct LoggedIn {
  trel25::ClientPtr client;
  std::unique_ptr<session::Manager> sm;

  explicit LoggedIn(const std::string& state) {
    auto j = nlohmann::json::parse(test::ReadFile(state));
    auto sc = trel25::soap::NewClient(test::Must(platform::url::Parse(std::string(j.at("url")))), false);
    test::MustOk(sc->SetRootCAs(std::string(j.at("ca_file"))));
    client = test::Must(trel25::NewClient(zt::Context::Background(), sc));
    sm = std::make_unique<session::Manager>(client);
    test::MustOk(sm->Login(zt::Context::Background(), session::UserInfo{j.at("username"), j.at("password")}));
  }

  // The entity at an inventory path (an empty reference when there is none).
  MOR Find(const std::string& path) {
    types::FindByInventoryPath req{.This = client->ServiceContent.SearchIndex.value_or(MOR{}), .InventoryPath = path};
    Value res = test::Must(methods::FindByInventoryPath(zt::Context::Background(), *client, req.ToValue()));
    const Value* rv = res.FieldByName("Returnval");
    if (rv == nullptr || rv->IsNil()) return {};
    return MOR::ReadSlots(*rv->Elem());
  }

  // One property of an object, as the property collector answers it (no value when it has none).
  Value Property(const MOR& obj, const std::string& path) {
    types::PropertyFilterSpec spec;
    spec.PropSet.push_back(types::PropertySpec{.Type = obj.Type, .All = std::nullopt, .PathSet = {path}});
    spec.ObjectSet.push_back(types::ObjectSpec{.Obj = obj, .Skip = std::nullopt, .SelectSet = {}});
    types::RetrievePropertiesEx req;
    req.This = client->ServiceContent.PropertyCollector;
    req.SpecSet.push_back(std::move(spec));
    req.Options = Value::Zero(types::desc::RetrieveOptions);
    Value res = test::Must(methods::RetrievePropertiesEx(zt::Context::Background(), *client, req.ToValue()));
    const Value* rv = res.FieldByName("Returnval");
    if (rv == nullptr || rv->IsNil()) return {};
    types::RetrieveResult rr = test::Must(types::RetrieveResult::FromValue(*rv));
    for (const types::ObjectContent& oc : rr.Objects) {
      for (const types::DynamicProperty& dp : oc.PropSet) {
        if (dp.Name == path) return dp.Val;
      }
    }
    return {};
  }

  // A property that holds a list of references.
  std::vector<MOR> Refs(const MOR& obj, const std::string& path) {
    Value v = Property(obj, path);
    const Value* held = v.IsValid() && !v.IsNil() ? v.Elem() : nullptr;
    const Value* list = held != nullptr ? held->FieldByName("ManagedObjectReference") : nullptr;
    std::vector<MOR> out;
    if (list != nullptr) {
      for (const Value& item : list->Items()) out.push_back(MOR::ReadSlots(item));
    }
    return out;
  }
};

TEST(Crvsim, ModelInventoryIsServedOverHTTPS) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  test::TempDir dir;
  std::string state = (dir.path() / "state.json").string();
  std::string model = (dir.path() / "model.json").string();
  std::string root = (dir.path() / "ds").string();
  std::filesystem::create_directory(root);
  WriteText(model, R"({"datacenters": [
      {"name": "Lab", "datastores": ["fast", "slow"], "portgroups": ["Web"],
       "clusters": [{"name": "C0", "hosts": 2, "poweredOn": true, "vms": ["web", {"name": "db", "datastore": "slow"}]}],
       "hosts": [{"name": "h-a", "vms": 1}, "h-b"]},
      {"hosts": 1, "datastores": 1}]})");
  Crvsim c;
  Start(c, {"-tls", "-state-file", state, "-model", model, "-datastore-root", root}, state);
  LoggedIn in(state);

  struct Path {
    std::string path, type;
  };
  const std::vector<Path> paths = {
      {"Lab", "Datacenter"},         {"Lab/host/h-a", "ComputeResource"}, {"Lab/host/h-a/h-a", "HostSystem"},
      {"Lab/host/h-b", "ComputeResource"}, {"Lab/datastore/fast", "Datastore"}, {"Lab/datastore/slow", "Datastore"},
      {"Lab/network/Web", "Network"}, {"DC1/host/DC1_H0/DC1_H0", "HostSystem"}, {"DC1/datastore/DC1_DS0", "Datastore"},
      {"Lab/host/C0", "ClusterComputeResource"}, {"Lab/host/C0/C0_H1", "HostSystem"}, {"Lab/vm/web", "VirtualMachine"},
      {"Lab/vm/db", "VirtualMachine"}, {"Lab/vm/h-a_VM0", "VirtualMachine"},
  };
  for (const Path& p : paths) {
    EXPECT_EQ(in.Find(p.path).Type, p.type) << p.path;
  }
  EXPECT_EQ(in.Find("Lab/datastore/DC1_DS0").Value, "");  // each datacenter has its own
  MOR fast = in.Find("Lab/datastore/fast");
  EXPECT_EQ(Texts(in.Refs(in.Find("Lab/host/h-b/h-b"), "datastore")), Texts({fast, in.Find("Lab/datastore/slow")}));
  Value url = in.Property(fast, "summary.url");
  ASSERT_TRUE(url.IsValid());
  EXPECT_EQ(url.Elem()->Str(), root + "/Lab/fast");
  EXPECT_TRUE(std::filesystem::is_directory(root + "/Lab/fast"));

  // The cluster's hosts and the VMs on them and on their datastores.
  MOR cluster = in.Find("Lab/host/C0");
  std::vector<MOR> hosts = in.Refs(cluster, "host");
  EXPECT_EQ(Texts(hosts), Texts({in.Find("Lab/host/C0/C0_H0"), in.Find("Lab/host/C0/C0_H1")}));
  ASSERT_EQ(hosts.size(), 2u);
  MOR web = in.Find("Lab/vm/web"), db = in.Find("Lab/vm/db"), edge = in.Find("Lab/vm/h-a_VM0");
  EXPECT_EQ(Texts(in.Refs(hosts[0], "vm")), Texts({web}));
  EXPECT_EQ(Texts(in.Refs(hosts[1], "vm")), Texts({db}));
  EXPECT_EQ(Texts(in.Refs(in.Find("Lab/host/h-a/h-a"), "vm")), Texts({edge}));
  // The datastores in turn for the VMs that name none.
  EXPECT_EQ(Texts(in.Refs(fast, "vm")), Texts({web}));
  EXPECT_EQ(Texts(in.Refs(in.Find("Lab/datastore/slow"), "vm")), Texts({db, edge}));
  for (auto [vm, state] : {std::pair{web, "poweredOn"}, {db, "poweredOn"}, {edge, "poweredOff"}}) {
    Value power = in.Property(vm, "runtime.powerState");
    ASSERT_TRUE(power.IsValid()) << vm.String();
    EXPECT_EQ(power.Elem()->Str(), state) << vm.String();
  }
  Value path = in.Property(db, "config.files.vmPathName");
  ASSERT_TRUE(path.IsValid());
  EXPECT_EQ(path.Elem()->Str(), "[slow] db/db.holcfg");
  EXPECT_TRUE(std::filesystem::is_regular_file(root + "/Lab/slow/db/db.holcfg"));
}

TEST(Crvsim, ModelSwitchesAndStoragePoliciesAreServed) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  test::TempDir dir;
  std::string state = (dir.path() / "state.json").string();
  std::string model = (dir.path() / "model.json").string();
  WriteText(model, R"({"datacenters": [{"name": "Lab", "hosts": ["h"],
      "switches": [{"name": "Core", "portgroups": ["Web", {"name": "Db", "vlan": 30}]}]}],
      "storagePolicies": ["Gold", {"name": "Bronze", "description": "slow disks"}]})");
  Crvsim c;
  Start(c, {"-tls", "-state-file", state, "-model", model}, state);
  LoggedIn in(state);

  MOR core = in.Find("Lab/network/Core");
  EXPECT_EQ(core.Type, "DistributedVirtualSwitch");
  MOR web = in.Find("Lab/network/Web");
  EXPECT_EQ(web.Type, "DistributedVirtualPortgroup");
  EXPECT_EQ(Texts(in.Refs(core, "summary.hostMember")), Texts({in.Find("Lab/host/h/h")}));
  std::vector<MOR> pgs = in.Refs(core, "portgroup");
  ASSERT_EQ(pgs.size(), 3u);
  EXPECT_EQ(Texts({pgs[1], pgs[2]}), Texts({web, in.Find("Lab/network/Db")}));

  // The policies follow the four default profiles at the storage-policy endpoint.
  auto polm = test::Must(in.client->Client->NewServiceClient("/polm", "polm"));
  Value q = Value::Zero(polm::types::desc::PolmQueryProfile);
  MOR{.Type = "PolmProfileProfileManager", .Value = "ProfileManager"}.WriteSlots(*q.FieldByName("This"));
  q.FieldByName("ResourceType")->FieldByName("ResourceType")->SetStr("STORAGE");
  std::optional<Value> ids = test::Must(polm::methods::PolmQueryProfile(zt::Context::Background(), *polm, q));
  const auto& items = ids->FieldByName("Returnval")->Items();
  ASSERT_EQ(items.size(), 6u);
  Value r = Value::Zero(polm::types::desc::PolmRetrieveContent);
  MOR{.Type = "PolmProfileProfileManager", .Value = "ProfileManager"}.WriteSlots(*r.FieldByName("This"));
  for (size_t i = 4; i < items.size(); ++i) simulator::AssignValue(r.FieldByName("ProfileIds")->AppendZero(), items[i]);
  std::optional<Value> got = test::Must(polm::methods::PolmRetrieveContent(zt::Context::Background(), *polm, r));
  std::vector<std::string> names;
  for (const Value& p : got->FieldByName("Returnval")->Items()) {
    const Value& held = *simulator::Held(p);
    names.push_back(simulator::Text(held, "Name") + "/" + simulator::Text(held, "Description"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Gold/", "Bronze/slow disks"}));
}

TEST(Crvsim, BadModelsEndTheProgramNamingTheEntry) {
  test::TempDir dir;
  std::string model = (dir.path() / "model.json").string();
  std::string err = (dir.path() / "stderr").string();
  std::string notDir = (dir.path() / "file").string();
  WriteText(notDir, "x");
  struct Case {
    std::string json;  // empty: no model file
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", {}, "crvsim: -model " + model + ": "},
      {"{\"datacenters\": [", {}, "crvsim: -model " + model + ": not JSON: "},
      {R"({"datacenters": [{"name": "a", "clusterz": 1}]})", {}, "crvsim: -model " + model +
                                                                      ": datacenters[0]: unknown member \"clusterz\""},
      {R"({"datacenters": [{"hosts": 1, "portgroups": [{"name": "p", "vswitch": "nope"}]}]})", {},
       "crvsim: -model " + model + ": datacenters[0].portgroups[0] \"p\": AddPortGroup: NotFound"},
      {R"({"storagePolicies": ["VM Encryption Policy"]})", {},
       "crvsim: -model " + model +
           ": storagePolicies[0] \"VM Encryption Policy\": storage policy \"VM Encryption Policy\": a profile of "
           "that name exists"},
      {R"({"datacenters": 1})", {"-datastore-root", notDir}, "crvsim: -datastore-root " + notDir + ": not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::filesystem::remove(model);
    if (!c.json.empty()) WriteText(model, c.json);
    std::vector<std::string> args = {"-model", model};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto [status, text] = RunToEnd(args, err);
    EXPECT_EQ(status, 2) << text;
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
    EXPECT_EQ(text.find("serving"), std::string::npos) << text;
  }
}

TEST(Crvsim, StartsServesAndStopsOnSIGTERM) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  test::TempDir dir;
  std::string state = (dir.path() / "state.json").string();
  Crvsim reap;
  Start(reap, {"-tls", "-state-file", state, "-listen", "127.0.0.1:0"}, state);
  pid_t pid = reap.pid;
  struct stat st {};
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto j = nlohmann::json::parse(test::ReadFile(state));
  std::string url = j.at("url");
  EXPECT_TRUE(url.starts_with("https://127.0.0.1:")) << url;
  EXPECT_TRUE(url.ends_with("/sdk")) << url;
  EXPECT_EQ(url.find('@'), std::string::npos);  // no user information
  std::string password = j.at("password");
  EXPECT_GE(password.size(), 16u);
  EXPECT_EQ(std::string(j.at("thumbprint")).size(), 59u);

  auto u = test::Must(platform::url::Parse(url));
  auto sc = trel25::soap::NewClient(u, false);
  test::MustOk(sc->SetRootCAs(std::string(j.at("ca_file"))));
  auto client = test::Must(trel25::NewClient(zt::Context::Background(), sc));
  EXPECT_EQ(client->ServiceContent.About.ApiType, "CorvelHub");
  session::Manager m(client);
  auto wrong = m.Login(zt::Context::Background(), session::UserInfo{j.at("username"), std::string("wrong")});
  EXPECT_FALSE(wrong.has_value());
  test::MustOk(m.Login(zt::Context::Background(), session::UserInfo{j.at("username"), password}));

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  reap.pid = 0;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The certificate file goes with the server.
  EXPECT_FALSE(std::filesystem::exists(std::string(j.at("ca_file"))));
}

TEST(Crvsim, TrustedCAChecksTokenLogins) {
  test::TempDir dir;
  auto ca = test::Must(test::tls::TestCA::Create("Token CA"));
  auto sts = test::Must(ca.Issue({.common_name = "sts.example.test", .rsa = true}));
  auto holder = test::Must(test::tls::SelfSigned({.client = true, .common_name = "zeltor", .rsa = true}));
  std::string caFile = (dir.path() / "ca.pem").string();
  WriteText(caFile, ca.CertPem());
  // A file without a certificate ends the program before it serves.
  std::string empty = (dir.path() / "empty.pem").string();
  WriteText(empty, "");
  for (const std::string& bad : {empty, (dir.path() / "missing.pem").string()}) {
    auto [code, err] = RunToEnd({"-trust-ca", bad}, (dir.path() / "err.txt").string());
    EXPECT_EQ(code, 2) << err;
    EXPECT_NE(err.find("crvsim: -trust-ca "), std::string::npos) << err;
  }

  std::string state = (dir.path() / "state.json").string();
  Crvsim c;
  Start(c, {"-tls", "-state-file", state, "-trust-ca", caFile}, state);
  auto j = nlohmann::json::parse(test::ReadFile(state));
  platform::http::client::Options o;
  o.tls.system_roots = false;
  o.tls.ca_files = {std::string(j.at("ca_file"))};
  auto http = test::Must(platform::http::client::Client::Create(o));
  auto post = [&](std::string body) {
    platform::http::client::Request r;
    r.method = "POST";
    r.url = std::string(j.at("url"));
    r.body = std::move(body);
    return test::Must(http.Do(zt::Context::Background(), r));
  };
  std::string signedReq = test::Must(test::saml::Request(
      test::Must(test::saml::Assertion(sts, {.holder_cert_pem = holder.cert_pem})), {.key = &holder}));
  auto res = post(signedReq);
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_NE(res.body.find("<userName>alice@example.test</userName>"), std::string::npos) << res.body;
  // Without the request signature the holder-of-key token does not count.
  std::string hok = test::Must(test::saml::Assertion(sts, {.holder_cert_pem = holder.cert_pem}));
  res = post(test::Must(test::saml::Request(hok)));
  EXPECT_NE(res.body.find("Login failure"), std::string::npos) << res.body;
}

TEST(Crvsim, SecureCookiesOnlyWhenTheSwitchSaysExactlyTrue) {
  for (std::string value : {"true", "True"}) {
    SCOPED_TRACE(value);
    test::TempDir dir;
    std::string state = (dir.path() / "state.json").string();
    Crvsim c;
    Start(c, {"-state-file", state}, state, {"CRVSIM_SECURE_COOKIES=" + value});
    auto j = nlohmann::json::parse(test::ReadFile(state));
    EXPECT_FALSE(j.contains("ca_file"));  // plain HTTP
    auto http = test::Must(platform::http::client::Client::Create());
    platform::http::client::Request r;
    r.method = "POST";
    r.url = std::string(j.at("url"));
    r.body = "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body><Login xmlns=\"urn:trel25\">"
             "<_this type=\"SessionManager\">SessionManager</_this><userName>" +
             std::string(j.at("username")) + "</userName><password>" + std::string(j.at("password")) +
             "</password></Login></Body></Envelope>";
    auto res = test::Must(http.Do(zt::Context::Background(), r));
    ASSERT_EQ(res.status, 200) << res.body;
    std::string cookie = res.headers.GetOr("Set-Cookie", "");
    EXPECT_TRUE(cookie.ends_with("; HttpOnly; Secure") == (value == "true")) << cookie;
  }
}

TEST(Crvsim, HostPortsCountOnlyWhenTheSwitchSaysExactlyTrue) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  struct Case {
    std::string value;
    int64_t first, second;
  };
  for (const Case& c : {Case{"true", 903, 904}, Case{"TRUE", 902, 902}, Case{"true ", 902, 902}}) {
    SCOPED_TRACE("[" + c.value + "]");
    test::TempDir dir;
    std::string state = (dir.path() / "state.json").string();
    std::string model = (dir.path() / "model.json").string();
    WriteText(model, R"({"datacenters": [{"name": "D", "hosts": ["a", "b"]}]})");
    Crvsim sim;
    Start(sim, {"-tls", "-state-file", state, "-model", model}, state, {"CRVSIM_HOST_PORT_UNIQUE=" + c.value});
    LoggedIn in(state);
    std::vector<int64_t> ports;
    for (std::string host : {"D/host/a/a", "D/host/b/b"}) {
      Value port = in.Property(in.Find(host), "summary.config.port");
      ASSERT_TRUE(port.IsValid()) << host;
      ports.push_back(port.Elem()->Int());
    }
    EXPECT_EQ(ports, (std::vector<int64_t>{c.first, c.second}));
  }
}

// The private datastore roots (crvsim-datastores-*) in dir.
std::vector<std::filesystem::path> PrivateRoots(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("crvsim-datastores-")) out.push_back(e.path());
  }
  return out;
}

TEST(Crvsim, DatastoresLieBelowTheGivenRootOrAPrivateOneRemovedAtExit) {
  test::TempDir dir;
  std::string state = (dir.path() / "state.json").string();
  {
    Crvsim c;
    Start(c, {"-state-file", state}, state, {"TMPDIR=" + dir.path().string()});
    std::vector<std::filesystem::path> roots = PrivateRoots(dir.path());
    ASSERT_EQ(roots.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(roots[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
    c.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(PrivateRoots(dir.path()).empty());
  }
  {
    // A root of the caller's stays, and no private one is made.
    std::filesystem::create_directories(dir.path() / "root");
    std::filesystem::remove(state);
    Crvsim c;
    Start(c, {"-state-file", state, "-datastore-root", (dir.path() / "root").string()}, state,
          {"TMPDIR=" + dir.path().string()});
    EXPECT_TRUE(PrivateRoots(dir.path()).empty());
    ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
    ASSERT_EQ(::waitpid(c.pid, nullptr, 0), c.pid);
    c.pid = 0;
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "root"));
  }
  {
    // Not a directory: refused at start.
    std::string file = test::Must(dir.Write("plain", "x"));
    std::string arg0 = CRVSIM_BINARY, flag = "-datastore-root";
    char* argv[] = {arg0.data(), flag.data(), file.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  }
}

}  // namespace
}  // namespace crvsim_test
}  // namespace zt::trelkit
