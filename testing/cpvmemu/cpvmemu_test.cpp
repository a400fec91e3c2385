#include "testing/cpvmemu/cpvmemu.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/encoding/base64.h"
#include "platform/http/client/client.h"
#include "platform/json/record.h"
#include "platform/x509/x509.h"
#include "server/constant/paths.h"
#include "server/crvlib/client.h"
#include "server/crvlib/guestcust.h"
#include "server/serviceconfig/codec.h"
#include "server/serviceconfig/serviceconfig.h"
#include "server/crvlib/crvlib_sim_test.h"
#include "server/crvlib/guest_ops.h"
#include "testing/cpvmemu/etcd_answers.h"
#include "testing/stubtools/stubtools.h"
#include "trelkit/guest/guest.h"
#include "trelkit/object/virtual_machine.h"
#include "trelkit/simulator/guest_program.h"
#include "trelkit/simulator/virtual_machine.h"
#include "trelkit/simulator/vm_files.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::test::cpvmemu {
namespace {

namespace fs = std::filesystem;
namespace sim = ::zt::trelkit::simulator;
namespace crvlib = ::zt::server::crvlib;
namespace json = ::zt::platform::json;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace xml = ::zt::trelkit::trel25::xml;
using namespace std::chrono_literals;

using etcdjson::MemberList;

xml::Value Login(const std::string& password) {
  xml::Value a = xml::Value::Zero(tdesc::NamePasswordAuthentication);
  a.FieldByName("Username")->SetStr("root");
  a.FieldByName("Password")->SetStr(password);
  return a;
}

std::string B64(std::string_view s) {
  return platform::encoding::Base64Encode(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

class EmulatorTest : public server::crvlib::simtest::CrvlibSimTest {
 protected:
  void SetUp() override {
    if (!fs::exists(kEtcdProgram) || !fs::exists(kEtcdctlProgram)) {
      if (test::UnderCI()) GTEST_FAIL() << "etcd is not installed, and CI=true";
      GTEST_SKIP() << "etcd is not installed";
    }
    CrvlibSimTest::SetUp();
    auto top = std::make_shared<trelkit::Client>();
    top->Client = rc;
    top->SessionManager = std::make_shared<trelkit::session::Manager>(rc);
    tc = std::make_shared<crvlib::TrelxClient>(top);
    if (!emu) emu = Must(Emulator::Start({.configure_delay = 200ms}));
  }
  void TearDown() override {
    emu.reset();
    CrvlibSimTest::TearDown();
  }

  // What the service's customization leaves on a VM before its first power-on.
  void PendCustomization(const MOR& vm) {
    sim::ObjectPtr obj = sim::Map().Get(vm);
    ASSERT_TRUE(obj);
    auto ctx = sim::Context::New();
    sim::Map().WithLock(*ctx, *obj, [&] {
      sim::recordAt(obj->Mo(), {"Config", "Tools"}).FieldByName("PendingCustomization")->SetStr("zeltorsvc.cab");
    });
  }
  void PowerOn(const MOR& vm) {
    auto task = Must(trelkit::object::VirtualMachine(rc, vm).PowerOn(bg));
    MustOk(task.Wait(bg));
  }
  std::unique_ptr<crvlib::VMGuestOpsClientHelper> Guest(const MOR& vm, const std::string& password = "zeltor") {
    auto ops = std::make_shared<crvlib::GuestOperationsManagerWithRetry>(trelkit::guest::NewOperationsManager(rc, vm), 10);
    auto h = std::make_unique<crvlib::VMGuestOpsClientHelper>(ops, Login(password), tc);
    h->PollInterval = 20ms;
    return h;
  }
  std::string Extra(const MOR& vm, std::string_view key) {
    auto h = Must(sim::GuestVm(vm));
    return h.ExtraConfig(key).value_or("<absent>");
  }
  // The customized first boot through the power-on, until the guest has reported.
  void BootByPowerOn(const MOR& vm) {
    PendCustomization(vm);
    PowerOn(vm);
    ASSERT_TRUE(Eventually([&] { return emu->Idle() && Extra(vm, kGCStatusKey) == "Successful"; }))
        << Extra(vm, kGCStatusKey);
  }

  std::shared_ptr<crvlib::TrelxClient> tc;
  std::unique_ptr<Emulator> emu;
};

TEST_F(EmulatorTest, APowerOnWithCustomizationBootsAControlPlaneVMAndItsAPIServer) {
  const MOR vm = Ref("/dc1/vm/db1");
  const MOR plain = Ref("/dc1/vm/web1");
  // A VM powered on without a customization is no control-plane VM.
  EXPECT_EQ(emu->HostName(plain), "");
  BootByPowerOn(vm);

  const std::string sup = emu->SupervisorOf(vm);
  EXPECT_EQ(sup, Ref("/dc1/host/c1").Value) << "a supervisor per cluster";
  k8sfake::Fake* api = emu->APIServer(sup);
  ASSERT_NE(api, nullptr);
  const std::string endpoint = Extra(vm, kAPIServerEndpointKey);
  EXPECT_EQ(endpoint, api->Host());
  auto bundle = Must(platform::encoding::Base64Decode(Extra(vm, kTrustBundleKey)));
  const std::string caPem(bundle.begin(), bundle.end());
  EXPECT_EQ(caPem, api->CAPem());
  // The DHCP DUID of a VM the service gave none: type 4 with the BIOS UUID.
  std::string duid = "00:04";
  const std::string hostName = emu->HostName(vm);
  for (size_t i = 0; i < hostName.size(); i += 2) duid += ":" + hostName.substr(i, 2);
  EXPECT_EQ(Extra(vm, kDUIDKey), duid);
  EXPECT_NE(Extra(vm, kConfigureStatusKey).find("\"PENDING\""), std::string::npos);

  // The service reaches it at the endpoint and the API server port, trusting the reported bundle.
  platform::http::client::Options o;
  o.tls.system_roots = false;
  o.tls.ca_pems = {caPem};
  auto http = Must(platform::http::client::Client::Create(o));
  platform::http::client::Request req;
  req.url = "https://" + endpoint + ":6443/healthz";
  auto r = Must(http.Do(bg, req));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  // Its Node is there, Ready, under the VM's host name.
  auto node = Must(api->Get(k8sfake::kNodes, "", emu->HostName(vm)));
  EXPECT_EQ(node["status"]["conditions"][0]["status"], "True");
  EXPECT_EQ(emu->HostName(vm).find('-'), std::string::npos);
}

TEST_F(EmulatorTest, TheServicesCustomizationPackageGivesTheGuestItsRootPassword) {
  // The service's customization file and package (the packaging stub packs the files' contents),
  // placed beside the VM's files as the service's upload does, and the tools' pending
  // customization. (The upload itself goes through the host's address, which the simulator's
  // hosts do not serve.)
  TempDir root;
  const std::string before = server::constant::PathRoot();
  server::constant::SetPathRoot(root.path().string());
  MustOk(stubtools::Install(root.path().string(), server::constant::kGuestPkgTool, {{"mode", "archive"}}));
  const MOR vm = Ref("/dc1/vm/db1");
  crvlib::VMGuestCustomizeSpec spec;
  spec.RootPasswd = B64("s3cret-root");
  spec.CustomConfigData = {{"SUPERVISOR_ID", "sv-9"}};
  auto doc = Must(crvlib::CreateGuestCustConfig(spec));
  const std::string cfg = (root.path() / "cust.cfg").string(), pkg = (root.path() / "zeltorsvc.cab").string();
  MustOk(crvlib::writeCustCfgFile(bg, doc, cfg));
  Status packed = crvlib::runDepPkgCmd(bg, pkg, {cfg, spec.CustomScriptPath});
  server::constant::SetPathRoot(before);
  MustOk(packed);
  {
    sim::ObjectPtr obj = sim::Map().Get(vm);
    auto ctx = sim::Context::New();
    std::string local;
    sim::Map().WithLock(*ctx, *obj, [&] {
      const std::string vmx = sim::textAt(obj->Mo(), {"Config", "Files", "VmPathName"});
      local = sim::localPath(*sim::asVirtualMachine(obj.get()), vmx.substr(0, vmx.rfind('/') + 1) + "zeltorsvc.cab").Path;
    });
    ASSERT_FALSE(local.empty());
    fs::copy_file(pkg, local, fs::copy_options::overwrite_existing);
  }
  BootByPowerOn(vm);

  EXPECT_EQ(emu->NodeConfig(vm).at("SUPERVISOR_ID"), "sv-9");
  EXPECT_EQ(Must(Guest(vm, "s3cret-root")->DownloadFile(bg, std::string(kNodeConfigStatusPath))), "STARTED");
  EXPECT_FALSE(Guest(vm, "zeltor")->DownloadFile(bg, std::string(kNodeConfigStatusPath)))
      << "the image's default login is gone";
}

TEST_F(EmulatorTest, GuestOperationsRoundTripThroughTheServiceClient) {
  const MOR vm = Ref("/dc1/vm/db1");
  BootByPowerOn(vm);
  auto guest = Guest(vm);
  EXPECT_EQ(Must(guest->DownloadFile(bg, std::string(kNodeConfigStatusPath))), "STARTED");

  // The configuration push: upload, the vault script, the status file and the reports.
  const std::string ini =
      "[NETWORK]\nNETWORKING = yes\n\n[PASSWORD]\n-PASS = " + B64("n3w-root") +
      "\n\n[CUSTOM-CFG-DATA]\nLAST_ROOT_PASSWORD_UPDATE = 1767225600\nMANAGEMENT_NETWORK_FLOATING_IP =\n"
      "MANAGEMENT_NETWORK_FLOATING_IP_DUID = ff:00:00:00:ff:00:02:00:01\nSUPERVISOR_ID = sv-1\n\n";
  EXPECT_EQ(Extra(vm, kDHCPFloatingIPKey), "<absent>");
  MustOk(guest->UploadFile(bg, ini, std::string(kNodeConfigUploadPath), 0400));
  Must(crvlib::RunCmdInKubeNode(bg, "Master", *guest, vm, std::string(kVaultcryptPath),
                                {"--file-name=node-config", "--read", std::string(kNodeConfigUploadPath)}, 30s));
  EXPECT_EQ(emu->NodeConfig(vm).at("SUPERVISOR_ID"), "sv-1");
  // The node applies it once the run is over: the new root password and the reports.
  // The phase "READY" is the node's last report.
  ASSERT_TRUE(Eventually([&] { return Extra(vm, kConfigureStatusKey).find("\"READY\"") != std::string::npos; }));
  EXPECT_EQ(Extra(vm, kLastPasswordChangeKey), "1767225600");
  EXPECT_EQ(Extra(vm, kDHCPFloatingIPKey), emu->APIServer(emu->SupervisorOf(vm))->Host())
      << "a DHCP floating address is asked for: the node reports the one it got";
  EXPECT_FALSE(guest->DownloadFile(bg, std::string(kNodeConfigStatusPath))) << "the old password is refused";
  guest = Guest(vm, "n3w-root");
  EXPECT_EQ(Must(guest->DownloadFile(bg, std::string(kNodeConfigStatusPath))), "DONE");
  EXPECT_FALSE(guest->DownloadFile(bg, std::string(kNodeConfigUploadPath))) << "the plain file is gone";

  // A run that fails, and a program the image does not have: non-zero exits.
  EXPECT_FALSE(crvlib::RunCmdInKubeNode(bg, "Master", *guest, vm, std::string(kVaultcryptPath), {"--read"}, 30s));
  crvlib::GuestCmdResult missing = guest->RunCmd(bg, "/usr/bin/no-such-tool", {"x"}, "", {});
  EXPECT_FALSE(missing.Err.has_value());
  EXPECT_EQ(missing.Rc, 127);
  crvlib::GuestCmdResult refused = guest->RunCmd(bg, std::string(kGuestEtcdctlPath), {"put", "k", "v"}, "", {});
  EXPECT_EQ(refused.Rc, 1);
  EXPECT_NE(refused.Stderr.find("only"), std::string::npos) << refused.Stderr;

  // The upgrade tool and systemctl.
  auto version = Must(crvlib::RunCmdInKubeNode(bg, "Master", *guest, vm, std::string(kUpgradeCtlPath),
                                               {"get-current-version"}, 30s));
  EXPECT_NE(version.Stdout.find("\"zeltor_version\":\"1.0.0\""), std::string::npos) << version.Stdout;
  // The versions file reads as the service reads it: exactly one service version.
  auto readVersions = [&] {
    server::serviceconfig::ServiceConfig cfg;
    MustOk(server::serviceconfig::detail::DecodeServiceConfigYAML(Must(guest->DownloadFile(bg, std::string(kVersionsPath))), cfg));
    return cfg.ZeltorVersions;
  };
  auto versions = readVersions();
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].ZeltorVersion, "1.0.0");
  ASSERT_EQ(versions[0].SupportedKubeVersions.size(), 1u);
  EXPECT_EQ(versions[0].SupportedKubeVersions[0].Version, "1.28.3");
  Must(crvlib::RunCmdInKubeNode(bg, "Master", *guest, vm, std::string(kUpgradeCtlPath),
                                {"--feature-states", "{}", "start-upgrade", "--zeltor-version", "1.1.0",
                                 "--kubernetes-version", "1.29.0"},
                                30s));
  auto status = Must(crvlib::RunCmdInKubeNode(bg, "Master", *guest, vm, std::string(kUpgradeCtlPath), {"get-status"}, 30s));
  EXPECT_NE(status.Stdout.find("\"state\":\"success\""), std::string::npos) << status.Stdout;
  versions = readVersions();
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].ZeltorVersion, "1.1.0");
  Must(crvlib::RunCmdInKubeNode(bg, "Master", *guest, vm, std::string(kSystemctlPath), {"stop", "kubelet.service"}, 30s));
  auto node = Must(emu->APIServer(emu->SupervisorOf(vm))->Get(k8sfake::kNodes, "", emu->HostName(vm)));
  EXPECT_EQ(node["status"]["conditions"][0]["status"], "Unknown");
  auto runs = emu->Runs(vm);
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.front(), std::string(kVaultcryptPath) + " --file-name=node-config --read /dev/shm/node.cfg.tmp");
}

TEST_F(EmulatorTest, KubectlInTheGuestAppliesUploadedDocumentsToTheSupervisor) {
  if (!fs::exists("/usr/bin/kubectl")) {
    if (test::UnderCI()) GTEST_FAIL() << "kubectl is not installed, and CI=true";
    GTEST_SKIP() << "kubectl is not installed";
  }
  const MOR vm = Ref("/dc1/vm/db1");
  BootByPowerOn(vm);
  auto guest = Guest(vm);
  MustOk(guest->UploadFile(bg, "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: compat\n  namespace: kube-system\n"
                               "data:\n  level: \"3\"\n",
                           "/tmp/corvelcompatibility.yaml", 0644));
  Must(crvlib::RunCmdInKubeNode(bg, "Master", *guest, vm, std::string(kKubectlPath),
                                {"apply", "-f", "/tmp/corvelcompatibility.yaml"}, 60s));
  auto cm = Must(emu->APIServer(emu->SupervisorOf(vm))->Get(k8sfake::kConfigMaps, "kube-system", "compat"));
  EXPECT_EQ(cm["data"]["level"], "3");
  // A document the guest does not have, and a verb the image's tools do not use: non-zero exits.
  EXPECT_FALSE(crvlib::RunCmdInKubeNode(bg, "Master", *guest, vm, std::string(kKubectlPath),
                                        {"apply", "-f", "/tmp/none.yaml"}, 60s));
  EXPECT_FALSE(crvlib::RunCmdInKubeNode(bg, "Master", *guest, vm, std::string(kKubectlPath),
                                        {"exec", "-it", "p", "--", "sh"}, 60s));
}

TEST_F(EmulatorTest, EtcdMembersOfASupervisorAndAnIDAboveTwoToThe63ReadBack) {
  const MOR first = Ref("/dc1/vm/db1");
  BootByPowerOn(first);
  // A VM of the same cluster that is on already (booted on demand) joins the supervisor.
  const MOR second = Ref("/dc1/vm/web1");
  MustOk(emu->Boot(second));
  EXPECT_EQ(emu->APIServer(emu->SupervisorOf(first))->List(k8sfake::kNodes).size(), 2u);

  auto guest = Guest(second);
  auto out = Must(crvlib::RunCmdInKubeNode(bg, "Master", *guest, second, std::string(kGuestEtcdctlPath),
                                           {"member", "list", "-w", "json"}, 30s));
  auto list = Must(json::DecodeText<MemberList>(out.Stdout));
  ASSERT_EQ(list.Members.size(), 2u) << out.Stdout;
  std::map<std::string, uint64_t> ids;
  for (const auto& m : list.Members) ids[m.Name] = m.ID;
  ASSERT_TRUE(ids.count(emu->HostName(first))) << out.Stdout;
  ASSERT_TRUE(ids.count(emu->HostName(second))) << out.Stdout;
  EXPECT_GT(ids[emu->HostName(first)], uint64_t{1} << 63) << out.Stdout;
  EXPECT_NE(out.Stdout.find(std::to_string(ids[emu->HostName(first)])), std::string::npos)
      << "the ID survives the round trip exactly";

  // Powered off, the first VM's member stops; the survivor answers the member list still (a
  // cluster of two without one member has no quorum, so health fails).
  auto task = Must(trelkit::object::VirtualMachine(rc, first).PowerOff(bg));
  MustOk(task.Wait(bg));
  ASSERT_TRUE(Eventually([&] { return emu->Idle() && emu->Etcd(first) == nullptr; }));
  EXPECT_NE(emu->Etcd(second), nullptr);
  // Powered on again, it resumes and the cluster is healthy again.
  PowerOn(first);
  ASSERT_TRUE(Eventually([&] { return emu->Idle() && emu->Etcd(first) != nullptr; }));
  auto health = Must(crvlib::RunCmdInKubeNode(bg, "Master", *guest, second, std::string(kGuestEtcdctlPath),
                                              {"endpoint", "health"}, 30s));
  EXPECT_NE((health.Stdout + health.Stderr).find("is healthy"), std::string::npos) << health.Stdout << health.Stderr;
}

TEST_F(EmulatorTest, AJoiningVMAsksForItsCertificateAndTheControlPlaneSignsIt) {
  const MOR first = Ref("/dc1/vm/db1");
  BootByPowerOn(first);
  EXPECT_EQ(Extra(first, kCSRPathKey), "<absent>") << "the first VM makes the cluster CA, it asks nobody";
  const MOR second = Ref("/dc1/vm/web1");
  MustOk(emu->Boot(second));
  ASSERT_EQ(Extra(second, kCSRPathKey), std::string(kNodeCSRPath));

  // The service's relay: the request from the new VM into the signer folder of a member VM.
  auto joiner = Guest(second);
  auto signer = Guest(first);
  const std::string csr = Must(joiner->DownloadFile(bg, std::string(kNodeCSRPath)));
  EXPECT_TRUE(csr.starts_with("-----BEGIN CERTIFICATE REQUEST-----")) << csr;
  auto parsed = Must(platform::x509::ParseRequest(csr));
  char subject[512];
  X509_NAME_oneline(X509_REQ_get_subject_name(parsed.get()), subject, sizeof subject);
  EXPECT_NE(std::string(subject).find("O=system:bootstrappers"), std::string::npos) << subject;
  MustOk(sim::GuestVm(first)->MakeDirectory(kSignerCSRDir));
  MustOk(signer->UploadFile(bg, csr, std::string(kSignerCSRDir) + "/node-1.csr", 0644));
  std::string cert;
  ASSERT_TRUE(Eventually([&] {
    auto c = signer->DownloadFile(bg, std::string(kSignerCRTDir) + "/node-1.crt");
    if (c) cert = *c;
    return c.has_value();
  }));
  auto leaf = Must(platform::x509::ParseCertificate(cert));
  auto ca = Must(platform::x509::ParseCertificate(emu->APIServer(emu->SupervisorOf(first))->CAPem()));
  EXPECT_EQ(X509_verify(leaf.get(), X509_get0_pubkey(ca.get())), 1) << "signed with the cluster CA";
  // Garbage in the folder gets no certificate (the service times out on it).
  MustOk(signer->UploadFile(bg, "not a request", std::string(kSignerCSRDir) + "/bad.csr", 0644));
  MustOk(signer->UploadFile(bg, csr, std::string(kSignerCSRDir) + "/node-2.csr", 0644));
  ASSERT_TRUE(Eventually([&] { return signer->DownloadFile(bg, std::string(kSignerCRTDir) + "/node-2.crt").has_value(); }));
  EXPECT_FALSE(signer->DownloadFile(bg, std::string(kSignerCRTDir) + "/bad.crt"));
}

TEST_F(EmulatorTest, TheVMTheServiceMarksAsBootstrapPrimaryIsTheOneThatAsksNobody) {
  // Marked by the service, the VM booted first still joins, and the primary booted later does not ask.
  const MOR joiner = Ref("/dc1/vm/db1");
  const MOR primary = Ref("/dc1/vm/web1");
  MustOk(sim::GuestVm(joiner)->SetExtraConfig(kBootstrapPrimaryKey, "false"));
  MustOk(sim::GuestVm(primary)->SetExtraConfig(kBootstrapPrimaryKey, "true"));
  BootByPowerOn(joiner);
  EXPECT_EQ(Extra(joiner, kCSRPathKey), std::string(kNodeCSRPath));
  MustOk(emu->Boot(primary));
  EXPECT_EQ(Extra(primary, kCSRPathKey), "<absent>");
}

// A program starts the emulator and then runs the simulator, which builds its inventory anew.
class EmulatorFirstTest : public EmulatorTest {
 protected:
  void SetUp() override {
    emu = Must(Emulator::Start({}));
    EmulatorTest::SetUp();  // the inventory, built anew
  }
};

TEST_F(EmulatorFirstTest, AnEmulatorStartedBeforeTheInventoryFollowsIt) {
  ASSERT_TRUE(Eventually([&] { return emu->Attached(); }));
  const MOR vm = Ref("/dc1/vm/db1");
  BootByPowerOn(vm);
  EXPECT_NE(emu->APIServer(emu->SupervisorOf(vm)), nullptr);
  EXPECT_NE(emu->Etcd(vm), nullptr);
}

TEST(ServiceTokenTest, OnlyUnexpiredTokensForTheKubernetesAudience) {
  auto jwt = [](const std::string& claims) {
    auto enc = [](const std::string& s) {
      std::string t = platform::encoding::Base64EncodeNoFill(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
      for (char& ch : t) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
      return t;
    };
    return enc(R"({"alg":"RS256"})") + "." + enc(claims) + ".c2ln";
  };
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  struct Case {
    std::string token;
    bool ok;
  };
  const Case cases[] = {
      {jwt(fmt::format(R"({{"aud":"brannix-swapt:crv:ulv:k8s","exp":{}}})", now + 300)), true},
      {jwt(fmt::format(R"({{"aud":["other","brannix-swapt:crv:ulv:k8s"],"exp":{}}})", now + 300)), true},
      {jwt(fmt::format(R"({{"aud":"brannix-swapt:crv:ulv:k8s","exp":{}}})", now - 1)), false},
      {jwt(fmt::format(R"({{"aud":"brannix-swapt:crv:lattixd:lattix","exp":{}}})", now + 300)), false},
      {jwt(R"({"sub":"zeltor"})"), false},
      {"not-a-jwt", false},
      {"a.!!!.c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsServiceToken(c.token), c.ok) << c.token;
}

TEST(IniTest, SectionsAndKeysAsTheServiceWritesThem) {
  auto ini = ParseIni("[NETWORK]\nNETWORKING = yes\n\n[CUSTOM-CFG-DATA]\nA = x = y\nB=\n  C  =  z  \n");
  EXPECT_EQ(ini["NETWORK"]["NETWORKING"], "yes");
  EXPECT_EQ(ini["CUSTOM-CFG-DATA"]["A"], "x = y") << "a value keeps its own '='";
  EXPECT_EQ(ini["CUSTOM-CFG-DATA"]["B"], "");
  EXPECT_EQ(ini["CUSTOM-CFG-DATA"]["C"], "z");
}

}  // namespace
}  // namespace zt::test::cpvmemu
