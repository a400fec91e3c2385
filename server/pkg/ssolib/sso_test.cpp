// The single sign-on core against stub tools (authentication framework, certificate store), a
// scripted SOAP peer playing the lookup and administration services, and the token-service fake.
#include "server/pkg/ssolib/sso.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/timex/fake_clock.h"
#include "server/constant/paths.h"
#include "server/logger/stdlog_fixture_test.h"
#include "server/pkg/ssolib/authfwd.h"
#include "testing/soappeer/soappeer.h"
#include "testing/stsfake/stsfake.h"
#include "testing/stubtools/stubtools.h"
#include "testing/support/support.h"
#include "testing/tls/tls.h"
#include "trelkit/ssoadmin/content_test.h"
#include "trelkit/typereg/typereg.h"

namespace zt::server::pkg::ssolib {
namespace sso_test {
namespace {

namespace peer = ::zt::test::soappeer;
namespace stubtools = ::zt::test::stubtools;
namespace sts = ::zt::trelkit::sts;
using test::Must;
using test::MustOk;
using namespace std::chrono_literals;

TEST(SsoPure, NamesAndPem) {
  auto domain = SystemDomainName().Override("zeltor.test");
  EXPECT_EQ(GetAllAdminGroupNames(false), (std::vector<std::string>{"Administrators@zeltor.test"}));
  EXPECT_EQ(GetAllAdminGroupNames(true),
            (std::vector<std::string>{"Administrators@zeltor.test", "CloudAdminGroup@zeltor.test"}));
  EXPECT_EQ(GetAllAdminGroupNamesFn().Get()(true).size(), 2u);

  struct Principal {
    std::string in, name, domain;
  };
  for (const auto& c : {Principal{"devops@corp.test", "devops", "corp.test"}, Principal{"a@b@c", "a", "b@c"},
                        Principal{"@d", "", "d"}}) {
    auto got = Must(CreatePrincipalIDForUsername(c.in));
    EXPECT_EQ(got.first, c.name) << c.in;
    EXPECT_EQ(got.second, c.domain) << c.in;
  }
  auto bad = CreatePrincipalIDForUsername("devops");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "Unable to parse passed string as principal ID for user: devops");

  struct Pem {
    std::string in, want;
  };
  for (const auto& c : {Pem{"", "\n"}, Pem{"A\nB", "A\nB\n"}, Pem{"A\r\nB\r\n", "A\nB\n"}, Pem{"A\r\nB\r", "A\nB\n"},
                        Pem{"A\n", "A\n"}}) {
    EXPECT_EQ(NormalizePem(c.in), c.want) << c.in;
  }
}

// The system domain is needed from start-up on: without it the process ends.
TEST(SsoDeathTest, InitializeWithoutSystemDomainEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir root;
  constant::SetPathRoot(root.path().string());
  MustOk(stubtools::Install(root.path().string(), constant::kAuthfwdCLI, {{"exit", 1}}));
  EXPECT_EXIT(Initialize(Context::Background(), "crv.zeltor.test", 443), ::testing::ExitedWithCode(1), "");
  constant::SetPathRoot("");
}

class SsoTest : public server::logger::StdLogTest {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value()); }

  void SetUp() override {
    StdLogTest::SetUp();
    constant::SetPathRoot(root_.path().string());
    ResetAuthfwdCacheForTest();
    ResetSsoForTest();
    peer_.emplace(Must(peer::Peer::Start()));
    sts_.emplace(Must(test::stsfake::Fake::Start()));
    solution_ = Must(users_.Issue({.client = true, .common_name = "corveld-extension", .rsa = true}));
    sts_->AddCertificate(solution_.cert_pem, "corveld-extension@zeltor.test");
    const std::string cas = Must(root_.Write("cas/peer.pem", peer_->CAPem())) + ":" +
                            Must(root_.Write("cas/sts.pem", sts_->CAPem()));
    cas_.emplace(sideServiceRootCAs().Override(cas));
    Authfwd(peer_->URL() + "/ls/location?site=1#top");
    // The certificate as the store may hand it out: CR LF lines, no final line feed.
    std::string cert = solution_.cert_pem;
    for (std::size_t i = 0; (i = cert.find('\n', i)) != std::string::npos; i += 2) cert.replace(i, 1, "\r\n");
    while (cert.ends_with("\r\n")) cert.resize(cert.size() - 2);
    Keyhold({{"entries", {{"corveld-extension/corveld-extension", {{"cert", cert}, {"key", solution_.key_pem}}}}}});
  }
  void TearDown() override {
    EXPECT_TRUE(peer_->Verify()) << peer_->Verify().error().Message();
    cas_.reset();
    ResetSsoForTest();
    ResetAuthfwdCacheForTest();
    constant::SetPathRoot("");
    StdLogTest::TearDown();
  }

  void Authfwd(const std::string& location) {
    MustOk(stubtools::Install(root(), constant::kAuthfwdCLI, {{"answers", {{"get-ls-location", location}}}}));
  }
  void Keyhold(const nlohmann::json& settings) { MustOk(stubtools::Install(root(), constant::kKeyholdCLI, settings)); }
  std::string root() const { return root_.path().string(); }
  bool Logged(std::string_view text) const { return sink_->Text().find(text) != std::string::npos; }

  // The lookup service's two answers for one side-service client: its content, and a registration
  // whose endpoint is url.
  void ExpectLookup(const std::string& url) {
    peer_->Expect(peer::Call(
        "RetrieveServiceContent",
        peer::SoapReply("<RetrieveServiceContentResponse xmlns=\"urn:lookup\"><returnval>"
                        "<lookupService type=\"LookupLookupService\">lookupService</lookupService>"
                        "<serviceRegistration type=\"LookupServiceRegistration\">registration</serviceRegistration>"
                        "<deploymentInformationService type=\"LookupDeploymentInformationService\">d"
                        "</deploymentInformationService><l10n type=\"LookupL10n\">l10n</l10n>"
                        "</returnval></RetrieveServiceContentResponse>")));
    peer_->Expect(peer::Call(
        "List", peer::SoapReply("<ListResponse xmlns=\"urn:lookup\"><returnval><serviceEndpoints><url>" + url +
                                "</url><endpointType><protocol>p</protocol><type>t</type></endpointType>"
                                "</serviceEndpoints><ownerId>o</ownerId><serviceType><product>p</product>"
                                "<type>t</type></serviceType><serviceId>s</serviceId><siteId>x</siteId>"
                                "</returnval></ListResponse>")));
  }
  void ExpectAdminClient() {
    ExpectLookup(peer_->URL() + "/sso-adminserver/sdk/zeltor.test");
    peer_->Expect(peer::Call("SsoAdminServiceInstance", peer::SoapReply(trelkit::ssoadmin::testcontent::AdminContent())));
    peer_->Expect(
        peer::Call("SsoGroupcheckServiceInstance", peer::SoapReply(trelkit::ssoadmin::testcontent::kGroupCheck)));
  }
  std::string StsURL() const { return sts_->URL() + "/sts/STSService"; }
  static peer::Reply Fault(const char* type) { return peer::FaultReply({.string = "refused", .detail = peer::FaultDetail(type)}); }

  test::TempDir root_;
  std::optional<peer::Peer> peer_;
  std::optional<test::stsfake::Fake> sts_;
  test::tls::TestCA users_ = Must(test::tls::TestCA::Create("solution users"));
  test::tls::KeyPair solution_;
  std::optional<platform::sync::Setting<std::string>::Scoped> cas_;
  const Context ctx_ = Context::Background();
};

TEST_F(SsoTest, LookupServiceEndpoint) {
  EXPECT_EQ(Must(getLookupServiceURL(ctx_)), peer_->URL() + "/lookupservice/sdk")
      << "only the scheme and host with port of the tool's answer";
  auto calls = stubtools::Calls(root(), constant::kAuthfwdCLI);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"], nlohmann::json({"get-ls-location", "--server-name", "localhost"}));

  auto c = Must(getTrelxClient(ctx_));
  EXPECT_EQ(c->Client->URLString(), peer_->URL() + "/lookupservice/sdk");
  EXPECT_EQ(c->Client->Namespace, "urn:trel25");
  EXPECT_EQ(c->Client->Version, "7.0");
  EXPECT_FALSE(c->Client->Insecure());
  EXPECT_EQ(peer_->RequestCount(), 0u) << "no service content is asked for";

  for (const std::string bad : {"lookup.zeltor.test/lookupservice/sdk", "https://[::1"}) {
    Authfwd(bad);
    EXPECT_FALSE(getLookupServiceURL(ctx_)) << bad;
  }
  MustOk(stubtools::Install(root(), constant::kAuthfwdCLI, {{"exit", 1}}));
  EXPECT_FALSE(getSTSClient(ctx_));
  EXPECT_FALSE(getAdminClient(ctx_));
}

TEST_F(SsoTest, TokenServiceFoundThroughTheLookupServiceAndSignersCached) {
  ExpectLookup(StsURL());
  EXPECT_EQ(Must(GetSTSURL(ctx_)), StsURL());
  auto list = peer_->Requests().back();
  EXPECT_EQ(list.path, "/lookupservice/sdk");
  EXPECT_NE(list.body.find("<product>example.brannix.omnex</product><type>cs.identity</type>"), std::string::npos)
      << list.body;
  EXPECT_NE(list.body.find("<protocol>wsTrust</protocol><type>example.brannix.omnex.cs.identity.sso</type>"),
            std::string::npos)
      << list.body;

  platform::timex::FakeClock clock(std::chrono::system_clock::now());
  auto fixed = ssoClock().Override(&clock);

  sts::SignerPtr first = Must(GetHOKSigner(ctx_, KEYHOLDStore, KEYHOLDAlias, false));
  ASSERT_EQ(sts_->Requests().size(), 1u);
  EXPECT_EQ(sts_->Requests()[0].subject, "corveld-extension@zeltor.test");
  EXPECT_NE(sts_->Requests()[0].body.find("<Renewing Allow=\"true\" OK=\"false\"></Renewing><Delegatable>true"),
            std::string::npos);
  EXPECT_EQ(first->Lifetime.Expires - first->Lifetime.Created, 5min);
  auto keyhold = stubtools::Calls(root(), constant::kKeyholdCLI);
  ASSERT_EQ(keyhold.size(), 2u);
  EXPECT_EQ(keyhold[0]["args"],
            nlohmann::json({"entry", "getcert", "--store", "corveld-extension", "--alias", "corveld-extension"}));
  EXPECT_EQ(keyhold[1]["args"],
            nlohmann::json({"entry", "getkey", "--store", "corveld-extension", "--alias", "corveld-extension"}));
  EXPECT_TRUE(Logged("Getting HOK signer; store: corveld-extension, alias: corveld-extension"));

  // A cached signer is used up to the moment its token expires.
  clock.Set(first->Lifetime.Expires - 1s);
  EXPECT_EQ(Must(GetHOKSigner(ctx_, KEYHOLDStore, KEYHOLDAlias, false)), first);
  EXPECT_EQ(sts_->Requests().size(), 1u);
  clock.Set(first->Lifetime.Expires + 1s);
  sts::SignerPtr second = Must(GetHOKSigner(ctx_, KEYHOLDStore, KEYHOLDAlias, false));
  EXPECT_NE(second, first);
  EXPECT_EQ(sts_->Requests().size(), 2u);
  clock.Set(second->Lifetime.Expires - 1s);
  EXPECT_EQ(Must(GetHOKSigner(ctx_, KEYHOLDStore, KEYHOLDAlias, false)), second) << "the new one replaced it";

  // Forced: a new token even with a valid one cached; so is every call of a solution getter.
  sts::SignerPtr forced = Must(GetHOKSigner(ctx_, KEYHOLDStore, KEYHOLDAlias, true));
  EXPECT_NE(forced, second);
  EXPECT_EQ(Must(GetHOKSigner(ctx_, KEYHOLDStore, KEYHOLDAlias, false)), forced);
  auto getter = FuncGetSolutionSigner("corveld-extension");
  sts::SignerPtr a = Must(getter(ctx_)), b = Must(getter(ctx_));
  EXPECT_NE(a, b);
  EXPECT_EQ(sts_->Requests().size(), 5u);
  MustOk(test::stsfake::VerifyAssertion(b->Token, sts_->SigningCertPem()));

  // A store entry the token service does not know: its refusal, not kept.
  auto stranger = Must(users_.Issue({.client = true, .common_name = "zeltor", .rsa = true}));
  Keyhold({{"entries", {{"zeltor/zeltor", {{"cert", stranger.cert_pem}, {"key", stranger.key_pem}}}}}});
  auto refused = GetHOKSigner(ctx_, "zeltor", "zeltor", false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Logged("STS Issue HOK request failed; err: ")) << sink_->Text();
  // A key that is not the certificate's.
  Keyhold({{"entries", {{"zeltor/zeltor", {{"cert", stranger.cert_pem}, {"key", solution_.key_pem}}}}}});
  ASSERT_FALSE(GetHOKSigner(ctx_, "zeltor", "zeltor", false));
  EXPECT_TRUE(Logged("Failed to create x509 cert from cert/key pair; store: zeltor, alias: zeltor, err: "));

  // Neither the tokens nor the keys reach the log.
  EXPECT_FALSE(Logged("PRIVATE KEY"));
  EXPECT_FALSE(Logged("Assertion"));
}

TEST_F(SsoTest, KeyPairFromTheCertificateStore) {
  PemKeyPair pair = Must(KEYHOLDGetKeyPair(ctx_, "corveld-extension", "corveld-extension"));
  EXPECT_EQ(pair.Cert, solution_.cert_pem) << "normalised: line feeds, one at the end";
  EXPECT_EQ(pair.Key, solution_.key_pem);

  // The certificate cannot be read: the key is not asked for.
  Keyhold({{"entries", nlohmann::json::object()}});
  ASSERT_FALSE(KEYHOLDGetKeyPair(ctx_, "corveld-extension", "corveld-extension"));
  EXPECT_EQ(stubtools::Calls(root(), constant::kKeyholdCLI).size(), 1u);

  // The key tool fails after writing part of a key: its outputs stay out of the log.
  sink_->Clear();
  Keyhold({{"stdout", "-----BEGIN RSA PRIVATE KEY-----\nMIIE"},
           {"entries", {{"s/a", {{"cert", solution_.cert_pem}}}}}});
  ASSERT_FALSE(KEYHOLDGetKeyPair(ctx_, "s", "a"));
  EXPECT_EQ(stubtools::Calls(root(), constant::kKeyholdCLI).size(), 2u);
  EXPECT_TRUE(Logged("Failed executing shell command; cmd: '" + constant::AppliancePath(constant::kKeyholdCLI) +
                     "', args: [entry getkey --store s --alias a]"))
      << sink_->Text();
  EXPECT_FALSE(Logged("MIIE"));
}

TEST_F(SsoTest, SystemDomainAndAdministrationQueriesWithOneLoginAgain) {
  ExpectAdminClient();
  peer_->Expect(peer::Call("GetSystemDomainName", peer::SoapReply("<GetSystemDomainNameResponse xmlns=\"urn:sso\">"
                                                                  "<returnval>zeltor.test</returnval>"
                                                                  "</GetSystemDomainNameResponse>")));
  Initialize(ctx_, "crv.zeltor.test", 443);
  EXPECT_EQ(SystemDomainName().Get(), "zeltor.test");
  EXPECT_EQ(GetManagementEndpoint().Host, "crv.zeltor.test");
  EXPECT_EQ(GetManagementEndpoint().Port, 443);
  auto domainReq = peer_->Requests().back();
  EXPECT_EQ(domainReq.path, "/sso-adminserver/sdk/zeltor.test");
  EXPECT_NE(domainReq.body.find("<_this type=\"SsodomainManagementService\">domainManagementService</_this>"),
            std::string::npos)
      << domainReq.body;

  // A lapsed session: one signed login, then the query once more.
  peer_->Expect(peer::Call("FindAllParentGroups", Fault("SsoFaultNotAuthenticated")));
  ExpectLookup(StsURL());
  peer_->Expect(peer::Call("Login", peer::SoapReply("<LoginResponse xmlns=\"urn:sso\"></LoginResponse>")));
  peer_->Expect(peer::Call("FindAllParentGroups",
                           peer::SoapReply("<FindAllParentGroupsResponse xmlns=\"urn:sso\"><returnval><name>g1</name>"
                                           "<domain>zeltor.test</domain></returnval></FindAllParentGroupsResponse>")));
  auto groups = Must(FindParentGroups(ctx_, "devops", "zeltor.test"));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].Name, "g1");
  EXPECT_EQ(sts_->Requests().size(), 1u);
  auto reqs = peer_->Requests();
  const peer::Recorded& login = reqs.at(reqs.size() - 2);
  EXPECT_EQ(login.BodyElement(), "Login");
  EXPECT_FALSE(Must(test::stsfake::VerifyWSSecurity(login.body, solution_.cert_pem)).references.empty());
  EXPECT_NE(login.body.find(">sessionManager</_this></Login></soap:Body>"), std::string::npos)
      << login.body;
  EXPECT_NE(reqs.back().body.find("<name>devops</name><domain>zeltor.test</domain>"), std::string::npos)
      << reqs.back().body;

  // Another fault first: no login, no second call.
  peer_->Expect(peer::Call("FindUser", Fault("SsoFaultNoPermission")));
  auto user = VerifyIfUserExists(ctx_, "devops@zeltor.test");
  ASSERT_FALSE(user);
  EXPECT_NE(user.error().Message().find("refused"), std::string::npos) << user.error().Message();
  EXPECT_EQ(sts_->Requests().size(), 1u);

  // Not authenticated twice: the second fault comes back.
  peer_->Expect(peer::Call("Get", Fault("SsoFaultNotAuthenticated")));
  peer_->Expect(peer::Call("Login", peer::SoapReply("<LoginResponse xmlns=\"urn:sso\"></LoginResponse>")));
  peer_->Expect(peer::Call("Get", peer::FaultReply({.string = "still not", .detail = peer::FaultDetail("SsoFaultNotAuthenticated")})));
  auto sources = GetIdentitySources(ctx_);
  ASSERT_FALSE(sources);
  EXPECT_NE(sources.error().Message().find("still not"), std::string::npos) << sources.error().Message();
  EXPECT_EQ(sts_->Requests().size(), 2u) << "the token service client was kept";

  // A refused login is returned instead of the query being repeated.
  peer_->Expect(peer::Call("FindUser", Fault("SsoFaultNotAuthenticated")));
  peer_->Expect(peer::Call("Login", Fault("SsoFaultInvalidCredentials")));
  ASSERT_FALSE(VerifyIfUserExists(ctx_, "devops"));
  EXPECT_TRUE(Logged("ssoAdminClient.Login failed: ")) << sink_->Text();

  // The found user.
  peer_->Expect(peer::Call("FindUser", peer::SoapReply("<FindUserResponse xmlns=\"urn:sso\"><returnval><id><name>devops"
                                                       "</name><domain>zeltor.test</domain></id><kind>person</kind>"
                                                       "</returnval></FindUserResponse>")));
  auto found = Must(VerifyIfUserExists(ctx_, "devops"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Id.Domain, "zeltor.test");
  EXPECT_EQ(GetAllAdminGroupNames(false), (std::vector<std::string>{"Administrators@zeltor.test"}));
}

TEST_F(SsoTest, FailedClientCreationIsNotKept) {
  // The administration service cannot be reached: nothing kept, the next call builds it again.
  ExpectLookup(peer_->URL() + "/sso-adminserver/sdk/zeltor.test");
  peer_->Expect(peer::Call("SsoAdminServiceInstance", peer::Plain(503)));
  ASSERT_FALSE(getSystemDomainName(ctx_));
  EXPECT_TRUE(Logged("Failed to create ssoadmin client; TRELX url: " + peer_->URL() + "/lookupservice/sdk, err: "))
      << sink_->Text();
  peer_->Expect(peer::Call("RetrieveServiceContent", peer::Plain(503)));
  peer_->Expect(peer::Call("SsoAdminServiceInstance", peer::Plain(503)));
  ASSERT_FALSE(getAdminClient(ctx_));
  EXPECT_EQ(stubtools::Calls(root(), constant::kAuthfwdCLI).size(), 2u);

  // A domain query that fails is logged and returned; no login is tried.
  ExpectAdminClient();
  peer_->Expect(peer::Call("GetSystemDomainName", Fault("SsoFaultNotAuthenticated")));
  ASSERT_FALSE(getSystemDomainName(ctx_));
  EXPECT_TRUE(Logged("Call GetSystemDomainName failed; err: "));
  EXPECT_TRUE(sts_->Requests().empty());
}

}  // namespace
}  // namespace sso_test
}  // namespace zt::server::pkg::ssolib
