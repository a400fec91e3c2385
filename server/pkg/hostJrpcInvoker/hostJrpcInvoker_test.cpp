#include "server/pkg/hostJrpcInvoker/hostJrpcInvoker.h"

#include <gtest/gtest.h>

#include "platform/json/reader.h"
#include "testing/hostfake/hostfake.h"

namespace zt::server::pkg::hostJrpcInvoker {
namespace {

namespace rr = reqresphandlers;

class HostInvoker : public ::testing::Test {
 protected:
  void SetUp() override {
    auto h = test::hostfake::Host::Start();
    ASSERT_TRUE(h);
    host_ = std::move(*h);
    platform::http::client::Options opts;
    opts.tls.system_roots = false;
    opts.tls.ca_pems = {host_->CAPem()};
    opts.timeout = std::chrono::seconds(10);
    // A new connection for every attempt: a dropped reused connection would be resent by the
    // client itself, hiding the attempts counted here.
    opts.max_idle_connections = 0;
    auto c = platform::http::client::Client::Create(opts);
    ASSERT_TRUE(c);
    invoker_ = NewHttpRellumInvoker(*c);
  }

  Status Remove(rr::Response* out) {
    securityContext::RellumSecurityContext sc{"example.brannix.rellum.std.security.user_pass", "tkt-9", "tkt-9"};
    return invoker_->Invoke(Context::Background(), sc, host_->EndpointURL(), "example.brannix.quarn.settings_daemon.solutions",
                            "remove$task", std::any(rr::RemoveSpec{{"agent-a"}}), out);
  }

  std::unique_ptr<test::hostfake::Host> host_;
  std::shared_ptr<Invoker> invoker_;
};

TEST_F(HostInvoker, RemovesASolutionOverVerifiedTLS) {
  rr::Response out;
  ASSERT_TRUE(Remove(&out));
  EXPECT_EQ(out.output, "task-1");
  auto reqs = host_->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].headers.GetOr("Content-Type", ""), "application/json");
  EXPECT_EQ(reqs[0].headers.GetOr("Accept", ""), "application/vnd.brannix.rellum.cleanjson");
  auto body = platform::json::Parse(reqs[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body->Find("params")->Find("ctx")->Find("securityCtx")->Find("userName")->GetString(), "tkt-9");
  EXPECT_EQ(*body->Find("params")->Find("operationId")->GetString(), "remove$task");

  // A client that does not trust the host's CA sends nothing it could read.
  auto untrusting = platform::http::client::Client::Create({.tls = {.system_roots = false}});
  ASSERT_TRUE(untrusting);
  rr::Response ignored;
  securityContext::RellumSecurityContext sc{"s", "t", "t"};
  EXPECT_FALSE(NewHttpRellumInvoker(*untrusting)->Invoke(Context::Background(), sc, host_->EndpointURL(), "s", "o", {}, &ignored));
}

TEST_F(HostInvoker, SendingIsTriedThreeTimes) {
  host_->DropNext(2);
  rr::Response out;
  ASSERT_TRUE(Remove(&out));
  EXPECT_EQ(host_->Requests().size(), 3u);

  host_->DropNext(3);
  auto st = Remove(&out);
  ASSERT_FALSE(st);
  EXPECT_EQ(host_->Requests().size(), 6u);
}

TEST_F(HostInvoker, RepliesAreJudgedByTheirBody) {
  struct Case {
    std::string name;
    test::hostfake::Reply reply;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"status 500, empty body", {500, "", ""}, true},
      {"JSON-RPC error", {200, "application/json", R"({"jsonrpc":"2.0","id":"zeltorsvc","error":{"code":-32603,"message":"x"}})"}, false},
      {"API error in the result",
       {200, "application/json", R"({"jsonrpc":"2.0","id":"zeltorsvc","result":{"error":{"error_type":"NOT_FOUND","messages":[]}}})"}, false},
      {"not JSON", {502, "text/html", "<html>bad gateway</html>"}, false},
  };
  for (const auto& c : cases) {
    host_->SetReply(c.reply);
    rr::Response out;
    EXPECT_EQ(Remove(&out).has_value(), c.ok) << c.name;
  }
}

}  // namespace
}  // namespace zt::server::pkg::hostJrpcInvoker
