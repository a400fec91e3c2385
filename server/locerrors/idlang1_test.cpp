#include "server/locerrors/idlang1.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/pkg/util/locale.h"

namespace zt::server::locerrors {
namespace {

namespace errors = platform::errors;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A hand-made management-API fault; the kind tests answer from the members that are set.
class FakeFault : public idlang1::BaseMethodFault {
 public:
  explicit FakeFault(std::string type_name = "SystemError") : type_name_(std::move(type_name)) {}

  std::string_view FaultTypeName() const override { return type_name_; }
  const idlang1::MethodFault& GetMethodFault() const override { return method_fault; }
  const idlang1::ManagedObjectReference* ManagedObjectNotFoundObj() const override {
    return obj ? &*obj : nullptr;
  }
  const std::vector<idlang1::LocalizedMethodFault>* NoCompatibleHostErrors() const override {
    return no_compatible_host ? &*no_compatible_host : nullptr;
  }
  const std::vector<idlang1::LocalizedMethodFault>* GenericLoadwiseHostFaults() const override {
    return host_faults ? &*host_faults : nullptr;
  }

  idlang1::MethodFault method_fault;
  std::optional<idlang1::ManagedObjectReference> obj;
  std::optional<std::vector<idlang1::LocalizedMethodFault>> no_compatible_host;
  std::optional<std::vector<idlang1::LocalizedMethodFault>> host_faults;

 private:
  std::string type_name_;
};

std::shared_ptr<FakeFault> NotFound(std::string type, std::string value) {
  auto f = std::make_shared<FakeFault>("ManagedObjectNotFound");
  f->obj = idlang1::ManagedObjectReference{std::move(type), std::move(value)};
  return f;
}

// Makes the fault the cause of `parent` with the given localized text.
void SetCause(idlang1::MethodFault& parent, std::shared_ptr<const idlang1::BaseMethodFault> fault,
              std::string text) {
  parent.FaultCause =
      std::make_shared<const idlang1::LocalizedMethodFault>(idlang1::LocalizedMethodFault{fault, text});
}

zt::Error SoapErr(std::shared_ptr<const idlang1::BaseMethodFault> fault) {
  return errors::New("ServerFaultCode: the call failed", idlang1::SoapFault{std::move(fault)});
}

zt::Error TaskErr(std::shared_ptr<const idlang1::BaseMethodFault> fault) {
  return errors::New("task failed", idlang1::TaskFailure{{std::move(fault), "task failed"}});
}

LocalizableMessage Text(const std::string& text) {
  return LocalizableMessage{"", text, {}, std::nullopt, text};
}

class Idlang1ApiErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetErrMsgMap(MsgCatalog{
        {"en",
         {{"corvel.zeltor.unknown.locerror", "unknown {0} [{1}]"},
          {"corvel.zeltor.resource.notfound", "{0} {1} not found"},
          {"corvel.zeltor.api.error", "call to {0}: {1}"},
          {"corvel.zeltor.api.ioerror", "io to {0}: {1}"},
          {"own", "own message"}}},
        {"de", {{"corvel.zeltor.resource.notfound", "{0} {1} nicht gefunden"}}},
    });
  }
  void TearDown() override { SetErrMsgMap({}); }

  // The error as a caller builds it, with one message of its own.
  std::vector<LocalizableMessage> Msgs(
      std::optional<zt::Error> err,
      std::shared_ptr<const Idlang1LocMsgsGetter> getter = CorveldLocMsgsGetter(),
      std::optional<Context> ctx = Context::Background()) {
    Idlang1ApiError e(std::move(err), std::string(kCorveldEndpointName), std::move(ctx), std::move(getter));
    e.AddMsg(own_);
    return e.GetLocMsgs();
  }

  Context ctx_ = Context::Background();
  LocalizableMessage own_ = newBaseError(ctx_, "own").Msgs[0];
};

TEST_F(Idlang1ApiErrorTest, ErrorText) {
  Idlang1ApiError e(errors::New("connection refused"), std::string(kCorveldEndpointName), ctx_,
                    CorveldLocMsgsGetter());
  EXPECT_EQ(e.ErrorText(),
            "API call to Brannix Corvel Server (corveld) failed. Details 'connection refused'");
  Idlang1ApiError none(std::nullopt, "svc", std::nullopt, nullptr);
  EXPECT_EQ(none.ErrorText(), "API call to svc failed. Details '<nil>'");
  EXPECT_EQ(ToError(std::make_shared<Idlang1ApiError>(e)).Message(), e.ErrorText());
}

TEST_F(Idlang1ApiErrorTest, MissingObjectGivesOnlyNotFound) {
  // Whichever way the fault arrives, and whatever the strategy, no generic message is added.
  const std::vector<zt::Error> errs = {
      SoapErr(NotFound("VirtualMachine", "vm-42")), TaskErr(NotFound("VirtualMachine", "vm-42")),
      errors::Wrap(SoapErr(NotFound("VirtualMachine", "vm-42")), "power on")};
  for (const auto& err : errs) {
    SCOPED_TRACE(err.Message());
    for (const auto& getter : {CorveldLocMsgsGetter(), LocMsgsFromFaultMsgs()}) {
      auto msgs = Msgs(err, getter);
      ASSERT_EQ(msgs.size(), 2u);
      EXPECT_EQ(msgs[0], own_);
      EXPECT_EQ(msgs[1].Id, "corvel.zeltor.resource.notfound");
      EXPECT_THAT(msgs[1].Args, ElementsAre("VirtualMachine", "vm-42"));
      EXPECT_EQ(msgs[1].DefaultMessage, "VirtualMachine vm-42 not found");
    }
  }
}

TEST_F(Idlang1ApiErrorTest, FailureWithoutFaultIsIOError) {
  struct Case {
    const char* name;
    std::optional<zt::Error> err;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"connection", errors::New("dial tcp 127.0.0.1:443: connection refused"),
       "dial tcp 127.0.0.1:443: connection refused"},
      {"no error", std::nullopt, "<nil>"},
      {"soap detail of another kind", SoapErr(nullptr), "ServerFaultCode: the call failed"},
      {"task without fault", TaskErr(nullptr), "task failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto msgs = Msgs(c.err);
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0], own_);
    EXPECT_EQ(msgs[1].Id, "corvel.zeltor.api.ioerror");
    EXPECT_THAT(msgs[1].Args, ElementsAre("Brannix Corvel Server (corveld)", c.text));
  }
}

TEST_F(Idlang1ApiErrorTest, CorveldFaultUsesCauseTexts) {
  // fault -> cause "disk full" -> inner fault -> cause "" -> innermost fault -> cause "quota"
  auto innermost = std::make_shared<FakeFault>();
  auto inner = std::make_shared<FakeFault>();
  auto fault = std::make_shared<FakeFault>();
  SetCause(inner->method_fault, innermost, "");
  SetCause(fault->method_fault, inner, "disk full");
  innermost->method_fault.FaultMessage = {{"ignored", {}, "not a localized text"}};
  SetCause(innermost->method_fault, nullptr, "quota");

  auto msgs = Msgs(SoapErr(fault));
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[1].Id, "corvel.zeltor.api.error");
  EXPECT_THAT(msgs[1].Args,
              ElementsAre("Brannix Corvel Server (corveld)", "ServerFaultCode: the call failed"));
  EXPECT_EQ(msgs[2], Text("disk full"));
  EXPECT_EQ(msgs[3], Text("quota"));

  // Only an empty cause text: the generic message stands alone; so it does without a strategy.
  auto empty = std::make_shared<FakeFault>();
  SetCause(empty->method_fault, nullptr, "");
  for (const auto& getter : {CorveldLocMsgsGetter(), std::shared_ptr<const Idlang1LocMsgsGetter>()}) {
    auto only = Msgs(TaskErr(empty), getter);
    ASSERT_EQ(only.size(), 2u);
    EXPECT_EQ(only[1].Id, "corvel.zeltor.api.error");
    EXPECT_THAT(only[1].Args, ElementsAre("Brannix Corvel Server (corveld)", "task failed"));
  }
}

TEST_F(Idlang1ApiErrorTest, CorveldPlacementFaultsGiveHostTexts) {
  const std::vector<idlang1::LocalizedMethodFault> hosts = {
      {std::make_shared<FakeFault>(), "host-1: no datastore"},
      {nullptr, ""},
      {nullptr, "host-3: in maintenance"}};
  auto no_compat = std::make_shared<FakeFault>("NoCompatibleHost");
  no_compat->no_compatible_host = hosts;
  SetCause(no_compat->method_fault, nullptr, "cause text not used");
  auto loadwise = std::make_shared<FakeFault>("GenericLoadwiseFault");
  loadwise->host_faults = hosts;

  for (const auto& fault : {no_compat, loadwise}) {
    SCOPED_TRACE(std::string(fault->FaultTypeName()));
    EXPECT_THAT(corveldLocMsgsGetter().GetLocMsgsFromMethodFault(*fault),
                ElementsAre(Text("host-1: no datastore"), Text(""), Text("host-3: in maintenance")));
    // The other strategies do not look at the host lists.
    EXPECT_THAT(idlang1LocMsgsFromFaultMsgs().GetLocMsgsFromMethodFault(*fault), IsEmpty());
  }
  EXPECT_EQ(Msgs(SoapErr(no_compat)).size(), 5u);
}

TEST_F(Idlang1ApiErrorTest, FaultMessagesOfTheCauseChain) {
  auto cause = std::make_shared<FakeFault>();
  cause->method_fault.FaultMessage = {{"quxam.cause", {{"0", std::int32_t{7}}}, "cause 7"}};
  auto fault = std::make_shared<FakeFault>();
  fault->method_fault.FaultMessage = {
      {"quxam.first", {{"host", std::string("h-1")}, {"ok", true}}, "first h-1"},
      {"quxam.second",
       {{"n", std::int64_t{-3}}, {"obj", idlang1::ManagedObjectReference{"HostSystem", "host-9"}}, {"x", {}}},
       "second"},
  };
  SetCause(fault->method_fault, cause, "localized text not used");

  auto msgs = Msgs(SoapErr(fault), LocMsgsFromFaultMsgs());
  ASSERT_EQ(msgs.size(), 5u);
  EXPECT_EQ(msgs[1].Id, "corvel.zeltor.api.error");
  EXPECT_EQ(msgs[2],
            (LocalizableMessage{"quxam.first", "first h-1", {"h-1", "true"}, std::nullopt, std::nullopt}));
  EXPECT_EQ(msgs[3],
            (LocalizableMessage{
                "quxam.second", "second", {"-3", "HostSystem:host-9", "<nil>"}, std::nullopt, std::nullopt}));
  EXPECT_EQ(msgs[4], (LocalizableMessage{"quxam.cause", "cause 7", {"7"}, std::nullopt, std::nullopt}));
}

TEST_F(Idlang1ApiErrorTest, LocaleComesFromTheCallersContext) {
  auto err = SoapErr(NotFound("VirtualMachine", "vm-42"));
  auto de = Msgs(err, CorveldLocMsgsGetter(), pkg::util::ContextWithAcceptLanguage(ctx_, "de-DE"));
  EXPECT_EQ(de.back().Localized, "VirtualMachine vm-42 nicht gefunden");
  auto none = Msgs(err, CorveldLocMsgsGetter(), std::nullopt);
  EXPECT_EQ(none.back().DefaultMessage, "VirtualMachine vm-42 not found");
  EXPECT_NE(none.back().Localized, "VirtualMachine vm-42 nicht gefunden");
}

TEST(GetIdlang1BaseMethodFault, FindsTheFaultAlongTheChain) {
  auto fault = std::make_shared<FakeFault>();
  EXPECT_EQ(getIdlang1BaseMethodFault(SoapErr(fault)), fault);
  EXPECT_EQ(getIdlang1BaseMethodFault(TaskErr(fault)), fault);
  EXPECT_EQ(getIdlang1BaseMethodFault(errors::Wrap(errors::Wrap(TaskErr(fault), "wait"), "reconfigure")),
            fault);
  EXPECT_EQ(getIdlang1BaseMethodFault(errors::New("timeout")), nullptr);
}

}  // namespace
}  // namespace zt::server::locerrors
