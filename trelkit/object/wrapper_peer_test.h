// The fixture of wrapper tests on the scripted SOAP peer, for what the simulator does not serve
// and for exact request bodies: a management-API client on the peer (its service content
// fetched), answers for a method, and the body of the last request.
//
//   class VmPeerTest : public object::peertest::WrapperPeerTest {};
//   TEST_F(VmPeerTest, X) {
//     Answer("CancelTask");
//     ... a wrapper on c ...
//     EXPECT_NE(LastBody().find("<_this type=\"Task\">task-31</_this>"), std::string::npos);
//   }
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "testing/soappeer/soappeer.h"
#include "testing/support/support.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::object::peertest {

namespace peer = ::zt::test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;

class WrapperPeerTest : public testpeer::PeerFixture {
 protected:
  // Fault details decode through the type registry.
  static void SetUpTestSuite() { ASSERT_TRUE(typereg::InitTypeRegistry()); }

  void SetUp() override {
    StartPeer();
    peer_->Expect(testpeer::ServiceContentStep());
    c = test::Must(trel25::NewClient(platform::context::Context::Background(), client_));
  }

  // Expects one call of method answered with its empty response element.
  void Answer(const std::string& method) {
    peer_->Expect(peer::Call(method, peer::SoapReply(testpeer::EmptyXML(method + "Response"))));
  }
  // Expects one call of method answered with the response element holding inner (XML as it is).
  void AnswerWith(const std::string& method, const std::string& inner) {
    peer_->Expect(peer::Call(method, peer::SoapReply("<" + method + "Response xmlns=\"urn:trel25\">" + inner +
                                                     "</" + method + "Response>")));
  }
  // The body of the last request the peer got.
  std::string LastBody() const { return peer_->Requests().back().body; }

  trel25::ClientPtr c;
};

}  // namespace zt::trelkit::object::peertest
