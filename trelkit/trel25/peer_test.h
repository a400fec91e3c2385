// Test helpers of the client layers over the scripted SOAP peer: the answers of a management
// server's root object and SOAP clients that trust the peer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/url/url.h"
#include "testing/soappeer/soappeer.h"
#include "testing/support/support.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::trel25::testpeer {

namespace peer = ::zt::test::soappeer;

struct ContentOptions {
  std::string api_type = "CorvelHub";
  bool session_manager = true;
};

// The RetrieveServiceContentResponse of a management server.
inline std::string ServiceContentXML(const ContentOptions& o = {}) {
  return fmt::format(
      "<RetrieveServiceContentResponse xmlns=\"urn:trel25\"><returnval>"
      "<rootFolder type=\"Folder\">group-d1</rootFolder>"
      "<propertyCollector type=\"PropertyCollector\">propertyCollector</propertyCollector>"
      "<about><name>Corvel Server</name><apiType>{}</apiType><apiVersion>8.0.2.0</apiVersion></about>"
      "{}"
      "</returnval></RetrieveServiceContentResponse>",
      o.api_type, o.session_manager ? "<sessionManager type=\"SessionManager\">SessionManager</sessionManager>" : "");
}

inline peer::Step ServiceContentStep(const ContentOptions& o = {}) {
  return peer::Call("RetrieveServiceContent", peer::SoapReply(ServiceContentXML(o)));
}

// A UserSession answer element (LoginResponse, LoginByTokenResponse, ...) with that key and user.
inline std::string UserSessionXML(std::string_view response, std::string_view key, std::string_view user) {
  return fmt::format(
      "<{0} xmlns=\"urn:trel25\"><returnval><key>{1}</key><userName>{2}</userName><fullName>{2}</fullName>"
      "<loginTime>2024-03-05T14:07:09Z</loginTime><lastActiveTime>2024-03-05T14:07:09Z</lastActiveTime>"
      "<locale>en</locale><messageLocale>en</messageLocale></returnval></{0}>",
      response, key, user);
}

// An empty answer element ("LogoutResponse").
inline std::string EmptyXML(std::string_view response) {
  return fmt::format("<{} xmlns=\"urn:trel25\"></{}>", response, response);
}

// The NotAuthenticated fault of a server without session.
inline peer::Reply NotAuthenticatedReply() {
  return peer::FaultReply({.string = "The session is not authenticated.",
                           .detail = peer::FaultDetail("NotAuthenticated",
                                                       "<object type=\"Folder\">group-d1</object>"
                                                       "<privilegeId>System.View</privilegeId>")});
}

inline soap::URL MustURL(std::string_view text) {
  return test::Must(platform::url::Parse(text));
}

// A SOAP client for the peer's URL with that path and query, trusting the peer's CA (written into
// dir).
inline soap::ClientPtr NewSoapClient(const peer::Peer& p, const test::TempDir& dir, std::string_view path_query = "/sdk") {
  soap::ClientPtr c = soap::NewClient(MustURL(p.URL(path_query)), false);
  if (!p.CAPem().empty()) test::MustOk(c->SetRootCAs(test::Must(dir.Write("peer-ca.pem", p.CAPem()))));
  return c;
}

// How many times needle occurs in text (a request body, say), counting overlapping ones.
inline size_t CountOf(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// An object reference as a generic value.
inline xml::Value Mor(std::string type, std::string value) {
  return types::ManagedObjectReference{std::move(type), std::move(value)}.ToValue();
}

// A scripted peer and a SOAP client of the management API on it (namespace "urn:trel25", version
// 8.0.3.0) that trusts it; with a service path and short namespace, client_ is that side service's
// client made from the management API's. Every scripted step must have been used when a test ends.
class PeerFixture : public ::testing::Test {
 protected:
  void StartPeer(std::string_view service_path = {}, std::string_view service_ns = {}) {
    peer_ = std::make_unique<peer::Peer>(test::Must(peer::Peer::Start()));
    soap::ClientPtr api = NewSoapClient(*peer_, dir_);
    api->Namespace = "urn:trel25";
    api->Version = "8.0.3.0";
    client_ = service_path.empty() ? api : test::Must(api->NewServiceClient(service_path, service_ns));
  }
  void TearDown() override {
    if (peer_) {
      EXPECT_TRUE(peer_->Verify()) << peer_->Verify().error().Message();
    }
  }

  test::TempDir dir_;
  std::unique_ptr<peer::Peer> peer_;
  soap::ClientPtr client_;
};

}  // namespace zt::trelkit::trel25::testpeer
