// The property collector's stricter and paged calls over HTTPS: CreateFilter refusing specs that
// cannot select, an object named twice answered once, retrievals in pages of maxObjects with
// their tokens continued and cancelled, and CheckForUpdates as a single look.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trelkit/simulator/property_collector_kind.h"
#include "trelkit/simulator/updates_test.h"
#include "trelkit/trel25/soap/envelope.h"

namespace zt::trelkit::simulator {
namespace pc_paging_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using namespace pctest;  // NOLINT
const zt::Context kBg = zt::Context::Background();

class PcPagingTest : public UpdatesTest {
 protected:
  MOR NewFolder(const std::string& name) {
    types::CreateFolder req{.This = kRootFolderRef, .Name = name};
    return RefField(test::Must(methods::CreateFolder(kBg, *client, req.ToValue())), "Returnval");
  }
  Result<types::RetrieveResult> Retrieve(std::vector<Value> specs, int32_t maxObjects) {
    types::RetrievePropertiesEx req;
    req.This = kPropertyCollectorRef;
    for (const Value& s : specs) req.SpecSet.push_back(types::PropertyFilterSpec::ReadSlots(s));
    Value opts = Value::Zero(tdesc::RetrieveOptions);
    if (maxObjects > 0) opts.FieldByName("MaxObjects")->SetInt(maxObjects);
    req.Options = std::move(opts);
    ZT_TRY(Value res, methods::RetrievePropertiesEx(kBg, *client, req.ToValue()));
    return types::RetrieveResult::ReadSlots(HeldOf(*res.FieldByName("Returnval")));
  }
  Result<types::RetrieveResult> Continue(const std::string& token) {
    Value req = Request(tdesc::ContinueRetrievePropertiesEx, kPropertyCollectorRef);
    req.FieldByName("Token")->SetStr(token);
    ZT_TRY(Value res, methods::ContinueRetrievePropertiesEx(kBg, *client, req));
    return types::RetrieveResult::ReadSlots(HeldOf(*res.FieldByName("Returnval")));
  }
  Status Cancel(const std::string& token) {
    Value req = Request(tdesc::CancelRetrievePropertiesEx, kPropertyCollectorRef);
    req.FieldByName("Token")->SetStr(token);
    ZT_TRY(Value res, Call(CancelRetrievePropertiesExBodyType(), req));
    (void)res;
    return {};
  }
  // CheckForUpdates from version; the update set (no value when there is none).
  Value Check(const std::string& version) {
    Value req = Request(tdesc::CheckForUpdates, kPropertyCollectorRef);
    req.FieldByName("Version")->SetStr(version);
    Value res = test::Must(Call(CheckForUpdatesBodyType(), req));
    return HeldOf(*res.FieldByName("Returnval")).Clone();
  }
  static std::vector<std::string> Objs(const types::RetrieveResult& r) {
    std::vector<std::string> out;
    for (const types::ObjectContent& oc : r.Objects) out.push_back(oc.Obj.Value);
    return out;
  }
};

TEST_F(PcPagingTest, CreateFilterRefusesSpecsThatCannotSelect) {
  struct Case {
    std::string what;
    Value spec;
    const xml::TypeDescription* fault;
  };
  const Case cases[] = {
      {"missing object", Spec({Paths("Folder", {"name"})}, {Obj(MOR{"Folder", "group-nope"})}), &tdesc::ManagedObjectNotFound},
      {"undefined traversal", Spec({Paths("Folder", {"name"})}, {Obj(kRootFolderRef, {Bare("nosuch")})}),
       &tdesc::InvalidArgument},
      {"unknown type", Spec({Paths("NoSuchKind", {"name"})}, {Obj(kRootFolderRef)}), &tdesc::InvalidType},
      {"unknown path", Spec({Paths("Folder", {"name", "nosuchprop"})}, {Obj(kRootFolderRef)}), &tdesc::InvalidProperty},
  };
  for (const Case& c : cases) {
    auto made = NewFilter(c.spec);
    ASSERT_FALSE(made) << c.what;
    EXPECT_TRUE(trel25::soap::IsFault(made.error(), *c.fault)) << c.what << ": " << made.error().Message();
  }
  // A refused filter leaves nothing behind: the collector lists only the good one made after.
  test::Must(NewFilter(Spec({Paths("Folder", {"name"})}, {Obj(MOR{"Folder", "group-nope"}), Obj(kRootFolderRef)}, true)));
  std::optional<xml::Value> first = test::Must(Next());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->FieldByName("FilterSet")->Items().size(), 1u);
}

TEST_F(PcPagingTest, AnObjectNamedTwiceIsAnsweredOnce) {
  NewFolder("a");
  types::RetrieveResult r = test::Must(Retrieve(
      {Spec({Paths("Folder", {"name", "name"})}, {Obj(kRootFolderRef), Obj(kRootFolderRef)}),
       Spec({Paths("Folder", {"childEntity"})}, {Obj(kRootFolderRef, {FolderWalk()})})},
      0));
  std::vector<std::string> objs = Objs(r);
  EXPECT_EQ(std::count(objs.begin(), objs.end(), kRootFolderRef.Value), 1);
  EXPECT_EQ(objs.size(), 2u);  // the root and "a", each once
  // Every applying spec's paths are read, each path once.
  std::vector<std::string> names;
  for (const types::DynamicProperty& p : r.Objects.front().PropSet) names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"name", "childEntity"}));
  EXPECT_TRUE(r.Token.empty());
}

TEST_F(PcPagingTest, PagesUnderATokenContinuedAndCancelled) {
  for (const char* n : {"a", "b", "c", "d", "e"}) NewFolder(n);
  const Value walk = Spec({Paths("Folder", {"name"})}, {Obj(kRootFolderRef, {FolderWalk()})});
  types::RetrieveResult page = test::Must(Retrieve({walk.Clone()}, 2));
  ASSERT_EQ(page.Objects.size(), 2u);
  ASSERT_FALSE(page.Token.empty());
  const std::string token = page.Token;
  std::vector<std::string> seen = Objs(page);
  page = test::Must(Continue(token));
  EXPECT_EQ(page.Objects.size(), 2u);
  EXPECT_EQ(page.Token, token);
  for (const std::string& o : Objs(page)) seen.push_back(o);
  page = test::Must(Continue(token));
  EXPECT_EQ(page.Objects.size(), 2u);
  EXPECT_TRUE(page.Token.empty()) << "the last page ends the retrieval";
  for (const std::string& o : Objs(page)) seen.push_back(o);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 6u) << "root and five folders, each once";
  EXPECT_EQ(Objs(test::Must(Retrieve({walk.Clone()}, 0))).size(), 6u);
  EXPECT_TRUE(test::Must(Retrieve({walk.Clone()}, 6)).Token.empty());

  // An ended or cancelled token is unknown.
  auto ended = Continue(token);
  ASSERT_FALSE(ended);
  EXPECT_TRUE(trel25::soap::IsFault(ended.error(), tdesc::InvalidArgument));
  std::string other = test::Must(Retrieve({walk.Clone()}, 4)).Token;
  ASSERT_FALSE(other.empty());
  EXPECT_NE(other, token);
  test::MustOk(Cancel(other));
  auto cancelled = Continue(other);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(trel25::soap::IsFault(cancelled.error(), tdesc::InvalidArgument));
  Status again = Cancel(other);
  ASSERT_FALSE(again);
  EXPECT_TRUE(trel25::soap::IsFault(again.error(), tdesc::InvalidArgument));
}

TEST_F(PcPagingTest, CheckForUpdatesLooksOnce) {
  MOR a = NewFolder("a");
  test::Must(NewFilter(Spec({Paths("Folder", {"name"})}, {Obj(a)})));
  Value first = Check("");
  ASSERT_TRUE(first.IsValid());
  const std::string version = first.FieldByName("Version")->Str();
  ASSERT_EQ(ChangesOf(first, a).size(), 1u);
  EXPECT_EQ(ChangesOf(first, a).front().kind, "enter");
  EXPECT_FALSE(Check(version).IsValid()) << "nothing changed: no update set, no wait";

  Value ren = Request(tdesc::Rename_Task, a);
  ren.FieldByName("NewName")->SetStr("a2");
  EXPECT_EQ(TaskOf(Call(trel25::methods::desc::Rename_TaskBody, ren)).State, "success");
  Value next = Check(version);
  ASSERT_TRUE(next.IsValid());
  std::optional<Change> c = ChangeNamed(next, a, "name");
  ASSERT_TRUE(c && c->val != nullptr);
  EXPECT_EQ(c->val->Str(), "a2");
}

}  // namespace
}  // namespace pc_paging_test
}  // namespace zt::trelkit::simulator
