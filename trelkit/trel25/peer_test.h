// Test helpers of the client layers over the scripted SOAP peer: the answers of a management
// server's root object and SOAP clients that trust the peer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "rellumrt/bindings/uri.h"
#include "testing/soappeer/soappeer.h"
#include "testing/support/support.h"
#include "trelkit/trel25/soap/client.h"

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

inline soap::URL MustURL(std::string_view text) { return test::Must(rellumrt::bindings::ParseUri(text)); }

// A SOAP client for the peer's URL with that path and query, trusting the peer's CA (written into
// dir).
inline soap::ClientPtr NewSoapClient(const peer::Peer& p, const test::TempDir& dir, std::string_view path_query = "/sdk") {
  soap::ClientPtr c = soap::NewClient(MustURL(p.URL(path_query)), false);
  if (!p.CAPem().empty()) test::MustOk(c->SetRootCAs(test::Must(dir.Write("peer-ca.pem", p.CAPem()))));
  return c;
}

}  // namespace zt::trelkit::trel25::testpeer
