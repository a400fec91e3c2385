// The peers on one address against the service's own clients: the single sign-on library (lookup,
// token service, administration with its signed login), the signed REST session login, service
// accounts with the storage account file, the token exchange with the published key set, and the
// simulator behind the proxy.
#include "testing/peers/peers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/encoding/base64.h"
#include "platform/file/file.h"
#include "platform/http/client/client.h"
#include "platform/strings/strings.h"
#include "server/constant/paths.h"
#include "server/crvlib/authorization.h"
#include "server/crvlib/client.h"
#include "server/crvlib/guestcust.h"
#include "server/logger/stdlog_fixture_test.h"
#include "server/pkg/crvsam/crvsam.h"
#include "server/pkg/ssolib/keys.h"
#include "server/pkg/ssolib/sso.h"
#include "server/pkg/swapt/swapt.h"
#include "server/ssolib/serviceaccount.h"
#include "testing/cpvmemu/cpvmemu.h"
#include "testing/soappeer/soappeer.h"
#include "testing/support/support.h"
#include "platform/timex/fake_clock.h"
#include "trelkit/lookup/client.h"
#include "platform/url/url.h"
#include "server/quxamlib/quxamlib.h"
#include "trelkit-internal/quxam/types/typed.h"
#include "trelkit/property/filter.h"
#include "trelkit/quxam/types/desc.h"
#include "trelkit/quxam/types/typed.h"
#include "trelkit/client.h"
#include "trelkit/guest/guest.h"
#include "trelkit/object/datastore.h"
#include "trelkit/object/datastore_path.h"
#include "trelkit/object/values.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/session/manager.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/view/view.h"
#include "trelkit/typereg/typereg.h"

namespace zt::test::peers {
namespace {

namespace ssolib = ::zt::server::pkg::ssolib;
namespace svc = ::zt::server::ssolib;
namespace constant = ::zt::server::constant;
namespace hc = ::zt::platform::http::client;
namespace soap = ::zt::trelkit::trel25::soap;
namespace xml = ::zt::trelkit::trel25::xml;
namespace mo = ::zt::trelkit::trel25::mo;
namespace modesc = ::zt::trelkit::trel25::mo::desc;

class PeersTest : public server::logger::StdLogTest {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value());
    root_ = new TempDir();
    peers_ = Must(Peers::Start({.root = root_->path().string(), .model = EnablementModel()})).release();
  }
  static void TearDownTestSuite() {
    delete peers_;
    delete root_;
  }

  void SetUp() override {
    StdLogTest::SetUp();
    constant::SetPathRoot(root_->path().string());
    ssolib::ResetSsoForTest();
    ssolib::ResetKeysForTest();
    const PeersState& s = peers_->State();
    cas_.emplace(ssolib::sideServiceRootCAs().Override(s.ca_file));
    roots_.emplace(soap::DefaultRootCAs().Override({peers_->REST().CAPem()}));
    oidc_.emplace(ssolib::oidcTLSOptions().Override(hc::TlsOptions{.system_roots = false, .ca_files = {s.ca_file}}));
    ssolib::SetManagementEndpoint({s.host, s.port});
  }
  void TearDown() override {
    oidc_.reset();
    roots_.reset();
    cas_.reset();
    ssolib::ResetKeysForTest();
    ssolib::ResetSsoForTest();
    constant::SetPathRoot("");
    StdLogTest::TearDown();
  }

  // A POST of a SOAP body to the one address, trusting its CA.
  hc::Response Post(std::string_view path, std::string_view body_xml, const std::string& cookie = "") {
    auto c = Must(hc::Client::Create({.tls = {.system_roots = false, .ca_pems = {peers_->REST().CAPem()}}}));
    hc::Request r{.method = "POST", .url = peers_->State().url + std::string(path),
                  .body = soappeer::Envelope(body_xml)};
    r.headers.Set("Content-Type", std::string(soappeer::kRequestContentType));
    if (!cookie.empty()) r.headers.Set("Cookie", cookie);
    return Must(c.Do(Context::Background(), r));
  }

  static TempDir* root_;
  static Peers* peers_;
  std::optional<platform::sync::Setting<std::string>::Scoped> cas_;
  std::optional<platform::sync::Setting<std::vector<std::string>>::Scoped> roots_;
  std::optional<platform::sync::Setting<hc::TlsOptions>::Scoped> oidc_;
  const Context ctx_ = Context::Background();
};

TempDir* PeersTest::root_ = nullptr;
Peers* PeersTest::peers_ = nullptr;

TEST_F(PeersTest, StateFileAndPrivateRoot) {
  const PeersState& s = peers_->State();
  EXPECT_EQ(s.host, "127.0.0.8");
  EXPECT_EQ(s.url, "https://127.0.0.8:" + std::to_string(s.port));
  EXPECT_EQ(Must(platform::file::ReadFile(s.ca_file)), peers_->REST().CAPem());
  EXPECT_FALSE(s.password.empty());

  const std::string path = root_->path().string() + "/state.json";
  MustOk(peers_->WriteStateFile(path));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto j = nlohmann::json::parse(Must(platform::file::ReadFile(path)));
  EXPECT_EQ(j["url"], s.url);
  EXPECT_EQ(j["port"], s.port);
  EXPECT_EQ(j["password"], s.password);
  EXPECT_FALSE(j["simulator"]["password"].get<std::string>().empty());

  // The storage account file: three lines, owner only, the password the service knows.
  ASSERT_EQ(::stat(s.storage_account_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string account = Must(platform::file::ReadFile(s.storage_account_file));
  auto lines = platform::strings::Split(account, '\n');
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], kStorageAccount);
  EXPECT_EQ(std::string(lines[1]), peers_->Accounts().Password(std::string(kStorageAccount)).value_or(""));

  // A second start has other credentials: nothing is built in. It builds the simulator's model
  // before serving; a model that does not build fails the start with the simulator's message.
  TempDir other;
  const std::string model = Must(other.Write("model.json", R"({"datacenters": [{"name": "DC9", "hosts": 1}]})"));
  auto second = Must(Peers::Start({.root = other.path().string(), .model = model}));
  TempDir third;
  auto bad = Peers::Start({.root = third.path().string(), .model = Must(third.Write("bad.json", R"({"x": 1})"))});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("crvsim ended before serving"), std::string::npos) << bad.error().Message();
  EXPECT_NE(bad.error().Message().find("-model"), std::string::npos) << bad.error().Message();
  EXPECT_NE(second->State().password, s.password);
  EXPECT_NE(second->State().port, s.port);
  EXPECT_NE(second->State().simulator_password, s.simulator_password);
}

TEST_F(PeersTest, SingleSignOnLibraryOnTheOneAddress) {
  const PeersState& s = peers_->State();
  // The system domain through the lookup service and the administration service.
  ssolib::Initialize(ctx_, s.host, s.port);
  EXPECT_EQ(ssolib::SystemDomainName().Get(), "zeltor.test");
  EXPECT_EQ(Must(ssolib::GetSTSURL(ctx_)), s.sts_url);

  // A holder-of-key token of a solution user of the certificate store.
  auto signer = Must(ssolib::GetHOKSigner(ctx_, ssolib::KEYHOLDStore, ssolib::KEYHOLDAlias, false));
  MustOk(stsfake::VerifyAssertion(signer->Token, peers_->STS().SigningCertPem()));

  // Queries need a session: the first answers NotAuthenticated, the library logs in with its
  // signer and asks again.
  auto groups = Must(ssolib::FindParentGroups(ctx_, "corveld-extension", "zeltor.test"));
  std::vector<std::string> names;
  for (const auto& g : groups) names.push_back(g.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"SolutionUsers", "Administrators"}));
  auto calls = peers_->AdminCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Login"), 1) << ::testing::PrintToString(calls);

  auto user = Must(ssolib::VerifyIfUserExists(ctx_, "zeltor@zeltor.test"));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->Id.Name, "zeltor");
  EXPECT_FALSE(Must(ssolib::VerifyIfUserExists(ctx_, "nobody@zeltor.test")));
  (void)Must(ssolib::GetIdentitySources(ctx_));
  calls = peers_->AdminCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Login"), 1) << "the session was kept";
}

// The lookup client: the registrations the filter names, with the one address's certificate as
// their SslTrust; nothing for another product.
TEST_F(PeersTest, LookupServiceRegistrations) {
  const PeersState& s = peers_->State();
  auto api = Must(ssolib::getTrelxClient(ctx_));
  auto lc = Must(trelkit::lookup::NewClient(ctx_, *api));
  namespace lt = trelkit::lookup::types;
  auto filter = [](std::string product, std::string protocol, std::string type) {
    return lt::LookupServiceRegistrationFilter{
        .ServiceType = lt::LookupServiceRegistrationServiceType{std::move(product), "cs.identity"},
        .EndpointType = lt::LookupServiceRegistrationEndpointType{std::move(protocol), std::move(type)}};
  };
  auto sts = Must(lc->List(ctx_, filter("example.brannix.omnex", "wsTrust", "example.brannix.omnex.cs.identity.sso")));
  ASSERT_EQ(sts.size(), 1u);
  ASSERT_EQ(sts[0].ServiceEndpoints.size(), 1u);
  EXPECT_EQ(sts[0].ServiceEndpoints[0].Url, s.sts_url);
  EXPECT_EQ(trelkit::lookup::EndpointThumbprint(sts[0].ServiceEndpoints[0]), peers_->REST().Thumbprint());
  auto admin = Must(lc->List(ctx_, filter("example.brannix.omnex", "trelwire", "example.brannix.omnex.cs.identity.admin")));
  ASSERT_EQ(admin.size(), 1u);
  EXPECT_EQ(admin[0].ServiceEndpoints.at(0).Url, s.url + "/sso-adminserver/sdk/zeltor.test");
  EXPECT_EQ(Must(lc->List(ctx_, std::nullopt)).size(), 2u);
  EXPECT_TRUE(Must(lc->List(ctx_, filter("example.brannix.omnex", "rest", "other"))).empty());
}

TEST_F(PeersTest, AdministrationLoginOnlyForASignedHolderOfKeyRequest) {
  const std::string admin = "/sso-adminserver/sdk/zeltor.test";
  // No security header, and one whose assertion the token service did not sign.
  auto bare = Post(admin, "<Login xmlns=\"urn:sso\"><_this type=\"SsoSessionManager\">sessionManager</_this></Login>");
  EXPECT_EQ(bare.status, 500);
  EXPECT_NE(bare.body.find("SsoFaultInvalidCredentials"), std::string::npos) << bare.body;
  EXPECT_FALSE(bare.headers.Has("Set-Cookie"));

  // A query without a session, or with a made-up one.
  for (const std::string cookie : {"", "brannix_soap_session=\"made-up\""}) {
    auto q = Post(admin, "<FindUser xmlns=\"urn:sso\"><_this type=\"SsoPrincipalDiscoveryService\">p</_this>"
                         "<userId><name>zeltor</name><domain>zeltor.test</domain></userId></FindUser>", cookie);
    EXPECT_EQ(q.status, 500);
    EXPECT_NE(q.body.find("SsoFaultNotAuthenticated"), std::string::npos) << q.body;
  }
  // Another domain's endpoint does not exist.
  EXPECT_EQ(Post("/sso-adminserver/sdk/other.test", "<GetSystemDomainName xmlns=\"urn:sso\"/>").status, 404);
}

TEST_F(PeersTest, SignedRESTLoginRotatesTheStorageAccount) {
  const PeersState& s = peers_->State();
  const std::string before = Must(platform::file::ReadFile(s.storage_account_file));
  // The service-account client over the session-oriented client of the management endpoint.
  auto rest = std::make_shared<server::pkg::crvsam::SvcAccountClient>(Must(ssolib::client()));
  auto undo = svc::getSvcAccountClientFn().Override(
      [rest](const Context&) -> Result<std::shared_ptr<server::pkg::crvsam::SvcAccountClientIf>> { return rest; });
  auto acct = Must(svc::NewFileBackedServiceAccount(ctx_, s.storage_account_file));
  const std::string old = acct->Password();
  MustOk(acct->RotatePassword(ctx_));
  EXPECT_NE(acct->Password(), old);
  EXPECT_EQ(peers_->Accounts().Password(std::string(kStorageAccount)), acct->Password());
  EXPECT_TRUE(Eventually([&] {
    auto now = platform::file::ReadFile(s.storage_account_file);
    return now && *now != before && now->find(acct->Password()) != std::string::npos;
  }));
  auto logins = peers_->SignedLogins();
  ASSERT_FALSE(logins.empty());
  EXPECT_EQ(logins.back(), "corveld-extension@zeltor.test");
  EXPECT_EQ(sink_->Text().find(acct->Password()), std::string::npos);
  acct->StopTimer();
}

// The "SIGN" header of a holder-of-key signer passes; any change to what it covers fails.
TEST_F(PeersTest, VerifySignedLogin) {
  auto signer = Must(ssolib::GetHOKSigner(ctx_, "zeltor", "zeltor", false));
  auto verifier = Must(platform::xmldsig::Verifier::New(peers_->TokenServiceCAPem()));
  const std::string url = "https://127.0.0.8:4443/rest/com/brannix/omnex/session";
  auto sig = Must(signer->HTTPHeader("POST", url, "{}", "1700000000000:42"));
  auto request = [&](std::string method, std::string path, std::string host, std::string body, std::string header) {
    platform::http::server::Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.target = r.path;
    r.host = std::move(host);
    r.body = std::move(body);
    if (!header.empty()) r.headers.Set("Authorization", std::move(header));
    return r;
  };
  const std::string path = "/rest/com/brannix/omnex/session";
  EXPECT_EQ(Must(VerifySignedLogin(request("POST", path, "127.0.0.8:4443", "{}", sig.Header), verifier)),
            "zeltor@zeltor.test");
  std::string other_nonce = sig.Header;
  other_nonce.replace(other_nonce.find("1700000000000:42"), 16, "1700000000000:43");
  struct Case {
    const char* what;
    platform::http::server::Request r;
  };
  for (const Case& c : {Case{"body", request("POST", path, "127.0.0.8:4443", "{ }", sig.Header)},
                        Case{"method", request("PUT", path, "127.0.0.8:4443", "{}", sig.Header)},
                        Case{"path", request("POST", path + "x", "127.0.0.8:4443", "{}", sig.Header)},
                        Case{"port", request("POST", path, "127.0.0.8:4444", "{}", sig.Header)},
                        Case{"nonce", request("POST", path, "127.0.0.8:4443", "{}", other_nonce)},
                        Case{"no header", request("POST", path, "127.0.0.8:4443", "{}", "")},
                        Case{"basic", request("POST", path, "127.0.0.8:4443", "{}", "Basic dTpw")}}) {
    EXPECT_FALSE(VerifySignedLogin(c.r, verifier)) << c.what;
  }
  // A token of another token service.
  auto stranger = Must(platform::xmldsig::Verifier::New(peers_->REST().CAPem()));
  EXPECT_FALSE(VerifySignedLogin(request("POST", path, "127.0.0.8:4443", "{}", sig.Header), stranger));
}

TEST_F(PeersTest, TokenExchangeIssuesJWTsSignedByThePublishedKey) {
  const PeersState& s = peers_->State();
  auto zeltor = ssolib::FuncGetSolutionSigner("zeltor");
  auto client = Must(server::pkg::swapt::NewClient(s.host, s.port, zeltor));
  auto token = Must(zeltor(ctx_));
  const std::string jwt = Must(client->IssueJWT(ctx_, token->Token, "brannix-swapt:rellum"));

  auto parts = platform::strings::Split(jwt, '.');
  ASSERT_EQ(parts.size(), 3u);
  auto decode = [](std::string_view p) {
    auto raw = Must(platform::encoding::Base64URLDecodeNoFill(p));
    return std::string(raw.begin(), raw.end());
  };
  auto header = nlohmann::json::parse(decode(parts[0]));
  auto claims = nlohmann::json::parse(decode(parts[1]));
  EXPECT_EQ(header["alg"], "RS256");
  EXPECT_EQ(claims["sub"], "zeltor@zeltor.test");
  EXPECT_EQ(claims["group_names"], nlohmann::json({"SolutionUsers@zeltor.test"}));
  EXPECT_EQ(claims["aud"], "brannix-swapt:rellum");
  EXPECT_GT(claims["exp"].get<int64_t>(), claims["iat"].get<int64_t>());

  // The key of the published set verifies it.
  auto keys = Must(ssolib::GetPublicKeys(ctx_, Must(ssolib::GetJWKS(ctx_, s.host, s.port))));
  auto key = keys.find(header["kid"].get<std::string>());
  ASSERT_NE(key, keys.end());
  const std::string input = std::string(parts[0]) + "." + std::string(parts[1]);
  MustOk(key->second.VerifyPKCS1v15(server::crypto::Hash::kSHA256, input, decode(parts[2])));
  EXPECT_FALSE(key->second.VerifyPKCS1v15(server::crypto::Hash::kSHA256, input + "x", decode(parts[2])));

  // An assertion the token service did not sign is not exchanged.
  auto refused = client->IssueJWT(ctx_, "<saml2:Assertion ID=\"_x\">zeltor</saml2:Assertion>", "brannix-swapt:rellum");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), server::pkg::swapt::kErrTokenNotExchanged);
}

TEST_F(PeersTest, SimulatorBehindTheOneAddress) {
  auto c = Must(hc::Client::Create({.tls = {.system_roots = false, .ca_pems = {peers_->REST().CAPem()}}}));
  auto versions = Must(c.Do(ctx_, {.method = "GET", .url = peers_->State().url + "/sdk/trelxServiceVersions.xml"}));
  EXPECT_EQ(versions.status, 200);
  EXPECT_NE(versions.body.find("<namespace>"), std::string::npos) << versions.body;
  auto content = Post("/sdk", "<RetrieveServiceContent xmlns=\"urn:trel25\"><_this type=\"ServiceInstance\">"
                              "ServiceInstance</_this></RetrieveServiceContent>");
  EXPECT_EQ(content.status, 200);
  EXPECT_NE(content.body.find("rootFolder"), std::string::npos) << content.body;
  // A password login with a made-up password is refused by the simulator itself.
  auto login = Post("/sdk", "<Login xmlns=\"urn:trel25\"><_this type=\"SessionManager\">SessionManager</_this>"
                            "<userName>user</userName><password>wrong</password></Login>");
  EXPECT_EQ(login.status, 500);
}

namespace qt = ::zt::trelkit::quxam::types;
namespace qit = ::zt::trelkit_internal::quxam::types;
namespace t25 = ::zt::trelkit::trel25::types;
namespace crvlib = ::zt::server::crvlib;
using MOR = t25::ManagedObjectReference;

// The simulator through the one address: a logged-in client and its lookups by kind and name.
struct SimulatorSession {
  trelkit::trel25::ClientPtr client;
  std::shared_ptr<trelkit::session::Manager> sessions;
  trelkit::view::Manager views;

  static SimulatorSession Login(const Context& ctx, const PeersState& s) {
    auto sc = soap::NewClient(Must(platform::url::Parse(s.url + "/sdk")), false);
    MustOk(sc->SetRootCAs(s.ca_file));
    SimulatorSession out;
    out.client = Must(trelkit::trel25::NewClient(ctx, sc));
    out.sessions = std::make_shared<trelkit::session::Manager>(out.client);
    MustOk(out.sessions->Login(ctx, trelkit::session::UserInfo{s.simulator_username, s.simulator_password}));
    out.views = trelkit::view::NewManager(out.client);
    return out;
  }
  // The objects of kind whose name matches name (a pattern), through a container view.
  std::vector<MOR> Find(const Context& ctx, const std::string& kind, const std::string& name,
                        const std::string& powerState = "") const {
    const std::vector<std::string> kinds{kind};
    auto v = Must(views.CreateContainerView(ctx, client->ServiceContent.RootFolder, kinds, true));
    trelkit::property::Filter f;
    f.Set("name", name);
    if (!powerState.empty()) f.Set("runtime.powerState", powerState);
    auto found = v.Find(ctx, kinds, f);
    (void)v.Destroy(ctx);
    return found.value_or(std::vector<MOR>{});
  }
};

// The agency the service makes for its control-plane VMs on "cluster-1" of the enablement model:
// one agent on "shared-ds-1", its card on the "management" port group, marked available by hand.
qit::AgencyConfigInfoEx ControlPlaneAgency(const Context& ctx, const SimulatorSession& sim, const std::string& name) {
  std::vector<MOR> cluster = sim.Find(ctx, "ClusterComputeResource", "cluster-1");
  std::vector<MOR> management = sim.Find(ctx, "DistributedVirtualPortgroup", "management");
  std::vector<MOR> datastore = sim.Find(ctx, "Datastore", "shared-ds-1");
  EXPECT_EQ(cluster.size(), 1u);
  EXPECT_EQ(management.size(), 1u);
  EXPECT_EQ(datastore.size(), 1u);
  qit::AgencyConfigInfoEx ex;
  if (cluster.empty() || management.empty()) return ex;
  ex.AgentConfig.push_back(qt::AgentConfigInfo{.OvfPackageUrl = "file:///storage/ovf/cpvm.ovf", .OvfDiskProvisioning = "thin"});
  ex.Scope = t25::MakeHandle(qt::desc::BaseAgencyScope,
                             qt::AgencyComputeResourceScope{.ComputeResource = {cluster.front()}}.ToValue());
  ex.ManuallyMarkAgentVmAvailableAfterProvisioning = true;
  ex.AgentName = "SupervisorControlPlaneVM";
  ex.AgencyName = name;
  ex.AgentVmDatastore = datastore;
  ex.VmPlacementPolicy = qit::AgencyVMPlacementPolicy{.AgentCount = 1};
  ex.VmNetworkMapping = {qit::AgencyVMNetworkMapping{.Name = "None", .Id = management.front()}};
  return ex;
}

// The agent manager behind the one address deploys into the simulator of the peers, which holds
// the enablement model: an agency made through the service's client ends with a powered-on VM on
// the management port group, and its destroy removes the VM.
TEST_F(PeersTest, AgentManagerDeploysIntoTheSimulator) {
  SimulatorSession sim = SimulatorSession::Login(ctx_, peers_->State());
  EXPECT_EQ(sim.Find(ctx_, "HostSystem", "127.0.0.2?").size(), 3u);
  qit::AgencyConfigInfoEx ex = ControlPlaneAgency(ctx_, sim, "brannix-zqsv-apiserver-peers1");
  ASSERT_FALSE(ex.AgentConfig.empty());
  auto qc = server::quxamlib::NewClient(*sim.client->Client);
  MOR agency = Must(qc->CreateAgency(ctx_, ex.ToValue(), "enabled"));
  auto info = Must(qc->GetAgentInfo(ctx_, agency));
  ASSERT_TRUE(info.Agent.has_value() && info.RuntimeInfo.has_value() && info.RuntimeInfo->Vm.has_value());
  EXPECT_EQ(info.RuntimeInfo->VmHook->VmState, "provisioned");
  MustOk(qc->MarkAgentAsAvailable(ctx_, *info.Agent));

  EXPECT_EQ(sim.Find(ctx_, "VirtualMachine", "SupervisorControlPlaneVM (1)", "poweredOn"),
            (std::vector<MOR>{*info.RuntimeInfo->Vm}));
  EXPECT_EQ(Must(qc->AgentQueryRuntime(ctx_, *info.Agent)).VmPowerState, "poweredOn");

  MustOk(qc->DestroyAgency(ctx_, agency));
  EXPECT_TRUE(sim.Find(ctx_, "VirtualMachine", "SupervisorControlPlaneVM*").empty());
}

// The root password the customization package gives the guest.
constexpr std::string_view kCustomizedRootPassword = "peers-r00t-pass";

// A guest login of root.
xml::Value RootLogin(std::string_view password) {
  xml::Value a = xml::Value::Zero(t25::desc::NamePasswordAuthentication);
  a.FieldByName("Username")->SetStr("root");
  a.FieldByName("Password")->SetStr(std::string(password));
  return a;
}

// The service's guest customization of vm, made with its own pieces: the customization file and
// its package (the peers' packaging tool packs the contents), the package beside the VM's files on
// its datastore and the tools' pending customization naming it. The service's CustomizeGuestVM
// sends the package to a host's management address, where no simulated host serves, so the upload
// here goes to the file service of the one address.
void PlaceCustomization(const Context& ctx, const SimulatorSession& sim, const crvlib::types::VirtualMachineIf& vm) {
  crvlib::VMGuestCustomizeSpec spec;
  spec.HostName = "cp-peers-1";
  spec.RootPasswd = platform::encoding::Base64Encode(
      std::span(reinterpret_cast<const uint8_t*>(kCustomizedRootPassword.data()), kCustomizedRootPassword.size()));
  spec.CustomConfigData = {{"SUPERVISOR_ID", "sv-peers"}};
  auto doc = Must(crvlib::CreateGuestCustConfig(spec));
  TempDir work;
  const std::string cfg = (work.path() / crvlib::kCustConfigName).string();
  const std::string pkg = (work.path() / crvlib::kCustPackageName).string();
  MustOk(crvlib::writeCustCfgFile(ctx, doc, cfg));
  MustOk(crvlib::runDepPkgCmd(ctx, pkg, {cfg, spec.CustomScriptPath}));

  xml::Value rec = xml::Value::Zero(modesc::VirtualMachine);
  const std::string ps[] = {"config.files"};
  MustOk(vm.Properties(ctx, vm.Reference(), ps, mo::Destination::Record(rec)));
  trelkit::object::DatastorePath target;
  ASSERT_TRUE(target.FromString(trelkit::object::TextAt(rec, "config.files.vmPathName")));
  std::vector<MOR> found = sim.Find(ctx, "Datastore", target.Datastore);
  ASSERT_EQ(found.size(), 1u) << target.Datastore;
  trelkit::object::Datastore ds = trelkit::object::NewDatastore(sim.client, found.front());
  ds.SetInventoryPath(target.Datastore);
  const std::string dir = target.Path.substr(0, target.Path.rfind('/') + 1);
  MustOk(ds.UploadFile(ctx, pkg, dir + std::string(crvlib::kCustPackageName)));

  t25::VirtualMachineConfigSpec reconfig;
  xml::Value tools = xml::Value::Zero(t25::desc::ToolsConfigInfo);
  tools.FieldByName("PendingCustomization")->SetStr(std::string(crvlib::kCustPackageName));
  reconfig.Tools = std::move(tools);
  auto task = Must(vm.Reconfigure(ctx, reconfig));
  MustOk(task->Wait(ctx));
}

// The round trip of a control-plane VM, all through the one address with the service's clients:
// the agent manager provisions the VM behind its hook, the service's customization package goes
// beside the VM's files and is named as the tools' pending customization, the mark powers the VM
// on, and the emulator in the simulator's process boots it: its extra configuration gains the
// endpoint and trust bundle of its supervisor's API server, which answers its health check over
// TLS verified with that bundle. The agency's destroy stops the VM again.
TEST_F(PeersTest, AnAgentVMBootsAsAControlPlaneVMWithItsAPIServer) {
  if (!std::filesystem::exists("/usr/bin/etcd")) {
    if (test::UnderCI()) GTEST_FAIL() << "etcd is not installed, and CI=true";
    GTEST_SKIP() << "etcd is not installed";
  }
  SimulatorSession sim = SimulatorSession::Login(ctx_, peers_->State());
  qit::AgencyConfigInfoEx ex = ControlPlaneAgency(ctx_, sim, "brannix-zqsv-apiserver-peers2");
  ASSERT_FALSE(ex.AgentConfig.empty());
  auto qc = server::quxamlib::NewClient(*sim.client->Client);
  MOR agency = Must(qc->CreateAgency(ctx_, ex.ToValue(), "enabled"));
  auto info = Must(qc->GetAgentInfo(ctx_, agency));
  ASSERT_TRUE(info.Agent.has_value() && info.RuntimeInfo.has_value() && info.RuntimeInfo->Vm.has_value());
  const MOR vmRef = *info.RuntimeInfo->Vm;

  auto top = std::make_shared<trelkit::Client>();
  top->Client = sim.client;
  top->SessionManager = sim.sessions;
  auto tc = std::make_shared<crvlib::TrelxClient>(top);
  std::shared_ptr<crvlib::types::VirtualMachineIf> vm = tc->GetNewVirtualMachine(vmRef);
  ASSERT_NO_FATAL_FAILURE(PlaceCustomization(ctx_, sim, *vm));
  EXPECT_TRUE(sim.Find(ctx_, "VirtualMachine", "SupervisorControlPlaneVM*", "poweredOn").empty());

  MustOk(qc->MarkAgentAsAvailable(ctx_, *info.Agent));
  EXPECT_EQ(sim.Find(ctx_, "VirtualMachine", "SupervisorControlPlaneVM*", "poweredOn"), (std::vector<MOR>{vmRef}));

  // The guest reports, read with the property collector.
  const std::map<std::string, bool> keys{{std::string(cpvmemu::kAPIServerEndpointKey), true},
                                         {std::string(cpvmemu::kTrustBundleKey), true}};
  std::map<std::string, xml::Value> reports;
  ASSERT_TRUE(Eventually([&] {
    reports = Must(vm->ExtraConfig(ctx_, keys));
    return reports.size() == keys.size();
  })) << "the VM's guest reported " << reports.size() << " of the API server's keys";
  const std::string endpoint = reports[std::string(cpvmemu::kAPIServerEndpointKey)].Str();
  EXPECT_TRUE(endpoint.starts_with("127.")) << endpoint;
  auto bundle = Must(platform::encoding::Base64Decode(reports[std::string(cpvmemu::kTrustBundleKey)].Str()));
  const std::string caPem(bundle.begin(), bundle.end());
  EXPECT_NE(caPem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);

  // The supervisor's API server, verified with the reported bundle alone.
  auto http = Must(hc::Client::Create({.tls = {.system_roots = false, .ca_pems = {caPem}}}));
  auto healthz = Must(http.Do(ctx_, {.method = "GET", .url = "https://" + endpoint + ":6443/healthz"}));
  EXPECT_EQ(healthz.status, 200);
  EXPECT_EQ(healthz.body, "ok");
  // The one address's CA is not the API server's.
  auto other = Must(hc::Client::Create({.tls = {.system_roots = false, .ca_pems = {peers_->REST().CAPem()}}}));
  EXPECT_FALSE(other.Do(ctx_, {.method = "GET", .url = "https://" + endpoint + ":6443/healthz"}));

  // The guest took its root password from the package; the image's default login is gone.
  auto auth = Must(trelkit::guest::NewOperationsManager(sim.client, vmRef).AuthManager(ctx_));
  MustOk(auth.ValidateCredentials(ctx_, RootLogin(kCustomizedRootPassword)));
  EXPECT_FALSE(auth.ValidateCredentials(ctx_, RootLogin("zeltor")));

  MustOk(qc->DestroyAgency(ctx_, agency));
  EXPECT_TRUE(sim.Find(ctx_, "VirtualMachine", "SupervisorControlPlaneVM*").empty());
}

// The processes whose command line names a path below dir.
std::vector<int> ProcessesBelow(const std::string& dir) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto cmdline = platform::file::ReadFile(e.path().string() + "/cmdline");
    if (cmdline && cmdline->find(dir + "/") != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// The emulator keeps a booted VM's etcd member below the peers' root, and stopping the peers (the
// simulator's process ends on SIGTERM) stops the member with it.
TEST_F(PeersTest, StoppingThePeersStopsTheControlPlaneVMsEtcdMember) {
  if (!std::filesystem::exists("/usr/bin/etcd")) {
    if (test::UnderCI()) GTEST_FAIL() << "etcd is not installed, and CI=true";
    GTEST_SKIP() << "etcd is not installed";
  }
  TempDir root;
  auto other = Must(Peers::Start({.root = root.path().string(), .model = EnablementModel()}));
  roots_.reset();
  roots_.emplace(soap::DefaultRootCAs().Override({other->REST().CAPem()}));
  SimulatorSession sim = SimulatorSession::Login(ctx_, other->State());
  qit::AgencyConfigInfoEx ex = ControlPlaneAgency(ctx_, sim, "brannix-zqsv-apiserver-stop");
  ASSERT_FALSE(ex.AgentConfig.empty());
  auto qc = server::quxamlib::NewClient(*sim.client->Client);
  MOR agency = Must(qc->CreateAgency(ctx_, ex.ToValue(), "enabled"));
  auto info = Must(qc->GetAgentInfo(ctx_, agency));
  ASSERT_TRUE(info.Agent.has_value() && info.RuntimeInfo.has_value() && info.RuntimeInfo->Vm.has_value());
  auto top = std::make_shared<trelkit::Client>();
  top->Client = sim.client;
  top->SessionManager = sim.sessions;
  auto tc = std::make_shared<crvlib::TrelxClient>(top);
  std::shared_ptr<crvlib::types::VirtualMachineIf> vm = tc->GetNewVirtualMachine(*info.RuntimeInfo->Vm);
  ASSERT_NO_FATAL_FAILURE(PlaceCustomization(ctx_, sim, *vm));
  MustOk(qc->MarkAgentAsAvailable(ctx_, *info.Agent));
  const std::map<std::string, bool> keys{{std::string(cpvmemu::kAPIServerEndpointKey), true}};
  ASSERT_TRUE(Eventually([&] { return Must(vm->ExtraConfig(ctx_, keys)).size() == 1; }));

  const std::string cpvmDir = (root.path() / "var/run/peers/cpvm").string();
  const std::vector<int> members = ProcessesBelow(cpvmDir);
  EXPECT_EQ(members.size(), 1u) << "one etcd member with its data below " << cpvmDir;
  tc.reset();
  vm.reset();
  sim = SimulatorSession{};
  other.reset();
  EXPECT_EQ(ProcessesBelow(cpvmDir), std::vector<int>{}) << "members left running after the peers stopped";
  EXPECT_FALSE(std::filesystem::is_empty(cpvmDir)) << "the member's data stays for a look after the run";
}

// Failures steered from outside: peers with a control file and an admin endpoint, whose polls and
// delays run on a fake clock.
class PeersControlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value());
    root_ = new TempDir();
    clock_ = new platform::timex::FakeClock();
    file_ = new std::string((root_->path() / "var/run/peers-control.json").string());
    peers_ = Must(Peers::Start({.root = root_->path().string(),
                                .control_file = *file_,
                                .admin_address = "127.0.0.1:0",
                                .clock = clock_,
                                .control_poll = std::chrono::seconds(1)}))
                 .release();
  }
  static void TearDownTestSuite() {
    delete peers_;
    delete clock_;
    delete file_;
    delete root_;
  }
  void TearDown() override {
    std::filesystem::remove(*file_);
    peers_->Control().ClearEndpointRules();
    ASSERT_TRUE(Until([&] { return peers_->Control().FileRules().empty(); }));
  }

  // Writes the control file.
  static void Write(std::string_view text) { MustOk(platform::file::WriteFileAtomic(*file_, text, 0644)); }
  // Waits until cond holds, moving the clock a poll ahead at each look.
  static bool Until(const std::function<bool()>& cond) {
    return Eventually([&] {
      clock_->Advance(std::chrono::seconds(1));
      return cond();
    });
  }
  // The status of a GET of path on the one address.
  static int Get(std::string_view path) {
    auto c = Must(hc::Client::Create({.tls = {.system_roots = false, .ca_pems = {peers_->REST().CAPem()}}}));
    return Must(c.Do(Context::Background(), {.method = "GET", .url = peers_->State().url + std::string(path)})).status;
  }
  // A client of the simulator through the one address (NewClient asks for the service content).
  static Result<::zt::trelkit::trel25::ClientPtr> Simulator() {
    auto sc = soap::NewClient(Must(platform::url::Parse(peers_->State().url + "/sdk")), false);
    ZT_CHECK(sc->SetRootCAs(peers_->State().ca_file));
    return ::zt::trelkit::trel25::NewClient(Context::Background(), sc);
  }

  static TempDir* root_;
  static platform::timex::FakeClock* clock_;
  static std::string* file_;
  static Peers* peers_;
};

TempDir* PeersControlTest::root_ = nullptr;
platform::timex::FakeClock* PeersControlTest::clock_ = nullptr;
std::string* PeersControlTest::file_ = nullptr;
Peers* PeersControlTest::peers_ = nullptr;

constexpr std::string_view kOIDCConfig = "/openidconnect/.well-known/openid-configuration";

TEST_F(PeersControlTest, ARuleOfTheFileChangesTheAnswerWithoutARestart) {
  ASSERT_EQ(Get(kOIDCConfig), 200);
  Write(R"({"rules": [{"path": "/openidconnect/.well-known/openid-configuration", "method": "GET", "status": 500}]})");
  ASSERT_TRUE(Until([] { return Get(kOIDCConfig) == 500; }));
  EXPECT_EQ(Get("/openidconnect/jwks"), 200);
  // A malformed file leaves the rule in force.
  const std::uint64_t refused = peers_->Control().Refused();
  Write(R"({"rules": [{"path": "/openidconnect/jwks", "status": 500})");
  ASSERT_TRUE(Until([&] { return peers_->Control().Refused() > refused; }));
  EXPECT_EQ(Get(kOIDCConfig), 500);
  EXPECT_EQ(Get("/openidconnect/jwks"), 200);
  // Without the rule the answer returns.
  Write(R"({"rules": []})");
  ASSERT_TRUE(Until([] { return Get(kOIDCConfig) == 200; }));
  // The state file names the control file and the endpoint.
  const std::string state = (root_->path() / "state.json").string();
  MustOk(peers_->WriteStateFile(state));
  auto j = nlohmann::json::parse(Must(platform::file::ReadFile(state)));
  EXPECT_EQ(j["control_file"], *file_);
  EXPECT_EQ(j["admin_url"], peers_->Control().AdminURL());
}

TEST_F(PeersControlTest, ASimulatorFaultReachesTheSOAPClient) {
  namespace tdesc = ::zt::trelkit::trel25::types::desc;
  (void)Must(Simulator());
  Write(R"({"rules": [{"service": "simulator", "soap_method": "RetrieveServiceContent",
                       "fault": {"name": "NotAuthenticated", "message": "not now"}, "count": 1}]})");
  ASSERT_TRUE(Until([] { return !peers_->Control().FileRules().empty(); }));
  auto refused = Simulator();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(soap::IsFault(refused.error(), tdesc::NotAuthenticated)) << refused.error().Message();
  EXPECT_NE(refused.error().Message().find("not now"), std::string::npos) << refused.error().Message();
  // Used up after one call: the simulator answers again.
  (void)Must(Simulator());
  EXPECT_EQ(peers_->Control().FileRules()[0].hits, 1);
}

TEST_F(PeersControlTest, GrantRulesAnswerThePrivilegeQueriesOfTheirPrincipal) {
  namespace tdesc = ::zt::trelkit::trel25::types::desc;
  using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;
  const MOR c8{"ClusterComputeResource", "domain-c8"}, c9{"ClusterComputeResource", "domain-c9"};
  auto client = Must(Simulator());
  Write(R"({"rules": [
      {"service": "simulator", "grant": {"principal": "zeltor@zeltor.test", "entity": "ClusterComputeResource:domain-c8",
                                         "privileges": ["System.Read", "Namespaces.Manage"]}},
      {"service": "simulator", "grant": {"principal": "zeltor@zeltor.test", "entity": "*", "privileges": ["Global.Licenses"]}}]})");
  ASSERT_TRUE(Until([] { return peers_->Control().FileRules().size() == 2; }));
  // The service's own query: per entity, what the rules of the principal give.
  for (const auto& [privilege, on8, on9] : {std::tuple{"System.Read", true, false},
                                           std::tuple{"Global.Licenses", true, true},
                                           std::tuple{"System.View", false, false}}) {
    auto got = Must(server::crvlib::HasPrivilegeOnEntities(Context::Background(), client, "zeltor@zeltor.test",
                                                           privilege, {c8, c9}));
    EXPECT_EQ(got[c8], on8) << privilege;
    EXPECT_EQ(got[c9], on9) << privilege;
  }
  // Another principal's query goes to the simulator, which wants a session.
  auto other = server::crvlib::HasPrivilegeOnEntities(Context::Background(), client, "other@zeltor.test",
                                                      "System.Read", {c8});
  ASSERT_FALSE(other);
  EXPECT_TRUE(soap::IsFault(other.error(), tdesc::NotAuthenticated)) << other.error().Message();
}

TEST_F(PeersControlTest, ADelayRuleHoldsTheAnswerOnTheClock) {
  Write(R"({"rules": [{"path": "/openidconnect/jwks", "delay": "20s", "count": 1}]})");
  ASSERT_TRUE(Until([] { return !peers_->Control().FileRules().empty(); }));
  std::atomic<int> status{0};
  std::jthread t([&] { status = Get("/openidconnect/jwks"); });
  // The poll and the held request wait on the clock; the answer comes once it reaches the delay.
  ASSERT_TRUE(clock_->WaitForSleepers(2, std::chrono::seconds(30)));
  EXPECT_EQ(status, 0);
  clock_->Advance(std::chrono::seconds(20));
  t.join();
  EXPECT_EQ(status, 200);
}

TEST_F(PeersControlTest, AdminEndpointSetsListsAndRemovesRules) {
  const std::string url = peers_->Control().AdminURL() + "/peers/rules";
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  auto c = Must(hc::Client::Create({}));
  auto post = [&](std::string body) {
    return Must(c.Do(Context::Background(), {.method = "POST", .url = url, .body = std::move(body)}));
  };
  auto bad = post(R"({"rules": [{"path": "/openidconnect/jwks", "status": 1000}]})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find("rules[0]: status 1000: not an HTTP status"), std::string::npos) << bad.body;
  EXPECT_EQ(post(R"({"rules": [{"path": "/openidconnect/jwks", "status": 503}]})").status, 200);
  EXPECT_EQ(Get("/openidconnect/jwks"), 503);  // at once, no poll
  Write(R"({"rules": [{"path": "/openidconnect/*", "status": 500}]})");
  ASSERT_TRUE(Until([] { return Get("/openidconnect/keys") == 500; }));
  EXPECT_EQ(Get(kOIDCConfig), 200);            // "*" stays within one element
  EXPECT_EQ(Get("/openidconnect/jwks"), 503);  // the endpoint's rules come first

  auto listed = Must(c.Do(Context::Background(), {.method = "GET", .url = url}));
  ASSERT_EQ(listed.status, 200);
  auto j = nlohmann::json::parse(listed.body);
  ASSERT_EQ(j["endpoint"].size(), 1u) << listed.body;
  EXPECT_EQ(j["endpoint"][0]["status"], 503);
  EXPECT_EQ(j["endpoint"][0]["hits"], 2);
  ASSERT_EQ(j["file"].size(), 1u) << listed.body;
  EXPECT_EQ(j["file"][0]["path"], "/openidconnect/*");

  EXPECT_EQ(Must(c.Do(Context::Background(), {.method = "DELETE", .url = url})).status, 204);
  EXPECT_EQ(Get("/openidconnect/jwks"), 500);
  EXPECT_EQ(Must(c.Do(Context::Background(), {.method = "PUT", .url = url})).status, 405);
  EXPECT_EQ(Must(c.Do(Context::Background(), {.method = "GET", .url = url + "x"})).status, 404);
}

}  // namespace
}  // namespace zt::test::peers
