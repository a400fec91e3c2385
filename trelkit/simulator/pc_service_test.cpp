// The property collector over HTTPS, driven by the project's SOAP client (and raw envelopes where
// the bytes matter): reads with and without a session, Fetch, the update sequence, cancellation
// and time limits, and the default collector of each session.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trelkit/session/manager.h"
#include "trelkit/simulator/pc_testing_test.h"
#include "trelkit/simulator/property_collector_kind.h"
#include "trelkit/simulator/sim_test.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {
namespace pc_service_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace methods = ::zt::trelkit::trel25::methods;
namespace soap = ::zt::trelkit::trel25::soap;
using namespace pctest;  // NOLINT

const zt::Context kBg = zt::Context::Background();
// How the codec writes the type attribute of an any-value or family member.
#define XSI_TYPE "xmlns:XMLSchema-instance=\"http://www.w3.org/2001/XMLSchema-instance\" XMLSchema-instance:type="

class PcServiceTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    client = LoggedIn();
    a = test::Must(CreateFolder(kRootFolderRef, "a"));
    b = test::Must(CreateFolder(kRootFolderRef, "b"));
  }

  trel25::ClientPtr LoggedIn() {
    trel25::ClientPtr c = NewSoapClient();
    session::Manager sm(c);
    Login l = svc->Credentials();
    test::MustOk(sm.Login(kBg, session::UserInfo{l.Username, l.Password}));
    return c;
  }

  Result<MOR> CreateFolder(const MOR& parent, std::string name) {
    types::CreateFolder req{.This = parent, .Name = std::move(name)};
    ZT_TRY(xml::Value res, methods::CreateFolder(kBg, *client, req.ToValue()));
    return RefField(res, "Returnval");
  }

  static Result<xml::Value> Rename(trel25::soap::RoundTripper& c, const MOR& obj, std::string name) {
    xml::Value req = xml::Value::Zero(types::desc::Rename_Task);
    obj.WriteSlots(*req.FieldByName("This"));
    req.FieldByName("NewName")->SetStr(std::move(name));
    return methods::Rename_Task(kBg, c, req);
  }

  // The folder walk from the root, names of folders.
  static Value FolderNames() { return Spec({Paths("Folder", {"name"})}, {Obj(kRootFolderRef, {FolderWalk()})}); }

  static Result<types::RetrieveResult> Retrieve(trel25::ClientPtr c, std::vector<Value> specs) {
    types::RetrievePropertiesEx req;
    req.This = kPropertyCollectorRef;
    for (const Value& s : specs) req.SpecSet.push_back(types::PropertyFilterSpec::ReadSlots(s));
    req.Options = Value::Zero(types::desc::RetrieveOptions);
    ZT_TRY(xml::Value res, methods::RetrievePropertiesEx(kBg, *c, req.ToValue()));
    const xml::Value* rv = res.FieldByName("Returnval");
    if (rv == nullptr || rv->IsNil()) return types::RetrieveResult{};
    return types::RetrieveResult::ReadSlots(*rv->Elem());
  }

  static Result<MOR> NewCollector(trel25::ClientPtr c, const MOR& from = kPropertyCollectorRef) {
    ZT_TRY(xml::Value res, methods::CreatePropertyCollector(kBg, *c, types::CreatePropertyCollector{from}.ToValue()));
    return RefField(res, "Returnval");
  }

  static Result<MOR> NewFilter(trel25::ClientPtr c, const MOR& pc, Value spec) {
    types::CreateFilter req{.This = pc, .Spec = types::PropertyFilterSpec::ReadSlots(spec), .PartialUpdates = false};
    ZT_TRY(xml::Value res, methods::CreateFilter(kBg, *c, req.ToValue()));
    return RefField(res, "Returnval");
  }

  // One wait; "none" for an answer without update set, else "kind obj [names]" rows.
  static Result<std::string> WaitOnce(trel25::ClientPtr c, const MOR& pc, std::string version,
                                      std::optional<int32_t> maxWait, const zt::Context& ctx = kBg) {
    types::WaitForUpdatesEx req;
    req.This = pc;
    req.Version = std::move(version);
    if (maxWait) req.Options = types::WaitOptions{.MaxWaitSeconds = *maxWait, .MaxObjectUpdates = 0};
    ZT_TRY(xml::Value res, methods::WaitForUpdatesEx(ctx, *c, req.ToValue()));
    const xml::Value* rv = res.FieldByName("Returnval");
    if (rv == nullptr || rv->IsNil()) return std::string("none");
    std::string out;
    for (const Update& u : Flat(*rv->Elem())) {
      out += u.kind + " " + u.obj + " [";
      for (const std::string& n : u.names) out += n + ";";
      out += "]\n";
    }
    return out;
  }

  // The collector object of pc in some session.
  static CollectorObject& CollectorOf(const MOR& pc) {
    for (const Session& s : Map().SessionManager()->Sessions()) {
      if (auto obj = std::dynamic_pointer_cast<CollectorObject>(s.Registry->Get(pc))) return *obj;
    }
    throw std::logic_error("no collector " + pc.String());
  }

  trel25::ClientPtr client;
  MOR a, b;
};

TEST_F(PcServiceTest, ReadsWithAndWithoutSession) {
  auto r = test::Must(Retrieve(client, {FolderNames()}));
  ASSERT_EQ(r.Objects.size(), 3u);
  EXPECT_EQ(r.Objects[0].Obj, kRootFolderRef);
  EXPECT_EQ(r.Objects[1].Obj, a);
  EXPECT_EQ(r.Objects[2].Obj, b);
  ASSERT_EQ(r.Objects[2].PropSet.size(), 1u);
  EXPECT_EQ(r.Objects[2].PropSet[0].Val.Elem()->Str(), "b");

  // A list property arrives wrapped; a misspelt path is a missing entry.
  r = test::Must(Retrieve(client, {Spec({Paths("Folder", {"childEntity", "nosuch"})}, {Obj(kRootFolderRef)})}));
  ASSERT_EQ(r.Objects.size(), 1u);
  ASSERT_EQ(r.Objects[0].PropSet.size(), 1u);
  const xml::Value* children = r.Objects[0].PropSet[0].Val.Elem();
  ASSERT_TRUE(children != nullptr && types::IsExactly(*children, types::desc::ArrayOfManagedObjectReference));
  EXPECT_EQ(children->Field(0).Items().size(), 2u);
  ASSERT_EQ(r.Objects[0].MissingSet.size(), 1u);

  // Without a session: every property found is refused, the misspelt path still names itself.
  const std::string request =
      "<RetrievePropertiesEx xmlns=\"urn:trel25\"><_this type=\"PropertyCollector\">propertyCollector</_this><specSet>"
      "<propSet><type>Folder</type><pathSet>name</pathSet><pathSet>nosuch</pathSet></propSet>"
      "<objectSet><obj type=\"Folder\">group-d1</obj></objectSet></specSet><options></options></RetrievePropertiesEx>";
  auto res = Post(Envelope(request));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_NE(res.body.find("<missingSet><path>name</path><fault><fault " XSI_TYPE "\"NotAuthenticated\"><object "
                          "type=\"Folder\">group-d1</object><privilegeId>System.Read</privilegeId></fault></fault>"
                          "</missingSet><missingSet><path>nosuch</path><fault><fault " XSI_TYPE "\"InvalidProperty\">"
                          "<name>nosuch</name></fault></fault></missingSet>"),
            std::string::npos)
      << res.body;
  EXPECT_EQ(res.body.find("<propSet>"), std::string::npos) << res.body;

  // A missing object: the fault with its fixed text; leaving it out when asked to.
  const std::string missing =
      "<RetrievePropertiesEx xmlns=\"urn:trel25\"><_this type=\"PropertyCollector\">propertyCollector</_this><specSet>"
      "<propSet><type>Folder</type><pathSet>name</pathSet></propSet><objectSet><obj type=\"Folder\">group-nope</obj>"
      "</objectSet>{}</specSet><options></options></RetrievePropertiesEx>";
  res = Post(Envelope(fmt::format(fmt::runtime(missing), "")));
  EXPECT_EQ(res.status, 500);
  EXPECT_NE(res.body.find("<faultcode>ServerFaultCode</faultcode><faultstring>The object has already been deleted or "
                          "has not been completely created</faultstring><detail><ManagedObjectNotFoundFault "
                          "xmlns=\"urn:trel25\" xsi:type=\"ManagedObjectNotFound\"><obj type=\"Folder\">group-nope</obj>"),
            std::string::npos)
      << res.body;
  res = Post(Envelope(fmt::format(fmt::runtime(missing), "<reportMissingObjectsInResults>true</reportMissingObjectsInResults>")));
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_NE(res.body.find("<RetrievePropertiesExResponse xmlns=\"urn:trel25\"><returnval></returnval>"), std::string::npos)
      << res.body;

  // RetrieveProperties answers the object list itself.
  types::PropertyFilterSpec spec = types::PropertyFilterSpec::ReadSlots(FolderNames());
  xml::Value req = xml::Value::Zero(types::desc::RetrieveProperties);
  kPropertyCollectorRef.WriteSlots(*req.FieldByName("This"));
  test::MustOk(spec.AssignTo(req.FieldByName("SpecSet")->AppendZero()));
  auto list = test::Must(methods::RetrieveProperties(kBg, *client, req));
  EXPECT_EQ(list.FieldByName("Returnval")->Items().size(), 3u);
}

TEST_F(PcServiceTest, Fetch) {
  auto fetch = [&](std::string_view type, std::string_view value, std::string_view prop, std::string_view cookie = "") {
    return Post(Envelope(fmt::format("<Fetch xmlns=\"urn:trel25\"><_this type=\"{}\">{}</_this><prop>{}</prop></Fetch>", type,
                                     value, prop)),
                cookie);
  };
  // The content, without a session, with the seven managers unset.
  auto res = fetch("ServiceInstance", "ServiceInstance", "content");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_NE(res.body.find("<FetchResponse xmlns=\"urn:trel25\"><returnval " XSI_TYPE "\"ServiceContent\"><rootFolder "
                          "type=\"Folder\">group-d1</rootFolder><propertyCollector type=\"PropertyCollector\">"
                          "propertyCollector</propertyCollector>"),
            std::string::npos)
      << res.body;
  EXPECT_EQ(res.body.find("cryptoManager"), std::string::npos);

  const std::string cookie = LoginCookie();
  res = fetch("Folder", a.Value, "name", cookie);
  EXPECT_NE(res.body.find("<returnval " XSI_TYPE "\"xsd:string\">a</returnval>"), std::string::npos) << res.body;
  // A managed entity of unknown type is found by its value; one nobody has is not found.
  res = fetch("ManagedEntity", b.Value, "name", cookie);
  EXPECT_NE(res.body.find("<returnval " XSI_TYPE "\"xsd:string\">b</returnval>"), std::string::npos) << res.body;
  res = fetch("ManagedEntity", "group-nope", "name", cookie);
  EXPECT_NE(res.body.find("<faultstring>The object has already been deleted or has not been completely created"
                          "</faultstring><detail><ManagedObjectNotFoundFault"),
            std::string::npos)
      << res.body;
  // A missing property and a read without session answer the missing entry's fault.
  res = fetch("Folder", a.Value, "nosuch", cookie);
  EXPECT_NE(res.body.find("<faultstring></faultstring><detail><InvalidPropertyFault xmlns=\"urn:trel25\" "
                          "xsi:type=\"InvalidProperty\"><name>nosuch</name>"),
            std::string::npos)
      << res.body;
  res = fetch("Folder", a.Value, "name");
  EXPECT_NE(res.body.find("<detail><NotAuthenticatedFault xmlns=\"urn:trel25\" xsi:type=\"NotAuthenticated\">"),
            std::string::npos)
      << res.body;
}

TEST_F(PcServiceTest, UpdateSequence) {
  MOR pc = test::Must(NewCollector(client));
  EXPECT_TRUE(pc.Value.starts_with("session[")) << pc.Value;
  MOR filter = test::Must(NewFilter(client, pc, FolderNames()));
  // The collector lists its filter.
  auto listed = test::Must(Retrieve(client, {Spec({Paths("PropertyCollector", {"filter"})}, {Obj(pc)})}));
  ASSERT_EQ(listed.Objects.size(), 1u);
  ASSERT_EQ(listed.Objects[0].PropSet.size(), 1u);
  const xml::Value* filters = listed.Objects[0].PropSet[0].Val.Elem();
  ASSERT_TRUE(filters != nullptr && filters->Field(0).Items().size() == 1u);
  EXPECT_EQ(MOR::ReadSlots(filters->Field(0).Items()[0]), filter);

  EXPECT_EQ(test::Must(WaitOnce(client, pc, "", std::nullopt)),
            "enter group-d1 [name;]\nenter " + a.Value + " [name;]\nenter " + b.Value + " [name;]\n");
  // No change: a single look answers nothing.
  EXPECT_EQ(test::Must(WaitOnce(client, pc, "-", 0)), "none");

  // A new folder enters (the root's childEntity change is no path of the filter).
  MOR c = test::Must(CreateFolder(a, "c"));
  EXPECT_EQ(test::Must(WaitOnce(client, pc, "-", 10)), "enter " + c.Value + " [name;]\n");

  // A rename modifies; the removal leaves.
  test::Must(Rename(*client, c, "c2"));
  EXPECT_EQ(test::Must(WaitOnce(client, pc, "-", 10)), "modify " + c.Value + " [name;]\n");
  test::Must(methods::Destroy_Task(kBg, *client, types::Destroy_Task{c}.ToValue()));
  EXPECT_EQ(test::Must(WaitOnce(client, pc, "-", 10)), "leave " + c.Value + " []\n");

  // Destroying the collector takes its filter out of the session.
  test::Must(methods::DestroyPropertyCollector(kBg, *client, types::DestroyPropertyCollector{pc}.ToValue()));
  auto gone = WaitOnce(client, pc, "-", 0);
  ASSERT_FALSE(gone.has_value());
  EXPECT_NE(gone.error().Message().find("managed object not found"), std::string::npos) << gone.error().Message();
}

TEST_F(PcServiceTest, CancelAndTimeLimits) {
  MOR pc = test::Must(NewCollector(client));
  test::Must(NewFilter(client, pc, FolderNames()));
  test::Must(WaitOnce(client, pc, "", std::nullopt));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(test::Must(WaitOnce(client, pc, "-", 1)), "none");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  auto pending = std::async(std::launch::async, [&] { return WaitOnce(client, pc, "-", std::nullopt); });
  ASSERT_TRUE(test::Eventually([&] {
    test::Must(methods::CancelWaitForUpdates(kBg, *client, types::CancelWaitForUpdates{pc}.ToValue()));
    return pending.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }));
  Result<std::string> canceled = pending.get();
  ASSERT_FALSE(canceled.has_value());
  EXPECT_TRUE(soap::IsFault(canceled.error(), types::desc::RequestCanceled)) << canceled.error().Message();

  // A client that gives up ends the wait on the server; closing the server ends the others.
  CollectorState& state = CollectorOf(pc).State();
  auto [short_ctx, cancel] = zt::platform::context::WithTimeout(kBg, std::chrono::milliseconds(300));
  EXPECT_FALSE(WaitOnce(client, pc, "-", std::nullopt, short_ctx).has_value());
  cancel();
  EXPECT_TRUE(test::Eventually([&] { return state.Waiting() == 0; }));
  auto blocked = std::async(std::launch::async, [&] { return WaitOnce(client, pc, "-", std::nullopt); });
  ASSERT_TRUE(test::Eventually([&] { return state.Waiting() == 1; }));
  server->Close();
  EXPECT_EQ(blocked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(blocked.get().has_value());
}

TEST_F(PcServiceTest, EachSessionHasItsOwnDefaultCollector) {
  trel25::ClientPtr other = LoggedIn();
  test::Must(NewFilter(client, kPropertyCollectorRef, FolderNames()));
  test::Must(NewFilter(other, kPropertyCollectorRef, Spec({Paths("Folder", {"name"})}, {Obj(a)})));
  EXPECT_EQ(test::Must(WaitOnce(client, kPropertyCollectorRef, "", std::nullopt)),
            "enter group-d1 [name;]\nenter " + a.Value + " [name;]\nenter " + b.Value + " [name;]\n");
  EXPECT_EQ(test::Must(WaitOnce(other, kPropertyCollectorRef, "", std::nullopt)), "enter " + a.Value + " [name;]\n");

  // Both are told about a change, each through its own filters.
  test::Must(Rename(*client, a, "a2"));
  EXPECT_EQ(test::Must(WaitOnce(client, kPropertyCollectorRef, "-", 10)), "modify " + a.Value + " [name;]\n");
  EXPECT_EQ(test::Must(WaitOnce(other, kPropertyCollectorRef, "-", 10)), "modify " + a.Value + " [name;]\n");

  // Destroying the well-known collector removes only the caller's copy.
  test::Must(methods::DestroyPropertyCollector(kBg, *other, types::DestroyPropertyCollector{kPropertyCollectorRef}.ToValue()));
  EXPECT_NE(Map().Get(kPropertyCollectorRef), nullptr);
  test::Must(Rename(*client, a, "a3"));
  EXPECT_EQ(test::Must(WaitOnce(client, kPropertyCollectorRef, "-", 10)), "modify " + a.Value + " [name;]\n");
  // The other session starts over with a fresh copy and no filter.
  EXPECT_EQ(test::Must(WaitOnce(other, kPropertyCollectorRef, "", std::nullopt)), "");

  // A session that ends takes its collector's registration along at the next change.
  const size_t handlers = Map().HandlerCount();
  session::Manager sm(client);
  test::MustOk(sm.Logout(kBg));
  test::Must(Rename(*other, b, "b2"));
  EXPECT_TRUE(test::Eventually([&] { return Map().HandlerCount() < handlers; }));
}

}  // namespace
}  // namespace pc_service_test
}  // namespace zt::trelkit::simulator
