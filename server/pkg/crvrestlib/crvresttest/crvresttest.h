// Session-oriented clients of the REST fake (testing/restfake) for tests: signed logins with a
// test signer, the fake's CA trusted.
//
//   auto f = test::Must(crvresttest::Fake::Start());       // f.srv, f.signer, f.Client()
//   f.srv->Install(accounts);
//   auto c = test::Must(f.Client());
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/errors/errors.h"
#include "server/pkg/crvrestlib/crvrestlib.h"
#include "testing/restfake/restfake.h"
#include "testing/support/support.h"

namespace zt::server::pkg::crvrestlib::crvresttest {

// Puts "Authorization: SIGN token=<token>" on each request and counts the requests it signed.
class TestSigner final : public trelkit::rellum::rest::Signer {
 public:
  explicit TestSigner(std::string token) : token_(std::move(token)) {}
  Status SignRequest(trelkit::rellum::rest::HTTPRequest& req) override;
  int Signed() const { return signed_.load(); }
  const std::string& Token() const { return token_; }

 private:
  std::string token_;
  std::atomic<int> signed_{0};
};

struct Fake {
  std::unique_ptr<test::restfake::Server> srv;
  std::shared_ptr<TestSigner> signer;
  std::string host;
  int port = 0;
  std::shared_ptr<test::TempDir> dir;
  std::string caFile;  // the fake's CA, PEM

  // A fake whose signed logins take requests signed by signer (as user "corveld-extension").
  static Result<Fake> Start();
  // A getter that hands out signer and counts its calls.
  GetSignerFunc Getter(std::shared_ptr<std::atomic<int>> calls = nullptr) const;
  // A client of the fake with Getter, trusting its CA.
  Result<std::shared_ptr<SessionOrientedClient>> Client() const;
  // Makes c trust the fake's CA.
  Status Trust(SessionOrientedClient& c) const;
};

}  // namespace zt::server::pkg::crvrestlib::crvresttest
