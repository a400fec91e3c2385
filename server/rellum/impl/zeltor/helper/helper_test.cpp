#include "server/rellum/impl/zeltor/helper/helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "rellumlib/rellum/std/errors/errors.h"
#include "server/kubelifecycle/kube_instance_catalog.h"
#include "server/rellum/errors.h"

namespace zt::server::rellum::impl::zeltor::helper {
namespace {

namespace stderrors = ::zt::rellumlib::rellum::std_::errors;
namespace errors = ::zt::platform::errors;
using ::testing::ElementsAre;

class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locerrors::SetErrMsgMap(locerrors::MsgCatalog{{"en",
                                                   {{"corvel.zeltor.systemerror", "system error"},
                                                    {"corvel.zeltor.cluster.notfound", "no supervisor on {0}"},
                                                    {"corvel.zeltor.cluster.restoring", "{0} restores"},
                                                    {"dup", "duplicate {0}"},
                                                    {"db", "database failed"}}}});
  }
  void TearDown() override {
    locerrors::SetErrMsgMap({});
    kubelifecycle::Catalog().RemoveAll();
  }
  Context ctx = Context::Background();
};

template <class R>
std::shared_ptr<const locerrors::Error> loc(const Context& ctx, const char* id, const char* arg) {
  return std::make_shared<R>(locerrors::newBaseError(ctx, id, arg));
}

// The identifier of the standard error and its message ids.
std::pair<std::string, std::vector<std::string>> described(const Error& err) {
  std::vector<std::string> ids;
  auto collect = [&](const auto* r) {
    if (r == nullptr) return false;
    for (const auto& m : r->Messages) ids.push_back(m.Id);
    return true;
  };
  if (collect(stderrors::RecordOf<stderrors::AlreadyExists>(err)) || collect(stderrors::RecordOf<stderrors::InvalidArgument>(err)) ||
      collect(stderrors::RecordOf<stderrors::NotFound>(err)) || collect(stderrors::RecordOf<stderrors::Error>(err)) ||
      collect(stderrors::RecordOf<stderrors::Unauthorized>(err)) ||
      collect(stderrors::RecordOf<stderrors::InternalServerError>(err)) ||
      collect(stderrors::RecordOf<stderrors::Unauthenticated>(err))) {
    return {err.Message(), ids};
  }
  return {"not a standard error: " + err.Message(), ids};
}

TEST_F(HelperTest, GetRellumErrorMapsEachKind) {
  stderrors::Unauthorized unauthorized;
  unauthorized.Messages = SingleMessage(ctx, "dup", {"u"});
  stderrors::Unauthenticated unauthenticated;
  unauthenticated.Messages = SingleMessage(ctx, "dup", {"x"});
  auto system = std::make_shared<locerrors::SystemError>(locerrors::newBaseError(ctx, "dup", "s"), std::nullopt);
  system->InternalErr = locerrors::ToError(loc<locerrors::InvalidArgumentError>(ctx, "dup", "inner"));

  struct Case {
    const char* name;
    Error in;
    std::string kind;
    std::vector<std::string> ids;
  };
  const std::string p = "example.brannix.rellum.std.errors.";
  std::vector<Case> cases = {
      {"lb already exists", locerrors::ToError(loc<locerrors::LBAlreadyExistsError>(ctx, "dup", "a")), p + "already_exists", {"dup"}},
      {"already exists", locerrors::ToError(loc<locerrors::AlreadyExistsError>(ctx, "dup", "a")), p + "already_exists", {"dup"}},
      {"invalid argument", locerrors::ToError(loc<locerrors::InvalidArgumentError>(ctx, "dup", "a")), p + "invalid_argument", {"dup"}},
      {"resource not found", locerrors::ToError(locerrors::NewResourceNotFoundError(ctx, "T", "id")), p + "not_found",
       {locerrors::NewResourceNotFoundError(ctx, "T", "id")->GetLocMsgs()[0].Id}},
      {"database error", locerrors::ToError(locerrors::NewDBError(ctx, errors::New("boom"))), p + "error",
       {locerrors::NewDBError(ctx, errors::New("boom"))->GetLocMsgs()[0].Id}},
      {"system error keeps its own messages", locerrors::ToError(system), p + "error", {"dup"}},
      {"plain error", errors::New("boom"), p + "error", {"corvel.zeltor.systemerror"}},
      {"wrapped localized error", errors::Wrap(locerrors::ToError(loc<locerrors::InvalidArgumentError>(ctx, "dup", "a")), "ctx"),
       p + "error", {"corvel.zeltor.systemerror"}},
      {"unauthorized passes", stderrors::ToError(unauthorized), p + "unauthorized", {"dup"}},
      {"unauthenticated does not", stderrors::ToError(unauthenticated), p + "error", {"corvel.zeltor.systemerror"}},
      {"internal server error does not", stderrors::ToError(stderrors::InternalServerError{}), p + "error",
       {"corvel.zeltor.systemerror"}},
  };
  EXPECT_FALSE(GetRellumError(ctx, std::nullopt));
  for (const Case& c : cases) {
    auto out = GetRellumError(ctx, c.in);
    ASSERT_TRUE(out) << c.name;
    auto [kind, ids] = described(*out);
    EXPECT_EQ(kind, c.kind) << c.name;
    EXPECT_EQ(ids, c.ids) << c.name;
  }
  // Passed-through records are the same error; mapped ones carry no error type.
  Error un = stderrors::ToError(unauthorized);
  EXPECT_TRUE(GetRellumError(ctx, un)->SameAs(un));
  const auto* mapped = stderrors::RecordOf<stderrors::Error>(*GetRellumError(ctx, errors::New("x")));
  ASSERT_NE(mapped, nullptr);
  EXPECT_FALSE(mapped->ErrorType);
}

TEST_F(HelperTest, LocerrorToRellumErrorMarksTheType) {
  Error sys = LocerrorToRellumError(locerrors::NewSystemError(ctx, errors::New("x")));
  const auto* ise = stderrors::RecordOf<stderrors::InternalServerError>(sys);
  ASSERT_NE(ise, nullptr);
  EXPECT_EQ(ise->ErrorType->value, "INTERNAL_SERVER_ERROR");
  Error inv = LocerrorToRellumError(loc<locerrors::InvalidArgumentError>(ctx, "dup", "a"));
  const auto* plain = stderrors::RecordOf<stderrors::Error>(inv);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->ErrorType->value, "ERROR");
  EXPECT_EQ(plain->Messages[0].Id, "dup");
}

TEST_F(HelperTest, LookupsAndRestoreChecks) {
  kubelifecycle::KubeInstanceRecord r;
  r.Config.InstanceID = "sv-1";
  r.Config.ClusterID = "domain-c8";
  r.State = "APPLY";
  r.RestoreReconcile = true;
  ASSERT_TRUE(kubelifecycle::Catalog().AddNew(kubelifecycle::NewKubeInstanceFromRecord(r)));

  auto found = GetKubeInstanceOrNotFound(ctx, "domain-c8");
  ASSERT_TRUE(found);
  auto restoring = RestoreReconcileCheck(ctx, **found, "domain-c8");
  ASSERT_FALSE(restoring);
  const auto* state = stderrors::RecordOf<stderrors::NotAllowedInCurrentState>(restoring.error());
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->Messages[0].Id, "corvel.zeltor.cluster.restoring");
  EXPECT_THAT(state->Messages[0].Args, ElementsAre("domain-c8"));
  EXPECT_FALSE(state->ErrorType);
  EXPECT_FALSE(RestoreReconcileCheckSupervisor(ctx, **found, "sv-1"));

  auto missing = GetKubeInstanceOrNotFound(ctx, "domain-c8:uuid");  // not cut: not found
  ASSERT_FALSE(missing);
  const auto* nf = stderrors::RecordOf<stderrors::NotFound>(missing.error());
  ASSERT_NE(nf, nullptr);
  EXPECT_EQ(nf->Messages[0].Id, "corvel.zeltor.cluster.notfound");
  EXPECT_THAT(nf->Messages[0].Args, ElementsAre("domain-c8:uuid"));
  EXPECT_NE(stderrors::RecordOf<stderrors::Unsupported>(GetKubeInstanceOrUnsupported(ctx, "domain-c1").error()), nullptr);
  EXPECT_TRUE(GetKubeInstanceOrUnsupportedSupervisor(ctx, "sv-1"));
  EXPECT_NE(stderrors::RecordOf<stderrors::Unsupported>(GetKubeInstanceOrUnsupportedSupervisor(ctx, "sv-2").error()), nullptr);
}

}  // namespace
}  // namespace zt::server::rellum::impl::zeltor::helper
