#include "trelkit/property/filter.h"

#include <gtest/gtest.h>

#include "trelkit/property/recorder_test.h"
#include "trelkit/trel25/mo/desc.h"

namespace zt::trelkit::property {
namespace filter_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace records = ::zt::test::records;
namespace modesc = ::zt::trelkit::trel25::mo::desc;
using records::F;

// A property as the decoder reads it from an answer (val_xml: the <val> element, or empty).
types::DynamicProperty Prop(std::string_view name, std::string_view val_xml) {
  std::string text = R"(<propSet xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><name>)" + std::string(name) +
                     "</name>" + std::string(val_xml) + "</propSet>";
  return test::Must(types::DynamicProperty::FromValue(test::Must(records::Decode(types::desc::DynamicProperty, text))));
}

std::string Val(std::string_view type, std::string_view inner) {
  return R"(<val xsi:type=")" + std::string(type) + "\">" + std::string(inner) + "</val>";
}

class FilterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(typereg::InitTypeRegistry()); }
};

TEST_F(FilterTest, MatchProperty) {
  const std::string refs = Val("ArrayOfManagedObjectReference",
                               R"(<ManagedObjectReference type="Datastore">datastore-1</ManagedObjectReference>)"
                               R"(<ManagedObjectReference type="Datastore">datastore-22</ManagedObjectReference>)");
  struct Case {
    std::string_view path;
    xml::Value wanted;
    std::string val;  // the <val> element ("" for a property without value)
    bool want;
  };
  auto text = [](std::string_view s) { return xml::Value::OfStr(xml::stringType, std::string(s)); };
  const Case cases[] = {
      {"name", text("*"), Val("xsd:string", "a/b"), true},
      {"name", text("*"), "", false},
      {"name", text("db-*"), Val("xsd:string", "db-1"), true},
      {"name", text("db-*"), Val("xsd:string", "db-prod"), true},
      {"name", text("db-*"), Val("xsd:string", "web-db-1"), false},
      {"name", text("db-*"), Val("xsd:string", "db-/x"), false},
      {"name", text("web"), Val("xsd:string", "web"), true},
      {"name", text("web"), Val("xsd:string", "web1"), false},
      {"name", text("[bad"), Val("xsd:string", "[bad"), true},  // equal texts match before any pattern
      {"name", text("[bad*"), Val("xsd:string", "[badx"), false},
      {"flag", text("true"), Val("xsd:boolean", "true"), true},
      {"flag", text("1"), Val("xsd:boolean", "true"), true},
      {"flag", text("T"), Val("xsd:boolean", "true"), true},
      {"flag", text("no"), Val("xsd:boolean", "false"), true},
      {"flag", text("no"), Val("xsd:boolean", "true"), false},
      {"n", text("7"), Val("xsd:int", "7"), true},
      {"n", xml::Value::OfInt(xml::int32Type, 7), Val("xsd:int", "7"), true},
      {"n", xml::Value::OfInt(xml::int32Type, 8), Val("xsd:int", "7"), false},
      {"n", text("x"), Val("xsd:int", "0"), true},
      {"n", text("99999999999"), Val("xsd:int", "2147483647"), true},
      {"n", text("-99999999999"), Val("xsd:short", "-32768"), true},
      {"n", text("1.5"), Val("xsd:double", "1.5"), true},
      {"n", text("x"), Val("xsd:float", "0"), true},
      {"parent", text("Folder:group-d1"), Val("ManagedObjectReference", "group-d1").replace(5, 0, R"( type="Folder")"), true},
      {"parent", text("Folder:*"), Val("ManagedObjectReference", "group-d1").replace(5, 0, R"( type="Folder")"), true},
      {"parent", text("Datastore:*"), Val("ManagedObjectReference", "group-d1").replace(5, 0, R"( type="Folder")"), false},
      {"datastore", text("Datastore:datastore-2?"), refs, true},
      {"datastore", text("Datastore:datastore-3"), refs, false},
      {"datastore", text("*"), Val("ArrayOfManagedObjectReference", ""), false},
      {"runtime.powerState", text("powered*"), Val("VirtualMachinePowerState", "poweredOn"), true},
      {"customValue", text("101:prod*"), Val("CustomFieldStringValue", "<key>101</key><value>production</value>"), true},
      {"customValue", text("102:*"), Val("CustomFieldStringValue", "<key>101</key><value>production</value>"), false},
      {"other", text("*"), Val("xsd:string", "x"), false},  // no entry of that name
  };
  for (const Case& c : cases) {
    Filter f;
    f.Set(c.path == "other" ? "name" : std::string(c.path), c.wanted);
    types::DynamicProperty p = Prop(c.path, c.val);
    EXPECT_EQ(f.MatchProperty(p), c.want) << c.path << " " << c.val;
  }
}

TEST_F(FilterTest, ListsAndContents) {
  Filter f;
  f.Set("overallStatus", "green").Set("name", "a");
  EXPECT_EQ(f.Keys(), (std::vector<std::string>{"name", "overallStatus"}));
  std::vector<types::DynamicProperty> red = {Prop("name", Val("xsd:string", "a")),
                                             Prop("overallStatus", Val("ManagedEntityStatus", "red"))};
  std::vector<types::DynamicProperty> green = {Prop("name", Val("xsd:string", "a")),
                                               Prop("overallStatus", Val("ManagedEntityStatus", "green"))};
  EXPECT_FALSE(f.MatchPropertyList(red));
  EXPECT_TRUE(f.MatchAnyPropertyList(red));
  EXPECT_TRUE(f.MatchPropertyList(green));
  // A property left out fails the object; so does one without entry.
  EXPECT_FALSE(f.MatchPropertyList(std::span(green).first(1)));
  std::vector<types::DynamicProperty> extra = green;
  extra.push_back(Prop("parent", Val("xsd:string", "x")));
  EXPECT_FALSE(f.MatchPropertyList(extra));

  auto content = [](std::string value, const std::vector<types::DynamicProperty>& ps) {
    types::ObjectContent oc;
    oc.Obj = MOR{"Folder", std::move(value)};
    oc.PropSet = ps;
    return oc.ToValue();
  };
  std::vector<xml::Value> contents = {content("g1", red), content("g2", green), content("g3", green)};
  EXPECT_EQ(f.MatchObjectContent(contents), (std::vector<MOR>{{"Folder", "g2"}, {"Folder", "g3"}}));
  EXPECT_EQ(f.MatchAnyObjectContent(contents), (std::vector<MOR>{{"Folder", "g1"}, {"Folder", "g2"}, {"Folder", "g3"}}));
  EXPECT_TRUE(f.MatchObjectContent({}).empty());
}

class RetrieveWithFilterTest : public pctest::QueryTest {};

TEST_F(RetrieveWithFilterTest, ReadsOnlyTheMatchingObjects) {
  std::vector<MOR> refs = {NewFolder(Root(), "db-1"), NewFolder(Root(), "web-1"), NewFolder(Root(), "db-2")};
  const std::vector<std::string> ps = {"name", "childType"};

  // An empty filter sends exactly Retrieve's request.
  std::vector<xml::Value> plain, filtered;
  rec->Clear();
  ASSERT_TRUE(pc.Retrieve(Context::Background(), refs, ps, mo::Destination::List(plain)));
  ASSERT_TRUE(pc.RetrieveWithFilter(Context::Background(), refs, ps, mo::Destination::List(filtered), Filter()));
  std::vector<pctest::SentCall> calls = rec->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].xml, calls[1].xml);

  // Two requests: the filter's keys, then the wanted paths of the matching objects.
  rec->Clear();
  std::vector<xml::Value> dbs;
  Filter f;
  f.Set("name", "db-*");
  ASSERT_TRUE(pc.RetrieveWithFilter(Context::Background(), refs, ps, mo::Destination::List(dbs, &modesc::Folder), f));
  ASSERT_EQ(rec->Calls().size(), 2u);
  EXPECT_EQ(rec->Calls()[0].xml.find("childType"), std::string::npos);
  std::set<std::string> names;
  for (const xml::Value& d : dbs) {
    names.insert(F(d, "Name").Str());
    EXPECT_FALSE(F(d, "ChildType").Items().empty());
  }
  EXPECT_EQ(names, (std::set<std::string>{"db-1", "db-2"}));

  // Nothing matches: one request, the destination as it was.
  rec->Clear();
  Filter none;
  none.Set("name", "app-*");
  ASSERT_TRUE(pc.RetrieveWithFilter(Context::Background(), refs, ps, mo::Destination::List(dbs, &modesc::Folder), none));
  EXPECT_EQ(rec->Calls().size(), 1u);
  EXPECT_EQ(dbs.size(), 2u);
}

}  // namespace
}  // namespace filter_test
}  // namespace zt::trelkit::property
