#include "server/rellum/impl/zeltor/change_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rellumlib/rellum/std/errors/errors.h"
#include "rellumrt/core/context.h"
#include "server/locerrors/locerrors.h"
#include "server/rellum/cdc/types.h"

namespace zt::server::rellum::impl::zeltor {
namespace {

namespace stderrors = ::zt::rellumlib::rellum::std_::errors;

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

}  // namespace
}  // namespace zt::server::rellum::impl::zeltor
