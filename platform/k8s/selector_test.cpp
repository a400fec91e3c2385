#include "platform/k8s/selector.h"

#include <gtest/gtest.h>

namespace zt::platform::k8s {
namespace {

TEST(LabelSelectorTest, MatchTable) {
  const std::map<std::string, std::string> labels = {{"app", "web"}, {"tier", "front"}, {"env", "prod"}};
  struct Case {
    const char* selector;
    bool match;
  } cases[] = {
      {"", true},
      {"app=web", true},
      {"app==web", true},
      {"app=db", false},
      {"app!=db", true},
      {"missing!=x", true},
      {"app=web,tier=front", true},
      {"app=web,tier=back", false},
      {"env in (prod,qa)", true},
      {"env in (qa)", false},
      {"env notin (qa, dev)", true},
      {"env notin (prod)", false},
      {"app", true},
      {"!app", false},
      {"!legacy", true},
      {" app = web , env in ( prod ) ", true},
  };
  for (auto& c : cases) {
    auto sel = LabelSelector::Parse(c.selector);
    ASSERT_TRUE(sel) << c.selector << ": " << sel.error().Message();
    EXPECT_EQ(sel->Matches(labels), c.match) << c.selector;
  }
}

TEST(LabelSelectorTest, ParseErrorsAndCanonicalText) {
  for (auto bad : {"app=web,", "env in (a", "env foo (a)", "a b=c", "=x", "app=we b"}) {
    EXPECT_FALSE(LabelSelector::Parse(bad)) << bad;
  }
  EXPECT_EQ(LabelSelector::Parse("tier!=db,app=web,env in (qa,prod),!old")->String(),
            "app=web,env in (prod,qa),!old,tier!=db");
  EXPECT_EQ(LabelSelector::FromMap({{"b", "2"}, {"a", "1"}}).String(), "a=1,b=2");
}

TEST(FieldSelectorTest, MatchesByDottedPath) {
  Object obj = {{"metadata", {{"name", "n1"}, {"namespace", "ns"}}}, {"status", {{"phase", "Running"}}},
                {"spec", {{"replicas", 3}}}};
  struct Case {
    const char* selector;
    bool match;
  } cases[] = {
      {"metadata.name=n1", true},
      {"metadata.name==n1,metadata.namespace=ns", true},
      {"metadata.name!=n1", false},
      {"status.phase=Pending", false},
      {"spec.replicas=3", true},
      {"spec.missing=", true},
      {"spec.missing!=", false},
  };
  for (auto& c : cases) {
    auto sel = FieldSelector::Parse(c.selector);
    ASSERT_TRUE(sel) << c.selector;
    EXPECT_EQ(sel->Matches(obj), c.match) << c.selector;
  }
  EXPECT_FALSE(FieldSelector::Parse("metadata.name"));
  EXPECT_FALSE(FieldSelector::Parse("=x"));
}

}  // namespace
}  // namespace zt::platform::k8s
