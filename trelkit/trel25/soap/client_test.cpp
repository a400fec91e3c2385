// Making clients: URLs, service clients, thumbprint files, the tunnel and the JSON form.
#include "trelkit/trel25/soap/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "testing/httptest/httptest.h"
#include "testing/soappeer/soappeer.h"
#include "testing/support/support.h"
#include "trelkit/trel25/soap/internal.h"
#include "trelkit/trel25/soap/records_test.h"

namespace zt::trelkit::trel25::soap {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using test::Must;
using test::MustOk;
using xml::Value;
namespace peer = test::soappeer;
namespace rec = testrec;
namespace errors = platform::errors;
using namespace std::chrono_literals;

URL MustURL(std::string_view text) {
  return Must(platform::url::Parse(text));
}

TEST(NewClient, KeepsNoUserInformation) {
  URL given = MustURL("https://admin:secret@mgmt.example:8443/sdk?x=1");
  ClientPtr c = NewClient(given, false);
  EXPECT_EQ(c->URLString(), "https://mgmt.example:8443/sdk?x=1");
  EXPECT_FALSE(c->URL().has_user);
  EXPECT_EQ(given.user, "admin:secret");
  EXPECT_FALSE(c->Insecure());
  EXPECT_TRUE(NewClient(given, true)->Insecure());
  EXPECT_EQ(c->Version, "");
}

TEST(NewClient, TypesIsTheRegistry) {
  rec::Register();
  ClientPtr c = NewClient(MustURL("https://mgmt.example/sdk"), false);
  ASSERT_TRUE(c->Types);
  EXPECT_EQ(c->Types("NotAuthenticated").first, &rec::NotAuthenticated);
  EXPECT_EQ(c->Types("trel25:NotAuthenticated").first, &rec::NotAuthenticated);
  EXPECT_FALSE(c->Types("AgencyConfigInfo").second);
}

TEST(ServiceClient, URLAndTypes) {
  rec::Register();
  ClientPtr parent = NewClient(MustURL("https://name:8443/sdk?x=1"), false);
  parent->UserAgent = "zeltor/1";
  parent->Version = "4.2.0.0";
  struct Case {
    std::string path;
    std::string want;
  };
  std::vector<Case> cases = {
      {"/agent/sdk", "https://name:8443/agent/sdk?x=1"},
      {"/agent/sdk?y=2", "https://name:8443/agent/sdk?x=1"},
      {"https://other.example:7444/token/service", "https://other.example:7444/token/service?x=1"},
  };
  for (const Case& c : cases) {
    ClientPtr s = Must(parent->NewServiceClient(c.path, "quxam"));
    EXPECT_EQ(s->URLString(), c.want);
    EXPECT_EQ(s->Namespace, "urn:quxam");
    EXPECT_EQ(s->Version, "");
    EXPECT_EQ(s->UserAgent, "zeltor/1");
  }
  ClientPtr agent = Must(parent->NewServiceClient("/agent/sdk", "quxam"));
  // The management API's names first, then the service's prefixed ones.
  EXPECT_EQ(agent->Types("AgencyConfigInfo").first, &rec::AgencyConfigInfo);
  EXPECT_EQ(agent->Types("quxam:AgencyConfigInfo").first, &rec::AgencyConfigInfo);
  EXPECT_EQ(agent->Types("NotAuthenticated").first, &rec::NotAuthenticated);
  EXPECT_FALSE(agent->Types("Missing").second);
  ClientPtr other = Must(parent->NewServiceClient("/policy/sdk", "polm"));
  EXPECT_FALSE(other->Types("AgencyConfigInfo").second);

  // A path that does not parse is an error, not the end of the process.
  auto bad = parent->NewServiceClient("http://[::1/x", "storage");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), HasSubstr("url.Parse(\"http://[::1/x\"): "));
}

TEST(ParseURL, WildcardHostIsTheEndpoint) {
  ClientPtr c = NewClient(MustURL("https://name:443/sdk"), false);
  struct Case {
    std::string in;
    std::string want;
  };
  std::vector<Case> cases = {
      {"https://*:1234/transfer/52a1/disk-0.img?q=1", "https://name:443/transfer/52a1/disk-0.img?q=1"},
      {"https://*/guestdata?id=1", "https://name:443/guestdata?id=1"},
      {"https://host.example:9020/x", "https://host.example:9020/x"},
      {"https://x*:1/y", "https://x*:1/y"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(platform::url::String(Must(c->ParseURL(k.in))), k.want) << k.in;
  EXPECT_FALSE(c->ParseURL("https://h/%zz"));
}

TEST(Thumbprints, HostKeys) {
  ClientPtr c = NewClient(MustURL("https://mgmt.example/sdk"), false);
  c->SetThumbprint("mgmt.example", "AA");
  c->SetThumbprint("[fd00::1]", "BB");
  c->SetThumbprint("node.example:8443", "CC");
  EXPECT_EQ(c->Thumbprint("mgmt.example:443"), "AA");
  EXPECT_EQ(c->Thumbprint("mgmt.example"), "AA");
  EXPECT_EQ(c->Thumbprint("mgmt.example:8443"), "");
  EXPECT_EQ(c->Thumbprint("[fd00::1]:443"), "BB");
  EXPECT_EQ(c->Thumbprint("node.example:8443"), "CC");
  EXPECT_EQ(c->Thumbprint("node.example"), "");
  c->SetThumbprint("mgmt.example", "");
  EXPECT_EQ(c->Thumbprint("mgmt.example"), "");
  EXPECT_EQ(HostWithPort("[fd00::1]"), "[fd00::1]:443");
  EXPECT_EQ(HostWithPort("[fd00::1]:80"), "[fd00::1]:80");
  EXPECT_EQ(HostWithPort("h"), "h:443");
}

TEST(Thumbprints, LoadFromFiles) {
  test::TempDir dir;
  ClientPtr c = NewClient(MustURL("https://mgmt.example/sdk"), false);
  c->SetThumbprint("gone.example", "00");
  std::string f = Must(dir.Write("tp", "mgmt.example AA:BB\r\nnode.example:9020 CC:DD extra\nnospace\ngone.example \n\n"));
  std::string missing = (dir.path() / "missing").string();
  MustOk(c->LoadThumbprints(missing + ":" + f));
  EXPECT_EQ(c->Thumbprint("mgmt.example"), "AA:BB");
  EXPECT_EQ(c->Thumbprint("node.example:9020"), "CC:DD extra");
  EXPECT_EQ(c->Thumbprint("nospace"), "");
  EXPECT_EQ(c->Thumbprint("gone.example"), "");
  MustOk(c->LoadThumbprints(""));

  // A line over 64 KiB ends the reading; what was pinned before stays.
  std::string big = Must(dir.Write("big", "early.example EE\n" + std::string(70 * 1024, 'x') + "\nlate.example FF\n"));
  EXPECT_FALSE(c->LoadThumbprints(big));
  EXPECT_EQ(c->Thumbprint("early.example"), "EE");
  EXPECT_EQ(c->Thumbprint("late.example"), "");
  // A path that cannot be opened for another reason than absence.
  EXPECT_FALSE(c->LoadThumbprints(dir.path().string() + "/tp/sub"));
}

TEST(JSONForm, RoundTripKeepsTheSessionSealed) {
  ClientPtr c = NewClient(MustURL("https://mgmt.example/sdk"), false);
  c->Version = "4.2.0.0";
  c->Namespace = "urn:trel25";
  c->SetThumbprint("mgmt.example", "AA");
  c->Jar().SetCookieHeaders(c->URLString(), {peer::SessionCookie("\"52a1-cookie-value\"")});
  std::string j = Must(c->MarshalJSON());
  EXPECT_THAT(j, Not(HasSubstr("52a1-cookie-value")));
  auto parsed = nlohmann::ordered_json::parse(j);
  std::vector<std::string> keys;
  for (auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Cookies", "URL", "Insecure", "Version"}));
  EXPECT_EQ(parsed["URL"]["Host"], "mgmt.example");
  EXPECT_EQ(parsed["Cookies"][0]["Name"], "brannix_soap_session");

  ClientPtr restored = NewClient(MustURL("https://elsewhere.example/x"), true);
  restored->UserAgent = "old";
  MustOk(restored->UnmarshalJSON(j));
  EXPECT_EQ(restored->URLString(), "https://mgmt.example/sdk");
  EXPECT_FALSE(restored->Insecure());
  EXPECT_EQ(restored->Version, "4.2.0.0");
  EXPECT_EQ(restored->Namespace, "");
  EXPECT_EQ(restored->UserAgent, "");
  EXPECT_EQ(restored->Thumbprint("mgmt.example"), "");
  auto cookies = restored->Jar().Cookies(restored->URLString());
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].value, "\"52a1-cookie-value\"");
  EXPECT_TRUE(cookies[0].secure);

  // Malformed forms leave the client as it was.
  for (const char* bad : {"{", "[]", R"({"URL":"x"})", R"({"Cookies":[{"Name":"a","Value":"clear"}]})"}) {
    EXPECT_FALSE(restored->UnmarshalJSON(bad)) << bad;
    EXPECT_EQ(restored->URLString(), "https://mgmt.example/sdk");
  }
}

class reversingSealer final : public CookieSealer {
 public:
  Result<std::string> Seal(std::string_view v) override { return "r:" + std::string(v.rbegin(), v.rend()); }
  Result<std::string> Open(std::string_view s) override {
    if (!s.starts_with("r:")) return errors::Fail(errors::New("not sealed"));
    s.remove_prefix(2);
    return std::string(s.rbegin(), s.rend());
  }
};

TEST(JSONForm, InstalledSealerIsUsed) {
  SetCookieSealer(std::make_shared<reversingSealer>());
  ClientPtr c = NewClient(MustURL("https://mgmt.example/sdk"), false);
  c->Jar().SetCookieHeaders(c->URLString(), {peer::SessionCookie("abc")});
  std::string j = Must(c->MarshalJSON());
  EXPECT_THAT(j, HasSubstr("\"Value\":\"r:cba\""));
  ClientPtr r = NewClient(MustURL("https://x.example/"), false);
  MustOk(r->UnmarshalJSON(j));
  EXPECT_EQ(r->Jar().CookieHeader(r->URLString()), "brannix_soap_session=abc");
  SetCookieSealer(nullptr);
}

TEST(ProxyEnv, ChoosesBySchemeAndExceptions) {
  ProxyEnv env{.http_proxy = "proxy.example:3128",
               .https_proxy = "http://sproxy.example:8080",
               .no_proxy = "skip.example, .inner.example,*.star.example,10.0.0.0/8,[fd00::1]:8443,ported.example:9443"};
  struct Case {
    std::string url;
    std::string want;
  };
  std::vector<Case> cases = {
      {"http://mgmt.example/sdk", "http://proxy.example:3128"},
      {"https://mgmt.example/sdk", "http://sproxy.example:8080"},
      {"https://127.0.0.1:8443/sdk", ""},
      {"https://localhost/sdk", ""},
      {"https://[::1]/sdk", ""},
      {"https://skip.example/sdk", ""},
      {"https://a.skip.example/sdk", ""},
      {"https://noskip.example/sdk", "http://sproxy.example:8080"},
      {"https://inner.example/sdk", ""},
      {"https://x.inner.example/sdk", ""},
      {"https://y.star.example/sdk", ""},
      {"https://10.1.2.3/sdk", ""},
      {"https://11.1.2.3/sdk", "http://sproxy.example:8080"},
      {"https://[fd00::1]:8443/sdk", ""},
      {"https://[fd00::1]/sdk", "http://sproxy.example:8080"},
      {"https://ported.example:9443/sdk", ""},
      {"https://ported.example/sdk", "http://sproxy.example:8080"},
  };
  for (const Case& c : cases) EXPECT_EQ(env.For(c.url), c.want) << c.url;
  EXPECT_EQ((ProxyEnv{.http_proxy = "", .https_proxy = "p:1", .no_proxy = "*"}.For("https://mgmt.example/")), "");
  EXPECT_EQ(ProxyEnv{}.For("https://mgmt.example/"), "");
}

// ---- Tunnel ----

class TunnelTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("TRELKIT_TUNNEL_PROXY_PORT"); }
};

TEST_F(TunnelTest, ProxyAndVirtualHost) {
  ClientPtr c = NewClient(MustURL("https://mgmt.example:443/sdk?TRELKIT_TUNNEL_PROXY_PORT=8080"), false);
  c->Namespace = "urn:trel25";
  ClientPtr t = Must(c->Tunnel());
  EXPECT_EQ(t->URLString(), "https://sdk.tunnel:8089/sdk?TRELKIT_TUNNEL_PROXY_PORT=8080");
  EXPECT_EQ(t->DefaultTransport().Proxy(), "http://mgmt.example:8080");
  EXPECT_EQ(t->Namespace, "urn:urn:trel25");
  // Shares the TLS settings of its parent.
  EXPECT_EQ(t->DefaultTransport().TLSClientConfig(), c->DefaultTransport().TLSClientConfig());

  ClientPtr plain = NewClient(MustURL("https://mgmt.example/sdk"), false);
  EXPECT_EQ(Must(plain->Tunnel())->DefaultTransport().Proxy(), "http://mgmt.example:80");
  setenv("TRELKIT_TUNNEL_PROXY_PORT", "3128", 1);
  EXPECT_EQ(Must(plain->Tunnel())->DefaultTransport().Proxy(), "http://mgmt.example:3128");
  EXPECT_EQ(Must(c->Tunnel())->DefaultTransport().Proxy(), "http://mgmt.example:8080");
}

TEST_F(TunnelTest, RequestsGoThroughTheProxy) {
  rec::Register();
  std::mutex mu;
  std::string seen_target, seen_host, seen_body;
  auto proxy = Must(test::httptest::Server::Start([&](const test::httptest::Request& r, test::httptest::ResponseWriter& w) {
    {
      std::lock_guard l(mu);
      seen_target = r.target;
      seen_host = r.host;
      seen_body = r.body;
    }
    w.Header().Set("Content-Type", "text/xml");
    (void)w.Write(peer::Envelope(rec::kRscReplyXML));
  }));
  ClientPtr c = NewClient(MustURL(fmt::format("http://127.0.0.1:1/sdk?TRELKIT_TUNNEL_PROXY_PORT={}", proxy.Port())), false);
  c->Namespace = "urn:trel25";
  ClientPtr t = Must(c->Tunnel());
  Value res = Value::Zero(rec::RscBody);
  MustOk(t->RoundTrip(Context::Background(), rec::RscRequest(), res));
  std::lock_guard l(mu);
  EXPECT_EQ(seen_target, fmt::format("http://sdk.tunnel:8089/sdk?TRELKIT_TUNNEL_PROXY_PORT={}", proxy.Port()));
  EXPECT_EQ(seen_host, "sdk.tunnel:8089");
  EXPECT_THAT(seen_body, HasSubstr("<RetrieveServiceContent xmlns=\"urn:trel25\">"));
  EXPECT_FALSE(res.FieldByName("Res")->IsNil());
}

}  // namespace
}  // namespace zt::trelkit::trel25::soap
