#include "server/crvlib/zones/zones.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/locerrors/idlang1.h"
#include "server/locerrors/locerrors.h"
#include "testing/restfake/restfake.h"
#include "testing/restfake/zones.h"
#include "testing/support/support.h"
#include "trelkit/rellum/rest/resttest/resttest.h"

namespace zt::server::crvlib::zones {
namespace {

namespace fake = ::zt::test::restfake;
namespace errors = ::zt::platform::errors;
using test::Must;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr std::string_view kZones = "/api/corvel/consumption-domains/zones";
constexpr std::string_view kAssoc = "/api/corvel/consumption-domains/zone-associations/cluster";

// The message id and arguments of the localized error in err, or its kind's absence.
struct Loc {
  std::string kind;
  std::string id;
  std::vector<std::string> args;
};
Loc LocOf(const Error& err) {
  auto p = errors::As<locerrors::LocErrorPtr>(err);
  if (p == nullptr || *p == nullptr) return {"none", "", {}};
  const locerrors::Error* e = p->get();
  std::string kind = dynamic_cast<const locerrors::InvalidArgumentError*>(e) ? "InvalidArgument"
                     : dynamic_cast<const locerrors::Idlang1ApiError*>(e) ? "Idlang1Api"
                     : dynamic_cast<const locerrors::SystemError*>(e)     ? "System"
                                                                          : "other";
  if (dynamic_cast<const locerrors::Idlang1ApiError*>(e)) return {kind, "", {}};
  auto msgs = e->GetLocMsgs();
  if (msgs.empty()) return {kind, "", {}};
  return {kind, msgs[0].Id, msgs[0].Args};
}

// The catalog entries of the errors under test (an unknown id would read as another message).
struct Catalog {
  Catalog() {
    locerrors::MsgCatalog::mapped_type en;
    for (const char* id : {"corvel.zeltor.zones.required", "corvel.zeltor.zones.duplicate",
                           "corvel.zeltor.zones.notfound", "corvel.zeltor.zones.cluster.association.required",
                           "corvel.zeltor.systemerror"})
      en[id] = std::string(id) + " {0}";
    locerrors::SetErrMsgMap(locerrors::MsgCatalog{{"en", en}});
  }
  ~Catalog() { locerrors::SetErrMsgMap({}); }
};

struct Fixture {
  Catalog catalog;
  rest::resttest::Fake<fake::Zones> peer = Must(rest::resttest::Fake<fake::Zones>::Start());
  Context ctx = Context::Background();
  ZoneResolverPtr resolver = NewDefaultZoneResolver(NewZoneManager(peer.client),
                                                    NewClusterAssociationsManager(peer.client));

  // Zones with their clusters.
  void Seed(const std::vector<std::pair<std::string, std::vector<std::string>>>& zones) {
    auto zm = NewZoneManager(peer.client);
    auto am = NewAssociationManager(peer.client);
    for (const auto& [zone, clusters] : zones) {
      (void)Must(zm->CreateZone(ctx, {.ZoneID = zone}));
      std::vector<MOR> refs;
      for (const std::string& c : clusters)
        refs.push_back(MOR{"ClusterComputeResource", c});
      if (!refs.empty()) (void)Must(am->AddClusters(ctx, zone, refs));
    }
    peer.srv->ClearCalls();
  }
  std::size_t CallsTo(std::string_view path) { return peer.srv->CallsTo("GET", path).size(); }
};

TEST(ZoneResolver, ResolvesEachZoneToItsOneCluster) {
  Fixture f;
  f.Seed({{"a", {"domain-c1"}}, {"b", {"domain-c2"}}, {"c", {"domain-c3"}}, {"d", {"domain-c4"}}});
  DeploymentTarget t = Must(f.resolver->ResolveRequiredFaultDomainZones(f.ctx, {"c", "a", "b"}));
  ASSERT_EQ(t.FaultDomainZones.size(), 3u);
  std::vector<std::string> got;
  for (const FaultDomainZone& z : t.FaultDomainZones) {
    ASSERT_EQ(z.ClusterComputeResources.size(), 1u) << z.ID;
    EXPECT_EQ(z.ClusterComputeResources[0].Type, "ClusterComputeResource");
    got.push_back(z.ID + "=" + z.ClusterComputeResources[0].Value);
  }
  EXPECT_THAT(got, UnorderedElementsAre("a=domain-c1", "b=domain-c2", "c=domain-c3"));
  EXPECT_EQ(f.peer.srv->CallsTo("GET", kAssoc).back().raw_query, "zones=c&zones=a&zones=b");

  // The plain form with no names still asks the zones service and answers an empty target.
  f.peer.srv->ClearCalls();
  DeploymentTarget empty = Must(f.resolver->ResolveFaultDomainZones(f.ctx, {}));
  EXPECT_TRUE(empty.FaultDomainZones.empty());
  EXPECT_EQ(f.CallsTo(kZones), 1u);
}

TEST(ZoneResolver, Errors) {
  Fixture f;
  f.Seed({{"a", {"domain-c1"}}, {"two", {"domain-c2", "domain-c3"}}, {"none", {}}});
  struct Case {
    std::vector<std::string> zones;
    bool required;
    std::string id;
    std::vector<std::string> args;
    std::size_t zoneCalls;  // requests to the zones service
  } cases[] = {
      {{"a", "two"}, true, "corvel.zeltor.zones.required", {}, 0},
      {{}, true, "corvel.zeltor.zones.required", {}, 0},
      {{"a", "a", "a"}, true, "corvel.zeltor.zones.duplicate", {"a"}, 1},
      {{"a", "two"}, false, "corvel.zeltor.zones.cluster.association.required", {"two"}, 1},
      {{"none"}, true, "corvel.zeltor.zones.cluster.association.required", {"none"}, 1},
  };
  for (const Case& c : cases) {
    f.peer.srv->ClearCalls();
    auto r = c.required ? f.resolver->ResolveRequiredFaultDomainZones(f.ctx, c.zones)
                        : f.resolver->ResolveFaultDomainZones(f.ctx, c.zones);
    ASSERT_FALSE(r) << c.id;
    Loc l = LocOf(r.error());
    EXPECT_EQ(l.kind, "InvalidArgument") << c.id;
    EXPECT_EQ(l.id, c.id);
    EXPECT_EQ(l.args, c.args) << c.id;
    EXPECT_EQ(f.CallsTo(kZones), c.zoneCalls) << c.id;
  }

  // Unknown names: every one is an argument, in any order.
  auto r = f.resolver->ResolveFaultDomainZones(f.ctx, {"a", "b", "c"});
  ASSERT_FALSE(r);
  Loc l = LocOf(r.error());
  EXPECT_EQ(l.id, "corvel.zeltor.zones.notfound");
  EXPECT_THAT(l.args, UnorderedElementsAre("b", "c"));

  // A failing zones service is reported before the duplicate check, as a management-API error;
  // so is a failing association service.
  f.peer.srv->Fail("GET", std::string(kZones), fake::Status(500), 1);
  auto down = f.resolver->ResolveFaultDomainZones(f.ctx, {"a", "a"});
  ASSERT_FALSE(down);
  EXPECT_EQ(LocOf(down.error()).kind, "Idlang1Api");
  f.peer.srv->Fail("GET", std::string(kAssoc), fake::Status(503), 1);
  auto assocDown = f.resolver->ResolveFaultDomainZones(f.ctx, {"a"});
  ASSERT_FALSE(assocDown);
  EXPECT_EQ(LocOf(assocDown.error()).kind, "Idlang1Api");
}

// Hands out the fake's client, or fails, and counts the calls.
class FakeRest : public CORVELDRest {
 public:
  explicit FakeRest(rest::ClientPtr c) : c(std::move(c)) {}
  Result<rest::ClientPtr> GetRestClientForCORVELDExtension(const Context&) override {
    ++calls;
    if (!c) return std::unexpected(errors::New("no session"));
    return c;
  }
  rest::ClientPtr c;
  int calls = 0;
};

TEST(LazyZoneResolver, AsksForTheClientOnEveryCall) {
  Fixture f;
  f.Seed({{"a", {"domain-c1"}}});
  auto holder = std::make_shared<FakeRest>(f.peer.client);
  LazyZoneResolver lazy(holder);
  DeploymentTarget t = Must(lazy.ResolveRequiredFaultDomainZones(f.ctx, {"a"}));
  ASSERT_EQ(t.FaultDomainZones.size(), 1u);
  (void)Must(lazy.ResolveFaultDomainZones(f.ctx, {"a"}));
  EXPECT_EQ(holder->calls, 2);
  LazyClusterAssociationsManager pairs(holder);
  auto items = Must(pairs.ListZoneClusterAssociations(f.ctx, {{"a"}, {}}));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Cluster, "domain-c1");

  // Without a client: a system error, and neither service is asked.
  holder->c = nullptr;
  f.peer.srv->ClearCalls();
  auto r = lazy.ResolveFaultDomainZones(f.ctx, {"a"});
  ASSERT_FALSE(r);
  EXPECT_EQ(LocOf(r.error()).kind, "System");
  EXPECT_EQ(LocOf(r.error()).id, "corvel.zeltor.systemerror");
  EXPECT_TRUE(f.peer.srv->Calls().empty());
  EXPECT_EQ(test::MustFail(pairs.ListZoneClusterAssociations(f.ctx, {{"a"}, {}})), "no session");
}

}  // namespace
}  // namespace zt::server::crvlib::zones
