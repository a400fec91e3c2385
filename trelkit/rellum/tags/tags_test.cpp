#include "trelkit/rellum/tags/tags.h"

#include <gtest/gtest.h>

#include "testing/restfake/restfake.h"
#include "testing/restfake/tagging.h"
#include "testing/support/support.h"
#include "trelkit/rellum/rest/resttest/resttest.h"

namespace zt::trelkit::rellum::tags {
namespace {

namespace fake = ::zt::test::restfake;
using test::Must;
using test::MustOk;

constexpr std::string_view kCat = "/rest/com/brannix/omnex/tagging/category";
constexpr std::string_view kTag = "/rest/com/brannix/omnex/tagging/tag";
constexpr std::string_view kAssoc = "/rest/com/brannix/omnex/tagging/tag-association";

struct Fixture {
  rest::resttest::Fake<fake::Tagging> peer = Must(rest::resttest::Fake<fake::Tagging>::Start());
  fake::Server* srv = peer.srv.get();
  fake::Tagging* tagging = peer.service.get();
  Context ctx = Context::Background();
  Manager m{peer.client};
  MOR vm{"VirtualMachine", "vm-1"};
  std::string path(std::string_view base, std::string_view id) {
    return std::string(base) + "/id:" + std::string(id);
  }
  size_t calls(std::string_view method, std::string_view p) { return srv->CallsTo(method, p).size(); }
};

TEST(Categories, CreateGetUpdateDelete) {
  Fixture f;
  std::string id = Must(f.m.CreateCategory(f.ctx, {.Name = "ha", .Cardinality = "SINGLE"}));
  EXPECT_TRUE(id.starts_with("urn:"));
  EXPECT_EQ(f.srv->Calls().back().body,
            "{\"create_spec\":{\"name\":\"ha\",\"description\":\"\",\"cardinality\":\"SINGLE\","
            "\"associable_types\":[]}}\n");
  std::string other =
      Must(f.m.CreateCategory(f.ctx, {.Name = "other", .AssociableTypes = {"VirtualMachine"}}));

  // A URN takes one GET; a name lists and fetches every category.
  f.srv->ClearCalls();
  EXPECT_EQ(Must(f.m.GetCategory(f.ctx, id)).Name, "ha");
  EXPECT_EQ(f.srv->Calls().size(), 1u);
  f.srv->ClearCalls();
  Category byName = Must(f.m.GetCategory(f.ctx, "other"));
  EXPECT_EQ(byName.ID, other);
  EXPECT_EQ(byName.AssociableTypes, std::vector<std::string>{"VirtualMachine"});
  EXPECT_EQ(f.srv->Calls().size(), 3u);

  MustOk(f.m.UpdateCategory(f.ctx, {.ID = id, .Description = "d", .UsedBy = {"x"}}));
  EXPECT_EQ(f.srv->Calls().back().method, "PATCH");
  EXPECT_EQ(f.srv->Calls().back().path, f.path(kCat, id));
  EXPECT_EQ(f.srv->Calls().back().body, "{\"update_spec\":{\"description\":\"d\"}}\n");
  EXPECT_EQ(Must(f.m.GetCategory(f.ctx, id)).Description, "d");

  MustOk(f.m.DeleteCategory(f.ctx, {.ID = id}));
  auto gone = f.m.GetCategory(f.ctx, id);
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().Message().find("404 Not Found"), std::string::npos);
  // A name that matches nothing falls through to a GET by that text.
  auto none = f.m.GetCategory(f.ctx, "nothing");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "GET " + f.srv->URL() + std::string(kCat) + "/id:nothing: 404 Not Found");
  // An identifier that would leave its segment is refused.
  EXPECT_EQ(test::MustFail(f.m.DeleteCategory(f.ctx, {.ID = "../tag"})), "invalid identifier \"../tag\"");
}

TEST(Categories, CombinedErrors) {
  Fixture f;
  std::string a = Must(f.m.CreateCategory(f.ctx, {.Name = "a"}));
  std::string b = Must(f.m.CreateCategory(f.ctx, {.Name = "b"}));
  std::string base = f.srv->URL();

  // A category that vanished between list and fetch is skipped.
  f.srv->Fail("GET", f.path(kCat, a), fake::Status(404));
  auto cats = Must(f.m.GetCategories(f.ctx));
  ASSERT_EQ(cats.size(), 1u);
  EXPECT_EQ(cats[0].ID, b);
  f.srv->ClearFailures();

  struct Case {
    std::string failPath;
    std::string op;
    std::string want;
  } cases[] = {
      {f.path(kCat, a), "categories",
       "get category " + a + ": GET " + base + f.path(kCat, a) + ": 500 Internal Server Error"},
      {std::string(kCat), "categories",
       "list categories: GET " + base + std::string(kCat) + ": 500 Internal Server Error"},
      {std::string(kTag), "tags",
       "get tags failed for: GET " + base + std::string(kTag) + ": 500 Internal Server Error"},
  };
  for (const Case& tc : cases) {
    f.srv->ClearFailures();
    f.srv->Fail("GET", tc.failPath, fake::Status(500));
    std::optional<Error> err;
    if (tc.op == "categories") {
      if (auto r = f.m.GetCategories(f.ctx); !r) err = r.error();
    } else if (auto r = f.m.GetTags(f.ctx); !r) {
      err = r.error();
    }
    ASSERT_TRUE(err) << tc.want;
    EXPECT_EQ(err->Message(), tc.want);
    ASSERT_NE(errors::As<rest::statusError>(*err), nullptr);
    EXPECT_EQ(errors::As<rest::statusError>(*err)->StatusCode, 500);
  }
}

TEST(Tags, CreateResolveAndFind) {
  Fixture f;
  std::string cat = Must(f.m.CreateCategory(f.ctx, {.Name = "ha"}));
  std::string other = Must(f.m.CreateCategory(f.ctx, {.Name = "other"}));
  // The category is given by name; the caller's record stays as it is.
  Tag spec{.Name = "cp", .CategoryID = "ha"};
  std::string cp = Must(f.m.CreateTag(f.ctx, spec));
  EXPECT_EQ(spec.CategoryID, "ha");
  EXPECT_EQ(f.srv->Calls().back().body,
            "{\"create_spec\":{\"name\":\"cp\",\"description\":\"\",\"category_id\":\"" + cat + "\"}}\n");
  std::string worker = Must(f.m.CreateTag(f.ctx, {.Name = "worker", .CategoryID = cat}));
  std::string dup = Must(f.m.CreateTag(f.ctx, {.Name = "cp", .CategoryID = other}));
  auto missing = f.m.CreateTag(f.ctx, {.Name = "x", .CategoryID = "nope"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("404 Not Found"), std::string::npos);

  MustOk(f.m.UpdateTag(f.ctx, {.ID = worker, .Name = "w2", .CategoryID = other, .UsedBy = {"x"}}));
  EXPECT_EQ(f.srv->Calls().back().body, "{\"update_spec\":{\"name\":\"w2\"}}\n");

  EXPECT_EQ(Must(f.m.ListTagsForCategory(f.ctx, "ha")), (std::vector<std::string>{cp, worker}));
  EXPECT_EQ(f.srv->Calls().back().path, f.path(kTag, cat));
  EXPECT_EQ(f.srv->Calls().back().raw_query, "~action=list-tags-for-category");
  EXPECT_EQ(f.srv->Calls().back().body, "{\"category_id\":\"" + cat + "\"}\n");
  auto inCat = Must(f.m.GetTagsForCategory(f.ctx, cat));
  ASSERT_EQ(inCat.size(), 2u);
  EXPECT_EQ(inCat[1].Name, "w2");

  // By name in a category, by identifier, and without a category (the first tag of that name).
  EXPECT_EQ(Must(f.m.GetTagForCategory(f.ctx, "cp", "other")).ID, dup);
  EXPECT_EQ(Must(f.m.GetTagForCategory(f.ctx, worker, "ha")).Name, "w2");
  EXPECT_EQ(Must(f.m.GetTagForCategory(f.ctx, "cp", "")).ID, cp);
  EXPECT_EQ(test::MustFail(f.m.GetTagForCategory(f.ctx, "w2", "other")),
            "tag \"w2\" not found in category \"other\"");
  f.srv->Fail("GET", f.path(kTag, cp), fake::Status(503));
  EXPECT_EQ(test::MustFail(f.m.GetTagForCategory(f.ctx, "w2", cat)),
            "get tag for category " + cat + " " + cp + ": GET " + f.srv->URL() + f.path(kTag, cp) +
                ": 503 Service Unavailable");
  EXPECT_EQ(test::MustFail(f.m.GetTagsForCategory(f.ctx, cat)),
            "get tag " + cp + ": GET " + f.srv->URL() + f.path(kTag, cp) + ": 503 Service Unavailable");
  f.srv->ClearFailures();

  MustOk(f.m.DeleteTag(f.ctx, {.ID = dup}));
  EXPECT_EQ(Must(f.m.ListTags(f.ctx)).size(), 2u);
}

TEST(Associations, AttachListDetach) {
  Fixture f;
  std::string cat = Must(f.m.CreateCategory(f.ctx, {.Name = "ha"}));
  std::string cp = Must(f.m.CreateTag(f.ctx, {.Name = "cp", .CategoryID = cat}));
  std::string wk = Must(f.m.CreateTag(f.ctx, {.Name = "wk", .CategoryID = cat}));
  MOR vm2{"VirtualMachine", "vm-2"};

  MustOk(f.m.AttachTag(f.ctx, "cp", f.vm));  // by name
  auto attach = f.srv->Calls().back();
  EXPECT_EQ(attach.path, f.path(kAssoc, cp));
  EXPECT_EQ(attach.raw_query, "~action=attach");
  EXPECT_EQ(attach.body, "{\"object_id\":{\"type\":\"VirtualMachine\",\"id\":\"vm-1\"}}\n");
  MustOk(f.m.AttachTagToMultipleObjects(f.ctx, wk, {f.vm, vm2}));
  EXPECT_EQ(
      f.srv->Calls().back().body,
      "{\"object_ids\":[{\"type\":\"VirtualMachine\",\"id\":\"vm-1\"},{\"type\":\"VirtualMachine\",\"id\":"
      "\"vm-2\"}]}\n");
  MustOk(f.m.AttachTagToMultipleObjects(f.ctx, wk, {}));
  EXPECT_EQ(f.srv->Calls().back().body, "{\"object_ids\":null}\n");

  auto objs = Must(f.m.ListAttachedObjects(f.ctx, wk));
  EXPECT_EQ(f.srv->Calls().back().body, "null\n");
  ASSERT_EQ(objs.size(), 2u);
  EXPECT_EQ(objs[1].Reference(), vm2);

  EXPECT_EQ(Must(f.m.ListAttachedTags(f.ctx, f.vm)), (std::vector<std::string>{cp, wk}));
  auto tagsOfVM = Must(f.m.GetAttachedTags(f.ctx, f.vm));
  ASSERT_EQ(tagsOfVM.size(), 2u);
  EXPECT_EQ(tagsOfVM[0].Name, "cp");

  // Each distinct tag is fetched once per call.
  f.srv->ClearCalls();
  auto onTags = Must(f.m.GetAttachedObjectsOnTags(f.ctx, {cp, wk}));
  ASSERT_EQ(onTags.size(), 2u);
  ASSERT_TRUE(onTags[1].Tag);
  EXPECT_EQ(onTags[1].Tag->Name, "wk");
  EXPECT_EQ(onTags[1].ObjectIDs.size(), 2u);
  f.srv->ClearCalls();
  auto onObjects = Must(f.m.GetAttachedTagsOnObjects(f.ctx, {f.vm, vm2}));
  ASSERT_EQ(onObjects.size(), 2u);
  EXPECT_EQ(onObjects[0].ObjectID.Reference(), f.vm);
  EXPECT_EQ(onObjects[0].Tags.size(), 2u);
  EXPECT_EQ(onObjects[1].Tags.at(0).ID, wk);
  EXPECT_EQ(f.calls("GET", f.path(kTag, wk)), 1u);
  EXPECT_EQ(f.calls("GET", f.path(kTag, cp)), 1u);

  MustOk(f.m.DetachTag(f.ctx, cp, f.vm));
  EXPECT_EQ(Must(f.m.ListAttachedTags(f.ctx, f.vm)), std::vector<std::string>{wk});

  // The combined operations name what failed.
  std::string base = f.srv->URL();
  f.srv->Fail("POST", std::string(kAssoc), fake::Status(500));
  EXPECT_EQ(test::MustFail(f.m.GetAttachedTags(f.ctx, f.vm)),
            "get attached tags VirtualMachine:vm-1: POST " + base + std::string(kAssoc) +
                "?~action=list-attached-tags: 500 Internal Server Error");
  EXPECT_EQ(test::MustFail(f.m.GetAttachedObjectsOnTags(f.ctx, {cp, wk})),
            "list attached objects [" + cp + " " + wk + "]: POST " + base + std::string(kAssoc) +
                "?~action=list-attached-objects-on-tags: 500 Internal Server Error");
  EXPECT_EQ(test::MustFail(f.m.GetAttachedTagsOnObjects(f.ctx, {f.vm, vm2})),
            "list attached tags [VirtualMachine:vm-1 VirtualMachine:vm-2]: POST " + base +
                std::string(kAssoc) + "?~action=list-attached-tags-on-objects: 500 Internal Server Error");
}

TEST(Associations, Batches) {
  Fixture f;
  std::string cat = Must(f.m.CreateCategory(f.ctx, {.Name = "ha"}));
  std::string cp = Must(f.m.CreateTag(f.ctx, {.Name = "cp", .CategoryID = cat}));
  std::string wk = Must(f.m.CreateTag(f.ctx, {.Name = "wk", .CategoryID = cat}));

  MustOk(f.m.AttachMultipleTagsToObject(f.ctx, {cp, wk}, f.vm));
  EXPECT_EQ(f.srv->Calls().back().raw_query, "~action=attach-multiple-tags-to-object");
  EXPECT_EQ(f.srv->Calls().back().body,
            "{\"object_id\":{\"type\":\"VirtualMachine\",\"id\":\"vm-1\"},\"tag_ids\":[\"" + cp + "\",\"" +
                wk + "\"]}\n");
  EXPECT_EQ(f.tagging->Attached(wk).size(), 1u);
  MustOk(f.m.DetachMultipleTagsFromObject(f.ctx, {cp}, f.vm));
  EXPECT_TRUE(f.tagging->Attached(cp).empty());

  // A name among the URNs fails before anything is sent.
  f.srv->ClearCalls();
  EXPECT_EQ(test::MustFail(f.m.AttachMultipleTagsToObject(f.ctx, {cp, "cp"}, f.vm)),
            "specified tag is not a URN: \"cp\"");
  EXPECT_EQ(test::MustFail(f.m.DetachMultipleTagsFromObject(f.ctx, {"ur"}, f.vm)),
            "specified tag is not a URN: \"ur\"");
  EXPECT_TRUE(f.srv->Calls().empty());

  // Two unknown tags: two numbered entries joined by a bare comma.
  auto st = f.m.AttachMultipleTagsToObject(f.ctx, {"urn:a", cp, "urn:b"}, f.vm);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "[error: 0 type: com.brannix.omnex.not_found reason: Tag urn:a not found],"
            "[error: 1 type: com.brannix.omnex.not_found reason: Tag urn:b not found]");
  const BatchErrors* be = errors::As<BatchErrors>(st.error());
  ASSERT_NE(be, nullptr);
  EXPECT_EQ(be->Items.size(), 2u);
  EXPECT_EQ(BatchErrors{}.Error(), "");

  // A failed batch without entries still fails.
  json::Value bare;
  bare.Set("success", false);
  f.srv->Fail("POST", std::string(kAssoc), fake::Value(bare), 1);
  EXPECT_EQ(test::MustFail(f.m.DetachMultipleTagsFromObject(f.ctx, {cp}, f.vm)), "invalid batch error");
}

TEST(Records, Patch) {
  Category c{.ID = "urn:1", .Name = "a", .AssociableTypes = {"VirtualMachine"}, .UsedBy = {"u"}};
  c.Patch(
      {.ID = "urn:2", .Description = "d", .AssociableTypes = {"HostSystem", "VirtualMachine"}, .UsedBy = {}});
  EXPECT_EQ(c.ID, "urn:1");
  EXPECT_EQ(c.Name, "a");
  EXPECT_EQ(c.Description, "d");
  EXPECT_EQ(c.AssociableTypes, (std::vector<std::string>{"VirtualMachine", "HostSystem"}));
  EXPECT_EQ(c.UsedBy, std::vector<std::string>{"u"});
  Tag t{.ID = "urn:t", .Name = "n", .CategoryID = "urn:c"};
  t.Patch({.ID = "urn:x", .Description = "d", .CategoryID = "urn:d"});
  EXPECT_EQ(t.ID, "urn:t");
  EXPECT_EQ(t.Name, "n");
  EXPECT_EQ(t.CategoryID, "urn:d");
  EXPECT_TRUE(isName("urn"));
  EXPECT_FALSE(isName("urn:"));
}

}  // namespace
}  // namespace zt::trelkit::rellum::tags
