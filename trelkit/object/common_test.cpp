#include "trelkit/object/common.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/soappeer/soappeer.h"
#include "trelkit/object/folder.h"
#include "trelkit/object/task.h"
#include "trelkit/object/wrapper_peer_test.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/task/wait.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::object {
namespace common_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace errors = ::zt::platform::errors;
namespace sim = ::zt::trelkit::simulator;
namespace methods = ::zt::trelkit::trel25::methods;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace peer = ::zt::test::soappeer;

// The wrappers' common operations against the simulator over HTTPS, logged in.
class CommonTest : public sim::LoggedInTest {
 protected:
  Folder MakeFolder(const std::string& name) {
    types::CreateFolder req{.This = sim::kRootFolderRef, .Name = name};
    xml::Value res = test::Must(methods::CreateFolder(Context::Background(), *client, req.ToValue()));
    return NewFolder(client, sim::RefField(res, "Returnval"));
  }
};

TEST_F(CommonTest, ObjectNameAndPropertiesReadTheServer) {
  Folder f = MakeFolder("alpha");
  EXPECT_EQ(test::Must(f.ObjectName(Context::Background())), "alpha");

  // Into a mirror record of the object's kind, for a reference other than the wrapper's own.
  xml::Value rec = xml::Value::Zero(trel25::mo::desc::Folder);
  Folder root = NewRootFolder(client);
  test::MustOk(root.Properties(Context::Background(), f.Reference(), {"name", "childType"},
                               mo::Destination::Record(rec)));
  EXPECT_EQ(trel25::mo::Reference(rec), f.Reference());
  EXPECT_EQ(rec.FieldByName("Name")->Str(), "alpha");

  // All properties as raw contents.
  std::vector<xml::Value> contents;
  test::MustOk(f.Properties(Context::Background(), f.Reference(), {}, mo::Destination::Contents(contents)));
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_GT(types::ObjectContent::ReadSlots(contents[0]).PropSet.size(), 2u);
}

TEST_F(CommonTest, RenameDestroyAndCustomValuesGoThroughTheirMethods) {
  Folder f = MakeFolder("alpha");
  MakeFolder("taken");
  f.SetInventoryPath("/alpha");

  Task t = test::Must(f.Rename(Context::Background(), "beta"));
  EXPECT_EQ(t.Reference().Type, "Task");
  EXPECT_EQ(t.Client(), client);
  EXPECT_EQ(t.InventoryPath, "");
  test::MustOk(t.Wait(Context::Background()));
  EXPECT_EQ(test::Must(f.ObjectName(Context::Background())), "beta");
  EXPECT_EQ(f.Name(), "alpha");  // the path is the caller's, never the server's

  // A rename the server refuses fails in the task: the wait gives the fault.
  Task refused = test::Must(f.Rename(Context::Background(), "taken"));
  Status st = refused.Wait(Context::Background());
  ASSERT_FALSE(st.has_value());
  const task::Error* te = errors::As<task::Error>(st.error());
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(trel25::soap::RecordTypeName(te->Fault()), "InvalidArgument");

  // Custom values: a defined key is set, an unknown one is the server's fault unchanged.
  xml::Value def = Request(tdesc::AddCustomFieldDef, ManagerRef("CustomFieldsManager"));
  def.FieldByName("Name")->SetStr("owner");
  def.FieldByName("MoType")->SetStr("Folder");
  (void)test::Must(Call(mdesc::AddCustomFieldDefBody, def));
  test::MustOk(f.SetCustomValue(Context::Background(), "owner", "team-a"));
  std::vector<xml::Value> contents;
  std::vector<std::string> ps = {"customValue"};
  test::MustOk(f.Properties(Context::Background(), f.Reference(), ps, mo::Destination::Contents(contents)));
  ASSERT_EQ(contents.size(), 1u);
  types::ObjectContent oc = types::ObjectContent::ReadSlots(contents[0]);
  ASSERT_EQ(oc.PropSet.size(), 1u);
  const xml::Value& list = sim::HeldOf(oc.PropSet[0].Val);
  ASSERT_EQ(list.Field(0).Items().size(), 1u);
  EXPECT_EQ(sim::Text(sim::HeldOf(list.Field(0).Items()[0]), "Value"), "team-a");
  Status unknown = f.SetCustomValue(Context::Background(), "no-such-key", "x");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(unknown.error(), tdesc::InvalidArgument)) << unknown.error().Message();

  // Destroy, then every call on the gone object is the server's fault, unchanged.
  test::MustOk(test::Must(f.Destroy(Context::Background())).Wait(Context::Background()));
  EXPECT_EQ(sim::Map().Get(f.Reference()), nullptr);
  Result<std::string> gone = f.ObjectName(Context::Background());
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(gone.error(), tdesc::ManagedObjectNotFound)) << gone.error().Message();
}

// Answers the scripted peer gives where the simulator cannot stand in: property answers of other
// shapes, and the exact request bodies.
class CommonPeerTest : public peertest::WrapperPeerTest {};

TEST_F(CommonPeerTest, ObjectNameTakesTheFirstContentThatCarriesAProperty) {
  Folder f = NewFolder(c, {"Folder", "group-v3"});
  struct Case {
    std::string name, contents, want;
  } cases[] = {
      {"no content", "", ""},
      {"no property", "<returnval><obj type=\"Folder\">group-v3</obj></returnval>", ""},
      {"missing only",
       "<returnval><obj type=\"Folder\">group-v3</obj><missingSet><path>name</path><fault>"
       "<fault xsi:type=\"NoPermission\"></fault><localizedMessage></localizedMessage></fault></missingSet>"
       "</returnval>",
       ""},
      {"not text",
       "<returnval><obj type=\"Folder\">group-v3</obj><propSet><name>name</name>"
       "<val xsi:type=\"xsd:int\">5</val></propSet></returnval>",
       ""},
      {"second content",
       "<returnval><obj type=\"Folder\">group-v3</obj></returnval>"
       "<returnval><obj type=\"Folder\">group-v3</obj><propSet><name>name</name>"
       "<val xsi:type=\"xsd:string\">vm</val></propSet></returnval>",
       "vm"},
  };
  for (const Case& tc : cases) {
    AnswerWith("RetrieveProperties", tc.contents);
    Result<std::string> got = f.ObjectName(Context::Background());
    ASSERT_TRUE(got.has_value()) << tc.name << ": " << got.error().Message();
    EXPECT_EQ(*got, tc.want) << tc.name;
    EXPECT_NE(LastBody().find("<pathSet>name</pathSet>"), std::string::npos) << LastBody();
  }
}

TEST_F(CommonPeerTest, RequestsCarryTheWrappersReferenceAndTheArguments) {
  Folder f = NewFolder(c, {"Folder", "group-v3"});
  AnswerWith("Rename_Task", "<returnval type=\"Task\">task-12</returnval>");
  Task t = test::Must(f.Rename(Context::Background(), "a<b"));
  EXPECT_EQ(t.Reference(), (MOR{"Task", "task-12"}));
  EXPECT_NE(LastBody().find("<_this type=\"Folder\">group-v3</_this><newName>a&lt;b</newName>"),
            std::string::npos)
      << LastBody();

  AnswerWith("Destroy_Task", "<returnval type=\"Task\">task-13</returnval>");
  EXPECT_EQ(test::Must(f.Destroy(Context::Background())).Reference(), (MOR{"Task", "task-13"}));

  Answer("setCustomValue");
  test::MustOk(f.SetCustomValue(Context::Background(), "owner", "team-a"));
  EXPECT_NE(LastBody().find("<key>owner</key><value>team-a</value>"), std::string::npos) << LastBody();

  // A fault comes back as the SOAP layer's fault error.
  peer_->Expect(peer::Call(
      "Destroy_Task",
      peer::FaultReply(
          {.string = "gone",
           .detail = peer::FaultDetail("ManagedObjectNotFound", "<obj type=\"Folder\">group-v3</obj>")})));
  Result<Task> gone = f.Destroy(Context::Background());
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(gone.error(), tdesc::ManagedObjectNotFound)) << gone.error().Message();
}

}  // namespace
}  // namespace common_test
}  // namespace zt::trelkit::object
