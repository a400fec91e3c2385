// The scripted peer of the host wrapper tests: the wrapper peer fixture with the property answers
// the host wrappers read, task and fault answers, and checks of the request bodies they send.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "trelkit/object/wrapper_peer_test.h"

namespace zt::trelkit::object::hostpeer {

namespace peer = ::zt::test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;

class HostPeerFixture : public peertest::WrapperPeerTest {
 protected:
  // A RetrieveProperties answer of one object (its <obj> element) with these properties: name,
  // xsi type (a reference's type attribute may follow it) and the value's inner XML.
  static peer::Step Props(const std::string& obj, const std::vector<std::array<std::string, 3>>& props) {
    std::string body = "<RetrievePropertiesResponse xmlns=\"urn:trel25\"><returnval>" + obj;
    for (const auto& [name, type, inner] : props)
      body += "<propSet><name>" + name + "</name><val xsi:type=\"" + type + "\">" + inner + "</val></propSet>";
    body += "</returnval></RetrievePropertiesResponse>";
    return peer::Call("RetrieveProperties", peer::SoapReply(body));
  }
  // Expects one call of method answered with a task reference.
  void TaskAnswer(const std::string& method, const std::string& task) {
    AnswerWith(method, "<returnval type=\"Task\">" + task + "</returnval>");
  }
  // A fault answer whose detail is the fault record of that name.
  static peer::Step FaultAnswer(const std::string& method, const std::string& fault) {
    return peer::Call(method, peer::FaultReply({.string = fault, .detail = peer::FaultDetail(fault)}));
  }

  // "" when body holds part, else a message naming both (EXPECT_EQ(Has(...), "")).
  static std::string Has(const std::string& body, const std::string& part) {
    return body.find(part) == std::string::npos ? "missing " + part + " in " + body : "";
  }
  static std::string Lacks(const std::string& body, const std::string& part) {
    return body.find(part) != std::string::npos ? "unexpected " + part + " in " + body : "";
  }
};

}  // namespace zt::trelkit::object::hostpeer
