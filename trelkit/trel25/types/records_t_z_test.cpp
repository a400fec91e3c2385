// The records from "Tag" to "ZeroFillVirtualDiskRequestType" and the small-letter keys: their
// registrations, how the registry resolves them, and how their descriptions drive the codec
// (element names that are C++ keywords, records that nest their own kind).
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "testing/support/records.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/trel25/xml/encode.h"
#include "trelkit/trel25/xml/tokenizer.h"
#include "trelkit/trel25/xml/value.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::trel25::types {
namespace records_t_z_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using xml::Kind;
using xml::Value;
using test::records::At;
using test::records::Decode;
using test::records::Mor;
using test::records::SameLayout;
using test::records::Xml;
using xml::TypeDescription;
namespace timex = platform::timex;

constexpr std::string_view kFile = "trelkit/trel25/types/schema/records_t_z.trel";

class RecordsTZTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value()); }

  static std::map<std::string_view, const TypeDescription*> Keys() { return test::records::KeysOf(kFile); }
};

// The entries of this stretch sort into the kinds of the record notation, and each kind has the
// count the vocabulary states: requests with their elements, faults with their detail twins
// (records, or the fault's family), events, other records and the one text type.
TEST_F(RecordsTZTest, EntriesByKind) {
  const auto keys = Keys();
  ASSERT_EQ(keys.size(), 1140u);
  auto type_of = [&](const std::string& key) -> const TypeDescription* {
    auto it = keys.find(key);
    return it == keys.end() ? nullptr : it->second;
  };
  int requests = 0, task_elements = 0, elements = 0, fault_twins = 0, family_twins = 0, faults = 0, events = 0,
      others = 0, texts = 0;
  std::set<std::string_view> twins;  // element and detail keys, counted with their records
  for (const auto& [key, type] : keys) {
    SCOPED_TRACE(std::string(key));
    auto [found, ok] = Lookup(key);
    ASSERT_TRUE(ok);
    EXPECT_EQ(found, type);
    if (type->kind == Kind::kString) {
      ++texts;
      continue;
    }
    if (type->kind == Kind::kInterface) {
      // "XFault" naming the family of the fault X.
      ASSERT_TRUE(key.ends_with("Fault"));
      const TypeDescription* head = type_of(std::string(key.substr(0, key.size() - 5)));
      ASSERT_NE(head, nullptr);
      EXPECT_EQ(type->elem, head);
      EXPECT_TRUE(xml::InFamily(*head, desc::MethodFault));
      ++family_twins;
      twins.insert(key);
      continue;
    }
    ASSERT_EQ(type->kind, Kind::kStruct);
    if (key.ends_with("RequestType")) {
      ++requests;
      // The request element: M for a method, M_Task for one that starts a task; one layout.
      const std::string m(key.substr(0, key.size() - 11));
      const TypeDescription* plain = type_of(m);
      const TypeDescription* task = type_of(m + "_Task");
      ASSERT_NE(plain == nullptr, task == nullptr) << "exactly one element";
      const TypeDescription* element = plain != nullptr ? plain : task;
      EXPECT_NE(element, type);
      EXPECT_TRUE(SameLayout(*element, *type));
      ASSERT_FALSE(type->fields.empty());
      EXPECT_EQ(type->fields[0].tag, "_this");
      EXPECT_EQ(type->fields[0].type, &desc::ManagedObjectReference);
      EXPECT_EQ(type->base, nullptr);
      task_elements += task != nullptr;
      ++elements;
      twins.insert(keys.find(plain != nullptr ? m : m + "_Task")->first);
      continue;
    }
    if (xml::InFamily(*type, desc::MethodFault)) {
      if (key.ends_with("Fault")) {
        const TypeDescription* fault = type_of(std::string(key.substr(0, key.size() - 5)));
        if (fault != nullptr && xml::InFamily(*fault, desc::MethodFault)) {
          EXPECT_TRUE(SameLayout(*type, *fault));
          EXPECT_NE(type, fault);
          ++fault_twins;
          twins.insert(key);
          continue;
        }
      }
      ++faults;
      // Every fault has its detail twin.
      EXPECT_NE(type_of(std::string(key) + "Fault"), nullptr);
      continue;
    }
    if (xml::InFamily(*type, desc::Event)) {
      ++events;
      continue;
    }
    ++others;
  }
  const int element_keys = static_cast<int>(twins.size()) - fault_twins - family_twins;
  others -= element_keys;  // the request elements were counted there too
  EXPECT_EQ(requests, 138);
  EXPECT_EQ(elements, 138);
  EXPECT_EQ(element_keys, 138);
  EXPECT_EQ(task_elements, 37);
  EXPECT_EQ(fault_twins, 85);
  EXPECT_EQ(family_twins, 14);
  EXPECT_EQ(faults, 85 + 14);
  EXPECT_EQ(events, 148);
  EXPECT_EQ(others, 517);
  EXPECT_EQ(texts, 1);
}

// Keys are the names, but for 36 that begin with a small letter; no capitalised form of those is
// registered, and no other key of the stretch begins with a small letter.
TEST_F(RecordsTZTest, SmallLetterKeys) {
  const std::set<std::string_view> want = {
      "configureCrvhaRequestType", "configureCrvha_Task", "createPassiveNodeRequestType", "createPassiveNode_Task",
      "createWitnessNodeRequestType", "createWitnessNode_Task", "deployCrvhaRequestType", "deployCrvha_Task",
      "destroyCrvhaRequestType", "destroyCrvha_Task", "fetchSoftwarePackages", "fetchSoftwarePackagesRequestType",
      "getClusterMode", "getClusterModeRequestType", "getCrvhaConfig", "getCrvhaConfigRequestType",
      "initiateFailoverRequestType", "initiateFailover_Task", "installDate", "installDateRequestType",
      "plinthlmInfrastructureObjectPolicy", "plinthlmInfrastructureObjectPolicySpec", "plinthlmVClockInfo",
      "prepareCrvhaRequestType", "prepareCrvha_Task", "queryDatacenterConfigOptionDescriptor",
      "queryDatacenterConfigOptionDescriptorRequestType", "reloadVirtualMachineFromPathRequestType",
      "reloadVirtualMachineFromPath_Task", "setClusterModeRequestType", "setClusterMode_Task", "setCustomValue",
      "setCustomValueRequestType", "unregisterKitboxRequestType", "unregisterKitbox_Task", "versionURI",
  };
  ASSERT_EQ(want.size(), 36u);
  std::set<std::string_view> got;
  for (const auto& [key, type] : Keys()) {
    if (std::islower(static_cast<unsigned char>(key[0]))) got.insert(key);
  }
  EXPECT_EQ(got, want);
  for (std::string_view key : want) {
    SCOPED_TRACE(std::string(key));
    std::string upper(key);
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    auto [type, found] = Lookup(key);
    ASSERT_TRUE(found);
    // The type keeps its capitalised name.
    EXPECT_EQ(type->name, upper);
    EXPECT_FALSE(Lookup(upper).second);
    EXPECT_FALSE(Lookup("trel25:" + upper).second);
    EXPECT_EQ(Lookup("trel25:" + std::string(key)).first, type);
  }
}

TEST_F(RecordsTZTest, LookupsThatResolveAndThatDoNot) {
  struct Case {
    std::string_view name;
    const TypeDescription* want;
  } cases[] = {
      {"TaskInfo", &desc::TaskInfo},
      {"trel25:TaskInfo", &desc::TaskInfo},
      {"trel25:trel25:TaskInfo", nullptr},
      {"taskInfo", nullptr},
      {"setCustomValue", &desc::SetCustomValue},
      {"SetCustomValue", nullptr},
      {"setCustomValueRequestType", &desc::SetCustomValueRequestType},
      {"SetCustomValueRequestType", nullptr},
      {"UnSupportedDatastoreForZipcache", &desc::UnSupportedDatastoreForZipcache},
      {"UnsupportedDatastoreForZipcache", nullptr},
      {"TeamingMisMatchEvent", &desc::TeamingMisMatchEvent},
      {"TeamingMismatchEvent", nullptr},
      {"TaskInProgressFault", &desc::TaskInProgressFault},
      {"TimedoutFault", &desc::TimedoutFault},
      {"UnsupportedDatastoreFault", &desc::UnsupportedDatastoreFault},
      {"ToolsUnavailableFault", &desc::ToolsUnavailableFault},
      {"ToolsUnavailable", &desc::ToolsUnavailable},
      {"versionURI", &desc::VersionURI},
      {"VersionURI", nullptr},
      {"ZeroFillVirtualDiskRequestType", &desc::ZeroFillVirtualDiskRequestType},
      {"ZeroFillVirtualDisk_Task", &desc::ZeroFillVirtualDisk_Task},
      {"Tag", &desc::Tag},
      {"BaseTaskReason", &desc::TaskReason},
  };
  for (const auto& c : cases) {
    auto [type, found] = Lookup(c.name);
    EXPECT_EQ(found, c.want != nullptr) << c.name;
    EXPECT_EQ(type, c.want) << c.name;
  }
  // A family twin names the family, a record twin a record of the fault's layout.
  EXPECT_EQ(desc::TaskInProgressFault.kind, Kind::kInterface);
  EXPECT_EQ(desc::TaskInProgressFault.elem, &desc::TaskInProgress);
  EXPECT_TRUE(xml::Implements(desc::TaskInProgressFault, desc::KitboxTaskInProgress_ptr));
  EXPECT_EQ(desc::ToolsUnavailableFault.kind, Kind::kStruct);
  EXPECT_TRUE(SameLayout(desc::ToolsUnavailableFault, desc::ToolsUnavailable));
  EXPECT_EQ(desc::VersionURI.kind, Kind::kString);
  EXPECT_EQ(desc::VersionURI.name, "VersionURI");
}

// A request record and its element: two record types, one layout, the same elements.
TEST_F(RecordsTZTest, RequestAndElementEncodeAlike) {
  struct Case {
    const TypeDescription& request;
    const TypeDescription& element;
  } cases[] = {
      {desc::TerminateSessionRequestType, desc::TerminateSession},
      {desc::SetCustomValueRequestType, desc::SetCustomValue},
      {desc::UpgradeVMRequestType, desc::UpgradeVM_Task},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request.name));
    EXPECT_NE(&c.request, &c.element);
    ASSERT_TRUE(SameLayout(c.request, c.element));
    Value a = Value::Zero(c.request), b = Value::Zero(c.element);
    for (Value* v : {&a, &b}) {
      v->Field(0) = Mor("SessionManager", "SessionManager");
      for (std::size_t i = 1; i < v->NumField(); ++i) {
        Value& f = v->Field(i);
        if (f.kind() == Kind::kString) f.SetStr("x" + std::to_string(i));
        if (f.kind() == Kind::kSlice && f.Type()->elem->kind == Kind::kString) {
          f.AppendZero().SetStr("s1");
          f.AppendZero();  // an empty item still writes its element
        }
      }
    }
    const std::string ta = Xml(a), tb = Xml(b);
    ASSERT_TRUE(ta.starts_with("<" + std::string(c.request.name) + ">")) << ta;
    ASSERT_TRUE(tb.starts_with("<" + std::string(c.element.name) + ">")) << tb;
    auto inner = [](const std::string& s) { return s.substr(s.find('>') + 1, s.rfind("</") - s.find('>') - 1); };
    EXPECT_EQ(inner(ta), inner(tb));
  }
  Value ts = Value::Zero(desc::TerminateSession);
  ts.Field(0) = Mor("SessionManager", "SessionManager");
  ts.FieldByName("SessionId")->AppendZero().SetStr("52e1");
  ts.FieldByName("SessionId")->AppendZero();
  EXPECT_EQ(Xml(ts), R"(<TerminateSession><_this type="SessionManager">SessionManager</_this>)"
                   "<sessionId>52e1</sessionId><sessionId></sessionId></TerminateSession>");
}

// Element names that are keywords of C++ travel as any other name: "namespace", "template" and
// "operator" are written, read back and reach the typed structs.
TEST_F(RecordsTZTest, KeywordElementNames) {
  Value section = Value::Zero(desc::KitboxOvfSectionInfo);
  section.FieldByName("Key")->SetInt(3);
  section.FieldByName("Namespace")->SetStr("http://schemas.example/ovf/envelope/1");
  section.FieldByName("Type")->SetStr("ProductSection");
  const std::string section_xml =
      "<KitboxOvfSectionInfo><key>3</key><namespace>http://schemas.example/ovf/envelope/1</namespace>"
      "<type>ProductSection</type></KitboxOvfSectionInfo>";
  EXPECT_EQ(Xml(section), section_xml);
  auto back = Decode(desc::KitboxOvfSectionInfo_ptr, section_xml);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(back->FieldByName("Namespace")->Str(), "http://schemas.example/ovf/envelope/1");
  EXPECT_EQ(Xml(*back), section_xml);
  // Empty, it is left out.
  section.FieldByName("Namespace")->SetStr("");
  EXPECT_EQ(Xml(section).find("namespace"), std::string::npos);

  // "template" is always written, false included, and reaches the typed struct's Template.
  Value clone = Value::Zero(desc::VirtualMachineCloneSpec);
  const std::string clone_xml = Xml(clone);
  EXPECT_NE(clone_xml.find("<template>false</template>"), std::string::npos) << clone_xml;
  auto clone_back = Decode(desc::VirtualMachineCloneSpec_ptr,
                           "<x><location></location><template>true</template><powerOn>false</powerOn></x>");
  ASSERT_TRUE(clone_back.has_value()) << clone_back.error().Message();
  EXPECT_TRUE(clone_back->FieldByName("Template")->Bool());
  Value info = Value::Zero(desc::VirtualMachineConfigInfo);
  info.FieldByName("Template")->SetBool(true);
  auto typed = VirtualMachineConfigInfo::FromValue(info);
  ASSERT_TRUE(typed.has_value()) << typed.error().Message();
  EXPECT_TRUE(typed->Template);

  // An event of a VM writes "template" after the members of Event.
  auto event = Decode(desc::VmPoweredOnEvent_ptr,
                      "<e><key>7</key><chainId>7</chainId><createdTime>2024-05-06T07:08:09Z</createdTime>"
                      "<userName></userName><template>true</template></e>");
  ASSERT_TRUE(event.has_value()) << event.error().Message();
  EXPECT_TRUE(event->FieldByName("Template")->Bool());
  EXPECT_EQ(event->FieldByName("Key")->Int(), 7);

  // "operator" of an alarm expression.
  Value expr = Value::Zero(desc::MetricAlarmExpression);
  expr.FieldByName("Operator")->SetStr("isAbove");
  const std::string expr_xml = Xml(expr);
  EXPECT_NE(expr_xml.find("<operator>isAbove</operator>"), std::string::npos) << expr_xml;
  auto expr_back = Decode(desc::MetricAlarmExpression_ptr, expr_xml);
  ASSERT_TRUE(expr_back.has_value()) << expr_back.error().Message();
  EXPECT_EQ(expr_back->FieldByName("Operator")->Str(), "isAbove");
  EXPECT_EQ(Xml(*expr_back), expr_xml);
}

// A snapshot tree nests its own kind to any depth; children keep their order and a leaf writes
// no childSnapshotList element.
TEST_F(RecordsTZTest, SnapshotTreeNestsItsOwnKind) {
  auto node = [](std::string name, int id) {
    Value v = Value::Zero(desc::VirtualMachineSnapshotTree);
    *v.FieldByName("Snapshot") = Mor("VirtualMachineSnapshot", "snapshot-" + std::to_string(id));
    *v.FieldByName("Vm") = Mor("VirtualMachine", "vm-42");
    v.FieldByName("Name")->SetStr(std::move(name));
    v.FieldByName("Id")->SetInt(id);
    v.FieldByName("CreateTime")->SetTime(At("2024-05-06T07:08:09Z"));
    v.FieldByName("State")->SetStr("poweredOff");
    return v;
  };
  Value root = node("base", 1);
  Value& first = root.FieldByName("ChildSnapshotList")->AppendZero();
  first = node("first", 2);
  first.FieldByName("ChildSnapshotList")->AppendZero() = node("deep", 4);
  root.FieldByName("ChildSnapshotList")->AppendZero() = node("second", 3);

  const std::string text = Xml(root);
  auto leaf = [](std::string_view name, int id) {
    return "<snapshot type=\"VirtualMachineSnapshot\">snapshot-" + std::to_string(id) +
           "</snapshot><vm type=\"VirtualMachine\">vm-42</vm><name>" + std::string(name) +
           "</name><description></description><id>" + std::to_string(id) +
           "</id><createTime>2024-05-06T07:08:09Z</createTime><state>poweredOff</state><quiesced>false</quiesced>";
  };
  EXPECT_EQ(text, "<VirtualMachineSnapshotTree>" + leaf("base", 1) + "<childSnapshotList>" + leaf("first", 2) +
                      "<childSnapshotList>" + leaf("deep", 4) + "</childSnapshotList></childSnapshotList>" +
                      "<childSnapshotList>" + leaf("second", 3) + "</childSnapshotList></VirtualMachineSnapshotTree>");

  auto back = Decode(desc::VirtualMachineSnapshotTree_ptr, text);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  const auto& children = back->FieldByName("ChildSnapshotList")->Items();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].FieldByName("Name")->Str(), "first");
  EXPECT_EQ(children[1].FieldByName("Name")->Str(), "second");
  EXPECT_TRUE(children[1].FieldByName("ChildSnapshotList")->Items().empty());
  const auto& deep = children[0].FieldByName("ChildSnapshotList")->Items();
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_EQ(deep[0].FieldByName("Name")->Str(), "deep");
  EXPECT_EQ(deep[0].FieldByName("Snapshot")->Field(1).Str(), "snapshot-4");
  EXPECT_EQ(Xml(*back), text);
}

// A traversal's selectSet holds further traversals and plain selections through the family;
// the folder walk names itself again, so nested folders are followed to any depth.
TEST_F(RecordsTZTest, TraversalHoldsTraversalsThroughItsFamily) {
  Value folder = Value::Zero(desc::TraversalSpec);
  folder.FieldByName("Name")->SetStr("recursiveFolder");
  folder.FieldByName("Type")->SetStr("Folder");
  folder.FieldByName("Path")->SetStr("childEntity");
  folder.FieldByName("Skip")->Fill().SetBool(false);
  Value again = Value::Zero(desc::SelectionSpec);
  again.FieldByName("Name")->SetStr("recursiveFolder");
  Value dc = Value::Zero(desc::TraversalSpec);
  dc.FieldByName("Type")->SetStr("Datacenter");
  dc.FieldByName("Path")->SetStr("networkFolder");
  folder.FieldByName("SelectSet")->MutableItems().push_back(MakeHandle(desc::BaseSelectionSpec, again));
  folder.FieldByName("SelectSet")->MutableItems().push_back(MakeHandle(desc::BaseSelectionSpec, dc));

  const std::string xsi = R"(xmlns:XMLSchema-instance="http://www.w3.org/2001/XMLSchema-instance" )";
  const std::string text = Xml(folder);
  EXPECT_EQ(text, "<TraversalSpec><name>recursiveFolder</name><type>Folder</type><path>childEntity</path>"
                  "<skip>false</skip>"
                  "<selectSet " + xsi + R"(XMLSchema-instance:type="SelectionSpec"><name>recursiveFolder</name></selectSet>)"
                  "<selectSet " + xsi + R"(XMLSchema-instance:type="TraversalSpec"><type>Datacenter</type>)"
                  "<path>networkFolder</path></selectSet></TraversalSpec>");

  auto back = Decode(desc::TraversalSpec_ptr, text);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  const auto& set = back->FieldByName("SelectSet")->Items();
  ASSERT_EQ(set.size(), 2u);
  EXPECT_TRUE(IsExactly(set[0], desc::SelectionSpec));
  EXPECT_TRUE(IsExactly(set[1], desc::TraversalSpec));
  EXPECT_EQ(HeldRecord(set[1])->FieldByName("Path")->Str(), "networkFolder");
  EXPECT_TRUE(HeldRecord(set[1])->FieldByName("Skip")->IsNil());
  ASSERT_FALSE(back->FieldByName("Skip")->IsNil());
  EXPECT_FALSE(back->FieldByName("Skip")->Elem()->Bool());
  EXPECT_EQ(Xml(*back), text);
  // Through the typed struct, the same bytes.
  auto typed = TraversalSpec::FromValue(*back);
  ASSERT_TRUE(typed.has_value()) << typed.error().Message();
  EXPECT_EQ(typed->Skip, std::optional<bool>(false));
  ASSERT_EQ(typed->SelectSet.size(), 2u);
  EXPECT_EQ(Xml(typed->ToValue()), text);
}

// A task's reason is written with its record's type attribute, a reason without members included,
// and each comes back as its own record, not as the family's head.
TEST_F(RecordsTZTest, TaskInfoReasonsAndPresence) {
  Value info = Value::Zero(desc::TaskInfo);
  *info.FieldByName("Task") = Mor("Task", "task-9");
  info.FieldByName("State")->SetStr("running");
  info.FieldByName("QueueTime")->SetTime(At("2024-05-06T07:08:09Z"));
  const std::string always =
      R"(<key></key><task type="Task">task-9</task><descriptionId></descriptionId><state>running</state>)"
      "<cancelled>false</cancelled><cancelable>false</cancelable>";
  const std::string xsi = R"(xmlns:XMLSchema-instance="http://www.w3.org/2001/XMLSchema-instance" )";
  struct Case {
    const TypeDescription& reason;
    std::string_view content;
  } cases[] = {
      {desc::TaskReasonSystem, ""},
      {desc::TaskReasonUser, "<userName>admin</userName>"},
      {desc::TaskReason, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.reason.name));
    Value reason = Value::Zero(c.reason);
    if (Value* user = reason.FieldByName("UserName")) user->SetStr("admin");
    *info.FieldByName("Reason") = MakeHandle(desc::BaseTaskReason, reason);
    const std::string text = Xml(info);
    EXPECT_EQ(text, "<TaskInfo>" + always + "<reason " + xsi + "XMLSchema-instance:type=\"" +
                        std::string(c.reason.name) + "\">" + std::string(c.content) +
                        "</reason><queueTime>2024-05-06T07:08:09Z</queueTime><eventChainId>0</eventChainId></TaskInfo>");
    auto back = Decode(desc::TaskInfo_ptr, text);
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    EXPECT_TRUE(IsExactly(*back->FieldByName("Reason"), c.reason));
    EXPECT_EQ(Xml(*back), text);
  }
  // Progress 0 and an empty name are left out; start and completion times only once set.
  info.FieldByName("Progress")->SetInt(40);
  info.FieldByName("StartTime")->Fill().SetTime(std::nullopt);  // set, to the zero date-time
  const std::string text = Xml(info);
  EXPECT_NE(text.find("<progress>40</progress>"), std::string::npos) << text;
  EXPECT_NE(text.find("<startTime>0001-01-01T00:00:00Z</startTime>"), std::string::npos) << text;
  EXPECT_EQ(text.find("completeTime"), std::string::npos) << text;
  // A task info without progress reads as progress 0, and its reason without a type attribute
  // as the family's head.
  auto bare = Decode(desc::TaskInfo_ptr, "<x><state>queued</state><reason><userName>u</userName></reason></x>");
  ASSERT_TRUE(bare.has_value()) << bare.error().Message();
  EXPECT_EQ(bare->FieldByName("Progress")->Int(), 0);
  EXPECT_TRUE(bare->FieldByName("StartTime")->IsNil());
  EXPECT_TRUE(IsExactly(*bare->FieldByName("Reason"), desc::TaskReason));
}

// A detail under a family twin takes the record its type attribute names; a record twin reads
// the fault's element body into a record of its own with the fault's layout.
TEST_F(RecordsTZTest, FaultDetailTwins) {
  EXPECT_TRUE(xml::Implements(desc::TaskInProgressFault, desc::KitboxTaskInProgress_ptr));
  EXPECT_TRUE(xml::Implements(desc::TaskInProgressFault, desc::TaskInProgress_ptr));
  EXPECT_FALSE(xml::Implements(desc::TaskInProgressFault, desc::ToolsUnavailable_ptr));

  const std::string body = "<faultMessage><key>tools.unavailable</key><message>no tools</message></faultMessage>";
  auto record = Decode(desc::ToolsUnavailable_ptr, "<d>" + body + "</d>");
  auto twin = Decode(desc::ToolsUnavailableFault_ptr, "<d>" + body + "</d>");
  ASSERT_TRUE(record.has_value()) << record.error().Message();
  ASSERT_TRUE(twin.has_value()) << twin.error().Message();
  EXPECT_EQ(record->Type(), &desc::ToolsUnavailable);
  EXPECT_EQ(twin->Type(), &desc::ToolsUnavailableFault);
  const auto& messages = twin->FieldByName("FaultMessage")->Items();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].FieldByName("Key")->Str(), "tools.unavailable");
  auto strip = [](const std::string& s, std::string_view name) {
    return s.substr(name.size() + 2, s.size() - 2 * name.size() - 5);
  };
  EXPECT_EQ(strip(Xml(*record), "ToolsUnavailable"), body);
  EXPECT_EQ(strip(Xml(*twin), "ToolsUnavailableFault"), body);

  // Named by its type attribute, a record of the family comes back as that record.
  auto task = Decode(desc::TaskInfo_ptr,
                     R"(<t xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><result xsi:type="KitboxTaskInProgress">)"
                     R"(<task type="Task">task-3</task></result></t>)");
  ASSERT_TRUE(task.has_value()) << task.error().Message();
  ASSERT_TRUE(IsExactly(*task->FieldByName("Result"), desc::KitboxTaskInProgress));
  EXPECT_TRUE(IsInFamily(*task->FieldByName("Result"), desc::TaskInProgress));
  EXPECT_EQ(HeldRecord(*task->FieldByName("Result"))->FieldByName("Task")->Field(1).Str(), "task-3");
}

}  // namespace
}  // namespace records_t_z_test
}  // namespace zt::trelkit::trel25::types
