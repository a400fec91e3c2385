#include "trelkit/rellum/corvel/corvel.h"

#include <gtest/gtest.h>

#include "trelkit/rellum/library/fixture_test.h"
#include "trelkit/rellum/library/library.h"

namespace zt::trelkit::rellum::corvel {
namespace {

using contenttest::ContentFixture;
using contenttest::Must;
using contenttest::MustOk;
namespace fake = ::zt::test::restfake;
namespace json = ::zt::platform::json;

library::Item item(std::string id, std::string name, std::string type = "") {
  library::Item i;
  i.ID = std::move(id);
  i.Name = std::move(name);
  i.Type = std::move(type);
  return i;
}

struct Fixture : ContentFixture {
  Manager m{c};
  library::Manager libs{c};
  std::vector<std::string> logged;

  Fixture() {
    m.Log = [this](std::string_view line) { logged.emplace_back(line); };
  }
  library::Library newLibrary(std::string name, bool storage = true) {
    library::Library l;
    l.Name = std::move(name);
    if (storage) l.Storage = {{"datastore-7", "DATASTORE"}};
    l.ID = Must(libs.CreateLibrary(ctx, l));
    srv->ClearCalls();
    return l;
  }
};

TEST(OVF, CreateAndDeploy) {
  Fixture f;
  auto lib = f.newLibrary("ovfs");
  std::string vm = f.content->AddVM("source");

  OVF ovf;
  ovf.Spec.Name = "base-image";
  ovf.Source.Value = vm;  // no type: sent as a VM
  ovf.Target.LibraryID = lib.ID;
  std::string item = Must(f.m.CreateOVF(f.ctx, ovf));
  EXPECT_TRUE(ovf.Source.Type.empty());  // the caller's record stays
  EXPECT_EQ(f.lines().back(), "POST /rest/com/brannix/corvel/ovf/library-item");
  EXPECT_EQ(f.calls().back().body, R"({"create_spec":{"name":"base-image"},"source":{"type":"VirtualMachine","id":")" +
                                       vm + R"("},"target":{"library_id":")" + lib.ID + "\"}}\n");
  EXPECT_EQ(fake::Text(f.content->Item(item), "type"), "ovf");

  ovf.Source.Type = "VirtualApp";  // any other type is sent as it is
  auto refused = f.m.CreateOVF(f.ctx, ovf);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "deploy error: the source or the target does not exist");
  ASSERT_NE(errors::As<DeploymentError>(refused.error()), nullptr);
  EXPECT_EQ(errors::As<DeploymentError>(refused.error())->Errors.at(0).Category, "SERVER");
  EXPECT_EQ(fake::Text(*f.lastBody().Find("source"), "type"), "VirtualApp");

  Deploy d;
  d.DeploymentSpec.Name = "web-1";
  d.DeploymentSpec.AcceptAllEULA = true;
  d.DeploymentSpec.NetworkMappings = {{"VM Network", "network-12"}};
  d.Target.ResourcePoolID = "resgroup-9";
  MOR ref = Must(f.m.DeployLibraryItem(f.ctx, item, d));
  EXPECT_EQ(ref.Type, "VirtualMachine");
  EXPECT_EQ(f.content->VMs().at(ref.Value), "web-1");
  EXPECT_EQ(f.lines().back(), "POST /rest/com/brannix/corvel/ovf/library-item/id:" + item + "?~action=deploy");
  EXPECT_EQ(f.calls().back().body,
            R"({"deployment_spec":{"name":"web-1","accept_all_EULA":true,"network_mappings":[{"key":"VM Network","value":"network-12"}]},"target":{"resource_pool_id":"resgroup-9"}})"
            "\n");

  f.content->SetFilterResponse(Must(json::Parse(
      R"({"name":"base-image","EULAs":["be nice"],"Networks":["VM Network"],"storage_groups":["g"],"additional_params":[{"@class":"com.x.property_params","type":"PropertyParams","properties":[{"id":"ip","ui_optional":true}]}]})")));
  FilterResponse fr = Must(f.m.FilterLibraryItem(f.ctx, item, FilterRequest{d.Target}));
  EXPECT_EQ(fr.EULAs, std::vector<std::string>{"be nice"});
  EXPECT_EQ(fr.Networks, std::vector<std::string>{"VM Network"});
  ASSERT_EQ(fr.AdditionalParams.size(), 1u);
  ASSERT_EQ(fr.AdditionalParams[0].Properties.size(), 1u);
  EXPECT_TRUE(fr.AdditionalParams[0].Properties[0].UIOptional);
  EXPECT_EQ(f.calls().back().body, "{\"target\":{\"resource_pool_id\":\"resgroup-9\"}}\n");
}

TEST(OVF, DeploymentErrors) {
  struct Case {
    std::string name;
    std::string error;  // the answer's "error" member
    std::string want;
  } cases[] = {
      {"message", R"({"errors":[{"message":{"default_message":"no space"}},{"message":{"default_message":"x"}}]})",
       "deploy error: no space"},
      {"error messages", R"({"errors":[{"error":{"@class":"c","messages":[{"default_message":"bad OVF"}]}}]})",
       "deploy error: bad OVF"},
      {"nothing", R"({})", "deploy error: corvel.DeploymentError{Errors:[]corvel.OVFError(nil)}"},
      {"empty element", R"({"errors":[{"category":"INPUT","issues":[{"file":"a.ovf","line_number":3}]}]})",
       "deploy error: corvel.DeploymentError{Errors:[]corvel.OVFError{corvel.OVFError{Category:\"INPUT\", "
       "Error:(*corvel.Error)(nil), Issues:[]corvel.ParseIssue{corvel.ParseIssue{Category:\"\", File:\"a.ovf\", "
       "LineNumber:3, ColumnNumber:0, Message:rest.LocalizableMessage{Args:[]string(nil), DefaultMessage:\"\", "
       "ID:\"\"}}}, Message:(*rest.LocalizableMessage)(nil)}}}"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Fixture f;
    auto lib = f.newLibrary("ovfs");
    std::string item = f.content->AddItem(lib.ID, "base-image", "ovf");
    f.content->FailDeploy(Must(json::Parse(tc.error)));
    auto r = f.m.DeployLibraryItem(f.ctx, item, Deploy{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), tc.want);
  }
}

TEST(Templates, CreateDeployCheckOutCheckIn) {
  Fixture f;
  auto lib = f.newLibrary("templates");
  std::string vm = f.content->AddVM("golden");
  Template t;
  t.Name = "golden-tmpl";
  t.Library = lib.ID;
  t.SourceVM = vm;
  t.Placement = library::Placement{};
  t.Placement->Folder = "group-v3";
  std::string item = Must(f.m.CreateTemplate(f.ctx, t));
  EXPECT_EQ(f.lines().back(), "POST /rest/corvel/vm-template/library-items");
  EXPECT_EQ(f.calls().back().body, R"({"spec":{"library":")" + lib.ID +
                                       R"(","name":"golden-tmpl","placement":{"folder":"group-v3"},"source_vm":")" + vm +
                                       "\"}}\n");

  DeployTemplate d;
  d.Name = "web-2";
  d.HardwareCustomization = HardwareCustomization{};
  MOR deployed = Must(f.m.DeployTemplateLibraryItem(f.ctx, item, d));
  EXPECT_EQ(deployed.Type, "VirtualMachine");
  EXPECT_EQ(f.content->VMs().at(deployed.Value), "web-2");
  EXPECT_EQ(f.lines().back(), "POST /rest/corvel/vm-template/library-items/" + item + "?action=deploy");
  EXPECT_EQ(f.calls().back().body, R"({"spec":{"hardware_customization":{},"name":"web-2","powered_on":false}})"
                                   "\n");

  MOR out = Must(f.m.CheckOut(f.ctx, item, std::nullopt));
  EXPECT_EQ(f.lines().back(), "POST /rest/corvel/vm-template/library-items/" + item + "/check-outs?action=check-out");
  EXPECT_EQ(f.calls().back().body, "{\"spec\":null}\n");
  Must(f.m.CheckIn(f.ctx, item, out, CheckIn{"first"}));
  EXPECT_EQ(f.calls().back().body, "{\"spec\":{\"message\":\"first\"}}\n");
  CheckOut co;
  co.Name = "edit";
  MOR again = Must(f.m.CheckOut(f.ctx, item, co));
  EXPECT_EQ(f.calls().back().body, "{\"spec\":{\"name\":\"edit\"}}\n");  // powered_on left out when false
  std::string version = Must(f.m.CheckIn(f.ctx, item, again, std::nullopt));
  EXPECT_EQ(version, "3");
  EXPECT_EQ(f.lines().back(),
            "POST /rest/corvel/vm-template/library-items/" + item + "/check-outs/" + again.Value + "?action=check-in");
  EXPECT_EQ(f.calls().back().body, "{\"spec\":null}\n");
  EXPECT_FALSE(f.content->VMs().contains(again.Value));

  // Caller identifiers are one escaped segment each; dot segments and slashes are refused.
  f.srv->ClearCalls();
  for (std::string bad : {"..", ".", "", "a/../../vm"}) {
    auto r = f.m.DeployTemplateLibraryItem(f.ctx, bad, d);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message().rfind("invalid identifier", 0), 0u) << r.error().Message();
    auto ci = f.m.CheckIn(f.ctx, item, MOR{"VirtualMachine", bad}, std::nullopt);
    ASSERT_FALSE(ci) << bad;
  }
  EXPECT_TRUE(f.calls().empty());
}

TEST(Sync, SourceName) {
  library::Library l;
  library::Item i;
  struct Case {
    std::string lib, item, want;
  } cases[] = {
      {"lib", "item", "tmplq-src-146d20b1aaec9b965a9ad50e8ba265a6360fb808"},
      {"lib/", "/item", "tmplq-src-146d20b1aaec9b965a9ad50e8ba265a6360fb808"},
      {"", "item", "tmplq-src-3a7d9767b1233601ebf8b67495c6dc2ce8b8c2af"},
      {"a/./x/..", "b", "tmplq-src-3ec69c85a4ff96830024afeef2d4e512181c8f7b"},
  };
  for (const Case& tc : cases) {
    l.Name = tc.lib;
    i.Name = tc.item;
    EXPECT_EQ(tmplqSourceName(l, i), tc.want) << tc.lib << " " << tc.item;
  }
}

TEST(Sync, TemplateLibrary) {
  Fixture f;
  auto src = f.newLibrary("source");
  auto dst = f.newLibrary("templates");
  std::string ovfItem = f.content->AddItem(src.ID, "base-image", "ovf");
  f.content->AddItem(src.ID, "readme", "iso");
  f.content->AddItem(dst.ID, "base-image", "vm-template");

  std::vector<std::pair<std::string, bool>> included;  // source item, destination item found
  TemplateLibrary tl;
  tl.Source = src;
  tl.Destination = dst;
  tl.Placement = Target{"resgroup-1", "host-2", "group-v3"};
  tl.Include = [&](const library::Item& s, const library::Item* d) {
    included.emplace_back(s.Name, d != nullptr);
    return true;
  };
  MustOk(f.m.SyncTemplateLibrary(f.ctx, tl, {}));
  EXPECT_EQ(included, (std::vector<std::pair<std::string, bool>>{{"base-image", true}}));

  // Deploy, template, deletion of the temporary VM.
  auto calls = f.calls();
  ASSERT_GE(calls.size(), 3u);
  const auto& deploy = calls[calls.size() - 3];
  EXPECT_EQ(deploy.target, "/rest/com/brannix/corvel/ovf/library-item/id:" + ovfItem + "?~action=deploy");
  std::string name = tmplqSourceName(dst, item("", "base-image"));
  EXPECT_EQ(deploy.body, R"({"deployment_spec":{"name":")" + name +
                             R"(","accept_all_EULA":true,"default_datastore_id":"datastore-7"},"target":{"resource_pool_id":"resgroup-1","host_id":"host-2","folder_id":"group-v3"}})"
                             "\n");
  const auto& create = calls[calls.size() - 2];
  EXPECT_EQ(create.target, "/rest/corvel/vm-template/library-items");
  json::Value body = Must(json::Parse(create.body));
  const json::Value* spec = body.Find("spec");
  ASSERT_NE(spec, nullptr);
  std::string tmp = fake::Text(*spec, "source_vm");
  EXPECT_EQ(json::Encode(*spec),
            R"({"disk_storage":{"datastore":"datastore-7"},"library":")" + dst.ID +
                R"(","name":"base-image","placement":{"folder":"group-v3","resource_pool":"resgroup-1"},"source_vm":")" +
                tmp + R"(","vm_home_storage":{"datastore":"datastore-7"}})");
  EXPECT_EQ(calls.back().method + " " + calls.back().target, "DELETE /rest/corvel/vm/" + tmp);
  EXPECT_TRUE(f.content->VMs().empty());  // the temporary VM is gone

  // Include answering false: only the listings.
  f.srv->ClearCalls();
  tl.Include = [](const library::Item&, const library::Item*) { return false; };
  MustOk(f.m.SyncTemplateLibrary(f.ctx, tl, {}));
  for (const auto& c : f.calls()) EXPECT_EQ(c.method, "GET") << c.target;

  // A replacement item step gets the records; given items replace the source listing.
  f.srv->ClearCalls();
  tl.Include = [](const library::Item&, const library::Item*) { return true; };
  std::vector<std::string> synced;
  tl.SyncItem = [&](const Context&, const library::Item& item, Deploy& d, Template& t) -> Status {
    synced.push_back(item.Name + " " + d.DeploymentSpec.Name + " " + t.Library);
    return {};
  };
  MustOk(f.m.SyncTemplateLibrary(f.ctx, tl, {item("", "given", "ovf")}));
  EXPECT_EQ(synced, std::vector<std::string>{"given " + tmplqSourceName(dst, item("", "given")) + " " +
                                             dst.ID});
  // The failure of an item ends the run.
  tl.SyncItem = [&](const Context&, const library::Item&, Deploy&, Template&) -> Status {
    return errors::Failf("step failed");
  };
  auto st = f.m.SyncTemplateLibrary(f.ctx, tl, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "step failed");

  // Refused before any request.
  f.srv->ClearCalls();
  tl.Include = nullptr;
  EXPECT_FALSE(f.m.SyncTemplateLibrary(f.ctx, tl, {}));
  EXPECT_TRUE(f.calls().empty());
  tl.Include = [](const library::Item&, const library::Item*) { return true; };
  tl.SyncItem = nullptr;
  tl.Destination.Storage.clear();
  st = f.m.SyncTemplateLibrary(f.ctx, tl, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "sync template library: destination library \"templates\" has no storage backing");
  for (const auto& c : f.calls()) EXPECT_EQ(c.method, "GET") << c.target;
}

TEST(Sync, TemplateLibraryItemOutcomes) {
  struct Case {
    std::string name;
    bool sourceSet;     // the template names its VM already
    bool createFails;   // the template creation fails
    bool deleteFails;   // the deletion of the temporary VM fails
    std::string want;   // the error, empty for success
    size_t logLines;
  } cases[] = {
      {"all well", false, false, false, "", 0},
      {"source VM given", true, false, false, "", 0},
      {"template fails, VM deleted", false, true, false, "400 Bad Request", 0},
      {"template fails, deletion fails", false, true, true, "400 Bad Request", 1},
      {"template made, deletion fails", false, false, true, "DELETE ", 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Fixture f;
    auto dst = f.newLibrary("templates");
    std::string itemID = f.content->AddItem(dst.ID, "base-image", "ovf");
    Deploy d;
    d.DeploymentSpec.Name = "tmp";
    Template t;
    t.Library = dst.ID;
    t.Name = "base-image";
    if (tc.sourceSet) t.SourceVM = f.content->AddVM("existing");
    if (tc.createFails) f.srv->Fail("POST", "/rest/corvel/vm-template/library-items", fake::Error(400, "no"));
    if (tc.deleteFails) f.srv->Fail("DELETE", "/rest/corvel/vm/vm-1001", fake::Status(500));

    auto st = f.m.SyncTemplateLibraryItem(f.ctx, item(itemID, "base-image"), d, t);
    if (tc.want.empty()) {
      EXPECT_TRUE(st) << st.error().Message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message().rfind(tc.want, 0), 0u) << st.error().Message();
    }
    EXPECT_EQ(f.logged.size(), tc.logLines);
    if (tc.logLines == 1) {
      EXPECT_EQ(f.logged[0], "destroy vm-1001: DELETE " + f.url("/rest/corvel/vm/vm-1001") +
                                 ": 500 Internal Server Error");
    }
    std::vector<std::string> methods;
    for (const auto& c : f.calls()) methods.push_back(c.method + " " + c.path.substr(0, c.path.find("/id:")));
    if (tc.sourceSet) {
      EXPECT_EQ(methods, std::vector<std::string>{"POST /rest/corvel/vm-template/library-items"});
      EXPECT_TRUE(f.content->VMs().contains(t.SourceVM));  // a VM the caller named stays
    } else {
      EXPECT_EQ(t.SourceVM, "vm-1001");  // written into the caller's record
      std::vector<std::string> want = {"POST /rest/com/brannix/corvel/ovf/library-item",
                                       "POST /rest/corvel/vm-template/library-items",
                                       "DELETE /rest/corvel/vm/vm-1001"};
      EXPECT_EQ(methods, want);
      EXPECT_EQ(f.content->VMs().contains("vm-1001"), tc.deleteFails);
    }
  }
}

TEST(Sync, TemporaryVMGoesAfterTheCallerGaveUp) {
  // A server whose template creation sees the caller give up.
  std::string password = fake::RandomID();
  auto srv = Must(fake::Server::Start({.username = "u", .password = password}));
  auto [ctx, cancel] = platform::context::WithCancel(Context::Background());
  srv->Handle({"POST", "/rest/com/brannix/corvel/ovf/library-item/id:{id}", "deploy"}, [](fake::Exchange&) {
    return fake::Value(Must(json::Parse(R"({"succeeded":true,"resource_id":{"type":"VirtualMachine","id":"vm-9"}})")));
  });
  srv->Handle({"POST", "/rest/corvel/vm-template/library-items"}, [cancel = cancel](fake::Exchange&) {
    cancel();
    return fake::Error(400, "gave up");
  });
  srv->Handle({"DELETE", "/rest/corvel/vm/{vm}"}, [](fake::Exchange&) { return fake::Status(204); });
  auto c = Must(rest::resttest::NewClient(*srv, rest::UserInfo{"u", password}));
  Manager m(c);

  Deploy d;
  Template t;
  auto st = m.SyncTemplateLibraryItem(ctx, item("item-1", ""), d, t);
  ASSERT_FALSE(st);
  // The cancellation and the refusal race: either may be the call's outcome.
  EXPECT_TRUE(errors::Is(st.error(), platform::context::Canceled()) ||
              st.error().Message().find("gave up") != std::string::npos)
      << st.error().Message();
  EXPECT_EQ(srv->CallsTo("DELETE", "/rest/corvel/vm/vm-9").size(), 1u);
}

}  // namespace
}  // namespace zt::trelkit::rellum::corvel
