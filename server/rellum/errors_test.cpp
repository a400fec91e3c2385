#include "server/rellum/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rellumrt/bindings/error_values.h"
#include "rellumrt/data/values.h"
#include "server/locerrors/locerrors.h"
#include "server/pkg/util/locale.h"

namespace zt::server::rellum {
namespace {

namespace data = ::zt::rellumrt::data;
namespace errors = ::zt::platform::errors;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RellumErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locerrors::SetErrMsgMap(locerrors::MsgCatalog{
        {"en",
         {{"corvel.zeltor.unknown.locerror", "unknown {0} [{1}]"},
          {"corvel.zeltor.crv.cluster.notfound", "cluster {0} not found"},
          {"corvel.zeltor.workload.notfound", "namespace {0} not found"},
          {"corvel.zeltor.vmclass.notFound", "VM class {0} not found"},
          {"example.brannix.rellum.std.errors.not_found", "not found"},
          {"ise", "internal error {0} at {1}"},
          {"bad", "bad {0}: {1}"}}},
        {"de", {{"corvel.zeltor.workload.notfound", "Namespace {0} nicht gefunden"}}},
    });
  }
  void TearDown() override { locerrors::SetErrMsgMap({}); }

  Context ctx_ = Context::Background();
};

// The error_type the record's error value carries, absent when the optional is unset.
std::optional<std::string> ErrorTypeOf(const data::ErrorValuePtr& ev) {
  auto opt = ev->Optional("error_type");
  if (!opt.has_value() || (*opt)->Value() == nullptr) return std::nullopt;
  auto text = (*opt)->String();
  return text.has_value() ? std::optional<std::string>(*text) : std::nullopt;
}

template <class R>
data::ErrorValuePtr ValueOf(const R& record) {
  auto dv = stderrors::GetDataValue__(record);
  if (!dv.has_value()) return nullptr;
  return data::As<data::ErrorValue>(*dv);
}

TEST_F(RellumErrorsTest, NotFoundPicksTheMessageByResourceType) {
  struct Case {
    std::string type;
    std::string id;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"ClusterComputeResource", "corvel.zeltor.crv.cluster.notfound", {"domain-c8"}},
      {"example.brannix.corvel.namespaces.Instance", "corvel.zeltor.workload.notfound", {"domain-c8"}},
      {"example.brannix.corvel.namespace_management.VirtualMachineClass",
       "corvel.zeltor.vmclass.notFound",
       {"domain-c8"}},
      {"clustercomputeresource", "example.brannix.rellum.std.errors.not_found", {}},
      {"Datastore", "example.brannix.rellum.std.errors.not_found", {}},
      {"", "example.brannix.rellum.std.errors.not_found", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    stderrors::NotFound nf = NotFound(ctx_, c.type, "domain-c8");
    ASSERT_EQ(nf.Messages.size(), 1u);
    EXPECT_EQ(nf.Messages[0].Id, c.id);
    EXPECT_EQ(nf.Messages[0].Args, c.args);
    EXPECT_FALSE(nf.Messages[0].Params.has_value());
    EXPECT_FALSE(nf.ErrorType.has_value());
    EXPECT_EQ(nf.Data, nullptr);
  }
  stderrors::NotFound ns = NotFound(ctx_, kNamespaceInstanceResourceType, "ns-1");
  EXPECT_EQ(ns.Messages[0].DefaultMessage, "namespace ns-1 not found");
  data::ErrorValuePtr ev = ValueOf(ns);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->Name(), "example.brannix.rellum.std.errors.not_found");
  EXPECT_EQ(ErrorTypeOf(ev), std::nullopt);
}

TEST_F(RellumErrorsTest, InternalServerErrorTakesNoArguments) {
  stderrors::InternalServerError ise = InternalServerError(ctx_, "ise");
  ASSERT_EQ(ise.Messages.size(), 1u);
  EXPECT_EQ(ise.Messages[0].Id, "ise");
  EXPECT_THAT(ise.Messages[0].Args, IsEmpty());
  EXPECT_EQ(ise.Messages[0].DefaultMessage, "internal error {0} at {1}");
  EXPECT_FALSE(ise.ErrorType.has_value());
  data::ErrorValuePtr ev = ValueOf(ise);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ErrorTypeOf(ev), std::nullopt);
}

TEST_F(RellumErrorsTest, NewBuildersSetTheirErrorTypeAndOneMessage) {
  struct Case {
    std::string name;
    std::function<data::ErrorValuePtr()> build;
    std::string identifier;
    std::string error_type;
  };
  const auto arg_err = errors::New("no such switch");
  const std::vector<Case> cases = {
      {"NewError", [&] { return ValueOf(*NewError(ctx_, "bad", "net", arg_err)); },
       "example.brannix.rellum.std.errors.error", "ERROR"},
      {"NewNotFound", [&] { return ValueOf(*NewNotFound(ctx_, "bad", "net", arg_err)); },
       "example.brannix.rellum.std.errors.not_found", "NOT_FOUND"},
      {"NewInvalidArgument", [&] { return ValueOf(*NewInvalidArgument(ctx_, "bad", "net", arg_err)); },
       "example.brannix.rellum.std.errors.invalid_argument", "INVALID_ARGUMENT"},
      {"NewNotAllowedInCurrentState",
       [&] { return ValueOf(*NewNotAllowedInCurrentState(ctx_, "bad", "net", arg_err)); },
       "example.brannix.rellum.std.errors.not_allowed_in_current_state", "NOT_ALLOWED_IN_CURRENT_STATE"},
      {"NewUnsupported", [&] { return ValueOf(*NewUnsupported(ctx_, "bad", "net", arg_err)); },
       "example.brannix.rellum.std.errors.unsupported", "UNSUPPORTED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    data::ErrorValuePtr ev = c.build();
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->Name(), c.identifier);
    EXPECT_EQ(ErrorTypeOf(ev), c.error_type);
    auto msgs = ev->List("messages");
    ASSERT_TRUE(msgs.has_value());
    ASSERT_EQ((*msgs)->List().size(), 1u);
    auto msg = data::As<data::StructValue>((*msgs)->Get(0));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->String("id").value_or("?"), "bad");
    EXPECT_EQ(msg->String("default_message").value_or("?"), "bad net: no such switch");
  }

  // The record itself: argument texts in order, an integer as its literal.
  auto ia = NewInvalidArgument(ctx_, "bad", 42, arg_err);
  ASSERT_EQ(ia->Messages.size(), 1u);
  EXPECT_THAT(ia->Messages[0].Args, ElementsAre("42", "no such switch"));
  EXPECT_EQ(ia->Data, nullptr);
}

TEST_F(RellumErrorsTest, ResourceInUseIsAnErrorCarryingTheRecord) {
  zt::Error err = ResourceInUse(ctx_, "bad", "ns-1", "in use");
  EXPECT_EQ(err.Message(), "example.brannix.rellum.std.errors.resource_in_use");
  const stderrors::ResourceInUse* record = stderrors::RecordOf<stderrors::ResourceInUse>(err);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->Messages.size(), 1u);
  EXPECT_EQ(record->Messages[0].DefaultMessage, "bad ns-1: in use");

  data::ErrorValuePtr ev = rellumrt::bindings::GetRELLUMError(err);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->Name(), "example.brannix.rellum.std.errors.resource_in_use");
  EXPECT_EQ(ErrorTypeOf(ev), "RESOURCE_IN_USE");
}

TEST_F(RellumErrorsTest, MessagesFollowTheCallersLocale) {
  auto plain = NotFound(ctx_, kNamespaceInstanceResourceType, "ns-1");
  EXPECT_FALSE(plain.Messages[0].Localized.has_value());

  auto de = pkg::util::ContextWithAcceptLanguage(ctx_, "de-DE,de;q=0.9");
  auto localized = NotFound(de, kNamespaceInstanceResourceType, "ns-1");
  EXPECT_EQ(localized.Messages[0].DefaultMessage, "namespace ns-1 not found");
  EXPECT_EQ(localized.Messages[0].Localized, "Namespace ns-1 nicht gefunden");
}

TEST_F(RellumErrorsTest, UnknownIdsAndAMissingCatalogFallBack) {
  auto nf = NewNotFound(ctx_, "no.such.id", "a", "b");
  EXPECT_EQ(nf->Messages[0].Id, "corvel.zeltor.unknown.locerror");
  EXPECT_EQ(nf->Messages[0].DefaultMessage, "unknown no.such.id [a, b]");
  EXPECT_THAT(nf->Messages[0].Args, ElementsAre("a", "b"));

  locerrors::SetErrMsgMap({});
  auto empty = NotFound(ctx_, kClusterResourceType, "domain-c8");
  ASSERT_EQ(empty.Messages.size(), 1u);
  EXPECT_EQ(empty.Messages[0].Id, "corvel.zeltor.unknown.locerror");
  EXPECT_EQ(empty.Messages[0].DefaultMessage, "");
  EXPECT_FALSE(empty.Messages[0].Localized.has_value());
}

}  // namespace
}  // namespace zt::server::rellum
