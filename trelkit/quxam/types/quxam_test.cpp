// The agent manager's vocabulary in the management API's registry: its prefixed keys, its families
// and their "Base" keys, how the agent manager's two-step lookup reaches them, and the totals of
// the whole management-API record set.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "testing/support/records.h"
#include "trelkit/quxam/types/desc.h"
#include "trelkit/quxam/types/typed.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/trel25/xml/encode.h"
#include "trelkit/trel25/xml/tokenizer.h"
#include "trelkit/trel25/xml/value.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::quxam::types {
namespace {

namespace t25 = ::zt::trelkit::trel25::types;
namespace xml = ::zt::trelkit::trel25::xml;
using t25::Registration;
using xml::Kind;
using xml::TypeDescription;
using xml::Value;
using test::records::Decode;
using test::records::Xml;

constexpr std::string_view kPrefix = "quxam:";

// The agent manager client's lookup: the name as written through the management API's lookup,
// then the name with the agent manager's prefix.
std::pair<const TypeDescription*, bool> AgentManagerLookup(std::string_view name) {
  if (auto r = t25::Lookup(name); r.second) return r;
  return t25::Lookup(std::string(kPrefix) + std::string(name));
}

const std::string& kXsi = test::records::kXsiDecl;

class QuxamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value());
    ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value());  // a second call changes nothing
  }

  static std::map<std::string_view, const TypeDescription*> Keys() {
    std::map<std::string_view, const TypeDescription*> out;
    for (const Registration& r : Registrations()) out.emplace(r.key, r.type);
    return out;
  }

  // Whether the key is a twin: a request element beside its request record, or a fault's detail
  // element beside its fault.
  static bool IsTwin(std::string_view key, const TypeDescription& type,
                     const std::map<std::string_view, const TypeDescription*>& keys) {
    if (type.kind == Kind::kInterface) return true;
    if (keys.contains(std::string(key) + "RequestType")) return true;
    if (!key.ends_with("Fault")) return false;
    auto it = keys.find(key.substr(0, key.size() - 5));
    return it != keys.end() && xml::InFamily(*it->second, t25::desc::MethodFault);
  }
};

TEST_F(QuxamTest, KeysByKind) {
  const auto keys = Keys();
  ASSERT_EQ(keys.size(), 216u);
  int texts = 0, records = 0, request_twins = 0, fault_twins = 0, family_twins = 0, bases = 0;
  for (const auto& [key, type] : keys) {
    SCOPED_TRACE(std::string(key));
    auto [found, ok] = t25::Lookup(key);
    ASSERT_TRUE(ok);
    EXPECT_EQ(found, type);
    if (!key.starts_with(kPrefix)) {
      // "Base" + family: no prefix, and no prefixed form; the key names the head record.
      ASSERT_TRUE(key.starts_with("Base"));
      EXPECT_EQ(type->kind, Kind::kStruct);
      EXPECT_EQ(type->name, key.substr(4));
      EXPECT_FALSE(t25::Lookup(std::string(kPrefix) + std::string(key)).second);
      ++bases;
      continue;
    }
    const std::string_view name = key.substr(kPrefix.size());
    if (type->kind == Kind::kString) {
      ++texts;
      continue;
    }
    if (type->kind == Kind::kInterface) {
      // The detail element of a fault that is the head of a family.
      ASSERT_TRUE(name.ends_with("Fault"));
      EXPECT_EQ(type->elem, keys.at(key.substr(0, key.size() - 5)));
      ++family_twins;
      continue;
    }
    ASSERT_EQ(type->kind, Kind::kStruct);
    EXPECT_EQ(type->name, name);
    if (IsTwin(key, *type, keys)) {
      const TypeDescription* of = keys.contains(std::string(key) + "RequestType")
                                      ? keys.at(std::string(key) + "RequestType")
                                      : keys.at(key.substr(0, key.size() - 5));
      ASSERT_EQ(type->fields.size(), of->fields.size());
      for (std::size_t i = 0; i < of->fields.size(); ++i) {
        EXPECT_EQ(type->fields[i].tag, of->fields[i].tag);
        EXPECT_EQ(type->fields[i].type, of->fields[i].type);
      }
      EXPECT_EQ(type->base, of->base);
      (name.ends_with("Fault") && !keys.contains(std::string(key) + "RequestType") ? fault_twins : request_twins)++;
      continue;
    }
    ++records;
  }
  EXPECT_EQ(texts, 8);  // 7 enumerations and the version text type
  EXPECT_EQ(records, 143);
  EXPECT_EQ(request_twins, 23);
  EXPECT_EQ(fault_twins + family_twins, 15);
  EXPECT_EQ(family_twins, 3);
  EXPECT_EQ(bases, 27);
}

// The agent manager's client finds its records under their bare names in its second step; the
// management API's own client finds them only with the prefix. Only the version text type's bare
// name is a key of the management API itself, which the first step finds.
TEST_F(QuxamTest, TwoStepLookup) {
  std::set<std::string_view> shadowed;
  for (const auto& [key, type] : Keys()) {
    if (!key.starts_with(kPrefix)) {
      EXPECT_EQ(AgentManagerLookup(key).first, type) << key;
      continue;
    }
    const std::string_view name = key.substr(kPrefix.size());
    auto [plain, in_api] = t25::Lookup(name);
    if (in_api) {
      shadowed.insert(name);
      EXPECT_NE(plain, type);
    }
    auto [found, ok] = AgentManagerLookup(name);
    EXPECT_TRUE(ok) << name;
    EXPECT_EQ(found, in_api ? plain : type) << name;
    EXPECT_EQ(AgentManagerLookup(key).first, type) << key;
  }
  EXPECT_EQ(shadowed, (std::set<std::string_view>{"versionURI"}));

  struct Case {
    std::string_view name;
    const TypeDescription* agent_manager;  // through the two steps
    const TypeDescription* api;            // through the management API's lookup alone
  } cases[] = {
      {"AgencyConfigInfo", &desc::AgencyConfigInfo, nullptr},
      {"quxam:AgencyConfigInfo", &desc::AgencyConfigInfo, &desc::AgencyConfigInfo},
      // The management API's own prefix comes off first.
      {"trel25:quxam:AgencyConfigInfo", &desc::AgencyConfigInfo, &desc::AgencyConfigInfo},
      {"quxam:trel25:AgencyConfigInfo", nullptr, nullptr},
      {"versionURI", &t25::desc::VersionURI, &t25::desc::VersionURI},
      {"quxam:versionURI", &desc::VersionURI, &desc::VersionURI},
      {"quxam:VersionURI", nullptr, nullptr},
      {"VersionURI", nullptr, nullptr},
      {"BaseIssue", &desc::Issue, &desc::Issue},
      {"quxam:BaseIssue", nullptr, nullptr},
      {"quxam:Issue", &desc::Issue, &desc::Issue},
      {"Issue", &desc::Issue, nullptr},
      {"QuxamFaultFault", &desc::QuxamFaultFault, nullptr},
      {"InvalidUrlFault", &desc::InvalidUrlFault, nullptr},
      {"AgentDunmereStoragePolicy", &desc::AgentDunmereStoragePolicy, nullptr},
      {"quxam:agentDunmereStoragePolicy", nullptr, nullptr},
      {"NotAuthenticated", &t25::desc::NotAuthenticated, &t25::desc::NotAuthenticated},
      {"quxam:NotAuthenticated", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto [two, two_ok] = AgentManagerLookup(c.name);
    EXPECT_EQ(two_ok, c.agent_manager != nullptr) << c.name;
    EXPECT_EQ(two, c.agent_manager) << c.name;
    auto [one, one_ok] = t25::Lookup(c.name);
    EXPECT_EQ(one_ok, c.api != nullptr) << c.name;
    EXPECT_EQ(one, c.api) << c.name;
  }
}

// Each family's "Base" key names its head, and the family holds the stated number of records of
// this vocabulary (head included, twins left out).
TEST_F(QuxamTest, Families) {
  struct Case {
    const TypeDescription& head;
    const TypeDescription& handle;
    int records;
  } cases[] = {
      {desc::AgencyConfigInfo, desc::BaseAgencyConfigInfo, 1},
      {desc::AgencyIssue, desc::BaseAgencyIssue, 76},
      {desc::AgencyScope, desc::BaseAgencyScope, 2},
      {desc::AgentIssue, desc::BaseAgentIssue, 49},
      {desc::AgentStoragePolicy, desc::BaseAgentStoragePolicy, 2},
      {desc::ClusterAgentAgentIssue, desc::BaseClusterAgentAgentIssue, 13},
      {desc::ClusterAgentVmIssue, desc::BaseClusterAgentVmIssue, 7},
      {desc::ClusterAgentVmNotDeployed, desc::BaseClusterAgentVmNotDeployed, 4},
      {desc::ClusterAgentVmPoweredOff, desc::BaseClusterAgentVmPoweredOff, 2},
      {desc::HostIssue, desc::BaseHostIssue, 3},
      {desc::HostpakIssue, desc::BaseHostpakIssue, 13},
      {desc::HostpakNotInstalled, desc::BaseHostpakNotInstalled, 5},
      {desc::IntegrityAgencyPATCHMONIssue, desc::BaseIntegrityAgencyPATCHMONIssue, 4},
      {desc::Issue, desc::BaseIssue, 81},
      {desc::NoAgentVmDatastore, desc::BaseNoAgentVmDatastore, 2},
      {desc::NoAgentVmNetwork, desc::BaseNoAgentVmNetwork, 2},
      {desc::PersonalityAgencyDepotIssue, desc::BasePersonalityAgencyDepotIssue, 4},
      {desc::PersonalityAgencyPMIssue, desc::BasePersonalityAgencyPMIssue, 7},
      {desc::PersonalityAgentPMIssue, desc::BasePersonalityAgentPMIssue, 3},
      {desc::QuxamAppFault, desc::BaseQuxamAppFault, 3},
      {desc::QuxamFault, desc::BaseQuxamFault, 4},
      {desc::QuxamObjectRuntimeInfo, desc::BaseQuxamObjectRuntimeInfo, 2},
      {desc::QuxamRuntimeFault, desc::BaseQuxamRuntimeFault, 11},
      {desc::VmDeployed, desc::BaseVmDeployed, 4},
      {desc::VmIssue, desc::BaseVmIssue, 16},
      {desc::VmNotDeployed, desc::BaseVmNotDeployed, 13},
      {desc::VmPoweredOff, desc::BaseVmPoweredOff, 3},
  };
  const auto keys = Keys();
  std::set<const TypeDescription*> records;
  for (const auto& [key, type] : keys) {
    if (key.starts_with(kPrefix) && type->kind == Kind::kStruct && !IsTwin(key, *type, keys)) records.insert(type);
  }
  ASSERT_EQ(records.size(), 143u);
  std::set<std::string_view> base_keys;
  for (const auto& [key, type] : keys) {
    if (!key.starts_with(kPrefix)) base_keys.insert(key);
  }
  std::set<std::string> want_keys;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.head.name));
    const std::string key = "Base" + std::string(c.head.name);
    want_keys.insert(key);
    EXPECT_EQ(t25::Lookup(key).first, &c.head);
    EXPECT_EQ(AgentManagerLookup(key).first, &c.head);
    EXPECT_EQ(c.handle.kind, Kind::kInterface);
    EXPECT_EQ(c.handle.name, key);
    EXPECT_EQ(c.handle.elem, &c.head);
    int n = 0;
    for (const TypeDescription* r : records) n += xml::InFamily(*r, c.head);
    EXPECT_EQ(n, c.records);
  }
  EXPECT_EQ(base_keys, std::set<std::string_view>(want_keys.begin(), want_keys.end()));
  // The three faults whose detail elements are their families.
  EXPECT_EQ(desc::QuxamFaultFault.elem, &desc::QuxamFault);
  EXPECT_EQ(desc::QuxamRuntimeFaultFault.elem, &desc::QuxamRuntimeFault);
  EXPECT_EQ(desc::QuxamAppFaultFault.elem, &desc::QuxamAppFault);
  EXPECT_TRUE(xml::Implements(desc::QuxamRuntimeFaultFault, desc::QuxamAppFault_ptr));
  EXPECT_TRUE(xml::InFamily(desc::QuxamRuntimeFault, t25::desc::RuntimeFault));
}

// The accessor of a family gives the record itself on its head, and the embedded head on a record
// several levels below: VmPoweredOff extends VmIssue, AgentIssue, AgencyIssue and Issue.
TEST_F(QuxamTest, FamilyAccessors) {
  Value issue = Value::Zero(desc::Issue);
  auto self = t25::PartOf(issue, desc::Issue);
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(&self->Record(), &issue);
  EXPECT_EQ(self->NumField(), issue.NumField());

  Value handle = t25::MakeHandle(desc::BaseIssue, Value::Zero(desc::VmPoweredOff));
  for (const TypeDescription* family :
       {&desc::VmPoweredOff, &desc::VmIssue, &desc::AgentIssue, &desc::AgencyIssue, &desc::Issue}) {
    EXPECT_TRUE(t25::IsInFamily(handle, *family)) << family->name;
  }
  EXPECT_FALSE(t25::IsInFamily(handle, desc::HostIssue));
  EXPECT_FALSE(t25::IsInFamily(handle, desc::VmNotDeployed));
  EXPECT_TRUE(t25::IsExactly(handle, desc::VmPoweredOff));
  EXPECT_FALSE(t25::IsExactly(handle, desc::Issue));

  auto part = t25::PartOf(handle, desc::Issue);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(&part->Type(), &desc::Issue);
  ASSERT_EQ(part->NumField(), 3u);
  EXPECT_EQ(desc::Issue.fields[0].tag, "key");
  EXPECT_EQ(desc::Issue.fields[1].tag, "description");
  EXPECT_EQ(desc::Issue.fields[2].tag, "time");
  part->FieldByName("Key")->SetInt(12);
  part->FieldByName("Description")->SetStr("agent VM is powered off");
  // The part is the record's own leading slots.
  const Value* held = t25::HeldRecord(handle);
  EXPECT_EQ(held->FieldByName("Key")->Int(), 12);
  EXPECT_EQ(held->FieldByName("Description")->Str(), "agent VM is powered off");
  EXPECT_NE(held->FieldByName("Vm"), nullptr);
  EXPECT_EQ(part->FieldByName("Vm"), nullptr);
  EXPECT_FALSE(t25::PartOf(handle, desc::HostIssue).has_value());
}

// Runtime information as the agent manager sends it: an issue without a type attribute is a plain
// Issue, one with a bare record name resolves in the second step, and any status text passes.
TEST_F(QuxamTest, RuntimeInfoIssuesAndStatus) {
  const std::string text =
      R"(<QuxamObjectRuntimeInfo><status>purple</status>)"
      "<issue><key>5</key><description>plain</description><time>2024-05-06T07:08:09Z</time></issue>"
      "<issue " + kXsi + R"(XMLSchema-instance:type="VmPoweredOff"><key>6</key><description>off</description>)"
      R"(<time>2024-05-06T07:08:10Z</time><agency type="Agency">agency-1</agency><agencyName>a</agencyName>)"
      R"(<solutionId>s</solutionId><solutionName>n</solutionName><agent type="Agent">agent-2</agent>)"
      R"(<agentName>ag</agentName><host type="HostSystem">host-3</host><hostName>h</hostName>)"
      R"(<vm type="VirtualMachine">vm-4</vm></issue>)"
      R"(<goalState>enabled</goalState><entity type="ClusterComputeResource">domain-c8</entity>)"
      "</QuxamObjectRuntimeInfo>";
  auto info = Decode(desc::QuxamObjectRuntimeInfo_ptr, text, AgentManagerLookup);
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  EXPECT_EQ(info->FieldByName("Status")->Str(), "purple");
  const auto& issues = info->FieldByName("Issue")->Items();
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_TRUE(t25::IsExactly(issues[0], desc::Issue));
  EXPECT_EQ(t25::HeldRecord(issues[0])->FieldByName("Key")->Int(), 5);
  EXPECT_EQ(t25::HeldRecord(issues[0])->FieldByName("Description")->Str(), "plain");
  ASSERT_TRUE(t25::HeldRecord(issues[0])->FieldByName("Time")->Time().has_value());
  EXPECT_TRUE(t25::IsExactly(issues[1], desc::VmPoweredOff));
  EXPECT_EQ(t25::HeldRecord(issues[1])->FieldByName("Vm")->Field(1).Str(), "vm-4");
  // Written again, the same bytes: the bare record name, the plain issue with its head's name.
  const std::string again = Xml(*info);
  EXPECT_EQ(again, std::string(text).replace(text.find("<issue>"), 7,
                                              "<issue " + kXsi + R"(XMLSchema-instance:type="Issue">)"));

  auto typed = QuxamObjectRuntimeInfo::FromValue(*info);
  ASSERT_TRUE(typed.has_value()) << typed.error().Message();
  EXPECT_EQ(typed->Status, "purple");
  EXPECT_EQ(typed->GoalState, "enabled");
  EXPECT_EQ(typed->Entity, (t25::ManagedObjectReference{"ClusterComputeResource", "domain-c8"}));

  // The management API's own lookup finds no bare agent manager name: that issue stays empty,
  // while the prefixed name resolves and the plain issue still decodes through "BaseIssue".
  auto api = Decode(desc::QuxamObjectRuntimeInfo_ptr, text, t25::TypeFunc());
  ASSERT_TRUE(api.has_value()) << api.error().Message();
  ASSERT_EQ(api->FieldByName("Issue")->Items().size(), 2u);
  EXPECT_TRUE(t25::IsExactly(api->FieldByName("Issue")->Items()[0], desc::Issue));
  EXPECT_TRUE(api->FieldByName("Issue")->Items()[1].IsNil());
  std::string prefixed = text;
  prefixed.replace(prefixed.find("\"VmPoweredOff\""), 14, "\"quxam:VmPoweredOff\"");
  auto api_prefixed = Decode(desc::QuxamObjectRuntimeInfo_ptr, prefixed, t25::TypeFunc());
  ASSERT_TRUE(api_prefixed.has_value()) << api_prefixed.error().Message();
  EXPECT_TRUE(t25::IsExactly(api_prefixed->FieldByName("Issue")->Items()[1], desc::VmPoweredOff));
}

// A family member is written with the bare record name, which the agent manager's lookup reads
// back in its second step.
TEST_F(QuxamTest, StoragePolicyRoundTrip) {
  AgentConfigInfo config;
  config.OvfPackageUrl = "https://depot.example/agent.ovf";
  config.OvfDiskProvisioning = "thin";
  config.VmStoragePolicies.push_back(
      t25::MakeHandle(desc::BaseAgentStoragePolicy, AgentDunmereStoragePolicy{.ProfileId = "p-1"}.ToValue()));
  config.VmStoragePolicies.push_back(t25::MakeHandle(desc::BaseAgentStoragePolicy, Value::Zero(desc::AgentStoragePolicy)));
  const std::string text = Xml(config.ToValue());
  EXPECT_EQ(text, "<AgentConfigInfo><ovfPackageUrl>https://depot.example/agent.ovf</ovfPackageUrl>"
                  "<ovfDiskProvisioning>thin</ovfDiskProvisioning>"
                  "<vmStoragePolicies " + kXsi + R"(XMLSchema-instance:type="AgentDunmereStoragePolicy">)"
                  "<profileId>p-1</profileId></vmStoragePolicies>"
                  "<vmStoragePolicies " + kXsi + R"(XMLSchema-instance:type="AgentStoragePolicy"></vmStoragePolicies>)"
                  "</AgentConfigInfo>");
  auto back = Decode(desc::AgentConfigInfo_ptr, text, AgentManagerLookup);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  const auto& policies = back->FieldByName("VmStoragePolicies")->Items();
  ASSERT_EQ(policies.size(), 2u);
  EXPECT_TRUE(t25::IsExactly(policies[0], desc::AgentDunmereStoragePolicy));
  EXPECT_EQ(t25::HeldRecord(policies[0])->FieldByName("ProfileId")->Str(), "p-1");
  EXPECT_TRUE(t25::IsExactly(policies[1], desc::AgentStoragePolicy));
  EXPECT_EQ(Xml(*back), text);
}

// "versionURI" names the management API's own text type, "quxam:versionURI" this vocabulary's;
// both read the same text.
TEST_F(QuxamTest, VersionTextTypes) {
  for (const auto& [name, type] : {std::pair{std::string_view("versionURI"), &t25::desc::VersionURI},
                                   std::pair{std::string_view("quxam:versionURI"), &desc::VersionURI}}) {
    SCOPED_TRACE(std::string(name));
    const std::string text = R"(<KeyAnyValue xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><key>v</key>)"
                             R"(<value xsi:type=")" + std::string(name) + R"(">urn:quxam/7.0</value></KeyAnyValue>)";
    auto kv = Decode(t25::desc::KeyAnyValue_ptr, text, AgentManagerLookup);
    ASSERT_TRUE(kv.has_value()) << kv.error().Message();
    const Value& value = *kv->FieldByName("Value");
    ASSERT_FALSE(value.IsNil());
    EXPECT_EQ(value.Elem()->Type(), type);
    EXPECT_EQ(value.Elem()->Str(), "urn:quxam/7.0");
  }
  EXPECT_EQ(desc::VersionURI.kind, Kind::kString);
  EXPECT_NE(&desc::VersionURI, &t25::desc::VersionURI);
}

// The whole management-API record set: the registrations of each subsystem's files and of the
// agent manager, every key once, each resolving to its own type once all are registered.
TEST_F(QuxamTest, TotalsOfTheManagementApiRecordSet) {
  const std::map<std::string_view, std::size_t> want = {
      {"trelkit/trel25/types/schema/core.trel", 714},
      {"trelkit/trel25/types/schema/placement.trel", 10},
      {"trelkit/trel25/types/schema/records_a_c.trel", 1311},
      {"trelkit/trel25/types/schema/records_d_h.trel", 1445},
      {"trelkit/trel25/types/schema/records_i_p.trel", 1041},
      {"trelkit/trel25/types/schema/records_q_s.trel", 922},
      {"trelkit/trel25/types/schema/records_t_z.trel", 1140},
      {"trelkit/quxam/types/schema/quxam.trel", 216},
  };
  std::map<std::string_view, std::size_t> got;
  std::set<std::string_view> keys;
  std::size_t total = 0;
  for (auto regs : {t25::Registrations(), Registrations()}) {
    for (const Registration& r : regs) {
      ++got[r.file];
      ++total;
      EXPECT_TRUE(keys.insert(r.key).second) << "twice: " << r.key;
      auto [type, found] = t25::Lookup(r.key);
      EXPECT_TRUE(found && type == r.type) << r.key;
    }
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(t25::Registrations().size(), 714u + 10 + 1311 + 1445 + 1041 + 922 + 1140);
  EXPECT_EQ(total, 6799u);
}

}  // namespace
}  // namespace zt::trelkit::quxam::types
