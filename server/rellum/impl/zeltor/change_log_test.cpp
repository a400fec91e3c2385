#include "server/rellum/impl/zeltor/change_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "rellumlib/rellum/std/errors/errors.h"
#include "rellumrt/core/context.h"
#include "rellumrt/protocol/server/rpc/msg/handler.h"
#include "rellumrt/provider/local/local.h"
#include "server/locerrors/locerrors.h"
#include "server/rellum/cdc/change_log_api.h"
#include "server/rellum/cdc/types.h"
#include "testing/httptest/httptest.h"
#include "testing/httptest/wire_client.h"

namespace zt::server::rellum::impl::zeltor {
namespace {

namespace stderrors = ::zt::rellumlib::rellum::std_::errors;
using namespace std::chrono_literals;

class ChangeLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locerrors::SetErrMsgMap(locerrors::MsgCatalog{{"en", {{"corvel.zeltor.notifications.sequence.invalid", "bad {0}"}}}});
    ring_.Initialize();
  }
  void TearDown() override {
    ring_.Shutdown();
    locerrors::SetErrMsgMap({});
  }
  notifications::Notifications ring_{notifications::Options{.poll_limit = std::chrono::milliseconds(200),
                                                            .reask_period = std::chrono::milliseconds(20),
                                                            .fault_domains_enabled = [] { return false; },
                                                            .log = std::nullopt,
                                                            .on_answer = nullptr}};
  ChangeLogImpl impl_{[this]() -> notifications::Notifications& { return ring_; }};
  std::shared_ptr<rellumrt::core::ExecutionContext> exec_ =
      rellumrt::core::NewExecutionContext(rellumrt::core::NewApplicationContext(), rellumrt::core::NewSecurityContextImpl());
};

TEST_F(ChangeLogTest, TokensThatAreNoNumberOrOutsideTheRingAreInvalid) {
  for (const char* token : {"abc", "-1", "", "1x", "18446744073709551616"}) {
    auto got = impl_.GetChanges(token, exec_);
    ASSERT_FALSE(got) << token;
    const auto* inv = stderrors::RecordOf<stderrors::InvalidArgument>(got.error());
    ASSERT_NE(inv, nullptr) << token;
    EXPECT_EQ(inv->ErrorType->value, "INVALID_ARGUMENT");
    ASSERT_EQ(inv->Messages.size(), 1u);
    EXPECT_EQ(inv->Messages[0].Id, "corvel.zeltor.notifications.sequence.invalid");
  }
}

TEST_F(ChangeLogTest, ChangesFromTheCurrentTokenOn) {
  EXPECT_EQ(impl_.GetCurrentSequence(exec_), "1");
  auto quiet = impl_.GetChanges("1", exec_);  // waits out the poll limit
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->Sequence, "1");
  EXPECT_TRUE(!quiet->Changes || quiet->Changes->empty());

  ring_.PublishEvent(notifications::kKindUpdate, notifications::kClusterComputeResource, "domain-c8", "", {"config_status"});
  auto got = impl_.GetChanges("1", exec_);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Sequence, "2");
  ASSERT_TRUE(got->Changes);
  ASSERT_EQ(got->Changes->size(), 1u);
  const cdc::ChangeLogChangeEvent& e = got->Changes->front();
  EXPECT_EQ(e.Resource.Type_, "ClusterComputeResource");
  EXPECT_EQ(e.Resource.Id, "domain-c8");
  EXPECT_EQ(e.Kind.value, "UPDATE");
  EXPECT_THAT(*e.Properties, ::testing::ElementsAre("config_status"));
  EXPECT_EQ(impl_.GetCurrentSequence(exec_), "2");

  auto beyond = impl_.GetChanges("99", exec_);  // past the current token
  ASSERT_FALSE(beyond);
  const auto* inv = stderrors::RecordOf<stderrors::InvalidArgument>(beyond.error());
  ASSERT_NE(inv, nullptr);
  EXPECT_THAT(inv->Messages[0].Args, ::testing::ElementsAre("99"));
}

// The long poll runs under the call's context: it ends when the caller goes away, and answers the
// empty list with the caller's token when the server drains.
TEST_F(ChangeLogTest, PollEndsWithTheCallersContextAndAnswersOnDrain) {
  notifications::Notifications ring{notifications::Options{.poll_limit = std::chrono::seconds(30),
                                                           .reask_period = std::chrono::seconds(20),
                                                           .fault_domains_enabled = [] { return false; },
                                                           .log = std::nullopt,
                                                           .on_answer = nullptr}};
  ring.Initialize();
  ChangeLogImpl impl{[&]() -> notifications::Notifications& { return ring; }};
  for (bool drain : {false, true}) {
    SCOPED_TRACE(drain ? "drain" : "caller gone");
    auto [drain_ctx, start_drain] = platform::context::WithCancel(Context::Background());
    auto [call, end_call] = platform::context::WithCancel(platform::context::WithDrain(Context::Background(), drain_ctx.Done()));
    auto exec = rellumrt::core::NewExecutionContext(rellumrt::core::NewApplicationContext(),
                                                    rellumrt::core::NewSecurityContextImpl());
    exec->WithContext(call);
    auto poll = std::async(std::launch::async, [&, exec] { return impl.GetChanges("1", exec); });
    (drain ? start_drain : end_call)();
    ASSERT_EQ(poll.wait_for(10s), std::future_status::ready) << "the poll still waits";
    auto got = poll.get();
    if (drain) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->Sequence, "1");
      EXPECT_TRUE(!got->Changes || got->Changes->empty());
    } else {
      EXPECT_FALSE(got);
    }
  }
  ring.Shutdown();
}

// Over the wire: a client that drops its get_changes request ends the poll (the handler returns),
// and a server shutdown answers an open poll with the empty list instead of cutting it off.
TEST_F(ChangeLogTest, DroppedConnectionEndsThePollAndShutdownAnswersIt) {
  notifications::Notifications ring{notifications::Options{.poll_limit = std::chrono::seconds(30),
                                                           .reask_period = std::chrono::seconds(20),
                                                           .fault_domains_enabled = [] { return false; },
                                                           .log = std::nullopt,
                                                           .on_answer = nullptr}};
  ring.Initialize();
  auto local = rellumrt::provider::local::NewLocalProvider("", false);
  ASSERT_TRUE(local);
  ASSERT_TRUE((*local)->AddInterface(cdc::NewChangeLogApiInterface(
      std::make_shared<ChangeLogImpl>([&]() -> notifications::Notifications& { return ring; }))));
  auto rpc = rellumrt::protocol::server::rpc::msg::AsHTTPHandler(rellumrt::protocol::server::rpc::msg::NewJsonRpcHandler(*local));
  const std::string body =
      R"({"jsonrpc":"2.0","method":"invoke","id":1,"params":{"serviceId":"example.brannix.cdc.change_log",)"
      R"("operationId":"get_changes","ctx":{"appCtx":{}},)"
      R"("input":{"STRUCTURE":{"operation-input":{"sequence_token":"1"}}}}})";
  const std::string request = "POST /zeltor HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  for (bool shutdown : {false, true}) {
    SCOPED_TRACE(shutdown ? "shutdown" : "dropped connection");
    auto [entered_ctx, entered] = platform::context::WithCancel(Context::Background());
    auto [returned_ctx, returned] = platform::context::WithCancel(Context::Background());
    auto srv = test::httptest::Server::Start([&, entered = entered, returned = returned](
                                                 const platform::http::server::Request& r,
                                                 platform::http::server::ResponseWriter& w) {
      entered();
      rpc(r, w);
      returned();
    });
    ASSERT_TRUE(srv) << srv.error().Message();
    auto client = std::make_unique<test::httptest::WireClient>(test::httptest::WireClient::Connect(srv->Address()));
    ASSERT_TRUE(client->Send(request));
    ASSERT_TRUE(entered_ctx.Done().WaitFor(10s));
    if (!shutdown) {
      client.reset();
      EXPECT_TRUE(returned_ctx.Done().WaitFor(10s)) << "the poll outlived its caller";
      continue;
    }
    auto stopped = std::async(std::launch::async, [&] {
      auto [ctx, cancel] = platform::context::WithTimeout(Context::Background(), 20s);
      return srv->Shutdown(ctx);
    });
    auto reply = client->Read(10s);
    ASSERT_TRUE(reply) << reply.error().Message();
    EXPECT_EQ(reply->body, R"({"id":1,"jsonrpc":"2.0","result":{"output":{"STRUCTURE":{"example.brannix.cdc.change_log.change_list":)"
              R"({"changes":{"OPTIONAL":[]},"sequence":"1"}}}}})");
    client.reset();
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(stopped.get());
  }
  ring.Shutdown();
}

}  // namespace
}  // namespace zt::server::rellum::impl::zeltor
