// IP pools over HTTPS: allocation by id, release and reuse on the default pool, pool creation and
// updates with their faults, and the range expansion with its carry and refusals.
#include "trelkit/simulator/ip_pool_manager.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "testing/support/support.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator::ippool_test {
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;
using Strings = std::vector<std::string>;

TEST(IpRangeExpansion, CarriesListsInOrderAndRefusesWhatItCannotHold) {
  EXPECT_EQ(test::Must(ExpandIpRange("10.0.0.250#10", false)),
            (Strings{"10.0.0.250", "10.0.0.251", "10.0.0.252", "10.0.0.253", "10.0.0.254", "10.0.0.255", "10.0.1.0",
                     "10.0.1.1", "10.0.1.2", "10.0.1.3"}));
  EXPECT_EQ(test::Must(ExpandIpRange("10.0.0.1#3,10.0.1.1#2", false)),
            (Strings{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.1.1", "10.0.1.2"}));
  EXPECT_EQ(test::Must(ExpandIpRange(" 10.0.0.1#1", false)), Strings{"10.0.0.1"});
  EXPECT_EQ(test::Must(ExpandIpRange("2001:4860:0:2001::fe#3", true)),
            (Strings{"2001:4860:0:2001::fe", "2001:4860:0:2001::ff", "2001:4860:0:2001::100"}));
  EXPECT_EQ(test::Must(ExpandIpRange("10.1.1.1#2", true)), (Strings{"10.1.1.1", "10.1.1.2"}));
  EXPECT_EQ(test::Must(ExpandIpRange("::ffff:10.1.1.1#1", false)), Strings{"10.1.1.1"});
  EXPECT_TRUE(test::Must(ExpandIpRange("10.0.0.1#0", false)).empty());

  struct Bad {
    std::string range;
    bool ipv6;
    std::string message;
  };
  const Bad bad[] = {
      {"10.0.0.1", false, "format of range should be ip#number; got \"10.0.0.1\""},
      {"", false, "format of range should be ip#number; got \"\""},
      {"2001::1#2", false, "bad ip format: \"2001::1\""},
      {"10.0.0.1# 2", false, "strconv.ParseInt: parsing \" 2\": invalid syntax"},
      {"255.255.255.254#3", false, "range \"255.255.255.254#3\" runs past the last address"},
      {"10.0.0.1#65537", false, "range \"10.0.0.1#65537\" gives more than 65536 addresses"},
      {"10.0.0.1#3,10.0.0.2#2", false, "range \"10.0.0.2#2\" repeats the address 10.0.0.2"},
      {"10.0.0.0#300", false, ""},  // carries on into 10.0.1.x: no address twice
  };
  for (const Bad& b : bad) {
    Result<Strings> r = ExpandIpRange(b.range, b.ipv6);
    if (b.message.empty()) {
      ASSERT_TRUE(r.has_value()) << b.range;
      EXPECT_EQ(r->size(), 300u);
      EXPECT_EQ(r->back(), "10.0.1.43");
      continue;
    }
    ASSERT_FALSE(r.has_value()) << b.range;
    EXPECT_EQ(r.error().Message(), b.message);
  }
}

class IpPoolTest : public LoggedInTest {
 protected:
  MOR mgr() const { return ManagerRef("IpPoolManager"); }

  Result<std::string> Allocate(int32_t pool, const std::string& id, bool v6 = false) {
    xml::Value req = Request(v6 ? tdesc::AllocateIpv6Address : tdesc::AllocateIpv4Address, mgr());
    req.FieldByName("PoolId")->SetInt(pool);
    req.FieldByName("AllocationId")->SetStr(id);
    ZT_TRY(xml::Value res, Call(v6 ? mdesc::AllocateIpv6AddressBody : mdesc::AllocateIpv4AddressBody, req));
    return Text(res, "Returnval");
  }
  Status Release(int32_t pool, const std::string& id) {
    xml::Value req = Request(tdesc::ReleaseIpAllocation, mgr());
    req.FieldByName("PoolId")->SetInt(pool);
    req.FieldByName("AllocationId")->SetStr(id);
    ZT_TRY(xml::Value res, Call(mdesc::ReleaseIpAllocationBody, req));
    (void)res;
    return {};
  }
  std::vector<xml::Value> Pools() {
    xml::Value res = test::Must(Call(mdesc::QueryIpPoolsBody, Request(tdesc::QueryIpPools, mgr())));
    std::vector<xml::Value> out;
    for (const xml::Value& p : res.FieldByName("Returnval")->Items()) out.push_back(HeldOf(p).Clone());
    return out;
  }
  int64_t Counter(int32_t id, std::string_view field) {
    for (const xml::Value& p : Pools()) {
      if (p.FieldByName("Id")->Int() == id) return p.FieldByName(field)->Int();
    }
    ADD_FAILURE() << "no pool " << id;
    return 0;
  }
  static xml::Value PoolRecord(std::string v4range, int32_t id = 0) {
    xml::Value p = xml::Value::Zero(tdesc::IpPool);
    p.FieldByName("Id")->SetInt(id);
    p.FieldByName("Name")->SetStr("p");
    xml::Value c = xml::Value::Zero(tdesc::IpPoolIpPoolConfigInfo);
    c.FieldByName("Range")->SetStr(std::move(v4range));
    AssignValue(*p.FieldByName("Ipv4Config"), c);
    return p;
  }
  static std::string FaultString(const Error& e) {
    const xml::Value* soap = trel25::soap::ToSoapFault(e);
    return soap == nullptr ? std::string() : trel25::soap::FaultString(*soap);
  }
};

TEST_F(IpPoolTest, AllocationByIdReleaseAndReuseOnTheDefaultPool) {
  EXPECT_EQ(test::Must(Allocate(1, "a")), "10.10.10.251");
  EXPECT_EQ(test::Must(Allocate(1, "a")), "10.10.10.251");  // the same id keeps its address
  EXPECT_EQ(Counter(1, "AvailableIpv4Addresses"), 249);
  EXPECT_EQ(Counter(1, "AllocatedIpv4Addresses"), 1);
  EXPECT_EQ(test::Must(Allocate(1, "a", true)), "2001:4860:0:2001::fb");
  EXPECT_EQ(test::Must(Allocate(1, "b")), "10.10.10.250");

  xml::Value q = Request(tdesc::QueryIPAllocations, mgr());
  q.FieldByName("PoolId")->SetInt(1);
  q.FieldByName("ExtensionKey")->SetStr("a");
  xml::Value both = test::Must(Call(mdesc::QueryIPAllocationsBody, q));
  ASSERT_EQ(both.FieldByName("Returnval")->Items().size(), 2u);
  EXPECT_EQ(Text(HeldOf(both.FieldByName("Returnval")->Items()[0]), "IpAddress"), "10.10.10.251");

  test::MustOk(Release(1, "a"));
  test::MustOk(Release(1, "never-allocated"));
  EXPECT_EQ(Counter(1, "AllocatedIpv4Addresses"), 1);
  EXPECT_EQ(test::Must(Allocate(1, "c")), "10.10.10.251");  // the released address comes back
  EXPECT_EQ(test::Must(Allocate(1, "d", true)), "2001:4860:0:2001::fb");

  // The rest of the pool, then nothing is left.
  std::set<std::string> held = {"10.10.10.251", "10.10.10.250"};
  for (int i = 0; i < 248; ++i) EXPECT_TRUE(held.insert(test::Must(Allocate(1, "x" + std::to_string(i)))).second);
  EXPECT_EQ(held.size(), 250u);
  Result<std::string> none = Allocate(1, "one-too-many");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(FaultString(none.error()), "no ip address available");
  EXPECT_EQ(FaultOf(none.error()).Type(), &tdesc::RuntimeFault);

  Result<std::string> nopool = Allocate(7, "a");
  ASSERT_FALSE(nopool.has_value());
  EXPECT_EQ(FaultOf(nopool.error()).Type(), &tdesc::InvalidArgument);
}

TEST_F(IpPoolTest, CreateUpdateAndDestroyPools) {
  xml::Value create = Request(tdesc::CreateIpPool, mgr());
  AssignValue(*create.FieldByName("Pool"), PoolRecord("10.0.0.1#2"));
  int64_t id = test::Must(Call(mdesc::CreateIpPoolBody, create)).FieldByName("Returnval")->Int();
  EXPECT_EQ(id, 2);
  EXPECT_EQ(test::Must(Allocate(2, "a")), "10.0.0.2");
  EXPECT_EQ(Counter(0, "AvailableIpv4Addresses"), -1);  // the record as sent: id 0, counters from 0

  AssignValue(*create.FieldByName("Pool"), PoolRecord("10.0.0.1"));
  Result<xml::Value> bad = Call(mdesc::CreateIpPoolBody, create);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(FaultOf(bad.error()).Type(), &tdesc::RuntimeFault);

  xml::Value update = Request(tdesc::UpdateIpPool, mgr());
  AssignValue(*update.FieldByName("Pool"), PoolRecord("10.9.0.1#2", 1));
  test::Must(Allocate(1, "a"));
  Result<xml::Value> used = Call(mdesc::UpdateIpPoolBody, update);
  ASSERT_FALSE(used.has_value());
  EXPECT_EQ(FaultString(used.error()), "update a pool has been used is not supported");
  AssignValue(*update.FieldByName("Pool"), PoolRecord("10.9.0.1#2", 9));
  Result<xml::Value> missing = Call(mdesc::UpdateIpPoolBody, update);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(FaultOf(missing.error()).Type(), &tdesc::NotFound);

  xml::Value destroy = Request(tdesc::DestroyIpPool, mgr());
  destroy.FieldByName("Id")->SetInt(1);
  test::Must(Call(mdesc::DestroyIpPoolBody, destroy));
  EXPECT_EQ(Pools().size(), 1u);
  EXPECT_FALSE(Allocate(1, "z").has_value());
}

}  // namespace
}  // namespace zt::trelkit::simulator::ippool_test
