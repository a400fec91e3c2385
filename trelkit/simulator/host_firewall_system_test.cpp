#include "trelkit/simulator/host_firewall_system.h"

#include <gtest/gtest.h>

#include "trelkit/simulator/host_managers_test.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {
namespace host_firewall_system_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;

class HostFirewallSystemTest : public hosttest::HostManagersTest {
 protected:
  // The enabled flag of every ruleset by key, in list order.
  std::vector<std::pair<std::string, bool>> Flags(const hosttest::TestHost& h) const {
    std::vector<std::pair<std::string, bool>> out;
    for (const xml::Value* rs : Records(At(Mo(h.firewallSystem), "FirewallInfo"), "Ruleset")) {
      out.emplace_back(Text(*rs, "Key"), rs->FieldByName("Enabled")->Bool());
    }
    return out;
  }
  Result<xml::Value> Set(const hosttest::TestHost& h, bool enable, std::string id) {
    xml::Value req = Request(enable ? tdesc::EnableRuleset : tdesc::DisableRuleset, h.firewallSystem);
    req.FieldByName("Id")->SetStr(std::move(id));
    return Call(enable ? mdesc::EnableRulesetBody : mdesc::DisableRulesetBody, req);
  }
};

TEST_F(HostFirewallSystemTest, RulesetsSwitchByKeyOnTheirOwnHostOnly) {
  hosttest::TestHost h1 = AddHost("h1");
  hosttest::TestHost h2 = AddHost("h2");
  const auto initial = Flags(h1);
  ASSERT_EQ(initial.size(), 42u);
  // A ruleset that starts enabled and one that starts disabled, the required flag not consulted.
  size_t on = 0, off = 0;
  while (on < initial.size() && !initial[on].second) ++on;
  while (off < initial.size() && initial[off].second) ++off;
  ASSERT_LT(on, initial.size());
  ASSERT_LT(off, initial.size());

  struct Step {
    bool enable;
    size_t index;
    bool after;
  };
  const Step steps[] = {{false, on, false}, {false, on, false}, {true, on, true}, {true, on, true},
                        {true, off, true},  {false, off, false}};
  for (const Step& s : steps) {
    test::Must(Set(h1, s.enable, initial[s.index].first));
    auto flags = Flags(h1);
    EXPECT_EQ(flags[s.index].second, s.after) << initial[s.index].first;
    flags[s.index].second = initial[s.index].second;
    EXPECT_EQ(flags, initial) << "only that ruleset changes";
    EXPECT_EQ(Flags(h2), initial) << "the other host is unaffected";
  }

  test::Must(Set(h1, false, initial[on].first));
  for (bool enable : {true, false}) {
    Result<xml::Value> res = Set(h1, enable, "noSuchRuleset");
    ASSERT_FALSE(res.has_value());
    EXPECT_TRUE(trel25::soap::IsFault(res.error(), tdesc::NotFound)) << res.error().Message();
    EXPECT_EQ(trel25::soap::FaultString(*trel25::soap::ToSoapFault(res.error())), "");
  }
  EXPECT_FALSE(Flags(h1)[on].second);
  EXPECT_EQ(Flags(h2), initial);
  EXPECT_EQ(Flags(AddHost("h3")), initial);
}

TEST(HostFirewallRulesetTest, ThePlainFunctionsSetTheFirstRulesetOfTheKey) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  xml::Value info = xml::Value::Zero(tdesc::HostFirewallInfo);
  for (std::string_view key : {"a", "b", "b"}) {
    xml::Value rs = xml::Value::Zero(tdesc::HostFirewallRuleset);
    rs.FieldByName("Key")->SetStr(std::string(key));
    AssignValue(info.FieldByName("Ruleset")->AppendZero(), rs);
  }
  auto flags = [&] {
    std::vector<bool> out;
    for (const xml::Value& rs : info.FieldByName("Ruleset")->Items()) out.push_back(HeldOf(rs).FieldByName("Enabled")->Bool());
    return out;
  };
  EXPECT_TRUE(EnableRuleset(info, "b"));
  EXPECT_EQ(flags(), (std::vector<bool>{false, true, false}));
  EXPECT_FALSE(EnableRuleset(info, "c"));
  EXPECT_FALSE(DisableRuleset(info, ""));
  EXPECT_EQ(flags(), (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(DisableRuleset(info, "b"));
  EXPECT_EQ(flags(), (std::vector<bool>{false, false, false}));
}

}  // namespace
}  // namespace host_firewall_system_test
}  // namespace zt::trelkit::simulator
