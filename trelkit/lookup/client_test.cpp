#include "trelkit/lookup/client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/encoding/base64.h"
#include "platform/strings/strings.h"
#include "testing/soappeer/soappeer.h"
#include "testing/support/support.h"
#include "testing/tls/tls.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::lookup {
namespace {

using test::Must;
namespace peer = test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;

std::string ContentXML(bool registration = true) {
  return std::string("<RetrieveServiceContentResponse xmlns=\"urn:lookup\"><returnval>"
                     "<lookupService type=\"LookupLookupService\">lookupService</lookupService>") +
         (registration ? "<serviceRegistration type=\"LookupServiceRegistration\">ServiceRegistration"
                         "</serviceRegistration>"
                       : "") +
         "<deploymentInformationService type=\"LookupDeploymentInformationService\">d</deploymentInformationService>"
         "<l10n type=\"LookupL10n\">l10n</l10n></returnval></RetrieveServiceContentResponse>";
}

// A registration answer; endpoints: (url, first trust entry) pairs.
std::string ListXML(const std::vector<std::pair<std::string, std::string>>& endpoints, bool any = true) {
  std::string out = "<ListResponse xmlns=\"urn:lookup\">";
  if (any) {
    out += "<returnval><serviceVersion>1</serviceVersion>";
    for (const auto& [url, trust] : endpoints) {
      out += "<serviceEndpoints><url>" + url +
             "</url><endpointType><protocol>wsTrust</protocol><type>t</type></endpointType>" +
             (trust.empty() ? "" : "<sslTrust>" + trust + "</sslTrust>") + "</serviceEndpoints>";
    }
    out += "<ownerId>o</ownerId><serviceType><product>p</product><type>t</type></serviceType>"
           "<serviceId>s-1</serviceId><siteId>site</siteId></returnval>"
           // A second registration is never looked at.
           "<returnval><serviceEndpoints><url>https://other/x</url><endpointType><protocol>p</protocol>"
           "<type>t</type></endpointType></serviceEndpoints><ownerId>o</ownerId><serviceType><product>p</product>"
           "<type>t</type></serviceType><serviceId>s-2</serviceId><siteId>site</siteId></returnval>";
  }
  return out + "</ListResponse>";
}

// The base64 of a certificate's DER.
std::string DerBase64(const std::string& pem) {
  std::string body;
  for (std::string_view line : platform::strings::Split(pem, '\n')) {
    if (!line.empty() && !line.starts_with("-----")) body += line;
  }
  return body;
}

class LookupClientTest : public testpeer::PeerFixture {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value()); }
  void SetUp() override {
    StartPeer();
    api_.Client = client_;
    api_.RoundTripper = client_;
  }
  platform::context::Context ctx_ = platform::context::Context::Background();
  trel25::Client api_;
};

TEST_F(LookupClientTest, ClientOnTheLookupPathWithItsVersion) {
  peer_->Expect(peer::Call("RetrieveServiceContent", peer::SoapReply(ContentXML())));
  peer_->Expect(peer::Call("GetSiteId", peer::SoapReply("<GetSiteIdResponse xmlns=\"urn:lookup\"><returnval>site-a"
                                                        "</returnval></GetSiteIdResponse>")));
  ClientPtr lc = Must(NewClient(ctx_, api_));
  EXPECT_EQ(Must(lc->SiteID(ctx_)), "site-a");
  auto reqs = peer_->Requests();
  EXPECT_EQ(reqs[0].path, "/lookupservice/sdk");
  EXPECT_EQ(reqs[0].SoapAction(), "urn:lookup/2.0");
  EXPECT_NE(reqs[0].body.find("<_this type=\"LookupServiceInstance\">ServiceInstance</_this>"), std::string::npos);
  EXPECT_NE(reqs[1].body.find("<_this type=\"LookupServiceRegistration\">ServiceRegistration</_this>"),
            std::string::npos);
}

TEST_F(LookupClientTest, HostOfTheTokenServiceSetting) {
  api_.ServiceContent.Setting = trel25::types::ManagedObjectReference{"OptionManager", "CorvelSettings"};
  std::string sts = "https://localhost:" + peer_->Address().substr(peer_->Address().rfind(':') + 1) + "/sts/STSService";
  peer_->Expect(peer::Call(
      "QueryOptions",
      peer::SoapReply("<QueryOptionsResponse xmlns=\"urn:trel25\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
                      " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><returnval><key>config.corveld.sso.sts.uri</key>"
                      "<value xsi:type=\"xsd:string\">" + sts + "</value></returnval></QueryOptionsResponse>")));
  peer_->Expect(peer::Call("RetrieveServiceContent", peer::SoapReply(ContentXML())));
  ClientPtr lc = Must(NewClient(ctx_, api_));
  auto reqs = peer_->Requests();
  EXPECT_NE(reqs[0].body.find("<name>config.corveld.sso.sts.uri</name>"), std::string::npos) << reqs[0].body;
  EXPECT_EQ(reqs[1].path, "/lookupservice/sdk");
  EXPECT_EQ(lc->Service->URL().host, "localhost:" + peer_->Address().substr(peer_->Address().rfind(':') + 1));
}

TEST_F(LookupClientTest, EndpointURLFallsBackAndPinsOnce) {
  std::string cert = Must(test::tls::TestCA::Create()).CertPem();
  std::string thumb = test::tls::Sha1Thumbprint(cert);
  LookupServiceRegistrationFilter filter{
      .ServiceType = types::LookupServiceRegistrationServiceType{"example.brannix.omnex", "cs.identity"}};
  struct Case {
    const char* name;
    std::string content;  // the service content answer; empty: the lookup service fails
    std::string list;     // the List answer; empty: no List call
    std::string want;
    std::string pinned;  // thumbprint of sts.example:443 afterwards
  };
  const std::vector<Case> cases = {
      {"lookup service unreachable", "", "", "/fallback", ""},
      {"no registration matches", ContentXML(), ListXML({}, false), "/fallback", ""},
      {"first registration without endpoints", ContentXML(), ListXML({}), "/fallback", ""},
      {"first endpoint, pinned", ContentXML(),
       ListXML({{"https://sts.example/sts/STSService", DerBase64(cert)}, {"https://second/x", ""}}),
       "https://sts.example/sts/STSService", thumb},
      {"trust entry not base64: no pin", ContentXML(), ListXML({{"https://sts.example/a", "%%%"}}),
       "https://sts.example/a", ""},
      {"trust entry not a certificate: no pin", ContentXML(), ListXML({{"https://sts.example/a", "aGVsbG8="}}),
       "https://sts.example/a", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_->SetThumbprint("sts.example", "");
    if (c.content.empty()) {
      peer_->Expect(peer::Call("RetrieveServiceContent", peer::Plain(503)));
    } else {
      peer_->Expect(peer::Call("RetrieveServiceContent", peer::SoapReply(c.content)));
    }
    if (!c.list.empty()) peer_->Expect(peer::Call("List", peer::SoapReply(c.list)));
    EXPECT_EQ(EndpointURL(ctx_, api_, "/fallback", filter), c.want);
    EXPECT_EQ(client_->Thumbprint("sts.example:443"), c.pinned);
  }
  // The filter travels; a host already pinned keeps its thumbprint.
  EXPECT_NE(peer_->Requests().back().body.find("<product>example.brannix.omnex</product>"), std::string::npos);
  client_->SetThumbprint("sts.example", "AA:BB");
  peer_->Expect(peer::Call("RetrieveServiceContent", peer::SoapReply(ContentXML())));
  peer_->Expect(peer::Call("List", peer::SoapReply(ListXML({{"https://sts.example/x", DerBase64(cert)}}))));
  EXPECT_EQ(EndpointURL(ctx_, api_, "/fallback", filter), "https://sts.example/x");
  EXPECT_EQ(client_->Thumbprint("sts.example"), "AA:BB");
}

TEST(EndpointThumbprint, OfTheFirstTrustEntry) {
  std::string cert = Must(test::tls::TestCA::Create()).CertPem();
  LookupServiceRegistrationEndpoint e;
  EXPECT_EQ(EndpointThumbprint(e), "");
  e.SslTrust = {DerBase64(cert), "junk"};
  EXPECT_EQ(EndpointThumbprint(e), test::tls::Sha1Thumbprint(cert));
}

}  // namespace
}  // namespace zt::trelkit::lookup
