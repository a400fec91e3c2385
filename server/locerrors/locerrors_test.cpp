#include "server/locerrors/locerrors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rellumrt/core/context.h"
#include "rellumrt/data/values.h"
#include "server/pkg/util/locale.h"

namespace zt::server::locerrors {
namespace {

namespace errors = platform::errors;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LocErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetErrMsgMap(MsgCatalog{
        {"en",
         {{"corvel.zeltor.unknown.locerror", "unknown {0} [{1}]"},
          {"corvel.zeltor.systemerror", "system error {0}"},
          {"corvel.zeltor.resource.notfound", "{0} {1} not found"},
          {"corvel.zeltor.k8s.client.general.api.error", "kube: {0}"},
          {"overlap", "{0} overlaps {1}"},
          {"overlap.t0", "{0} overlaps {1} on {2}"},
          {"a", "A"},
          {"b", "B"}}},
        {"de", {{"corvel.zeltor.resource.notfound", "{0} {1} nicht gefunden"}}},
    });
  }
  void TearDown() override { SetErrMsgMap({}); }

  Context ctx_ = Context::Background();
};

TEST_F(LocErrorsTest, TextJoinsMessages) {
  baseError none;
  EXPECT_EQ(none.ErrorText(), "");
  InvalidArgumentError two(newBaseError(ctx_, "a"));
  two.AddMsg(newBaseError(ctx_, "b").Msgs[0]);
  EXPECT_EQ(two.ErrorText(), "A\nB");
  EXPECT_EQ(ToError(std::make_shared<InvalidArgumentError>(two)).Message(), "A\nB");
}

TEST_F(LocErrorsTest, SystemErrorFallsBackToInternalText) {
  SetErrMsgMap({});
  SystemError empty(newBaseError(ctx_, "corvel.zeltor.systemerror"), errors::New("disk gone"));
  EXPECT_EQ(empty.Msgs.size(), 1u);
  EXPECT_EQ(empty.ErrorText(), "disk gone");
  EXPECT_EQ(SystemError(baseError{}, std::nullopt).ErrorText(), "");
}

TEST_F(LocErrorsTest, MessagesFollowTheCallersLocale) {
  auto de = pkg::util::ContextWithAcceptLanguage(ctx_, "de-DE");
  auto e = NewResourceNotFoundError(de, "cluster", "c-1");
  ASSERT_EQ(e->Msgs.size(), 1u);
  EXPECT_EQ(e->Msgs[0].DefaultMessage, "cluster c-1 not found");
  EXPECT_EQ(e->Msgs[0].Localized, "cluster c-1 nicht gefunden");
  EXPECT_EQ(e->Type, "cluster");
  EXPECT_EQ(e->ID, "c-1");
  EXPECT_EQ(NewKubeAPIError(ctx_, errors::New("forbidden"))->ErrorText(), "kube: forbidden");
}

TEST_F(LocErrorsTest, ErrToLocerror) {
  EXPECT_EQ(ErrToLocerror(ctx_, std::nullopt), nullptr);

  LocErrorPtr notfound = NewResourceNotFoundError(ctx_, "cluster", "c-1");
  auto wrapped = errors::Wrap(errors::Wrap(ToError(notfound), "lookup"), "reconcile");
  EXPECT_EQ(ErrToLocerror(ctx_, wrapped), notfound);

  auto plain = errors::New("boom");
  auto sys = std::dynamic_pointer_cast<const SystemError>(ErrToLocerror(ctx_, plain));
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->Msgs[0].Id, "corvel.zeltor.systemerror");
  EXPECT_THAT(sys->Msgs[0].Args, IsEmpty());
  ASSERT_TRUE(sys->InternalErr.has_value());
  EXPECT_TRUE(errors::Is(*sys->InternalErr, plain));
}

TEST_F(LocErrorsTest, ClusterMessages) {
  // A transient failure is not shown, also when it wraps a localized error.
  auto inner = ToError(std::make_shared<InvalidArgumentError>(newBaseError(ctx_, "a")));
  auto transient = NewTransientError(inner);
  EXPECT_EQ(transient.Message(), "A");
  EXPECT_THAT(ClusterMessagesFromError(ctx_, errors::Wrap(transient, "health"), "ERROR"), IsEmpty());

  auto boom = ClusterMessagesFromError(ctx_, errors::New("boom"), "ERROR");
  ASSERT_EQ(boom.size(), 1u);
  EXPECT_EQ(boom[0].Severity, "ERROR");
  EXPECT_EQ(boom[0].Details->Id, "corvel.zeltor.systemerror");
  EXPECT_THAT(boom[0].Details->Args, ElementsAre("boom"));

  auto none = ClusterMessagesFromError(ctx_, std::nullopt, "WARNING");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_THAT(none[0].Details->Args, ElementsAre(""));

  auto two = std::make_shared<InvalidArgumentError>(newBaseError(ctx_, "a"));
  two->AddMsg(newBaseError(ctx_, "b").Msgs[0]);
  auto msgs = ClusterMessagesFromError(ctx_, errors::Wrap(ToError(two), "x"), "INFO");
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].Details->DefaultMessage, "A");
  EXPECT_EQ(msgs[1].Details->DefaultMessage, "B");
  EXPECT_EQ(msgs[1].Severity, "INFO");

  // A localized error without messages gives the system error message with its text.
  auto empty =
      ClusterMessagesFromError(ctx_, ToError(std::make_shared<InvalidArgumentError>(baseError{})), "E");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].Details->Id, "corvel.zeltor.systemerror");
}

TEST_F(LocErrorsTest, TransientErrorKeepsTheWrappedError) {
  auto cause = errors::New("vm unhealthy");
  auto err = NewTransientError(cause);
  EXPECT_TRUE(errors::Is(err, cause));
  auto loc = ErrToLocerror(ctx_, err);
  auto transient = std::dynamic_pointer_cast<const TransientError>(loc);
  ASSERT_NE(transient, nullptr);
  EXPECT_THAT(transient->GetLocMsgs(), IsEmpty());
  EXPECT_EQ(transient->ErrorText(), "vm unhealthy");
  EXPECT_TRUE(transient->Unwrap().SameAs(cause));
}

TEST_F(LocErrorsTest, CidrOverlap) {
  std::vector<pkg::util::IPNet> nets = {*pkg::util::ParseCIDR("10.0.0.0/24"),
                                        *pkg::util::ParseCIDR("10.0.0.128/25"),
                                        *pkg::util::ParseCIDR("10.1.0.0/16")};
  auto two = NewInvalidLXCPCidrOverlapArgumentError(ctx_, "overlap", nets);
  ASSERT_NE(std::dynamic_pointer_cast<const InvalidArgumentError>(two), nullptr);
  EXPECT_EQ(two->ErrorText(), "10.0.0.0/24 overlaps 10.0.0.128/25");
  auto t0 = NewInvalidLXCPTier0CidrOverlapArgumentError(ctx_, "overlap.t0", nets, "gw-1");
  EXPECT_THAT(t0->GetLocMsgs()[0].Args, ElementsAre("10.0.0.0/24", "10.0.0.128/25", "gw-1"));

  auto one = NewInvalidLXCPCidrOverlapArgumentError(ctx_, "overlap", {nets[0]});
  auto sys = std::dynamic_pointer_cast<const SystemError>(one);
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->Msgs[0].Id, "corvel.zeltor.systemerror");
  EXPECT_EQ(
      sys->InternalErr->Message(),
      "an internal system error occurred with msgID: overlap. Overlapping CIDRs passed is: [10.0.0.0/24]");
}

// The ids and English texts of an error value's "messages" list.
std::vector<std::pair<std::string, std::string>> MessagesOf(const rellumrt::data::ErrorValuePtr& ev) {
  std::vector<std::pair<std::string, std::string>> out;
  auto list = ev->List("messages");
  if (!list.has_value()) return out;
  for (const auto& m : (*list)->List()) {
    auto msg = rellumrt::data::As<rellumrt::data::StructValue>(m);
    if (msg == nullptr) continue;
    out.emplace_back(msg->String("id").value_or("?"), msg->String("default_message").value_or("?"));
  }
  return out;
}

bool IsUnsetOptional(const rellumrt::data::ErrorValuePtr& ev, std::string_view field) {
  auto opt = ev->Optional(field);
  return opt.has_value() && (*opt)->Value() == nullptr;
}

TEST_F(LocErrorsTest, CreateCustomizedRellumErrorPicksTheStandardErrorByKind) {
  using Msgs = std::vector<std::pair<std::string, std::string>>;
  auto notfound = NewResourceNotFoundError(ctx_, "cluster", "c-1");
  notfound->AddMsg(newBaseError(ctx_, "a").Msgs[0]);
  struct Case {
    std::string name;
    LocErrorPtr err;
    std::string identifier;
    Msgs msgs;
  };
  const std::vector<Case> cases = {
      {"not found",
       notfound,
       "example.brannix.rellum.std.errors.not_found",
       {{"corvel.zeltor.resource.notfound", "cluster c-1 not found"}, {"a", "A"}}},
      {"unsupported",
       std::make_shared<UnsupportedError>(newBaseError(ctx_, "b")),
       "example.brannix.rellum.std.errors.unsupported",
       {{"b", "B"}}},
      {"already exists",
       std::make_shared<AlreadyExistsError>(newBaseError(ctx_, "a")),
       "example.brannix.rellum.std.errors.internal_server_error",
       {{"a", "A"}}},
      {"transient",
       std::make_shared<TransientError>(errors::New("flaky")),
       "example.brannix.rellum.std.errors.internal_server_error",
       {}},
      {"no error", nullptr, "example.brannix.rellum.std.errors.internal_server_error", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rellumrt::data::ErrorValuePtr ev = CreateCustomizedRellumError(c.err);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->Name(), c.identifier);
    EXPECT_EQ(MessagesOf(ev), c.msgs);
    EXPECT_TRUE(IsUnsetOptional(ev, "error_type"));
    EXPECT_TRUE(IsUnsetOptional(ev, "data"));
  }
}

TEST_F(LocErrorsTest, ContextWithAcceptLanguageTakesTheCallersEntry) {
  using Props = rellumrt::core::ApplicationContext::Properties;
  auto exec = [&](std::optional<Props> props) {
    auto app = props ? rellumrt::core::NewApplicationContext(*props) : nullptr;
    return std::make_shared<rellumrt::core::ExecutionContext>(nullptr, app, nullptr, ctx_);
  };
  struct Case {
    std::string name;
    rellumrt::core::ExecutionContextPtr exec_ctx;
    std::string locale;  // empty: the context stays without one
  };
  const std::vector<Case> cases = {
      {"no execution context", nullptr, ""},
      {"no application context", exec(std::nullopt), ""},
      {"no entry", exec(Props{}), "en"},
      {"absent entry", exec(Props{{"accept-language", std::nullopt}}), "en"},
      {"german", exec(Props{{"accept-language", "de-DE,de;q=0.9"}}), "de"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context got = ContextWithAcceptLanguage(ctx_, c.exec_ctx);
    EXPECT_EQ(pkg::util::Locale(got), c.locale);
    auto e = NewResourceNotFoundError(got, "cluster", "c-1");
    std::optional<std::string> localized;
    if (c.locale == "en") localized = "cluster c-1 not found";
    if (c.locale == "de") localized = "cluster c-1 nicht gefunden";
    EXPECT_EQ(e->Msgs[0].Localized, localized);
  }
}

}  // namespace
}  // namespace zt::server::locerrors
