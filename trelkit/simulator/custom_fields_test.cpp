#include "trelkit/simulator/custom_fields.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "trelkit/simulator/customization_spec.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {
namespace custom_fields_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using Strings = std::vector<std::string>;

class CustomFieldsTest : public LoggedInTest {
 protected:
  void SetUp() override {
    LoggedInTest::SetUp();
    fields = ManagerRef("CustomFieldsManager");
    auto ctx = Context::New();
    child = Folder::New("child", {"Folder"});
    folderPutChild(*ctx, *Map().Get(kRootFolderRef), child);
  }

  Result<int64_t> AddDef(std::string name, std::string moType) {
    xml::Value req = Request(tdesc::AddCustomFieldDef, fields);
    req.FieldByName("Name")->SetStr(std::move(name));
    req.FieldByName("MoType")->SetStr(std::move(moType));
    ZT_TRY(xml::Value res, Call(mdesc::AddCustomFieldDefBody, req));
    return Field(HeldOf(*res.FieldByName("Returnval")), "Key")->Int();
  }

  Status KeyCall(const xml::TypeDescription& body, const xml::TypeDescription& type, int64_t key, std::string name = {}) {
    xml::Value req = Request(type, fields);
    req.FieldByName("Key")->SetInt(key);
    if (xml::Value* n = req.FieldByName("Name")) n->SetStr(std::move(name));
    auto res = Call(body, req);
    if (!res) return std::unexpected(res.error());
    return {};
  }

  Status SetFieldCall(const MOR& entity, int64_t key, std::string value) {
    xml::Value req = Request(tdesc::SetField, fields);
    SetRefField(req, "Entity", entity);
    req.FieldByName("Key")->SetInt(key);
    req.FieldByName("Value")->SetStr(std::move(value));
    auto res = Call(mdesc::SetFieldBody, req);
    if (!res) return std::unexpected(res.error());
    return {};
  }

  Status SetCustomValueCall(const MOR& entity, std::string key, std::string value) {
    xml::Value req = Request(tdesc::SetCustomValue, entity);
    req.FieldByName("Key")->SetStr(std::move(key));
    req.FieldByName("Value")->SetStr(std::move(value));
    auto res = Call(mdesc::SetCustomValueBody, req);
    if (!res) return std::unexpected(res.error());
    return {};
  }

  // "key:name" of each definition in an entity's availableField.
  static Strings Available(const Object& e) {
    Strings out;
    for (const xml::Value& d : Field(e.Mo(), "AvailableField")->Items()) {
      out.push_back(std::to_string(Field(HeldOf(d), "Key")->Int()) + ":" + Text(HeldOf(d), "Name"));
    }
    return out;
  }

  // "key=value" of each value of an entity's list (value or customValue).
  static Strings Values(const Object& e, std::string_view list) {
    Strings out;
    for (const xml::Value& v : Field(e.Mo(), list)->Items()) {
      out.push_back(std::to_string(Field(HeldOf(v), "Key")->Int()) + "=" + Text(HeldOf(v), "Value"));
    }
    return out;
  }

  MOR fields;
  std::shared_ptr<Folder> child;
};

TEST_F(CustomFieldsTest, DefinitionsAreUniquePerOverlappingTypeAndReachTheirEntities) {
  int64_t vmOwner = test::Must(AddDef("owner", "VirtualMachine"));
  struct Case {
    std::string name, type;
    bool duplicate;
  };
  const Case cases[] = {
      {"owner", "VirtualMachine", true},
      {"owner", "", true},
      {"owner", "HostSystem", false},
      {"other", "VirtualMachine", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "/" + c.type);
    auto r = AddDef(c.name, c.type);
    if (!c.duplicate) {
      EXPECT_TRUE(r.has_value()) << r.error().Message();
      continue;
    }
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(trel25::soap::IsFault(r.error(), tdesc::DuplicateName)) << r.error().Message();
    EXPECT_EQ(Text(FaultOf(r.error()), "Name"), "owner");
    EXPECT_EQ(RefField(FaultOf(r.error()), "Object"), fields);
  }
  // A definition for every type overlaps every type.
  int64_t any = test::Must(AddDef("tag", ""));
  EXPECT_EQ(any, vmOwner + 3);  // consecutive keys, refused ones take none
  for (std::string type : {"Folder", "HostSystem", ""}) {
    auto r = AddDef("tag", type);
    ASSERT_FALSE(r.has_value()) << type;
    EXPECT_TRUE(trel25::soap::IsFault(r.error(), tdesc::DuplicateName));
  }

  // Only the folder and the every-type definitions land on folders, at the end of the list.
  int64_t folderNote = test::Must(AddDef("note", "Folder"));
  const Strings want = {std::to_string(any) + ":tag", std::to_string(folderNote) + ":note"};
  EXPECT_EQ(Available(*child), want);
  EXPECT_EQ(Available(*Map().Get(kRootFolderRef)), want);
  // Entities registered later are not touched.
  auto late = Folder::New("late", {"Folder"});
  folderPutChild(*Context::New(), *child, late);
  EXPECT_TRUE(Available(*late).empty());
  EXPECT_EQ(Field(Map().CustomFieldsManager()->Mo(), "Field")->Items().size(), 5u);
}

TEST_F(CustomFieldsTest, ValuesAccumulateAndRemovalTakesTheOldestOfEachList) {
  int64_t key = test::Must(AddDef("owner", "Folder"));
  int64_t other = test::Must(AddDef("cost", ""));
  test::MustOk(SetFieldCall(child->Reference(), key, "first"));
  test::MustOk(SetFieldCall(child->Reference(), other, "10"));
  test::MustOk(SetFieldCall(child->Reference(), key, "second"));
  const std::string k = std::to_string(key), o = std::to_string(other);
  EXPECT_EQ(Values(*child, "CustomValue"), (Strings{k + "=first", o + "=10", k + "=second"}));
  EXPECT_EQ(Values(*child, "Value"), (Strings{k + "=first", o + "=10", k + "=second"}));

  // Unknown key or entity: nothing stored.
  Status bad = SetFieldCall(child->Reference(), 999, "x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(bad.error(), tdesc::InvalidArgument));
  EXPECT_EQ(Text(FaultOf(bad.error()), "InvalidProperty"), "key");
  Status gone = SetFieldCall(MOR{"Folder", "group-nope"}, key, "x");
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(gone.error(), tdesc::ManagedObjectNotFound)) << gone.error().Message();
  EXPECT_EQ(Values(*child, "Value").size(), 3u);

  // Rename: no name check, the entities' definitions follow.
  test::MustOk(KeyCall(mdesc::RenameCustomFieldDefBody, tdesc::RenameCustomFieldDef, key, "cost"));
  EXPECT_EQ(Available(*child), (Strings{k + ":cost", o + ":cost"}));

  test::MustOk(KeyCall(mdesc::RemoveCustomFieldDefBody, tdesc::RemoveCustomFieldDef, key));
  EXPECT_EQ(Values(*child, "CustomValue"), (Strings{o + "=10", k + "=second"}));
  EXPECT_EQ(Values(*child, "Value"), (Strings{o + "=10", k + "=second"}));
  EXPECT_EQ(Available(*child), Strings{o + ":cost"});

  for (auto [body, type] : {std::pair{&mdesc::RemoveCustomFieldDefBody, &tdesc::RemoveCustomFieldDef},
                            std::pair{&mdesc::RenameCustomFieldDefBody, &tdesc::RenameCustomFieldDef}}) {
    Status st = KeyCall(*body, *type, key, "again");
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(trel25::soap::IsFault(st.error(), tdesc::NotFound)) << st.error().Message();
  }
  // A removed key is never given again.
  EXPECT_EQ(test::Must(AddDef("owner", "Folder")), other + 1);
}

TEST_F(CustomFieldsTest, SetCustomValueNeedsAFieldForTheEntitysType) {
  test::Must(AddDef("vmOnly", "VirtualMachine"));
  int64_t any = test::Must(AddDef("any", ""));
  int64_t folders = test::Must(AddDef("folders", "Folder"));
  Status refused = SetCustomValueCall(child->Reference(), "vmOnly", "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(refused.error(), tdesc::InvalidArgument)) << refused.error().Message();
  EXPECT_EQ(Text(FaultOf(refused.error()), "InvalidProperty"), "key");
  Status unknown = SetCustomValueCall(child->Reference(), "nope", "x");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(unknown.error(), tdesc::InvalidArgument));

  test::MustOk(SetCustomValueCall(child->Reference(), "any", "a"));
  test::MustOk(SetCustomValueCall(child->Reference(), "folders", "f"));
  const Strings want = {std::to_string(any) + "=a", std::to_string(folders) + "=f"};
  EXPECT_EQ(Values(*child, "CustomValue"), want);
  EXPECT_EQ(Values(*child, "Value"), want);
}

// Definitions added under the manager's lock (taking entity locks) while values are set under an
// entity's lock (reading the definitions): both sides finish, and every value lands.
TEST_F(CustomFieldsTest, DefinitionsAndEntityValuesChangeConcurrently) {
  test::Must(AddDef("base", ""));
  constexpr int kEach = 20;
  std::atomic<int> failures{0};
  std::thread setter([&] {
    auto c = NewSoapClient();
    auto m = LoginSession(c);
    if (!m) {
      ++failures;
      return;
    }
    for (int i = 0; i < kEach; ++i) {
      xml::Value req = Request(tdesc::SetCustomValue, child->Reference());
      req.FieldByName("Key")->SetStr("base");
      req.FieldByName("Value")->SetStr(std::to_string(i));
      if (!trel25::methods::CallMethod(zt::Context::Background(), *c, mdesc::SetCustomValueBody, req)) ++failures;
    }
  });
  for (int i = 0; i < kEach; ++i) {
    if (!AddDef("f" + std::to_string(i), "Folder")) ++failures;
  }
  setter.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Values(*child, "CustomValue").size(), static_cast<size_t>(kEach));
  EXPECT_EQ(Available(*child).size(), static_cast<size_t>(kEach + 1));
}

TEST_F(CustomFieldsTest, CustomizationSpecsByExactName) {
  MOR specs = ManagerRef("CustomizationSpecManager");
  auto infoNames = [&] {
    Strings out;
    for (const xml::Value& i : Field(Map().Get(specs)->Mo(), "Info")->Items()) out.push_back(Text(i, "Name"));
    return out;
  };
  EXPECT_EQ(infoNames(), (Strings{"crvsim-linux", "crvsim-linux-static", "crvsim-windows-static", "crvsim-windows-domain"}));

  auto exists = [&](std::string name) {
    xml::Value req = Request(tdesc::DoesCustomizationSpecExist, specs);
    req.FieldByName("Name")->SetStr(std::move(name));
    return test::Must(Call(mdesc::DoesCustomizationSpecExistBody, req)).FieldByName("Returnval")->Bool();
  };
  auto get = [&](std::string name) {
    xml::Value req = Request(tdesc::GetCustomizationSpec, specs);
    req.FieldByName("Name")->SetStr(std::move(name));
    return Call(mdesc::GetCustomizationSpecBody, req);
  };
  EXPECT_TRUE(exists("crvsim-linux"));
  EXPECT_FALSE(exists("CRVSIM-LINUX"));
  xml::Value linux = HeldOf(*test::Must(get("crvsim-linux-static")).FieldByName("Returnval"));
  EXPECT_EQ(Text(*Field(linux, "Info"), "ChangeVersion"), "1569969598");
  const xml::Value& prep = HeldOf(*Field(*Field(linux, "Spec"), "Identity"));
  EXPECT_EQ(Text(prep, "TimeZone"), "Africa/Cairo");
  EXPECT_EQ(Text(HeldOf(*Field(prep, "HostName")), "Base"), "crvsim");
  auto missing = get("Crvsim-linux");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(missing.error(), tdesc::NotFound));

  auto item = [](std::string name, std::string description) {
    xml::Value it = xml::Value::Zero(tdesc::CustomizationSpecItem);
    it.FieldByName("Info")->FieldByName("Name")->SetStr(std::move(name));
    it.FieldByName("Info")->FieldByName("Description")->SetStr(std::move(description));
    it.FieldByName("Info")->FieldByName("Type")->SetStr("Linux");
    AssignValue(*it.FieldByName("Spec")->FieldByName("Identity"), xml::Value::Zero(tdesc::CustomizationLinuxPrep));
    return it;
  };
  auto write = [&](const xml::TypeDescription& body, const xml::TypeDescription& type, xml::Value it) {
    xml::Value req = Request(type, specs);
    *req.FieldByName("Item") = std::move(it);
    return Call(body, req);
  };
  test::Must(write(mdesc::CreateCustomizationSpecBody, tdesc::CreateCustomizationSpec, item("mine", "one")));
  auto dup = write(mdesc::CreateCustomizationSpecBody, tdesc::CreateCustomizationSpec, item("mine", "two"));
  ASSERT_FALSE(dup.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(dup.error(), tdesc::AlreadyExists));
  EXPECT_EQ(Text(FaultOf(dup.error()), "Name"), "mine");
  EXPECT_EQ(infoNames().back(), "mine");
  EXPECT_EQ(infoNames().size(), 5u);

  test::Must(write(mdesc::OverwriteCustomizationSpecBody, tdesc::OverwriteCustomizationSpec, item("mine", "three")));
  xml::Value got = HeldOf(*test::Must(get("mine")).FieldByName("Returnval"));
  EXPECT_EQ(Text(*Field(got, "Info"), "Description"), "three");
  EXPECT_FALSE(Field(got, "Info")->FieldByName("LastUpdateTime")->Elem());  // stored as sent
  auto none = write(mdesc::OverwriteCustomizationSpecBody, tdesc::OverwriteCustomizationSpec, item("absent", ""));
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(none.error(), tdesc::NotFound));
  EXPECT_EQ(infoNames().size(), 5u);
}

TEST(CustomizationSpecs, DefaultsCarryNoBuiltInSecrets) {
  std::vector<xml::Value> a = DefaultCustomizationSpecs();
  ASSERT_EQ(a.size(), 4u);
  auto sysprep = [](const xml::Value& item) -> const xml::Value& { return HeldOf(*Field(*Field(item, "Spec"), "Identity")); };
  const xml::Value& domain = sysprep(a[3]);
  // No password at all, neither the domain administrator's nor the logon's.
  EXPECT_FALSE(Field(*Field(domain, "Identification"), "DomainAdminPassword")->Elem());
  EXPECT_FALSE(Field(*Field(domain, "GuiUnattended"), "Password")->Elem());
  EXPECT_EQ(Text(*Field(domain, "Identification"), "DomainAdmin"), "crvsim");
  EXPECT_EQ(Text(*Field(domain, "Identification"), "JoinDomain"), "DOMAIN");
  const xml::Value& workgroup = sysprep(a[2]);
  EXPECT_FALSE(Field(*Field(workgroup, "GuiUnattended"), "Password")->Elem());
  EXPECT_EQ(Text(*Field(workgroup, "Identification"), "JoinWorkgroup"), "WORKGROUP");
  EXPECT_EQ(Field(*Field(a[2], "Spec"), "EncryptionKey")->Str().size(), 1u);
  for (const xml::Value& it : a) {
    const auto& nics = Field(*Field(it, "Spec"), "NicSettingMap")->Items();
    ASSERT_EQ(nics.size(), 1u);
    EXPECT_EQ(Text(nics[0], "MacAddress"), "");
    EXPECT_EQ(Text(*Field(it, "Info"), "Description"), "");
  }
}

TEST(CustomizeName, EveryCallAdvancesTheCounter) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  Init();
  Object vm(xml::Value::Zero(*MirrorType("VirtualMachine")));
  Field(vm.Mo(), "Name")->SetStr("vm7");
  auto named = [](const xml::TypeDescription& t, std::string_view field = {}, std::string text = {}) {
    xml::Value n = xml::Value::Zero(t);
    if (!field.empty()) n.FieldByName(field)->SetStr(std::move(text));
    return n;
  };
  xml::Value prefix = named(tdesc::CustomizationPrefixName, "Base", "web");
  std::string first = customizeName(vm, &prefix);
  ASSERT_TRUE(first.starts_with("web-")) << first;
  uint64_t n = std::stoull(first.substr(4));
  xml::Value fixed = named(tdesc::CustomizationFixedName, "Name", "fixed-host");
  EXPECT_EQ(customizeName(vm, &fixed), "fixed-host");
  EXPECT_EQ(customizeName(vm, &prefix), "web-" + std::to_string(n + 2));
  xml::Value custom = named(tdesc::CustomizationCustomName, "Argument", "arg");
  EXPECT_EQ(customizeName(vm, &custom), "arg-" + std::to_string(n + 3));
  xml::Value vmName = named(tdesc::CustomizationVirtualMachineName);
  EXPECT_EQ(customizeName(vm, &vmName), "vm7-" + std::to_string(n + 4));
  xml::Value unknown = named(tdesc::CustomizationUnknownName);
  EXPECT_EQ(customizeName(vm, &unknown), "");
  EXPECT_EQ(customizeName(vm, nullptr), "");
  EXPECT_EQ(customizeName(vm, &prefix), "web-" + std::to_string(n + 7));
}

}  // namespace
}  // namespace custom_fields_test
}  // namespace zt::trelkit::simulator

namespace zt::trelkit::simulator {
namespace custom_fields_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using ManagerPropertiesTest = LoggedInTest;

// The managers' records and the entities' field lists read over the wire as clients see them.
TEST_F(ManagerPropertiesTest, FetchReadsTheManagersAndTheFieldLists) {
  std::string cookie = LoginCookie();
  auto fetch = [&](const MOR& obj, std::string_view prop) {
    auto res = Post(Envelope("<Fetch xmlns=\"urn:trel25\"><_this type=\"" + obj.Type + "\">" + obj.Value + "</_this><prop>" +
                             std::string(prop) + "</prop></Fetch>"),
                    cookie);
    EXPECT_EQ(res.status, 200) << res.body;
    return res.body;
  };
  struct Case {
    std::string manager, prop, fragment;
  };
  const Case cases[] = {
      {"AuthorizationManager", "roleList", "<name>Admin</name>"},
      {"AuthorizationManager", "roleList", "type=\"Description\"><label>Admin</label>"},
      {"AuthorizationManager", "privilegeList", "<privId>System.Read</privId>"},
      {"CustomizationSpecManager", "info", "<name>crvsim-windows-domain</name>"},
      {"UserDirectory", "domainList", "crvsim.local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manager + "." + c.prop);
    std::string body = fetch(ManagerRef(c.manager), c.prop);
    EXPECT_NE(body.find(c.fragment), std::string::npos) << body;
  }

  xml::Value add = Request(tdesc::AddCustomFieldDef, ManagerRef("CustomFieldsManager"));
  add.FieldByName("Name")->SetStr("owner");
  int64_t key = Field(HeldOf(*test::Must(Call(mdesc::AddCustomFieldDefBody, add)).FieldByName("Returnval")), "Key")->Int();
  xml::Value set = Request(tdesc::SetCustomValue, kRootFolderRef);
  set.FieldByName("Key")->SetStr("owner");
  set.FieldByName("Value")->SetStr("ops");
  test::Must(Call(mdesc::SetCustomValueBody, set));
  std::string values = fetch(kRootFolderRef, "customValue");
  EXPECT_NE(values.find("type=\"CustomFieldStringValue\"><key>" + std::to_string(key) + "</key><value>ops</value>"),
            std::string::npos)
      << values;
  EXPECT_NE(fetch(kRootFolderRef, "availableField").find("<name>owner</name>"), std::string::npos);
  EXPECT_NE(fetch(ManagerRef("CustomFieldsManager"), "field").find("<name>owner</name>"), std::string::npos);
}

}  // namespace
}  // namespace custom_fields_test
}  // namespace zt::trelkit::simulator
