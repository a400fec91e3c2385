// The distributed-storage schema in the management API's registry: its 818 "dunmere:" keys by
// kind, the health endpoint's two-step lookup, the families and the wire form of a few records.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "testing/support/records.h"
#include "trelkit/dunmere/types/desc.h"
#include "trelkit/dunmere/types/typed.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/trel25/xml/encode.h"
#include "trelkit/trel25/xml/value.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::dunmere::types {
namespace {

namespace t25 = ::zt::trelkit::trel25::types;
namespace xml = ::zt::trelkit::trel25::xml;
namespace records = ::zt::test::records;
using xml::Kind;
using xml::TypeDescription;
using xml::Value;

constexpr std::string_view kPrefix = "dunmere:";

// The health endpoint's lookup: the name through the management API's lookup, then with the
// service's prefix.
std::pair<const TypeDescription*, bool> HealthLookup(std::string_view name) {
  if (auto r = t25::Lookup(name); r.second) return r;
  return t25::Lookup(std::string(kPrefix) + std::string(name));
}

class DunmereTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value()); }
};

TEST_F(DunmereTest, KeysByKind) {
  std::map<std::string_view, const TypeDescription*> keys;
  for (const t25::Registration& r : Registrations()) {
    EXPECT_TRUE(keys.emplace(r.key, r.type).second) << r.key;
  }
  ASSERT_EQ(keys.size(), 818u);
  int enums = 0, requests = 0, twins = 0, data = 0;
  for (const auto& [key, type] : keys) {
    SCOPED_TRACE(std::string(key));
    ASSERT_TRUE(key.starts_with(kPrefix));
    auto [found, ok] = t25::Lookup(key);
    ASSERT_TRUE(ok);
    EXPECT_EQ(found, type);
    const std::string_view name = key.substr(kPrefix.size());
    EXPECT_FALSE(name.starts_with("Base"));
    if (type->kind == Kind::kString) {
      ++enums;
      continue;
    }
    ASSERT_EQ(type->kind, Kind::kStruct);
    EXPECT_EQ(type->name, name);
    if (name.ends_with("RequestType")) {
      ++twins;
      // The twin under the method's name has the same members in the same order.
      auto it = keys.find(key.substr(0, key.size() - std::string_view("RequestType").size()));
      ASSERT_NE(it, keys.end());
      EXPECT_TRUE(records::SameLayout(*type, *it->second));
      ASSERT_FALSE(type->fields.empty());
      EXPECT_EQ(type->fields[0].tag, "_this");
      EXPECT_EQ(type->base, nullptr);
      continue;
    }
    if (keys.contains(std::string(key) + "RequestType")) {
      ++requests;
      continue;
    }
    ++data;
  }
  EXPECT_EQ(enums, 54);
  EXPECT_EQ(requests, 216);
  EXPECT_EQ(twins, 216);
  EXPECT_EQ(data, 332);

  const std::map<std::string_view, std::size_t> files = {
      {"trelkit/dunmere/types/schema/enums.trel", 54},
      {"trelkit/dunmere/types/schema/requests.trel", 432},
      {"trelkit/dunmere/types/schema/records_a_h.trel", 166},
      {"trelkit/dunmere/types/schema/records_i_z.trel", 166},
  };
  std::map<std::string_view, std::size_t> got;
  for (const t25::Registration& r : Registrations())
    ++got[r.file];
  EXPECT_EQ(got, files);
}

TEST_F(DunmereTest, Lookups) {
  struct Case {
    std::string_view name;
    const TypeDescription* health;  // through the health endpoint's two steps
    const TypeDescription* api;     // through the management API's lookup alone
  } cases[] = {
      {"dunmere:DunmereConfigInfoEx", &desc::DunmereConfigInfoEx, &desc::DunmereConfigInfoEx},
      {"DunmereConfigInfoEx", &desc::DunmereConfigInfoEx, nullptr},
      // The abstract base is the management API's record of that name, registered bare only.
      {"dunmere:DunmereClusterConfigInfo", nullptr, nullptr},
      {"DunmereClusterConfigInfo", &t25::desc::DunmereClusterConfigInfo,
       &t25::desc::DunmereClusterConfigInfo},
      // No family has a key.
      {"dunmere:BaseDunmereDatastoreConfig", nullptr, nullptr},
      {"BaseDunmereDatastoreConfig", nullptr, nullptr},
      {"dunmere:DunmereFileProtocol", &desc::DunmereFileProtocol, &desc::DunmereFileProtocol},
      {"dunmere:DunmereClusterGetConfig", &desc::DunmereClusterGetConfig, &desc::DunmereClusterGetConfig},
      {"dunmere:DunmereClusterGetConfigRequestType", &desc::DunmereClusterGetConfigRequestType,
       &desc::DunmereClusterGetConfigRequestType},
      {"dunmere:DunmereClusterGetConfigResponse", nullptr, nullptr},
      {"DunmereClusterGetConfigResponse", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    auto [two, two_ok] = HealthLookup(c.name);
    EXPECT_EQ(two_ok, c.health != nullptr);
    EXPECT_EQ(two, c.health);
    auto [one, one_ok] = t25::Lookup(c.name);
    EXPECT_EQ(one_ok, c.api != nullptr);
    EXPECT_EQ(one, c.api);
  }
  EXPECT_EQ(desc::DunmereFileProtocol.kind, Kind::kString);
  EXPECT_TRUE(records::SameLayout(desc::DunmereClusterGetConfig, desc::DunmereClusterGetConfigRequestType));
}

// Records built on bases of the management API and of this schema belong to their families.
TEST_F(DunmereTest, Families) {
  struct Case {
    const TypeDescription& rec;
    const TypeDescription& base;
  } cases[] = {
      {desc::DunmereConfigInfoEx, t25::desc::DunmereClusterConfigInfo},
      {desc::DunmereClusterHealthResultTable, desc::DunmereClusterHealthResultBase},
      {desc::DunmereAdvancedDatastoreConfig, desc::DunmereDatastoreConfig},
      {desc::DunmereNetworkSlipwaySkarnNotFountIssue, desc::DunmereNetworkConfigBaseIssue},
      {desc::DunmerePropertyConstraint, desc::DunmereResourceConstraint},
      {desc::DunmereHostResourceCheckResult, desc::EntityResourceCheckDetails},
      {desc::DunmereMixedQuarnVersionIssue, t25::desc::DunmereUpgradeSystemPreflightCheckIssue},
      {desc::DunmereNodeNotMaster, t25::desc::MethodFault},
      {desc::DunmereFileServiceIpConfig, t25::desc::HostIpConfig},
      {desc::TrelxDunmereReconfigSpec, t25::desc::SDDCBase},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(xml::InFamily(c.rec, c.base)) << c.rec.name << " in " << c.base.name;
    EXPECT_FALSE(xml::InFamily(c.base, c.rec)) << c.base.name << " in " << c.rec.name;
  }
  // A record without members of its own carries its base's; the issue base carries none.
  EXPECT_TRUE(desc::DunmereNetworkConfigBaseIssue.fields.empty());
  EXPECT_EQ(desc::DunmereMixedQuarnVersionIssue.fields.size(),
            t25::desc::DunmereUpgradeSystemPreflightCheckIssue.fields.size());
  // The base's members come first in the extended cluster configuration.
  ASSERT_GE(desc::DunmereConfigInfoEx.fields.size(), 2u);
  EXPECT_EQ(desc::DunmereConfigInfoEx.fields[0].tag, "enabled,omitempty");
}

TEST_F(DunmereTest, WireForms) {
  // Required members are written at zero, "~" members are not, an optional false is.
  DunmereFileServiceConfig fs;
  EXPECT_EQ(records::Xml(fs.ToValue()),
            "<DunmereFileServiceConfig><enabled>false</enabled></DunmereFileServiceConfig>");
  fs.Enabled = true;
  fs.FileServerMemoryMB = 4096;
  EXPECT_EQ(records::Xml(fs.ToValue()),
            "<DunmereFileServiceConfig><enabled>true</enabled><fileServerMemoryMB>4096</fileServerMemoryMB>"
            "</DunmereFileServiceConfig>");

  Value remove = Value::Zero(desc::DUNMERECrvRemoveWitnessHost);
  records::F(remove, "This") = records::Mor("DunmereCrvStretchedSystem", "s-1");
  records::F(remove, "Cluster") = records::Mor("ClusterComputeResource", "domain-c8");
  records::F(remove, "WitnessHost") = records::Mor("HostSystem", "host-9");
  const std::string removeXml = records::Xml(remove);
  EXPECT_EQ(removeXml.find("witnessAddress"), std::string::npos) << removeXml;

  // Each entry of a family list carries its record's name.
  auto group = records::Decode(desc::DunmereClusterHealthGroup,
                               "<x " + records::kXsiDecl +
                                   "><groupId>g</groupId><groupName>n</groupName>"
                                   "<groupHealth>green</groupHealth><groupDetails " +
                                   records::TypeAttr("DunmereClusterHealthResultTable") +
                                   "><label>t</label></groupDetails></x>",
                               HealthLookup);
  ASSERT_TRUE(group.has_value()) << group.error().Message();
  const std::string groupXml = records::Xml(*group);
  EXPECT_NE(groupXml.find(records::TypeAttr("DunmereClusterHealthResultTable")), std::string::npos)
      << groupXml;

  // A reply without fileServiceConfig leaves it absent; datastoreConfig holds the named record.
  auto cfg = records::Decode(
      desc::DunmereConfigInfoEx,
      "<x " + records::kXsiDecl + "><enabled>true</enabled><datastoreConfig " +
          records::TypeAttr("DunmereAdvancedDatastoreConfig") +
          "><remoteDatastores type=\"Datastore\">ds-1</remoteDatastores></datastoreConfig></x>",
      HealthLookup);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  auto typed = DunmereConfigInfoEx::FromValue(*cfg);
  ASSERT_TRUE(typed.has_value()) << typed.error().Message();
  EXPECT_FALSE(typed->FileServiceConfig.has_value());
  const Value* held = t25::HeldRecord(records::F(*cfg, "DatastoreConfig"));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->Type(), &desc::DunmereAdvancedDatastoreConfig);
}

}  // namespace
}  // namespace zt::trelkit::dunmere::types
