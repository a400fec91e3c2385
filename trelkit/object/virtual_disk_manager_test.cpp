#include "trelkit/object/virtual_disk_manager.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/soappeer/soappeer.h"
#include "trelkit/object/datacenter.h"
#include "trelkit/object/wrapper_peer_test.h"
#include "trelkit/simulator/datastore_test.h"
#include "trelkit/simulator/virtual_disk_manager.h"
#include "trelkit/task/wait.h"
#include "trelkit/trel25/methods/call.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::object {
namespace virtual_disk_manager_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace errors = ::zt::platform::errors;
namespace sim = ::zt::trelkit::simulator;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace methods = ::zt::trelkit::trel25::methods;
namespace peer = ::zt::test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;
namespace fs = std::filesystem;

// The disk manager against the simulator over HTTPS: a datastore "ds1" of the datacenter dc with
// a folder vm1.
class DiskManagerSimTest : public sim::dstest::DatastoreFixture {
 protected:
  void SetUp() override {
    DatastoreFixture::SetUp();
    Dir("ds1/vm1");
    dsDir = root + "/ds1";
    test::Must(CreateLocal(h1, "ds1", dsDir));
  }
  std::string Local(std::string_view rel) const { return dsDir + "/" + std::string(rel); }
  // The fault of a task that failed.
  static const xml::Value* TaskFault(const Status& st) {
    if (st) return nullptr;
    const task::Error* te = errors::As<task::Error>(st.error());
    return te == nullptr ? nullptr : types::HeldRecord(te->Fault());
  }

  std::string dsDir;
};

TEST_F(DiskManagerSimTest, DisksAreCreatedCopiedMovedAndDeleted) {
  VirtualDiskManager m = NewVirtualDiskManager(client);
  EXPECT_EQ(m.Reference(), sim::kVirtualDiskManagerRef);
  const Datacenter dcw = NewDatacenter(client, dc);
  const Datacenter* inDc = &dcw;
  xml::Value spec = xml::Value::Zero(tdesc::FileBackedVirtualDiskSpec);
  spec.FieldByName("DiskType")->SetStr("thin");
  spec.FieldByName("AdapterType")->SetStr("lsiLogic");
  spec.FieldByName("CapacityKb")->SetInt(1024);

  Task made = test::Must(m.CreateVirtualDisk(Context::Background(), "[ds1] vm1/a.plattimg", inDc, spec));
  EXPECT_EQ(made.Reference().Type, "Task");
  test::MustOk(made.Wait(Context::Background()));
  EXPECT_TRUE(fs::exists(Local("vm1/a.plattimg")));
  EXPECT_TRUE(fs::exists(Local("vm1/a-flat.plattimg")));

  // Copy without force: the request carries force false, and a taken name fails in the task.
  test::MustOk(test::Must(m.CopyVirtualDisk(Context::Background(), "[ds1] vm1/a.plattimg", inDc,
                                            "[ds1] vm1/b.plattimg", inDc, xml::Value(), false))
                   .Wait(Context::Background()));
  EXPECT_TRUE(fs::exists(Local("vm1/b.plattimg")));
  Status onto = test::Must(m.CopyVirtualDisk(Context::Background(), "[ds1] vm1/a.plattimg", inDc,
                                             "[ds1] vm1/b.plattimg", inDc, xml::Value(), false))
                    .Wait(Context::Background());
  ASSERT_NE(TaskFault(onto), nullptr);
  EXPECT_EQ(TaskFault(onto)->Type(), &tdesc::FileAlreadyExists);

  test::MustOk(test::Must(m.MoveVirtualDisk(Context::Background(), "[ds1] vm1/b.plattimg", inDc,
                                            "[ds1] vm1/c.plattimg", inDc, false))
                   .Wait(Context::Background()));
  EXPECT_FALSE(fs::exists(Local("vm1/b.plattimg")));
  EXPECT_TRUE(fs::exists(Local("vm1/c-flat.plattimg")));

  std::string uuid = test::Must(m.QueryVirtualDiskUuid(Context::Background(), "[ds1] vm1/c.plattimg", inDc));
  EXPECT_EQ(uuid, sim::virtualDiskUUID(dc, Local("vm1/c.plattimg")));
  test::MustOk(m.SetVirtualDiskUuid(Context::Background(), "[ds1] vm1/c.plattimg", inDc, uuid));

  test::MustOk(test::Must(m.DeleteVirtualDisk(Context::Background(), "[ds1] vm1/c.plattimg", inDc))
                   .Wait(Context::Background()));
  EXPECT_FALSE(fs::exists(Local("vm1/c.plattimg")));
  Status gone = test::Must(m.DeleteVirtualDisk(Context::Background(), "[ds1] vm1/c.plattimg", inDc))
                    .Wait(Context::Background());
  ASSERT_NE(TaskFault(gone), nullptr);
  EXPECT_EQ(TaskFault(gone)->Type(), &tdesc::FileNotFound);

  // A call the server refuses: its fault unchanged (no datacenter for a datastore path).
  Result<std::string> noDc = m.QueryVirtualDiskUuid(Context::Background(), "[ds1] vm1/a.plattimg", nullptr);
  ASSERT_FALSE(noDc.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(noDc.error(), tdesc::InvalidArgument)) << noDc.error().Message();
}

// The scripted SOAP peer: exact request bodies, the in-house operations and answers the simulator
// does not give.
class DiskManagerPeerTest : public peertest::WrapperPeerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(typereg::InitTypeRegistry());
    WrapperPeerTest::SetUp();
    m = VirtualDiskManager(c, MOR{"VirtualDiskManager", "VirtualDiskManager"});
  }

  // A task started by method (answered in ns) and the wait for it on a private collector, which
  // reports the task ending in state with the inner XML of its TaskInfo (result, error).
  void ScriptTask(const std::string& method, const std::string& ns, const std::string& state,
                  const std::string& info) {
    peer_->Expect(
        peer::Call(method, peer::SoapReply(fmt::format("<{0}Response xmlns=\"{1}\"><returnval type=\"Task\">"
                                                       "task-7</returnval></{0}Response>",
                                                       method, ns))));
    peer_->Expect(
        peer::Call("CreatePropertyCollector",
                   peer::SoapReply("<CreatePropertyCollectorResponse xmlns=\"urn:trel25\"><returnval "
                                   "type=\"PropertyCollector\">pc-1</returnval>"
                                   "</CreatePropertyCollectorResponse>")));
    peer_->Expect(
        peer::Call("CreateFilter", peer::SoapReply("<CreateFilterResponse xmlns=\"urn:trel25\"><returnval "
                                                   "type=\"PropertyFilter\">f-1</returnval>"
                                                   "</CreateFilterResponse>")));
    peer_->Expect(peer::Call(
        "WaitForUpdatesEx",
        peer::SoapReply(fmt::format(
            "<WaitForUpdatesExResponse xmlns=\"urn:trel25\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
            "<returnval><version>1</version><filterSet><filter "
            "type=\"PropertyFilter\">f-1</filter><objectSet>"
            "<kind>enter</kind><obj type=\"Task\">task-7</obj><changeSet><name>info</name><op>assign</op>"
            "<val xsi:type=\"TaskInfo\"><key>task-7</key><task type=\"Task\">task-7</task><state>{}</state>"
            "<cancelled>false</cancelled><cancelable>false</cancelable>{}</val></changeSet></objectSet>"
            "</filterSet></returnval></WaitForUpdatesExResponse>",
            state, info))));
    peer_->Expect(peer::Call("DestroyPropertyCollector",
                             peer::SoapReply(testpeer::EmptyXML("DestroyPropertyCollectorResponse"))));
  }
  // The request body of the first call of method.
  std::string BodyOf(std::string_view method) const {
    for (const auto& r : peer_->Requests()) {
      if (r.body.find("<" + std::string(method) + " ") != std::string::npos) return r.body;
    }
    return {};
  }

  VirtualDiskManager m;
};

TEST_F(DiskManagerPeerTest, OptionalDatacentersForceAndCopyInTheRequests) {
  const Datacenter dcw = NewDatacenter(c, {"Datacenter", "datacenter-2"});
  const Datacenter* dc = &dcw;
  const std::string task = "<returnval type=\"Task\">task-1</returnval>";
  struct Case {
    std::string name, method;
    std::function<Result<Task>()> call;
    std::vector<std::string> has, lacks;
  } cases[] = {
      {"delete without datacenter",
       "DeleteVirtualDisk_Task",
       [&] { return m.DeleteVirtualDisk(Context::Background(), "[ds1] a.plattimg", nullptr); },
       {"<_this type=\"VirtualDiskManager\">VirtualDiskManager</_this><name>[ds1] a.plattimg</name></"},
       {"datacenter"}},
      {"delete in a datacenter",
       "DeleteVirtualDisk_Task",
       [&] { return m.DeleteVirtualDisk(Context::Background(), "[ds1] a.plattimg", dc); },
       {"<name>[ds1] a.plattimg</name><datacenter type=\"Datacenter\">datacenter-2</datacenter>"},
       {}},
      {"inflate",
       "InflateVirtualDisk_Task",
       [&] { return m.InflateVirtualDisk(Context::Background(), "[ds1] a.plattimg", dc); },
       {"<InflateVirtualDisk_Task xmlns=\"urn:trel25\">",
        "<datacenter type=\"Datacenter\">datacenter-2</datacenter>"},
       {}},
      {"shrink without copy",
       "ShrinkVirtualDisk_Task",
       [&] { return m.ShrinkVirtualDisk(Context::Background(), "[ds1] a.plattimg", nullptr); },
       {"<name>[ds1] a.plattimg</name></ShrinkVirtualDisk_Task>"},
       {"<copy>", "datacenter"}},
      {"shrink with copy false",
       "ShrinkVirtualDisk_Task",
       [&] { return m.ShrinkVirtualDisk(Context::Background(), "[ds1] a.plattimg", nullptr, false); },
       {"<copy>false</copy>"},
       {}},
      {"copy without force, datacenters or spec",
       "CopyVirtualDisk_Task",
       [&] {
         return m.CopyVirtualDisk(Context::Background(), "[ds1] a.plattimg", nullptr, "[ds2] b.plattimg",
                                  nullptr, xml::Value(), false);
       },
       {"<sourceName>[ds1] a.plattimg</sourceName><destName>[ds2] b.plattimg</destName><force>false</force>"},
       {"destSpec", "Datacenter"}},
      {"copy with the destination datacenter",
       "CopyVirtualDisk_Task",
       [&] {
         return m.CopyVirtualDisk(Context::Background(), "[ds1] a.plattimg", nullptr, "[ds2] b.plattimg", dc,
                                  xml::Value(), true);
       },
       {"<destDatacenter type=\"Datacenter\">datacenter-2</destDatacenter><force>true</force>"},
       {"sourceDatacenter"}},
      {"move without force",
       "MoveVirtualDisk_Task",
       [&] {
         return m.MoveVirtualDisk(Context::Background(), "[ds1] a.plattimg", dc, "[ds1] b.plattimg", dc,
                                  false);
       },
       {"<sourceDatacenter type=\"Datacenter\">datacenter-2</sourceDatacenter><destName>",
        "<force>false</force></MoveVirtualDisk_Task>"},
       {"profile"}},
  };
  for (const Case& tc : cases) {
    AnswerWith(tc.method, task);
    Task t = test::Must(tc.call());
    EXPECT_EQ(t.Reference(), (MOR{"Task", "task-1"})) << tc.name;
    EXPECT_EQ(t.Client(), c) << tc.name;
    const std::string body = LastBody();
    for (const std::string& s : tc.has)
      EXPECT_NE(body.find(s), std::string::npos) << tc.name << ": " << body;
    for (const std::string& s : tc.lacks)
      EXPECT_EQ(body.find(s), std::string::npos) << tc.name << ": " << body;
  }

  // A spec of the family goes with its type; a record of another kind is refused unsent.
  xml::Value spec = xml::Value::Zero(tdesc::FileBackedVirtualDiskSpec);
  spec.FieldByName("DiskType")->SetStr("thin");
  AnswerWith("CreateVirtualDisk_Task", task);
  (void)test::Must(m.CreateVirtualDisk(Context::Background(), "[ds1] a.plattimg", dc, spec));
  EXPECT_NE(
      LastBody().find("<spec xmlns:XMLSchema-instance=\"http://www.w3.org/2001/XMLSchema-instance\" "
                      "XMLSchema-instance:type=\"FileBackedVirtualDiskSpec\"><diskType>thin</diskType>"),
      std::string::npos)
      << LastBody();
  Result<Task> wrong = m.CreateVirtualDisk(Context::Background(), "[ds1] a.plattimg", dc,
                                           xml::Value::Zero(tdesc::OptionValue));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().Message().find("is not a VirtualDiskSpec"), std::string::npos)
      << wrong.error().Message();
}

TEST_F(DiskManagerPeerTest, UuidCallsAndFaults) {
  AnswerWith("QueryVirtualDiskUuid", "<returnval>6000C29a-0000</returnval>");
  EXPECT_EQ(test::Must(m.QueryVirtualDiskUuid(Context::Background(), "[ds1] a.plattimg", nullptr)),
            "6000C29a-0000");
  // An answer without the response element: the empty UUID, no error.
  peer_->Expect(peer::Call("QueryVirtualDiskUuid", peer::SoapReply("<Other xmlns=\"urn:trel25\"></Other>")));
  EXPECT_EQ(test::Must(m.QueryVirtualDiskUuid(Context::Background(), "[ds1] a.plattimg", nullptr)), "");
  Answer("SetVirtualDiskUuid");
  test::MustOk(m.SetVirtualDiskUuid(Context::Background(), "[ds1] a.plattimg", nullptr, "u-1"));
  EXPECT_NE(LastBody().find("<name>[ds1] a.plattimg</name><uuid>u-1</uuid>"), std::string::npos)
      << LastBody();

  peer_->Expect(
      peer::Call("InflateVirtualDisk_Task",
                 peer::FaultReply(
                     {.string = "no file", .detail = peer::FaultDetail("FileNotFound", "<file>a</file>")})));
  Result<Task> refused = m.InflateVirtualDisk(Context::Background(), "[ds1] a.plattimg", nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(refused.error(), tdesc::FileNotFound)) << refused.error().Message();
}

TEST_F(DiskManagerPeerTest, DiskInfoWaitsForItsTaskWhicheverNamespaceAnswers) {
  const Datacenter dcw = NewDatacenter(c, {"Datacenter", "datacenter-2"});
  const Datacenter* dc = &dcw;
  const std::string two =
      "<result xsi:type=\"ArrayOfVirtualDiskInfo\">"
      "<VirtualDiskInfo><unit><name>[ds1] vm/child.plattimg</name></unit><diskType>thin</diskType>"
      "<parent>[ds1] vm/base.plattimg</parent></VirtualDiskInfo>"
      "<VirtualDiskInfo><unit><name>[ds1] vm/base.plattimg</name></unit><diskType>thick</diskType>"
      "</VirtualDiskInfo></result>";
  for (const std::string ns : {"urn:trel25", "urn:internaltrel25"}) {
    SCOPED_TRACE(ns);
    ScriptTask("QueryVirtualDiskInfo_Task", ns, "success", two);
    std::vector<VirtualDiskInfo> got =
        test::Must(m.QueryVirtualDiskInfo(Context::Background(), "[ds1] vm/child.plattimg", dc, true));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Name, "[ds1] vm/child.plattimg");
    EXPECT_EQ(got[0].DiskType, "thin");
    EXPECT_EQ(got[0].Parent, "[ds1] vm/base.plattimg");
    EXPECT_EQ(got[1].Name, "[ds1] vm/base.plattimg");
    EXPECT_EQ(got[1].Parent, "");
  }
  std::string body = BodyOf("QueryVirtualDiskInfo_Task");
  EXPECT_NE(
      body.find(
          "<QueryVirtualDiskInfo_Task xmlns=\"urn:internaltrel25\"><_this type=\"VirtualDiskManager\">"
          "VirtualDiskManager</_this><name>[ds1] vm/child.plattimg</name><datacenter type=\"Datacenter\">"
          "datacenter-2</datacenter><includeParents>true</includeParents></QueryVirtualDiskInfo_Task>"),
      std::string::npos)
      << body;

  // An empty array is an empty list; includeParents false is written, an absent datacenter is not.
  ScriptTask("QueryVirtualDiskInfo_Task", "urn:trel25", "success",
             "<result xsi:type=\"ArrayOfVirtualDiskInfo\"></result>");
  EXPECT_TRUE(
      test::Must(m.QueryVirtualDiskInfo(Context::Background(), "[ds1] a.plattimg", nullptr, false)).empty());
  body = peer_->Requests()[peer_->Requests().size() - 5].body;
  EXPECT_NE(body.find("<name>[ds1] a.plattimg</name><includeParents>false</includeParents>"),
            std::string::npos)
      << body;
}

TEST_F(DiskManagerPeerTest, DiskInfoFailures) {
  // The task's fault comes back as the task error.
  ScriptTask("QueryVirtualDiskInfo_Task", "urn:trel25", "error",
             "<error><fault xsi:type=\"FileNotFound\"><file>[ds1] a.plattimg</file></fault>"
             "<localizedMessage>File [ds1] a.plattimg was not found</localizedMessage></error>");
  Result<std::vector<VirtualDiskInfo>> failed =
      m.QueryVirtualDiskInfo(Context::Background(), "[ds1] a.plattimg", nullptr, false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "File [ds1] a.plattimg was not found");
  ASSERT_NE(errors::As<task::Error>(failed.error()), nullptr);

  // A result that is absent or of another kind is an error, not a crash.
  struct Case {
    std::string name, result, want;
  } cases[] = {
      {"absent", "", "QueryVirtualDiskInfo: the task's result is absent, not ArrayOfVirtualDiskInfo"},
      {"other record",
       "<result xsi:type=\"OptionValue\"><key>k</key><value xsi:type=\"xsd:string\">v</value></result>",
       "QueryVirtualDiskInfo: the task's result is types.OptionValue, not ArrayOfVirtualDiskInfo"},
      {"text", "<result xsi:type=\"xsd:string\">x</result>",
       "QueryVirtualDiskInfo: the task's result is absent, not ArrayOfVirtualDiskInfo"},
  };
  for (const Case& tc : cases) {
    ScriptTask("QueryVirtualDiskInfo_Task", "urn:trel25", "success", tc.result);
    Result<std::vector<VirtualDiskInfo>> got =
        m.QueryVirtualDiskInfo(Context::Background(), "[ds1] a.plattimg", nullptr, false);
    ASSERT_FALSE(got.has_value()) << tc.name;
    EXPECT_EQ(got.error().Message(), tc.want) << tc.name;
  }

  // An answer with neither response element, and a fault of the call itself.
  peer_->Expect(
      peer::Call("QueryVirtualDiskInfo_Task", peer::SoapReply("<Other xmlns=\"urn:trel25\"></Other>")));
  Result<std::vector<VirtualDiskInfo>> none =
      m.QueryVirtualDiskInfo(Context::Background(), "[ds1] a.plattimg", nullptr, false);
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(errors::As<methods::NoResponseError>(none.error()), nullptr) << none.error().Message();
  EXPECT_NE(none.error().Message().find("the answer holds no QueryVirtualDiskInfo_TaskResponse element"),
            std::string::npos)
      << none.error().Message();
  peer_->Expect(peer::Call(
      "QueryVirtualDiskInfo_Task",
      peer::FaultReply({.string = "no method", .detail = peer::FaultDetail("MethodNotFound", "")})));
  Result<std::vector<VirtualDiskInfo>> fault =
      m.QueryVirtualDiskInfo(Context::Background(), "[ds1] a.plattimg", nullptr, false);
  ASSERT_FALSE(fault.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(fault.error(), tdesc::MethodNotFound)) << fault.error().Message();
}

TEST_F(DiskManagerPeerTest, ChildDiskStartsItsTaskWithoutWaiting) {
  const Datacenter dcw = NewDatacenter(c, {"Datacenter", "datacenter-2"});
  const Datacenter* pdc = &dcw;
  for (const std::string ns : {"urn:trel25", "urn:internaltrel25"}) {
    peer_->Expect(
        peer::Call("CreateChildDisk_Task", peer::SoapReply("<CreateChildDisk_TaskResponse xmlns=\"" + ns +
                                                           "\"><returnval type=\"Task\">task-9</returnval>"
                                                           "</CreateChildDisk_TaskResponse>")));
    Task t = test::Must(m.CreateChildDisk(Context::Background(), "[ds1] base.plattimg", pdc,
                                          "[ds1] child.plattimg", nullptr, false));
    EXPECT_EQ(t.Reference(), (MOR{"Task", "task-9"})) << ns;
  }
  EXPECT_NE(
      LastBody().find("<CreateChildDisk_Task xmlns=\"urn:internaltrel25\"><_this type=\"VirtualDiskManager\">"
                      "VirtualDiskManager</_this><childName>[ds1] child.plattimg</childName><parentName>"
                      "[ds1] base.plattimg</parentName><parentDatacenter type=\"Datacenter\">datacenter-2"
                      "</parentDatacenter><isLinkedClone>false</isLinkedClone></CreateChildDisk_Task>"),
      std::string::npos)
      << LastBody();

  // Both elements: the one in the management API's namespace counts.
  peer_->Expect(peer::Call("CreateChildDisk_Task",
                           peer::SoapReply("<CreateChildDisk_TaskResponse xmlns=\"urn:internaltrel25\"><returnval "
                                           "type=\"Task\">task-internal</returnval></CreateChildDisk_TaskResponse>"
                                           "<CreateChildDisk_TaskResponse xmlns=\"urn:trel25\"><returnval "
                                           "type=\"Task\">task-api</returnval></CreateChildDisk_TaskResponse>")));
  EXPECT_EQ(test::Must(m.CreateChildDisk(Context::Background(), "[ds1] base.plattimg", pdc, "[ds1] child.plattimg",
                                         nullptr, false))
                .Reference()
                .Value,
            "task-api");

  peer_->Expect(peer::Call("CreateChildDisk_Task", peer::SoapReply("<Other xmlns=\"urn:trel25\"></Other>")));
  Result<Task> none =
      m.CreateChildDisk(Context::Background(), "[ds1] base.plattimg", pdc, "[ds1] child.plattimg", pdc, true);
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(errors::As<methods::NoResponseError>(none.error()), nullptr) << none.error().Message();
  EXPECT_NE(LastBody().find("<childDatacenter type=\"Datacenter\">datacenter-2</childDatacenter>"),
            std::string::npos);
  EXPECT_NE(LastBody().find("<isLinkedClone>true</isLinkedClone>"), std::string::npos);
}

TEST(DiskInfoRecordsTest, RegisteredAtStartUp) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  EXPECT_EQ(trel25::types::Lookup("ArrayOfVirtualDiskInfo").first, &desc::arrayOfVirtualDiskInfo);
  EXPECT_EQ(trel25::types::Lookup("VirtualDiskInfo").first, &desc::VirtualDiskInfo);
}

}  // namespace
}  // namespace virtual_disk_manager_test
}  // namespace zt::trelkit::object
