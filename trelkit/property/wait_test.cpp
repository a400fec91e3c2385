#include "trelkit/property/wait.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/soappeer/soappeer.h"
#include "trelkit/property/recorder_test.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/trel25/soap/envelope.h"

namespace zt::trelkit::property {
namespace wait_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace errors = ::zt::platform::errors;
namespace context = ::zt::platform::context;
namespace peer = ::zt::test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;
using pctest::QueryTest;

class WaitTest : public QueryTest {};

// The text value of a property change ("" for another value).
std::string Text(const types::PropertyChange& c) {
  const xml::Value* v = c.Val.Elem();
  return v != nullptr ? v->Str() : std::string();
}

size_t Count(const std::vector<std::string>& methods, std::string_view m) {
  return static_cast<size_t>(std::count(methods.begin(), methods.end(), m));
}

TEST_F(WaitTest, OneShotCallbackAndFollowedChanges) {
  MOR f1 = NewFolder(Root(), "f1");
  rec->Clear();
  const std::vector<std::string> name = {"name"};
  std::vector<std::string> seen;
  ASSERT_TRUE(Wait(Context::Background(), pc, f1, name, [&](std::span<const types::PropertyChange> cs) {
    for (const auto& c : cs) seen.push_back(c.Name + "=" + Text(c));
    return true;
  }));
  EXPECT_EQ(seen, std::vector<std::string>{"name=f1"});
  EXPECT_EQ(rec->Methods(), (std::vector<std::string>{"CreatePropertyCollector", "CreateFilter", "WaitForUpdatesEx",
                                                      "DestroyPropertyCollector"}));
  for (const pctest::SentCall& c : rec->Calls()) EXPECT_TRUE(c.ok) << c.method;

  // Changes after the first answer arrive with the version carried; the callback runs between two
  // calls, so the rename it makes comes in the next answer.
  rec->Clear();
  WaitFilter filter;
  filter.Add(f1, "Folder", name);
  std::vector<std::string> kinds;
  ASSERT_TRUE(WaitForUpdates(Context::Background(), pc, filter, [&](std::span<const types::ObjectUpdate> updates) {
    for (const types::ObjectUpdate& u : updates) {
      kinds.push_back(u.Kind + ":" + (u.ChangeSet.empty() ? "" : Text(u.ChangeSet[0])));
      if (u.Kind == "enter") Rename(f1, "renamed");
      if (u.Kind == "modify") return true;
    }
    return false;
  }));
  EXPECT_EQ(kinds, (std::vector<std::string>{"enter:f1", "modify:renamed"}));
  std::vector<pctest::SentCall> calls = rec->Calls();
  std::vector<std::string> waits;
  for (const auto& c : calls) {
    if (c.method == "WaitForUpdatesEx") waits.push_back(c.xml);
  }
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(waits[0].find("<version>"), std::string::npos);
  EXPECT_NE(waits[1].find("<version>"), std::string::npos) << waits[1];
  EXPECT_EQ(calls.back().method, "DestroyPropertyCollector");

  // An empty path list watches every property.
  std::set<std::string> props;
  ASSERT_TRUE(Wait(Context::Background(), pc, f1, {}, [&](std::span<const types::PropertyChange> cs) {
    for (const auto& c : cs) props.insert(c.Name);
    return true;
  }));
  EXPECT_TRUE(props.contains("name") && props.contains("childType") && props.contains("parent")) << props.size();
}

TEST_F(WaitTest, CancellationEndsTheWaitWithTheContextsError) {
  MOR f1 = NewFolder(Root(), "f1");
  rec->Clear();
  auto [ctx, cancel] = context::WithCancel(Context::Background());
  std::thread canceller([&, cancel = cancel] {
    // The second wait call blocks: nothing changes on the server.
    if (rec->WaitSent("WaitForUpdatesEx", 2)) cancel();
  });
  int calls = 0;
  Status st = Wait(ctx, pc, f1, std::vector<std::string>{"name"}, [&](std::span<const types::PropertyChange>) {
    ++calls;
    return false;
  });
  canceller.join();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(errors::Is(st.error(), context::Canceled())) << st.error().Message();
  EXPECT_EQ(calls, 1);
  std::vector<std::string> methods = rec->Methods();
  ASSERT_GE(methods.size(), 3u);
  EXPECT_EQ(methods[methods.size() - 2], "CancelWaitForUpdates");
  EXPECT_EQ(methods.back(), "DestroyPropertyCollector");
  std::vector<pctest::SentCall> sent = rec->Calls();
  EXPECT_TRUE(sent[sent.size() - 2].ok);
  EXPECT_TRUE(sent.back().ok);
}

TEST_F(WaitTest, AnExpiredDeadlineSendsNoCancel) {
  MOR f1 = NewFolder(Root(), "f1");
  rec->Clear();
  auto [ctx, cancel] = context::WithTimeout(Context::Background(), std::chrono::milliseconds(300));
  Status st = Wait(ctx, pc, f1, std::vector<std::string>{"name"}, [](std::span<const types::PropertyChange>) {
    return false;
  });
  cancel();
  ASSERT_FALSE(st.has_value());
  EXPECT_FALSE(errors::Is(st.error(), context::Canceled())) << st.error().Message();
  std::vector<std::string> methods = rec->Methods();
  EXPECT_EQ(Count(methods, "CancelWaitForUpdates"), 0u);
  EXPECT_EQ(methods.back(), "DestroyPropertyCollector");
  EXPECT_TRUE(rec->Calls().back().ok);
}

TEST_F(WaitTest, BoundedWaitsAndFailingCalls) {
  MOR f1 = NewFolder(Root(), "f1");

  // A single look after the first answer: the callback sees the state once and the wait succeeds.
  rec->Clear();
  WaitFilter bounded;
  bounded.Add(f1, "Folder", std::vector<std::string>{"name"});
  bounded.Options = types::WaitOptions{.MaxWaitSeconds = 0, .MaxObjectUpdates = 0};
  int calls = 0;
  ASSERT_TRUE(WaitForUpdates(Context::Background(), pc, bounded, [&](std::span<const types::ObjectUpdate>) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Count(rec->Methods(), "WaitForUpdatesEx"), 2u);

  // A failing wait call (the object is not there) gives its error and still destroys the
  // private collector.
  rec->Clear();
  WaitFilter gone;
  gone.Add(MOR{"Folder", "group-nosuch"}, "Folder", std::vector<std::string>{"name"});
  Status st = WaitForUpdates(Context::Background(), pc, gone, [](std::span<const types::ObjectUpdate>) {
    ADD_FAILURE() << "no update expected";
    return true;
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(st.error(), trel25::types::desc::ManagedObjectNotFound)) << st.error().Message();
  EXPECT_EQ(rec->Methods().back(), "DestroyPropertyCollector");
}

// Answers the simulator does not give (truncated sets, answers without update set while no time
// limit is set, missing properties in updates, a refused filter), from the scripted SOAP peer.
class WaitScriptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(typereg::InitTypeRegistry()); }

  // The peer answering the service content and the private collector's creation.
  void SetUp() override {
    p.Expect(testpeer::ServiceContentStep());
    p.Expect(peer::Call("CreatePropertyCollector",
                        peer::SoapReply("<CreatePropertyCollectorResponse xmlns=\"urn:trel25\"><returnval "
                                        "type=\"PropertyCollector\">pc-1</returnval>"
                                        "</CreatePropertyCollectorResponse>")));
  }

  trel25::ClientPtr Client() {
    return test::Must(trel25::NewClient(Context::Background(), testpeer::NewSoapClient(p, dir)));
  }

  void ExpectFilter() {
    p.Expect(peer::Call("CreateFilter", peer::SoapReply("<CreateFilterResponse xmlns=\"urn:trel25\"><returnval "
                                                        "type=\"PropertyFilter\">f-1</returnval>"
                                                        "</CreateFilterResponse>")));
  }
  void ExpectDestroy() {
    p.Expect(peer::Call("DestroyPropertyCollector",
                        peer::SoapReply(testpeer::EmptyXML("DestroyPropertyCollectorResponse"))));
  }

  // An update set of version with one modify of group-1's name (and the inner XML after the
  // change set, and after the filter set).
  static std::string Set(std::string_view version, std::string_view name, std::string_view after_changes = "",
                         std::string_view after_filters = "") {
    return fmt::format(
        "<WaitForUpdatesExResponse xmlns=\"urn:trel25\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
        "<returnval><version>{}</version><filterSet><filter type=\"PropertyFilter\">f-1</filter><objectSet>"
        "<kind>modify</kind><obj type=\"Folder\">group-1</obj><changeSet><name>name</name><op>assign</op>"
        "<val xsi:type=\"xsd:string\">{}</val></changeSet>{}</objectSet></filterSet>{}</returnval>"
        "</WaitForUpdatesExResponse>",
        version, name, after_changes, after_filters);
  }

  test::TempDir dir;
  peer::Peer p = test::Must(peer::Peer::Start());
};

TEST_F(WaitScriptTest, TruncatedSetsAndAnswersWithoutSet) {
  ExpectFilter();
  p.Expect(peer::Call("WaitForUpdatesEx", peer::SoapReply(Set("1", "a", "", "<truncated>true</truncated>"))));
  p.Expect(peer::Call("WaitForUpdatesEx", peer::SoapReply(testpeer::EmptyXML("WaitForUpdatesExResponse"))));
  p.Expect(peer::Call("WaitForUpdatesEx", peer::SoapReply(Set("2", "b"))));
  ExpectDestroy();
  trel25::ClientPtr c = Client();

  WaitFilter filter;
  filter.Add(MOR{"Folder", "group-1"}, "Folder", std::vector<std::string>{"name"});
  filter.Options = types::WaitOptions{.MaxWaitSeconds = std::nullopt, .MaxObjectUpdates = 1};
  std::vector<std::string> seen;
  ASSERT_TRUE(WaitForUpdates(Context::Background(), DefaultCollector(c), filter,
                             [&](std::span<const types::ObjectUpdate> updates) {
                               seen.push_back(Text(updates[0].ChangeSet[0]) + (filter.Truncated ? "+" : ""));
                               return seen.size() == 2;
                             }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a+", "b"}));
  EXPECT_TRUE(p.Verify());
  // The call after the answer without set repeats the version.
  std::vector<std::string> versions;
  for (const peer::Recorded& r : p.Requests()) {
    if (r.BodyElement() != "WaitForUpdatesEx") continue;
    size_t at = r.body.find("<version>");
    versions.push_back(at == std::string::npos ? "" : r.body.substr(at + 9, r.body.find("</version>") - at - 9));
  }
  EXPECT_EQ(versions, (std::vector<std::string>{"", "1", "1"}));
}

TEST_F(WaitScriptTest, MissingPropertiesAndARefusedFilter) {
  // With PropagateMissing, the first missing property's fault ends the wait before the callback.
  ExpectFilter();
  p.Expect(peer::Call("WaitForUpdatesEx",
                      peer::SoapReply(Set("1", "a",
                                          "<missingSet><path>config</path><fault><fault xsi:type=\"NoPermission\">"
                                          "</fault><localizedMessage></localizedMessage></fault></missingSet>"))));
  ExpectDestroy();
  trel25::ClientPtr c = Client();
  WaitFilter filter;
  filter.PropagateMissing = true;
  filter.Add(MOR{"Folder", "group-1"}, "Folder", std::vector<std::string>{"name", "config"});
  Status st = WaitForUpdates(Context::Background(), DefaultCollector(c), filter, [](std::span<const types::ObjectUpdate>) {
    ADD_FAILURE() << "the callback is not called for a filter update with a missing property";
    return true;
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "NoPermission");
  EXPECT_TRUE(trel25::soap::IsTrelxFault(st.error()));

  // A refused CreateFilter gives its fault, and the private collector is destroyed.
  p.Expect(peer::Call("CreatePropertyCollector",
                      peer::SoapReply("<CreatePropertyCollectorResponse xmlns=\"urn:trel25\"><returnval "
                                      "type=\"PropertyCollector\">pc-2</returnval></CreatePropertyCollectorResponse>")));
  p.Expect(peer::Call("CreateFilter", peer::FaultReply({.string = "invalid type",
                                                        .detail = peer::FaultDetail("InvalidType")})));
  ExpectDestroy();
  st = WaitForUpdates(Context::Background(), DefaultCollector(c), filter, [](std::span<const types::ObjectUpdate>) {
    ADD_FAILURE() << "no update expected";
    return true;
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(st.error(), trel25::types::desc::InvalidType)) << st.error().Message();
  EXPECT_TRUE(p.Verify());
  std::vector<std::string> bodies;
  for (const peer::Recorded& r : p.Requests()) bodies.push_back(r.BodyElement());
  EXPECT_EQ(bodies.back(), "DestroyPropertyCollector");
  EXPECT_NE(p.Requests().back().body.find("pc-2"), std::string::npos);
}

}  // namespace
}  // namespace wait_test
}  // namespace zt::trelkit::property
