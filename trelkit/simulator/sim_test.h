// The fixture of the simulator's tests: a fresh inventory and a started HTTPS simulator per test,
// raw SOAP envelopes over HTTP, and the project's own SOAP client against it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/http/client/client.h"
#include "testing/support/support.h"
#include "trelkit/simulator/model.h"
#include "trelkit/simulator/service.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::simulator {

// What a reference or any value holds (no value at all when it holds nothing).
inline const xml::Value& HeldOf(const xml::Value& v) {
  static const xml::Value none;
  const xml::Value* p = Held(v);
  return p != nullptr ? *p : none;
}

class SimTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(typereg::InitTypeRegistry());
    Init();
  }

  void SetUp() override {
    BuildInventory(inventory);
    svc = std::make_unique<Service>();
    svc->UseTLS = true;
    svc->RegisterEndpoints = registerEndpoints;
    server = test::Must(svc->NewServer());
    platform::http::client::Options o;
    o.tls.system_roots = false;
    o.tls.ca_pems = {server->CertificatePEM()};
    http = test::Must(platform::http::client::Client::Create(o));
  }

  void TearDown() override { server->Close(); }

  std::string Endpoint(std::string_view path = "/sdk") const {
    return "https://" + server->URL.host + std::string(path);
  }

  // The envelope around body (and header) as a client sends it.
  static std::string Envelope(std::string_view body, std::string_view header = "") {
    std::string h = header.empty() ? std::string() : "<soapenv:Header>" + std::string(header) + "</soapenv:Header>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
           h + "<soapenv:Body>" + std::string(body) + "</soapenv:Body></soapenv:Envelope>";
  }

  platform::http::client::Response Post(std::string_view body, std::string_view cookie = "",
                                        std::string_view path = "/sdk") {
    platform::http::client::Request r;
    r.method = "POST";
    r.url = Endpoint(path);
    r.body = std::string(body);
    r.headers.Set("Content-Type", "text/xml; charset=\"utf-8\"");
    if (!cookie.empty()) r.headers.Set("Cookie", "brannix_soap_session=" + std::string(cookie));
    return test::Must(http.Do(zt::Context::Background(), r));
  }

  // The session cookie a response sets ("" when none).
  static std::string SessionCookie(const platform::http::client::Response& res) {
    for (const std::string& v : res.headers.GetAll("Set-Cookie")) {
      if (v.starts_with("brannix_soap_session=")) {
        std::string rest = v.substr(std::string_view("brannix_soap_session=").size());
        return rest.substr(0, rest.find(';'));
      }
    }
    return {};
  }

  // A Login envelope with the service's credentials (or the given password).
  std::string LoginEnvelope(std::optional<std::string> password = std::nullopt) const {
    Login l = svc->Credentials();
    return Envelope("<Login xmlns=\"urn:trel25\"><_this type=\"SessionManager\">SessionManager</_this><userName>" +
                    l.Username + "</userName><password>" + password.value_or(l.Password) + "</password></Login>");
  }

  // Logs in over raw HTTP and gives the session cookie.
  std::string LoginCookie() {
    auto res = Post(LoginEnvelope());
    EXPECT_EQ(res.status, 200) << res.body;
    return SessionCookie(res);
  }

  // The project's SOAP client on the simulator (trusting its certificate), not logged in.
  trel25::ClientPtr NewSoapClient() {
    platform::url::URL u = server->URL;
    u.user.clear();
    u.has_user = false;
    auto sc = trel25::soap::NewClient(u, false);
    test::MustOk(sc->SetRootCAs(test::Must(server->CertificateFile())));
    return test::Must(trel25::NewClient(zt::Context::Background(), sc));
  }

  // Whether the service serves the registered endpoints (set before SetUp).
  bool registerEndpoints = false;
  // The starting inventory's options (set before SetUp).
  ModelOptions inventory;
  std::unique_ptr<Service> svc;
  std::unique_ptr<Server> server;
  platform::http::client::Client http = test::Must(platform::http::client::Client::Create());
};

}  // namespace zt::trelkit::simulator
