// The generated method calls, over the test schema of testdata/calltest.trel.in, and the body
// records of the management API's methods.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "trelkit/trel25/methods/call.h"
#include "trelkit/trel25/methods/calltest/calls.h"
#include "trelkit/trel25/methods/calltest/desc.h"
#include "trelkit/trel25/methods/calltest/typed.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/soap/roundtripper.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/encode.h"

namespace zt::trelkit::trel25::methods {
namespace {

namespace ct = calltest;
using platform::context::Context;
using xml::Value;

// Records every round trip and answers with what the test sets.
class FakeRoundTripper : public soap::RoundTripper {
 public:
  std::function<Status(const Value& req, Value& res)> answer;
  std::vector<Value> requests;
  std::vector<const xml::TypeDescription*> response_types;
  std::vector<bool> response_was_empty;

  Status RoundTrip(const Context&, const Value& req, Value& res) override {
    requests.push_back(req);
    response_types.push_back(res.Type());
    response_was_empty.push_back(res.Field(0).IsNil() && res.Field(1).IsNil() && res.Field(2).IsNil());
    return answer ? answer(req, res) : Status{};
  }
};

Value EchoRequest(std::string text) {
  Value req = Value::Zero(ct::desc::Echo);
  req.FieldByName("This")->SetStr("svc");
  req.FieldByName("Text")->SetStr(std::move(text));
  return req;
}

TEST(CallTest, OneRoundTripWithTheMethodsOwnBodies) {
  FakeRoundTripper rt;
  rt.answer = [](const Value&, Value& res) -> Status {
    Value& r = res.Field(1).Fill();
    r.Field(0).SetStr("pong");
    return {};
  };
  auto got = ct::Echo(Context::Background(), rt, EchoRequest("ping"));
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->Type(), &ct::desc::EchoResponse);
  auto typed = ct::EchoResponse::FromValue(*got);
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->Returnval, "pong");

  ASSERT_EQ(rt.requests.size(), 1u);
  const Value& body = rt.requests[0];
  EXPECT_EQ(body.Type(), &ct::desc::EchoBody);
  ASSERT_FALSE(body.Field(0).IsNil());
  const Value& sent = *body.Field(0).Elem();
  EXPECT_EQ(sent.Type(), &ct::desc::Echo);
  EXPECT_EQ(sent.FieldByName("Text")->Str(), "ping");
  EXPECT_TRUE(body.Field(1).IsNil());
  EXPECT_TRUE(body.Field(2).IsNil());
  EXPECT_EQ(rt.response_types[0], &ct::desc::EchoBody);
  EXPECT_TRUE(rt.response_was_empty[0]);
}

TEST(CallTest, EmptyResponseRecordIsASuccess) {
  FakeRoundTripper rt;
  rt.answer = [](const Value&, Value& res) -> Status {
    res.Field(1).Fill();
    return {};
  };
  Value req = Value::Zero(ct::desc::Ping);
  auto got = ct::Ping(Context::Background(), rt, req);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Type(), &ct::desc::PingResponse);
  EXPECT_EQ(got->NumField(), 0u);
}

TEST(CallTest, FailuresComeBackUnchanged) {
  FakeRoundTripper rt;
  const Error transport = platform::errors::New("Post \"/sdk\": connection refused");
  rt.answer = [&](const Value&, Value& res) -> Status {
    res.Field(1).Fill();  // even with a response element, the error wins
    return platform::errors::Fail(transport);
  };
  auto got = ct::Echo(Context::Background(), rt, EchoRequest("x"));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().SameAs(transport));
  EXPECT_EQ(rt.requests.size(), 1u);
}

TEST(CallTest, AnswerWithoutResponseIsAnError) {
  FakeRoundTripper rt;  // leaves the response body empty
  auto got = ct::Echo(Context::Background(), rt, EchoRequest("x"));
  ASSERT_FALSE(got.has_value());
  const auto* payload = platform::errors::As<NoResponseError>(got.error());
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->Body, &ct::desc::EchoBody);
  EXPECT_EQ(got.error().Message(), "calltest.EchoBody: the answer holds no EchoResponse element");
  EXPECT_EQ(rt.requests.size(), 1u);
}

// The two forms of a call function over the same answers: the management API's (an answer
// without response element is an error) and the side services' (no record and no error).
TEST(CallTest, AnswerWithoutResponseByForm) {
  const Error transport = platform::errors::New("connection refused");
  enum Answer { kResponse, kNone, kError };
  for (Answer answer : {kResponse, kNone, kError}) {
    SCOPED_TRACE(answer);
    FakeRoundTripper rt;
    rt.answer = [&](const Value&, Value& res) -> Status {
      if (answer == kResponse) res.Field(1).Fill().Field(0).SetStr("pong");
      if (answer == kError) return platform::errors::Fail(transport);
      return {};
    };
    Value req = EchoRequest("ping");
    auto strict = CallMethod(Context::Background(), rt, ct::desc::EchoBody, req);
    auto optional = CallMethodOptional(Context::Background(), rt, ct::desc::EchoBody, req);
    EXPECT_EQ(rt.requests.size(), 2u);
    switch (answer) {
      case kResponse:
        ASSERT_TRUE(strict.has_value());
        ASSERT_TRUE(optional.has_value());
        ASSERT_TRUE(optional->has_value());
        EXPECT_EQ((*optional)->Type(), &ct::desc::EchoResponse);
        EXPECT_EQ((*optional)->Field(0).Str(), "pong");
        EXPECT_EQ(strict->Field(0).Str(), "pong");
        break;
      case kNone:
        ASSERT_FALSE(strict.has_value());
        EXPECT_NE(platform::errors::As<NoResponseError>(strict.error()), nullptr);
        ASSERT_TRUE(optional.has_value()) << optional.error().Message();
        EXPECT_FALSE(optional->has_value());
        break;
      case kError:
        ASSERT_FALSE(strict.has_value());
        ASSERT_FALSE(optional.has_value());
        EXPECT_TRUE(strict.error().SameAs(transport));
        EXPECT_TRUE(optional.error().SameAs(transport));
        break;
    }
  }
  // A request of another type is refused before sending in both forms.
  FakeRoundTripper rt;
  EXPECT_FALSE(CallMethodOptional(Context::Background(), rt, ct::desc::EchoBody, Value::Zero(ct::desc::Ping)).has_value());
  EXPECT_TRUE(rt.requests.empty());
}

TEST(CallTest, RequestOfAnotherTypeIsRefusedBeforeSending) {
  FakeRoundTripper rt;
  for (const Value& wrong : {Value::Zero(ct::desc::Ping), Value(), Value::Zero(ct::desc::Echo_ptr)}) {
    auto got = ct::Echo(Context::Background(), rt, wrong);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Message().starts_with("calltest.EchoBody: the request is a ")) << got.error().Message();
  }
  EXPECT_TRUE(rt.requests.empty());
}

TEST(CallTest, BodyFieldsAndElementNames) {
  struct Case {
    const xml::TypeDescription& body;
    const xml::TypeDescription& req;
    const xml::TypeDescription& res;
    std::string_view req_tag, res_tag;
  } cases[] = {
      {ct::desc::EchoBody, ct::desc::Echo_ptr, ct::desc::EchoResponse_ptr, "urn:calltest Echo,omitempty",
       "EchoResponse,omitempty"},
      {ct::desc::SetThingBody, ct::desc::SetThing_ptr, ct::desc::SetThingResponse_ptr,
       "urn:calltest setThing,omitempty", "setThingResponse,omitempty"},
      // No call function, but a body and a response record.
      {ct::desc::HiddenBody, ct::desc::Hidden_ptr, ct::desc::HiddenResponse_ptr, "urn:calltest Hidden,omitempty",
       "HiddenResponse,omitempty"},
      // The management API's methods.
      {desc::RetrieveServiceContentBody, types::desc::RetrieveServiceContent_ptr,
       desc::RetrieveServiceContentResponse_ptr, "urn:trel25 RetrieveServiceContent,omitempty",
       "RetrieveServiceContentResponse,omitempty"},
      {desc::PlaceVmsXClusterBody, types::desc::PlaceVmsXCluster_ptr, desc::PlaceVmsXClusterResponse_ptr,
       "urn:trel25 PlaceVmsXCluster,omitempty", "PlaceVmsXClusterResponse,omitempty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.body.name));
    ASSERT_EQ(c.body.fields.size(), 3u);
    EXPECT_EQ(c.body.fields[0].name, "Req");
    EXPECT_EQ(c.body.fields[0].type, &c.req);
    EXPECT_EQ(c.body.fields[0].tag, c.req_tag);
    EXPECT_EQ(c.body.fields[1].name, "Res");
    EXPECT_EQ(c.body.fields[1].type, &c.res);
    EXPECT_EQ(c.body.fields[1].tag, c.res_tag);
    EXPECT_EQ(c.body.fields[2].name, "Fault_");
    EXPECT_EQ(c.body.fields[2].type, &soap::FaultPtrType);
    EXPECT_EQ(c.body.fields[2].tag, "http://schemas.xmlsoap.org/soap/envelope/ Fault,omitempty");
  }
  // The response records: Returnval "returnval", or no field at all.
  ASSERT_EQ(ct::desc::EchoResponse.fields.size(), 1u);
  EXPECT_EQ(ct::desc::EchoResponse.fields[0].name, "Returnval");
  EXPECT_EQ(ct::desc::EchoResponse.fields[0].tag, "returnval");
  EXPECT_EQ(ct::desc::PingResponse.fields.size(), 0u);
  ASSERT_EQ(desc::PlaceVmsXClusterResponse.fields.size(), 1u);
  EXPECT_EQ(desc::PlaceVmsXClusterResponse.fields[0].type, &types::desc::PlaceVmsXClusterResult);
  // Every body is a record type of its own.
  EXPECT_NE(&desc::LoginBody, &desc::LogoutBody);
  EXPECT_NE(desc::LoginBody.family_first, desc::LogoutBody.family_first);
}

TEST(CallTest, RequestBodyEncodesTheRequestElementInTheMethodsNamespace) {
  Value body = Value::Zero(ct::desc::SetThingBody);
  body.Field(0).Fill().Field(0).SetStr("t");
  auto text = xml::Marshal(body);
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_EQ(*text, R"(<SetThingBody><setThing xmlns="urn:calltest"><thing>t</thing></setThing></SetThingBody>)");
}

}  // namespace
}  // namespace zt::trelkit::trel25::methods
