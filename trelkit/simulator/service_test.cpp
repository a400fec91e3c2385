#include "trelkit/simulator/service.h"

#include <gtest/gtest.h>

#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/kinds.h"
#include "trelkit/simulator/sim_test.h"
#include "trelkit/simulator/task.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {
namespace service_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;

using DispatchTest = SimTest;

TEST_F(DispatchTest, RequestsThatFailBeforeAnyMethodRuns) {
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string fragment;  // expected in the reply
  };
  const Case cases[] = {
      {"not xml", "this is not xml", 500, "<faultstring>xml.Unmarshal: "},
      {"not xml detail", "this is not xml", 500, "<InvalidRequestFault xmlns=\"urn:trel25\" xsi:type=\"InvalidRequest\">"},
      {"empty body", Envelope(""), 500, "<faultstring>decoding: "},
      {"unknown method", Envelope("<NoSuchMethod xmlns=\"urn:trel25\"/>"), 500,
       "<faultstring>no trelwire type defined for &#39;NoSuchMethod&#39;</faultstring>"},
      // The session check comes before the target check.
      {"no session", Envelope("<CreateFolder xmlns=\"urn:trel25\"><_this type=\"Folder\">nope</_this><name>x</name></CreateFolder>"),
       500, "<faultstring></faultstring><detail><NotAuthenticatedFault xmlns=\"urn:trel25\" xsi:type=\"NotAuthenticated\">"},
      {"no session privilege",
       Envelope("<CreateFolder xmlns=\"urn:trel25\"><_this type=\"Folder\">nope</_this><name>x</name></CreateFolder>"), 500,
       "<privilegeId>System.View</privilegeId>"},
      {"no target",
       Envelope("<RetrieveServiceContent xmlns=\"urn:trel25\"><_this type=\"ServiceInstance\">nope</_this></RetrieveServiceContent>"),
       500,
       "<faultstring>managed object not found: ServiceInstance:nope</faultstring><detail><ManagedObjectNotFoundFault "
       "xmlns=\"urn:trel25\" xsi:type=\"ManagedObjectNotFound\"><obj type=\"ServiceInstance\">nope</obj>"},
      {"any prefix",
       Envelope("<x:RetrieveServiceContent xmlns:x=\"urn:other\"><_this type=\"ServiceInstance\">ServiceInstance</_this>"
                "</x:RetrieveServiceContent>"),
       200, "<RetrieveServiceContentResponse xmlns=\"urn:trel25\"><returnval>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = Post(c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_NE(res.body.find(c.fragment), std::string::npos) << res.body;
    EXPECT_TRUE(res.body.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope "
                                     "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                                     "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                     "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                                     "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>"))
        << res.body;
  }
}

TEST_F(DispatchTest, StatusesOfTheEndpoint) {
  platform::http::client::Request get;
  get.url = Endpoint();
  auto res = test::Must(http.Do(zt::Context::Background(), get));
  EXPECT_EQ(res.status, 405);
  StatusSDK = 503;
  const std::string rsc = Envelope(
      "<RetrieveServiceContent xmlns=\"urn:trel25\"><_this type=\"ServiceInstance\">ServiceInstance</_this>"
      "</RetrieveServiceContent>");
  EXPECT_EQ(Post(rsc).status, 503);
  EXPECT_EQ(Post(rsc).status, 200);
  // The same endpoint under the service path.
  EXPECT_EQ(Post(rsc, "", "/sdk/trelxService").status, 200);
}

TEST_F(DispatchTest, OperationsByNameDisabledMethodsAndFetch) {
  std::string cookie = LoginCookie();
  auto res = Post(Envelope("<PowerOnVM_Task xmlns=\"urn:trel25\"><_this type=\"Folder\">group-d1</_this></PowerOnVM_Task>"),
                  cookie);
  EXPECT_EQ(res.status, 500);
  EXPECT_NE(res.body.find("<faultstring>Folder:group-d1 does not implement: PowerOnVM_Task</faultstring>"), std::string::npos)
      << res.body;
  EXPECT_NE(res.body.find("<MethodNotFoundFault xmlns=\"urn:trel25\" xsi:type=\"MethodNotFound\">"), std::string::npos);
  EXPECT_NE(res.body.find("<method>PowerOnVM_Task</method>"), std::string::npos);

  ObjectPtr root = Map().Get(kRootFolderRef);
  SetTextList(root->Mo(), "DisabledMethod", {"CreateFolder"});
  const std::string create =
      Envelope("<CreateFolder xmlns=\"urn:trel25\"><_this type=\"Folder\">group-d1</_this><name>x</name></CreateFolder>");
  res = Post(create, cookie);
  EXPECT_NE(res.body.find("<faultstring>Folder:group-d1 method is disabled: CreateFolder</faultstring>"), std::string::npos)
      << res.body;
  EXPECT_NE(res.body.find("MethodDisabledFault"), std::string::npos);
  EXPECT_TRUE(RefList(root->Mo(), "ChildEntity").empty());
  SetTextList(root->Mo(), "DisabledMethod", {});
  res = Post(create, cookie);
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_NE(res.body.find("<CreateFolderResponse xmlns=\"urn:trel25\"><returnval type=\"Folder\">group-"), std::string::npos)
      << res.body;

  // Fetch goes to the property collector whatever _this names.
  res = Post(Envelope("<Fetch xmlns=\"urn:trel25\"><_this type=\"ServiceInstance\">ServiceInstance</_this><prop>x</prop></Fetch>"));
  // (The collector reads the property of the object _this names: the service instance has no "x".)
  EXPECT_NE(res.body.find("<faultstring></faultstring>"), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("InvalidPropertyFault"), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("<name>x</name>"), std::string::npos) << res.body;
}

TEST_F(DispatchTest, InProcessCallsShareTheInternalSession) {
  auto c = test::Must(trel25::NewClient(zt::Context::Background(), std::shared_ptr<trel25::soap::RoundTripper>(svc.get(), [](auto*) {})));
  EXPECT_EQ(c->ServiceContent.About.ApiType, "CorvelHub");
  EXPECT_EQ(c->ServiceContent.RootFolder, kRootFolderRef);
  types::CreateFolder req{.This = MOR{"Folder", "nope"}, .Name = "x"};
  auto r = trel25::methods::CreateFolder(zt::Context::Background(), *svc, req.ToValue());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "ServerFaultCode: managed object not found: Folder:nope");
  req.This = kRootFolderRef;
  auto ok = trel25::methods::CreateFolder(zt::Context::Background(), *svc, req.ToValue());
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(RefList(Map().Get(kRootFolderRef)->Mo(), "ChildEntity").size(), 1u);
}

TEST_F(DispatchTest, VersionsDocumentAndAbout) {
  platform::http::client::Request get;
  get.url = Endpoint("/sdk/trelxServiceVersions.xml");
  auto res = test::Must(http.Do(zt::Context::Background(), get));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<namespaces version=\"1.0\">\n <namespace>\n  <name>urn:trel25</name>\n"
            "  <version>8.0.2.0</version>\n  <priorVersions>\n   <version>6.0</version>\n   <version>5.5</version>\n"
            "  </priorVersions>\n </namespace>\n</namespaces>\n");
  get.url = Endpoint("/about");
  res = test::Must(http.Do(zt::Context::Background(), get));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.GetOr("Content-Type", ""), "application/json");
  EXPECT_NE(res.body.find("\"Destroy_Task\""), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("\"RetrieveServiceContent\""), std::string::npos);
  EXPECT_NE(res.body.find("\"ServiceInstance\""), std::string::npos);
  EXPECT_TRUE(res.body.ends_with("]\n}\n")) << res.body;
}

}  // namespace
}  // namespace service_test
}  // namespace zt::trelkit::simulator

namespace zt::trelkit::simulator {
namespace service_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

TEST_F(DispatchTest, ServerURLSettingAndTunnel) {
  EXPECT_EQ(server->URL.scheme, "https");
  EXPECT_TRUE(server->URL.host.starts_with("127.0.0.1:")) << server->URL.host;
  EXPECT_EQ(server->URL.path, "/sdk");
  Login l = svc->Credentials();
  EXPECT_EQ(l.Username, DefaultLogin().Username);
  EXPECT_EQ(server->URL.user, l.Username + ":" + l.Password);
  EXPECT_GE(l.Password.size(), 16u);  // random per process, never a built-in one
  EXPECT_EQ(server->URLString(), "https://" + server->URL.host + "/sdk");
  xml::Value* setting = Map().OptionManager()->find("crvsim.server.url");
  ASSERT_NE(setting, nullptr);
  const xml::Value* rec = setting->Elem()->Elem();
  EXPECT_EQ(rec->FieldByName("Value")->Elem()->Str(), server->URLString());

  std::string path = test::Must(server->CertificateFile());
  EXPECT_EQ(test::Must(server->CertificateFile()), path);
  EXPECT_EQ(test::ReadFile(path), server->CertificatePEM());

  test::MustOk(server->StartTunnel());
  EXPECT_GT(server->Tunnel, 0);
  EXPECT_EQ(server->URL.raw_query, "TRELKIT_TUNNEL_PROXY_PORT=" + std::to_string(server->Tunnel));
  // A CONNECT through the tunnel, whatever it names, reaches the simulator.
  platform::http::client::Options o;
  o.tls.system_roots = false;
  o.tls.ca_pems = {server->CertificatePEM()};
  o.proxy = "http://127.0.0.1:" + std::to_string(server->Tunnel);
  auto viaTunnel = test::Must(platform::http::client::Client::Create(o));
  platform::http::client::Request get;
  get.url = Endpoint("/sdk/trelxServiceVersions.xml");
  auto res = test::Must(viaTunnel.Do(zt::Context::Background(), get));
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("urn:trel25"), std::string::npos);

  server->Close();
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace service_test
}  // namespace zt::trelkit::simulator

namespace zt::trelkit::simulator {
namespace service_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

TEST_F(DispatchTest, RegisteredEndpointsJoinServicesThatAskForThem) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    RegisterEndpoint([](Service& s, Registry&) {
      s.Handle("/extra", [](const platform::http::server::Request&, platform::http::server::ResponseWriter& w) {
        w.WriteHeader(200);
        (void)w.Write("extra");
      });
    });
  }
  Service other;
  other.RegisterEndpoints = true;
  auto srv = test::Must(other.NewServer());
  platform::http::client::Request get;
  get.url = "http://" + srv->URL.host + "/extra";
  auto plain = test::Must(platform::http::client::Client::Create());
  auto res = test::Must(plain.Do(zt::Context::Background(), get));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "extra");
  // The service that did not ask has no such route.
  get.url = Endpoint("/extra");
  EXPECT_EQ(test::Must(http.Do(zt::Context::Background(), get)).status, 404);
  srv->Close();
}

}  // namespace
}  // namespace service_test
}  // namespace zt::trelkit::simulator
