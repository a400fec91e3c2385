// The call functions of the management API: the bytes of their requests, the one round trip each
// makes, and their answers decoded by the SOAP client from a scripted peer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing/soappeer/soappeer.h"
#include "testing/support/support.h"
#include "trelkit/trel25/methods/call.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/soap/roundtripper.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/xml/encode.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::trel25::methods {
namespace {

using namespace std::chrono_literals;
using platform::context::Context;
using test::Must;
using test::MustOk;
using xml::Value;
namespace errors = platform::errors;
namespace peer = test::soappeer;
namespace tdesc = types::desc;

// Records each round trip (a copy of the request body, the response body it was given) and
// answers as the test says.
class RecordingRoundTripper : public soap::RoundTripper {
 public:
  std::function<Status(Value& res)> answer;
  std::vector<Value> requests;
  std::vector<Value> responses_given;

  Status RoundTrip(const Context&, const Value& req, Value& res) override {
    requests.push_back(req.Clone());
    responses_given.push_back(res.Clone());
    return answer ? answer(res) : Status{};
  }
};

Value Mor(std::string type, std::string value) {
  return types::ManagedObjectReference{std::move(type), std::move(value)}.ToValue();
}

std::string M(const Value& v) {
  auto r = xml::Marshal(v);
  if (!r) return "error: " + r.error().Message();
  return *r;
}

const std::string kXsi = R"(xmlns:XMLSchema-instance="http://www.w3.org/2001/XMLSchema-instance" )";

class StubsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value()); }

  // The request body that one call sent, encoded; the call answers with an empty response record.
  template <class Call>
  static std::string SentBody(Call call, const Value& req) {
    RecordingRoundTripper rt;
    rt.answer = [](Value& res) -> Status {
      res.Field(1).Fill();
      return {};
    };
    auto got = call(Context::Background(), rt, req);
    EXPECT_TRUE(got.has_value()) << got.error().Message();
    if (rt.requests.size() != 1) return "sent " + std::to_string(rt.requests.size()) + " requests";
    return M(rt.requests[0]);
  }
};

TEST_F(StubsTest, PowerOnVMRequestBytes) {
  Value req = Value::Zero(tdesc::PowerOnVM_Task);
  *req.FieldByName("This") = Mor("VirtualMachine", "vm-42");
  EXPECT_EQ(SentBody(PowerOnVM_Task, req),
            R"(<PowerOnVM_TaskBody><PowerOnVM_Task xmlns="urn:trel25"><_this type="VirtualMachine">vm-42</_this>)"
            "</PowerOnVM_Task></PowerOnVM_TaskBody>");
  req.FieldByName("Host")->SetElem(Mor("HostSystem", "host-7"));
  EXPECT_EQ(SentBody(PowerOnVM_Task, req),
            R"(<PowerOnVM_TaskBody><PowerOnVM_Task xmlns="urn:trel25"><_this type="VirtualMachine">vm-42</_this>)"
            R"(<host type="HostSystem">host-7</host></PowerOnVM_Task></PowerOnVM_TaskBody>)");
}

// The one method whose elements begin with a small letter; its empty value is still written.
TEST_F(StubsTest, SetCustomValueRequestBytes) {
  Value req = Value::Zero(tdesc::SetCustomValue);
  *req.FieldByName("This") = Mor("VirtualMachine", "vm-42");
  req.FieldByName("Key")->SetStr("zeltor.owner");
  EXPECT_EQ(SentBody(SetCustomValue, req),
            R"(<SetCustomValueBody><setCustomValue xmlns="urn:trel25"><_this type="VirtualMachine">vm-42</_this>)"
            "<key>zeltor.owner</key><value></value></setCustomValue></SetCustomValueBody>");
}

TEST_F(StubsTest, UpdateConfigRequestBytes) {
  Value req = Value::Zero(tdesc::UpdateConfig);
  *req.FieldByName("This") = Mor("ResourcePool", "resgroup-9");
  EXPECT_EQ(SentBody(UpdateConfig, req),
            R"(<UpdateConfigBody><UpdateConfig xmlns="urn:trel25"><_this type="ResourcePool">resgroup-9</_this>)"
            "</UpdateConfig></UpdateConfigBody>");

  req.FieldByName("Name")->SetStr("pool-a");
  Value& config = req.FieldByName("Config")->Fill();
  Value& cpu = *config.FieldByName("CpuAllocation");
  cpu.FieldByName("Reservation")->Fill().SetInt(0);
  cpu.FieldByName("ExpandableReservation")->Fill().SetBool(true);
  cpu.FieldByName("Limit")->Fill().SetInt(-1);
  Value& shares = cpu.FieldByName("Shares")->Fill();
  shares.FieldByName("Shares")->SetInt(4000);
  shares.FieldByName("Level")->SetStr("normal");
  config.FieldByName("MemoryAllocation")->FieldByName("Limit")->Fill().SetInt(2048);
  EXPECT_EQ(SentBody(UpdateConfig, req),
            R"(<UpdateConfigBody><UpdateConfig xmlns="urn:trel25"><_this type="ResourcePool">resgroup-9</_this>)"
            "<name>pool-a</name><config>"
            "<cpuAllocation><reservation>0</reservation><expandableReservation>true</expandableReservation>"
            "<limit>-1</limit><shares><shares>4000</shares><level>normal</level></shares></cpuAllocation>"
            "<memoryAllocation><limit>2048</limit></memoryAllocation>"
            "</config></UpdateConfig></UpdateConfigBody>");
}

// Guest credentials travel through the GuestAuthentication family, with their record's type.
TEST_F(StubsTest, ListFilesInGuestRequestBytesWithTypedCredentials) {
  Value auth = Value::Zero(tdesc::NamePasswordAuthentication);
  auth.FieldByName("Username")->SetStr("root");
  auth.FieldByName("Password")->SetStr("s3cr<t");
  Value req = Value::Zero(tdesc::ListFilesInGuest);
  *req.FieldByName("This") = Mor("GuestFileManager", "guestOperationsFileManager");
  *req.FieldByName("Vm") = Mor("VirtualMachine", "vm-42");
  *req.FieldByName("Auth") = types::MakeHandle(tdesc::BaseGuestAuthentication, auth);
  req.FieldByName("FilePath")->SetStr("/var/log");
  req.FieldByName("MatchPattern")->SetStr(".*\\.log");
  EXPECT_EQ(SentBody(ListFilesInGuest, req),
            R"(<ListFilesInGuestBody><ListFilesInGuest xmlns="urn:trel25">)"
            R"(<_this type="GuestFileManager">guestOperationsFileManager</_this>)"
            R"(<vm type="VirtualMachine">vm-42</vm>)"
            "<auth " + kXsi + R"(XMLSchema-instance:type="NamePasswordAuthentication">)"
            "<interactiveSession>false</interactiveSession><username>root</username>"
            "<password>s3cr&lt;t</password></auth>"
            R"(<filePath>/var/log</filePath><matchPattern>.*\.log</matchPattern>)"
            "</ListFilesInGuest></ListFilesInGuestBody>");
  // A ticket instead of a password: another record of the family, its own type attribute.
  Value ticket = Value::Zero(tdesc::TicketedSessionAuthentication);
  ticket.FieldByName("Ticket")->SetStr("t-1");
  *req.FieldByName("Auth") = types::MakeHandle(tdesc::BaseGuestAuthentication, ticket);
  const std::string sent = SentBody(ListFilesInGuest, req);
  EXPECT_NE(sent.find("<auth " + kXsi + R"(XMLSchema-instance:type="TicketedSessionAuthentication">)"
                      "<interactiveSession>false</interactiveSession><ticket>t-1</ticket></auth>"),
            std::string::npos)
      << sent;
}

// The methods that have bodies and response records but no call function.
constexpr std::string_view kWithoutCall[] = {
    "AddCustomFieldDef", "AllocateIpv4Address", "AllocateIpv6Address", "AttachTagToPlinthObject",
    "ConfigureStorageLoadwiseForPod_Task", "CreateCustomizationSpec", "CreateDisk_Task", "CreateImportSpec",
    "CreateIpPool", "DeletePlinthObject_Task", "DeleteSnapshot_Task", "DestroyIpPool", "DestroyPropertyFilter",
    "DetachTagFromPlinthObject", "DoesCustomizationSpecExist", "ExtendDisk_Task", "GetCustomizationSpec",
    "HasPrivilegeOnEntities", "ListPlinthObject", "ListPlinthObjectsAttachedToTag", "ListTagsAttachedToPlinthObject",
    "OverwriteCustomizationSpec", "PlinthObjectCreateSnapshot_Task", "QueryConfigOption",
    "QueryConfigOptionDescriptor", "QueryConfigOptionEx", "QueryIPAllocations", "QueryIpPools", "RecommendDatastores",
    "ReconcileDatastoreInventory_Task", "Refresh", "RefreshDatastore", "RegisterDisk", "ReleaseIpAllocation", "Reload",
    "RemoveCustomFieldDef", "RenameCustomFieldDef", "RetrievePlinthObject", "RetrieveSnapshotInfo",
    "RetrieveUserGroups", "SetField", "UpdateIpPool", "WaitForUpdates",
};

TEST_F(StubsTest, TheCallTable) {
  const auto table = CallTable();
  ASSERT_EQ(table.size(), 254u);
  ASSERT_EQ(std::size(kWithoutCall), 43u);
  std::set<std::string_view> names;
  std::string_view last;
  for (const CallEntry& c : table) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_LT(last, c.name);
    last = c.name;
    names.insert(c.name);
    ASSERT_NE(c.call, nullptr);
    ASSERT_NE(c.body, nullptr);
    EXPECT_EQ(c.body->display, "methods." + std::string(c.name) + "Body");
    ASSERT_EQ(c.body->fields.size(), 3u);
    EXPECT_EQ(c.body->fields[0].type->elem, c.request);
    EXPECT_EQ(c.request->name, c.name);
    const std::string element = c.name == "SetCustomValue" ? "setCustomValue" : std::string(c.name);
    EXPECT_EQ(c.body->fields[0].tag, "urn:trel25 " + element + ",omitempty");
    EXPECT_EQ(c.body->fields[1].tag, element + "Response,omitempty");
    EXPECT_EQ(c.body->fields[1].type->elem->name, std::string(c.name) + "Response");
    // The request record is registered under its element's name, and its twin beside it.
    EXPECT_EQ(types::Lookup(element).first, c.request);
    std::string twin = element.ends_with("_Task") ? element.substr(0, element.size() - 5) : element;
    EXPECT_TRUE(types::Lookup(twin + "RequestType").second);
  }
  for (std::string_view name : kWithoutCall) EXPECT_FALSE(names.contains(name)) << name;
  // Their bodies and responses are there all the same.
  EXPECT_EQ(desc::WaitForUpdatesBody.fields[1].type, &desc::WaitForUpdatesResponse_ptr);
  EXPECT_EQ(desc::RefreshBody.fields[0].type, &tdesc::Refresh_ptr);
  EXPECT_TRUE(names.contains("WaitForUpdatesEx"));
  EXPECT_TRUE(names.contains("PlaceVmsXCluster"));
}

// Every call function makes exactly one round trip with its own bodies, and gives the round
// trip's error unchanged, the response record it decoded, or an error for an answer that holds
// no response at all.
TEST_F(StubsTest, EveryCallFunctionMakesOneRoundTrip) {
  const Error transport = errors::New("Post \"/sdk\": connection refused");
  for (const CallEntry& c : CallTable()) {
    SCOPED_TRACE(std::string(c.name));
    Value req = Value::Zero(*c.request);
    *req.FieldByName("This") = Mor("ManagedEntity", "obj-" + std::string(c.name));

    RecordingRoundTripper failing;
    failing.answer = [&](Value& res) -> Status {
      res.Field(1).Fill();  // a response element as well: the error still wins
      return errors::Fail(transport);
    };
    auto failed = c.call(Context::Background(), failing, req);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().SameAs(transport));
    ASSERT_EQ(failing.requests.size(), 1u);
    const Value& body = failing.requests[0];
    ASSERT_EQ(body.Type(), c.body);
    ASSERT_FALSE(body.Field(0).IsNil());
    EXPECT_EQ(body.Field(0).Elem()->Type(), c.request);
    EXPECT_EQ(body.Field(0).Elem()->Field(0).Field(1).Str(), "obj-" + std::string(c.name));
    EXPECT_TRUE(body.Field(1).IsNil());
    EXPECT_TRUE(body.Field(2).IsNil());
    const Value& given = failing.responses_given[0];
    EXPECT_EQ(given.Type(), c.body);
    EXPECT_TRUE(given.Field(0).IsNil() && given.Field(1).IsNil() && given.Field(2).IsNil());

    // The request element of every method encodes, in the management API's namespace.
    const std::string element = c.name == "SetCustomValue" ? "setCustomValue" : std::string(c.name);
    const std::string sent = M(body);
    EXPECT_TRUE(sent.starts_with("<" + std::string(c.name) + "Body><" + element + " xmlns=\"urn:trel25\">"
                                 "<_this type=\"ManagedEntity\">obj-" + std::string(c.name) + "</_this>"))
        << sent;

    RecordingRoundTripper answering;
    answering.answer = [](Value& res) -> Status {
      res.Field(1).Fill();
      return {};
    };
    auto answered = c.call(Context::Background(), answering, req);
    ASSERT_TRUE(answered.has_value()) << answered.error().Message();
    EXPECT_EQ(answered->Type(), c.body->fields[1].type->elem);
    EXPECT_EQ(answering.requests.size(), 1u);

    RecordingRoundTripper silent;  // no error, no response, no fault
    auto none = c.call(Context::Background(), silent, req);
    ASSERT_FALSE(none.has_value());
    const auto* payload = errors::As<NoResponseError>(none.error());
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->Body, c.body);
    EXPECT_EQ(none.error().Message(),
              "methods." + std::string(c.name) + "Body: the answer holds no " + element + "Response element");
    EXPECT_EQ(silent.requests.size(), 1u);
  }
}

// ---- Against the scripted SOAP peer, through the SOAP client ----

class StubsPeerTest : public StubsTest {
 protected:
  void SetUp() override {
    peer_ = std::make_unique<peer::Peer>(Must(peer::Peer::Start()));
    client_ = soap::NewClient(Must(platform::url::Parse(peer_->URL("/sdk"))), false);
    client_->Namespace = "urn:trel25";
    client_->Version = "8.0.3.0";
    MustOk(client_->SetRootCAs(Must(dir_.Write("ca.pem", peer_->CAPem()))));
  }
  void TearDown() override { EXPECT_TRUE(peer_->Verify()) << peer_->Verify().error().Message(); }

  static Value Request(const xml::TypeDescription& type, std::string mo_type, std::string mo_value) {
    Value req = Value::Zero(type);
    *req.FieldByName("This") = Mor(std::move(mo_type), std::move(mo_value));
    return req;
  }

  std::string SentBody(size_t i) {
    auto got = peer_->WaitRequest(i, 5s);
    if (!got) return "no request " + std::to_string(i);
    const std::string& body = got->body;
    const auto start = body.find("<Body>");
    const auto end = body.rfind("</Body>");
    if (start == std::string::npos || end == std::string::npos) return body;
    return body.substr(start + 6, end - start - 6);
  }

  test::TempDir dir_;
  std::unique_ptr<peer::Peer> peer_;
  soap::ClientPtr client_;
};

TEST_F(StubsPeerTest, CurrentTimeGivesTheServersTime) {
  peer_->Expect(peer::Call("CurrentTime", peer::SoapReply(
      "<CurrentTimeResponse xmlns=\"urn:trel25\"><returnval>2024-05-06T07:08:09.25+02:00</returnval>"
      "</CurrentTimeResponse>")));
  auto got = CurrentTime(Context::Background(), *client_, Request(tdesc::CurrentTime, "ServiceInstance", "ServiceInstance"));
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->Type(), &desc::CurrentTimeResponse);
  const auto& when = got->FieldByName("Returnval")->Time();
  ASSERT_TRUE(when.has_value());
  EXPECT_EQ(platform::timex::FormatRFC3339Nano(*when), "2024-05-06T07:08:09.25+02:00");
  EXPECT_EQ(SentBody(0), R"(<CurrentTime xmlns="urn:trel25"><_this type="ServiceInstance">ServiceInstance</_this>)"
                         "</CurrentTime>");
}

// An optional reference that the answer leaves out is absent, with no error; the response element
// is accepted in any namespace.
TEST_F(StubsPeerTest, FindByUuidWithAndWithoutReturnval) {
  peer_->Expect(peer::Call("FindByUuid", peer::SoapReply("<FindByUuidResponse xmlns=\"urn:trel25\"/>")));
  peer_->Expect(peer::Call("FindByUuid", peer::SoapReply(
      "<FindByUuidResponse xmlns=\"urn:elsewhere\"><returnval type=\"VirtualMachine\">vm-42</returnval>"
      "</FindByUuidResponse>")));
  Value req = Request(tdesc::FindByUuid, "SearchIndex", "SearchIndex");
  req.FieldByName("Uuid")->SetStr("4211b2c3-aaaa-bbbb-cccc-0123456789ab");
  req.FieldByName("VmSearch")->SetBool(true);
  req.FieldByName("InstanceUuid")->Fill().SetBool(true);

  auto none = FindByUuid(Context::Background(), *client_, req);
  ASSERT_TRUE(none.has_value()) << none.error().Message();
  EXPECT_TRUE(none->FieldByName("Returnval")->IsNil());
  auto found = FindByUuid(Context::Background(), *client_, req);
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  ASSERT_FALSE(found->FieldByName("Returnval")->IsNil());
  EXPECT_EQ(found->FieldByName("Returnval")->Elem()->Field(1).Str(), "vm-42");

  EXPECT_EQ(SentBody(0), R"(<FindByUuid xmlns="urn:trel25"><_this type="SearchIndex">SearchIndex</_this>)"
                         "<uuid>4211b2c3-aaaa-bbbb-cccc-0123456789ab</uuid><vmSearch>true</vmSearch>"
                         "<instanceUuid>true</instanceUuid></FindByUuid>");
}

// A list of the Event family: each item becomes the record its type attribute names, an item
// without one the family's head; an answer without items is an empty list.
TEST_F(StubsPeerTest, QueryEventsDecodesTheFamilyList) {
  peer_->Expect(peer::Call("QueryEvents", peer::SoapReply(
      "<QueryEventsResponse xmlns=\"urn:trel25\">"
      "<returnval xsi:type=\"VmPoweredOnEvent\"><key>101</key><chainId>100</chainId>"
      "<createdTime>2024-05-06T07:08:09Z</createdTime><userName>admin</userName>"
      "<vm><name>cp-1</name><vm type=\"VirtualMachine\">vm-42</vm></vm><template>false</template></returnval>"
      "<returnval xsi:type=\"TaskEvent\"><key>102</key><chainId>102</chainId>"
      "<createdTime>2024-05-06T07:08:10Z</createdTime><userName></userName>"
      "<info><key>task-9</key><task type=\"Task\">task-9</task><descriptionId>VirtualMachine.powerOn</descriptionId>"
      "<state>success</state><cancelled>false</cancelled><cancelable>false</cancelable>"
      "<reason xsi:type=\"TaskReasonUser\"><userName>admin</userName></reason>"
      "<queueTime>2024-05-06T07:08:08Z</queueTime><eventChainId>100</eventChainId></info></returnval>"
      "<returnval><key>103</key><chainId>103</chainId><createdTime>2024-05-06T07:08:11Z</createdTime>"
      "<userName></userName></returnval>"
      "</QueryEventsResponse>")));
  peer_->Expect(peer::Call("QueryEvents", peer::SoapReply("<QueryEventsResponse xmlns=\"urn:trel25\"></QueryEventsResponse>")));
  Value req = Request(tdesc::QueryEvents, "EventManager", "EventManager");
  req.FieldByName("Filter")->FieldByName("EventTypeId")->AppendZero().SetStr("VmPoweredOnEvent");

  auto got = QueryEvents(Context::Background(), *client_, req);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  const auto& events = got->FieldByName("Returnval")->Items();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(types::IsExactly(events[0], tdesc::VmPoweredOnEvent));
  EXPECT_TRUE(types::IsInFamily(events[0], tdesc::VmEvent));
  EXPECT_EQ(types::HeldRecord(events[0])->FieldByName("Vm")->Elem()->FieldByName("Name")->Str(), "cp-1");
  EXPECT_TRUE(types::IsExactly(events[1], tdesc::TaskEvent));
  const Value& info = *types::HeldRecord(events[1])->FieldByName("Info");
  EXPECT_EQ(info.FieldByName("State")->Str(), "success");
  EXPECT_TRUE(types::IsExactly(*info.FieldByName("Reason"), tdesc::TaskReasonUser));
  EXPECT_TRUE(types::IsExactly(events[2], tdesc::Event));
  for (const Value& e : events) {
    auto part = types::PartOf(e, tdesc::Event);
    ASSERT_TRUE(part.has_value());
    EXPECT_GT(part->FieldByName("Key")->Int(), 100);
  }

  auto empty = QueryEvents(Context::Background(), *client_, req);
  ASSERT_TRUE(empty.has_value()) << empty.error().Message();
  EXPECT_TRUE(empty->FieldByName("Returnval")->Items().empty());
  EXPECT_NE(SentBody(0).find("<filter><eventTypeId>VmPoweredOnEvent</eventTypeId>"), std::string::npos) << SentBody(0);
}

// setCustomValue answers with "setCustomValueResponse"; the capitalised element is not its answer.
TEST_F(StubsPeerTest, SetCustomValueAnswerElement) {
  peer_->Expect(peer::Call("setCustomValue", peer::SoapReply("<setCustomValueResponse xmlns=\"urn:trel25\"/>")));
  peer_->Expect(peer::Call("setCustomValue", peer::SoapReply("<SetCustomValueResponse xmlns=\"urn:trel25\"/>")));
  Value req = Request(tdesc::SetCustomValue, "VirtualMachine", "vm-42");
  req.FieldByName("Key")->SetStr("zeltor.owner");
  req.FieldByName("Value")->SetStr("cluster-1");

  auto ok = SetCustomValue(Context::Background(), *client_, req);
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(ok->Type(), &desc::SetCustomValueResponse);
  EXPECT_EQ(ok->NumField(), 0u);
  auto wrong = SetCustomValue(Context::Background(), *client_, req);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(errors::As<NoResponseError>(wrong.error()), nullptr) << wrong.error().Message();
  EXPECT_EQ(SentBody(1), R"(<setCustomValue xmlns="urn:trel25"><_this type="VirtualMachine">vm-42</_this>)"
                         "<key>zeltor.owner</key><value>cluster-1</value></setCustomValue>");
}

// A fault answer reaches the caller only as the client's fault error, its detail decoded through
// the fault's family.
TEST_F(StubsPeerTest, FaultComesBackAsTheClientsError) {
  peer_->Expect(peer::Call("PowerOnVM_Task", peer::FaultReply(
      {.string = "The operation is not allowed in the current state.",
       .detail = peer::FaultDetail("KitboxTaskInProgress", "<task type=\"Task\">task-5</task>")})));
  auto got = PowerOnVM_Task(Context::Background(), *client_, Request(tdesc::PowerOnVM_Task, "VirtualMachine", "vm-42"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "ServerFaultCode: The operation is not allowed in the current state.");
  ASSERT_TRUE(soap::IsSoapFault(got.error()));
  const Value* detail = soap::TrelxFault(*soap::ToSoapFault(got.error()));
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Type(), &tdesc::KitboxTaskInProgress);
  EXPECT_TRUE(soap::IsFault(got.error(), tdesc::KitboxTaskInProgress));
  EXPECT_EQ(detail->FieldByName("Task")->Field(1).Str(), "task-5");
}

// "Is fault X" answers the same whichever way a fault detail names X: by the type attribute X,
// by the type attribute of X's fault element twin "XFault", or without a type attribute by its
// element name; a fault of another family, or a record that X extends or that extends X, is not
// fault X. For a family head the fault element stands for the family: without a type attribute
// it holds the head's own record.
TEST_F(StubsPeerTest, IsFaultNamedAnyWay) {
  const std::string na = "<object type=\"Folder\">group-d1</object><privilegeId>System.View</privilegeId>";
  struct Case {
    std::string what;
    std::string detail;
    const xml::TypeDescription& x;
    bool want;
  } cases[] = {
      {"typed X", "<NotAuthenticatedFault xmlns=\"urn:trel25\" xsi:type=\"NotAuthenticated\">" + na +
                      "</NotAuthenticatedFault>", tdesc::NotAuthenticated, true},
      {"typed XFault", "<NotAuthenticatedFault xmlns=\"urn:trel25\" xsi:type=\"NotAuthenticatedFault\">" + na +
                           "</NotAuthenticatedFault>", tdesc::NotAuthenticated, true},
      {"untyped XFault element", "<NotAuthenticatedFault xmlns=\"urn:trel25\">" + na + "</NotAuthenticatedFault>",
       tdesc::NotAuthenticated, true},
      {"untyped X element", "<NotAuthenticated xmlns=\"urn:trel25\">" + na + "</NotAuthenticated>",
       tdesc::NotAuthenticated, true},
      {"another family", "<InvalidStateFault xmlns=\"urn:trel25\" xsi:type=\"InvalidState\"/>",
       tdesc::NotAuthenticated, false},
      {"the record X extends", "<NoPermissionFault xmlns=\"urn:trel25\" xsi:type=\"NoPermission\">" + na +
                                   "</NoPermissionFault>", tdesc::NotAuthenticated, false},
      {"untyped family head element",
       "<InvalidArgumentFault xmlns=\"urn:trel25\"><invalidProperty>spec</invalidProperty></InvalidArgumentFault>",
       tdesc::InvalidArgument, true},
      {"typed family head", "<InvalidArgumentFault xmlns=\"urn:trel25\" xsi:type=\"InvalidArgument\"/>",
       tdesc::InvalidArgument, true},
      {"a record that extends X", "<InvalidArgumentFault xmlns=\"urn:trel25\" xsi:type=\"IncompatibleSetting\"/>",
       tdesc::InvalidArgument, false},
      {"an unknown element", "<NoSuchFault xmlns=\"urn:trel25\"/>", tdesc::NotAuthenticated, false},
  };
  for (const Case& c : cases) {
    peer_->Expect(peer::Call("PowerOnVM_Task", peer::FaultReply({.string = "refused", .detail = c.detail})));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = PowerOnVM_Task(Context::Background(), *client_, Request(tdesc::PowerOnVM_Task, "VirtualMachine", "vm-4"));
    ASSERT_FALSE(got.has_value());
    ASSERT_TRUE(soap::IsSoapFault(got.error()));
    EXPECT_EQ(soap::IsFault(got.error(), c.x), c.want);
    // Wrapped by a caller, the error still answers the same.
    EXPECT_EQ(soap::IsFault(errors::Wrap(got.error(), "powering on"), c.x), c.want);
    const Value* detail = soap::TrelxFault(*soap::ToSoapFault(got.error()));
    if (c.what == "an unknown element") {
      EXPECT_EQ(detail, nullptr);
      continue;
    }
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(types::IsFault(*detail, c.x), c.want);
    if (c.want && &c.x == &tdesc::NotAuthenticated) {
      // Decoded, not only named: the fault's own fields are there.
      auto part = types::PartOf(*detail, tdesc::NoPermission);
      ASSERT_TRUE(part.has_value());
      EXPECT_EQ(part->FieldByName("PrivilegeId")->Str(), "System.View");
    }
  }
  // A management-API fault carried as an error answers too; other errors do not.
  EXPECT_TRUE(soap::IsFault(soap::WrapTrelxFault(Value::Zero(tdesc::NotAuthenticatedFault)), tdesc::NotAuthenticated));
  EXPECT_FALSE(soap::IsFault(soap::WrapTrelxFault(Value::Zero(tdesc::NoPermission)), tdesc::NotAuthenticated));
  EXPECT_FALSE(soap::IsFault(errors::New("connection refused"), tdesc::NotAuthenticated));
}

}  // namespace
}  // namespace zt::trelkit::trel25::methods
