#include "server/rellum/impl/zeltor/clusters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "rellumlib/rellum/std/errors/errors.h"
#include "rellumrt/core/context.h"
#include "server/kubelifecycle/kube_instance_catalog.h"
#include "server/locerrors/locerrors.h"
#include "server/rellum/impl/zeltor/modify_specs.h"

namespace zt::server::rellum::impl::zeltor {
namespace {

namespace stderrors = ::zt::rellumlib::rellum::std_::errors;

TEST(IdentifierTest, CutAndSuffixRules) {
  const std::pair<const char*, const char*> cuts[] = {
      {"domain-c8:6e3c", "domain-c8"}, {"domain-c8", "domain-c8"}, {":6e3c", ":6e3c"},
      {"a:b:c", "a:b"},                {"domain-c8:", "domain-c8"}, {"", ""},
  };
  for (auto [in, want] : cuts) EXPECT_EQ(cutID(in), want) << in;
  EXPECT_EQ(cutID(cutID("domain-c8:6e3c")), "domain-c8");  // a bare id stays bare: the rule may run twice
  auto uuid = GetCRVUUIDFn().Override([] { return std::string("6e3c"); });
  EXPECT_EQ(toGlobalID("domain-c8"), "domain-c8:6e3c");
  EXPECT_EQ(toGlobalID("domain-c8:6e3c"), "domain-c8:6e3c:6e3c");
}

class ClustersListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locerrors::SetErrMsgMap(locerrors::MsgCatalog{{"en",
                                                   {{"corvel.zeltor.cluster.list.cluster.name.error", "no name"},
                                                    {"corvel.zeltor.authorization.unauthorized", "unauthorized"}}}});
    // The tests Set their own; the value in force comes back at the end.
    authz_.emplace(GetClusterAuthzFn().Override(GetClusterAuthzFn().Get()));
    exec_ = rellumrt::core::NewExecutionContext(rellumrt::core::NewApplicationContext(), rellumrt::core::NewSecurityContextImpl());
  }
  void TearDown() override {
    authz_.reset();
    kubelifecycle::Catalog().RemoveAll();
    locerrors::SetErrMsgMap({});
  }
  void addSupervisor(std::string id, std::string cluster) {
    kubelifecycle::KubeInstanceRecord r;
    r.Config.InstanceID = std::move(id);
    r.Config.ClusterID = std::move(cluster);
    r.State = "APPLY";
    ASSERT_TRUE(kubelifecycle::Catalog().AddNew(kubelifecycle::NewKubeInstanceFromRecord(std::move(r))));
  }
  bool authorized() const { return exec_->SecurityContext()->authorized; }

  std::optional<platform::sync::Setting<ClusterAuthzFn>::Scoped> authz_;
  ExecutionContextPtr exec_;
  ClustersImpl impl_{nullptr};
  int asked_ = 0;
};

TEST_F(ClustersListTest, EmptyCatalogIsAuthorizedWithoutAQuestion) {
  GetClusterAuthzFn().Set([this](const Context&, const ExecutionContextPtr&, const std::unordered_set<MOR>&)
      -> Result<std::unordered_map<MOR, bool>> {
    ++asked_;
    return std::unordered_map<MOR, bool>{};
  });
  auto list = impl_.List(exec_);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(asked_, 0);
  EXPECT_TRUE(authorized());
}

TEST_F(ClustersListTest, FailedQuestionIsReturnedAndUngrantedSupervisorsAreHidden) {
  addSupervisor("sv-1", "domain-c1");
  addSupervisor("sv-2", "domain-c2");
  std::unordered_set<MOR> seen;
  stderrors::Unauthorized refused;
  GetClusterAuthzFn().Set([&](const Context&, const ExecutionContextPtr&, const std::unordered_set<MOR>& refs)
      -> Result<std::unordered_map<MOR, bool>> {
    seen = refs;
    return std::unexpected(stderrors::ToError(refused));
  });
  auto failed = impl_.List(exec_);
  ASSERT_FALSE(failed);
  EXPECT_NE(stderrors::RecordOf<stderrors::Unauthorized>(failed.error()), nullptr);
  EXPECT_EQ(seen, (std::unordered_set<MOR>{{"ClusterComputeResource", "domain-c1"}, {"ClusterComputeResource", "domain-c2"}}));
  EXPECT_FALSE(authorized());

  // Nothing granted (one refused, one missing from the answer): an empty, authorized list.
  GetClusterAuthzFn().Set([](const Context&, const ExecutionContextPtr&, const std::unordered_set<MOR>&)
      -> Result<std::unordered_map<MOR, bool>> {
    return std::unordered_map<MOR, bool>{{{"ClusterComputeResource", "domain-c1"}, false}};
  });
  auto hidden = impl_.List(exec_);
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(hidden->empty());
  EXPECT_TRUE(authorized());
}

TEST_F(ClustersListTest, AnUnreadableNameEndsTheList) {
  addSupervisor("sv-1", "domain-c1");
  GetClusterAuthzFn().Set([](const Context&, const ExecutionContextPtr&, const std::unordered_set<MOR>&)
      -> Result<std::unordered_map<MOR, bool>> {
    return std::unordered_map<MOR, bool>{{{"ClusterComputeResource", "domain-c1"}, true}};
  });
  auto list = impl_.List(exec_);  // no management-server client to read the name with
  ASSERT_FALSE(list);
  const auto* ise = stderrors::RecordOf<stderrors::InternalServerError>(list.error());
  ASSERT_NE(ise, nullptr);
  ASSERT_EQ(ise->Messages.size(), 1u);
  EXPECT_EQ(ise->Messages[0].Id, "corvel.zeltor.cluster.list.cluster.name.error");
}

TEST_F(ClustersListTest, WithoutACallerIdentityTheQuestionIsUnauthenticated) {
  auto got = GetClusterAuthzImpl(Context::Background(), exec_, {{"ClusterComputeResource", "domain-c1"}});
  ASSERT_FALSE(got);
  EXPECT_NE(stderrors::RecordOf<stderrors::Unauthenticated>(got.error()), nullptr);
}

}  // namespace
}  // namespace zt::server::rellum::impl::zeltor
