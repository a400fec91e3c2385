// The scripted peer of the host wrapper tests: a logged-out management API client on it, the
// answers the host wrappers read, and checks of the request bodies they send.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/soappeer/soappeer.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::object::hostpeer {

namespace peer = ::zt::test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;

class HostPeerFixture : public testpeer::PeerFixture {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value()); }
  void SetUp() override {
    StartPeer();
    peer_->Expect(testpeer::ServiceContentStep());
    c = test::Must(trel25::NewClient(platform::context::Context::Background(), client_));
  }

  // A RetrieveProperties answer of one object (its <obj> element) with these properties: name,
  // xsi type (a reference's type attribute may follow it) and the value's inner XML.
  static peer::Step Props(const std::string& obj, const std::vector<std::array<std::string, 3>>& props) {
    std::string body = "<RetrievePropertiesResponse xmlns=\"urn:trel25\"><returnval>" + obj;
    for (const auto& [name, type, inner] : props)
      body += "<propSet><name>" + name + "</name><val xsi:type=\"" + type + "\">" + inner + "</val></propSet>";
    body += "</returnval></RetrievePropertiesResponse>";
    return peer::Call("RetrieveProperties", peer::SoapReply(body));
  }
  // The answer element of method with that inner XML.
  static peer::Step Answer(const std::string& method, const std::string& inner = "") {
    return peer::Call(method, peer::SoapReply("<" + method + "Response xmlns=\"urn:trel25\">" + inner + "</" +
                                              method + "Response>"));
  }
  static peer::Step TaskAnswer(const std::string& method, const std::string& task) {
    return Answer(method, "<returnval type=\"Task\">" + task + "</returnval>");
  }
  static peer::Step FaultAnswer(const std::string& method, const std::string& fault) {
    return peer::Call(method, peer::FaultReply({.string = fault, .detail = peer::FaultDetail(fault)}));
  }

  std::string LastBody() { return peer_->Requests().back().body; }
  // "" when body holds part, else a message naming both (EXPECT_EQ(Has(...), "")).
  static std::string Has(const std::string& body, const std::string& part) {
    return body.find(part) == std::string::npos ? "missing " + part + " in " + body : "";
  }
  static std::string Lacks(const std::string& body, const std::string& part) {
    return body.find(part) != std::string::npos ? "unexpected " + part + " in " + body : "";
  }

  trel25::ClientPtr c;
};

}  // namespace zt::trelkit::object::hostpeer
