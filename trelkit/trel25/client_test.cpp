// The management-API client against the scripted peer on the real wire.
#include "trelkit/trel25/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "trelkit/trel25/methods/fixed.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::trel25 {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using test::Must;
using test::MustOk;
namespace peer = test::soappeer;
namespace tp = testpeer;

// Forwards to the round tripper it wraps and counts the calls.
class CountingWrapper : public soap::RoundTripper {
 public:
  explicit CountingWrapper(std::shared_ptr<soap::RoundTripper> inner) : inner_(std::move(inner)) {}
  Status RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) override {
    calls++;
    return inner_->RoundTrip(ctx, req, res);
  }
  std::atomic<int> calls{0};

 private:
  std::shared_ptr<soap::RoundTripper> inner_;
};

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value()); }
  void SetUp() override { peer_ = std::make_unique<peer::Peer>(Must(peer::Peer::Start())); }

  soap::ClientPtr Soap(std::string_view path_query = "/sdk") { return tp::NewSoapClient(*peer_, dir_, path_query); }

  test::TempDir dir_;
  std::unique_ptr<peer::Peer> peer_;
};

TEST_F(ClientTest, CompletesNamespaceAndVersionBeforeTheFetch) {
  struct Case {
    std::string ns, version, want_ns, want_version;
  } cases[] = {
      {"", "", "urn:trel25", "7.0"},
      {"trel25", "", "urn:trel25", "7.0"},
      {"urn:other", "6.7.3", "urn:other", "6.7.3"},
      {"a:b", "", "a:b", "7.0"},
  };
  for (const Case& c : cases) {
    peer_->Expect(tp::ServiceContentStep());
    soap::ClientPtr sc = Soap();
    sc->Namespace = c.ns;
    sc->Version = c.version;
    ClientPtr mc = Must(NewClient(Context::Background(), sc));
    EXPECT_EQ(mc->Client, sc);
    EXPECT_EQ(mc->RoundTripper, sc);
    EXPECT_EQ(sc->Namespace, c.want_ns) << c.ns;
    EXPECT_EQ(sc->Version, c.want_version) << c.ns;
    auto sent = peer_->Requests().back();
    EXPECT_EQ(sent.SoapAction(), c.want_ns + "/" + c.want_version);
    EXPECT_THAT(sent.body, HasSubstr("<RetrieveServiceContent xmlns=\"urn:trel25\">"
                                     "<_this type=\"ServiceInstance\">ServiceInstance</_this>"
                                     "</RetrieveServiceContent>"));
    EXPECT_EQ(mc->ServiceContent.RootFolder, (types::ManagedObjectReference{"Folder", "group-d1"}));
    EXPECT_EQ(mc->ServiceContent.PropertyCollector.Value, "propertyCollector");
    ASSERT_TRUE(mc->ServiceContent.SessionManager.has_value());
    EXPECT_EQ(mc->ServiceContent.SessionManager->Type, "SessionManager");
    EXPECT_TRUE(mc->Valid());
  }
  EXPECT_TRUE(peer_->Verify()) << peer_->Verify().error().Message();
}

TEST_F(ClientTest, WrapperIsUsedAsItIs) {
  peer_->Expect(tp::ServiceContentStep());
  peer_->Expect(peer::Call("CurrentTime", peer::SoapReply("<CurrentTimeResponse xmlns=\"urn:trel25\">"
                                                          "<returnval>2024-03-05T14:07:09Z</returnval>"
                                                          "</CurrentTimeResponse>")));
  soap::ClientPtr inner = Soap();
  auto wrapper = std::make_shared<CountingWrapper>(inner);
  ClientPtr mc = Must(NewClient(Context::Background(), wrapper));
  EXPECT_EQ(mc->Client, nullptr);
  EXPECT_EQ(mc->RoundTripper, wrapper);
  EXPECT_EQ(inner->Namespace, "");
  EXPECT_EQ(inner->Version, "");
  EXPECT_EQ(wrapper->calls, 1);
  EXPECT_EQ(mc->ServiceContent.About.ApiType, "CorvelHub");
  EXPECT_FALSE(mc->Valid());  // no SOAP client of its own

  // Calls of the client go through the wrapper.
  ASSERT_TRUE(methods::GetCurrentTime(Context::Background(), *mc).has_value());
  EXPECT_EQ(wrapper->calls, 2);
  EXPECT_TRUE(peer_->Verify()) << peer_->Verify().error().Message();
}

TEST_F(ClientTest, FailedFetchGivesTheError) {
  peer_->Expect(peer::Call("RetrieveServiceContent", peer::FaultReply({.string = "service is starting"})));
  auto got = NewClient(Context::Background(), Soap());
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().Message(), HasSubstr("service is starting"));
}

class ServiceVersionTest : public ClientTest {
 protected:
  // A client on a URL with another path and a query.
  ClientPtr NewOn(std::string_view path_query) {
    peer_->Expect(tp::ServiceContentStep());
    soap::ClientPtr sc = Soap(path_query);
    sc->Version = "6.5";
    return Must(NewClient(Context::Background(), sc));
  }
};

TEST_F(ServiceVersionTest, ReadsTheDocumentOnTheClientsHost) {
  peer_->ServeDocument("/sdk/trelxServiceVersions.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<namespaces version=\"1.0\">"
                       "<namespace><name>urn:trel25</name><version>8.0.2.0</version>"
                       "<priorVersions><version>8.0.1.0</version></priorVersions></namespace></namespaces>");
  peer_->ServeDocument("/sdk/quxamServiceVersions.xml",
                       "<namespaces><namespace><name>urn:quxam</name><version>8.2</version></namespace></namespaces>");
  ClientPtr mc = NewOn("/somewhere/else/?a=1");
  MustOk(mc->UseServiceVersion());
  EXPECT_EQ(mc->Client->Namespace, "urn:trel25");
  EXPECT_EQ(mc->Client->Version, "8.0.2.0");
  auto get = peer_->Requests().back();
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.target, "/sdk/trelxServiceVersions.xml?a=1");

  MustOk(mc->UseServiceVersion({"quxam", "ignored"}));
  EXPECT_EQ(mc->Client->Namespace, "urn:quxam");
  EXPECT_EQ(mc->Client->Version, "8.2");
  EXPECT_EQ(peer_->Requests().back().target, "/sdk/quxamServiceVersions.xml?a=1");

  // The document name is joined and cleaned.
  (void)mc->UseServiceVersion({"../x"});
  EXPECT_EQ(peer_->Requests().back().path, "/xServiceVersions.xml");
}

TEST_F(ServiceVersionTest, FailuresLeaveTheSettingsOrSayWhy) {
  ClientPtr mc = NewOn("/sdk");
  peer_->Serve("GET", "/sdk/trelxServiceVersions.xml", peer::Plain(404, "<html>gone</html>"));
  auto missing = mc->UseServiceVersion();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "http.Get(/sdk/trelxServiceVersions.xml): 404 Not Found");
  EXPECT_EQ(mc->Client->Namespace, "urn:trel25");
  EXPECT_EQ(mc->Client->Version, "6.5");

  // A document without a namespace element changes nothing and is no error.
  peer_->ServeDocument("/sdk/emptyServiceVersions.xml", "<namespaces version=\"1.0\"><other/></namespaces>");
  MustOk(mc->UseServiceVersion({"empty"}));
  EXPECT_EQ(mc->Client->Namespace, "urn:trel25");
  EXPECT_EQ(mc->Client->Version, "6.5");

  peer_->ServeDocument("/sdk/brokenServiceVersions.xml", "<namespaces><namespace><name>urn:x</name>");
  auto broken = mc->UseServiceVersion({"broken"});
  ASSERT_FALSE(broken.has_value());
  EXPECT_THAT(broken.error().Message(), ::testing::StartsWith("xml.Decode(/sdk/brokenServiceVersions.xml): "));

  // Transport errors come back unchanged.
  peer_->Close();
  auto down = mc->UseServiceVersion();
  ASSERT_FALSE(down.has_value());
  EXPECT_THAT(down.error().Message(), Not(HasSubstr("http.Get(")));
}

TEST(ClientRecord, IsCRVAndValid) {
  struct Case {
    std::string api_type;
    bool crv;
  } cases[] = {{"CorvelHub", true}, {"corvelhub", false}, {"CorvelHub ", false}, {"HostAgent", false}, {"", false}};
  for (const Case& c : cases) {
    Client mc;
    mc.ServiceContent.About.ApiType = c.api_type;
    EXPECT_EQ(mc.IsCRV(), c.crv) << c.api_type;
  }
  Client mc;
  EXPECT_EQ(mc.Path(), "/sdk");
  mc.Client = soap::NewClient(tp::MustURL("https://mgmt.example/sdk"), false);
  EXPECT_FALSE(mc.Valid());  // no session manager
  mc.ServiceContent.SessionManager = types::ManagedObjectReference{"SessionManager", "SessionManager"};
  EXPECT_TRUE(mc.Valid());
  mc.Client = nullptr;
  EXPECT_FALSE(mc.Valid());
}

TEST_F(ClientTest, JSONRoundTripDropsWrappersAndKeepsTheSessionSealed) {
  peer_->Expect(peer::Call("RetrieveServiceContent",
                           peer::SoapReply(tp::ServiceContentXML()).SetCookie(peer::SessionCookie("\"52a1-secret\""))));
  soap::ClientPtr sc = Soap();
  sc->Version = "8.0.2.0";
  ClientPtr mc = Must(NewClient(Context::Background(), sc));
  auto wrapper = std::make_shared<CountingWrapper>(mc->RoundTripper);
  mc->RoundTripper = wrapper;

  std::string j = Must(mc->MarshalJSON());
  EXPECT_THAT(j, Not(HasSubstr("52a1-secret")));
  auto parsed = nlohmann::ordered_json::parse(j);
  std::vector<std::string> keys;
  for (auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"SoapClient", "ServiceContent"}));
  EXPECT_EQ(parsed["SoapClient"]["Version"], "8.0.2.0");
  EXPECT_EQ(parsed["ServiceContent"]["SessionManager"],
            nlohmann::ordered_json({{"Type", "SessionManager"}, {"Value", "SessionManager"}}));
  EXPECT_TRUE(parsed["ServiceContent"]["ViewManager"].is_null());
  EXPECT_EQ(parsed["ServiceContent"]["About"]["ApiType"], "CorvelHub");

  Client restored;
  MustOk(restored.UnmarshalJSON(j));
  ASSERT_NE(restored.Client, nullptr);
  EXPECT_EQ(restored.RoundTripper, restored.Client);
  EXPECT_EQ(restored.ServiceContent, mc->ServiceContent);
  EXPECT_EQ(restored.Client->URLString(), sc->URLString());
  EXPECT_EQ(restored.Client->Namespace, "urn:trel25");
  EXPECT_EQ(restored.Client->Version, "8.0.2.0");

  // The restored client calls its SOAP client directly, on the saved session. It trusts nothing
  // but the system's authorities afresh, so the peer's CA is set again.
  MustOk(restored.Client->SetRootCAs(Must(dir_.Write("ca2.pem", peer_->CAPem()))));
  peer_->Expect(peer::Call("CurrentTime", peer::SoapReply("<CurrentTimeResponse xmlns=\"urn:trel25\">"
                                                          "<returnval>2024-03-05T14:07:09Z</returnval>"
                                                          "</CurrentTimeResponse>")));
  ASSERT_TRUE(methods::GetCurrentTime(Context::Background(), restored).has_value());
  EXPECT_EQ(wrapper->calls, 0);
  auto sent = peer_->Requests().back();
  EXPECT_EQ(sent.Cookie("brannix_soap_session"), "\"52a1-secret\"");
  EXPECT_EQ(sent.SoapAction(), "urn:trel25/8.0.2.0");

  // A form that does not decode leaves the client as it was.
  for (const char* bad : {"{", "[]", R"({"ServiceContent":{}})", R"({"SoapClient":{"URL":"x"}})"}) {
    EXPECT_FALSE(restored.UnmarshalJSON(bad)) << bad;
    EXPECT_EQ(restored.Client->URLString(), sc->URLString());
    EXPECT_EQ(restored.ServiceContent.SessionManager->Value, "SessionManager");
  }
  EXPECT_TRUE(peer_->Verify()) << peer_->Verify().error().Message();
}

}  // namespace
}  // namespace zt::trelkit::trel25
