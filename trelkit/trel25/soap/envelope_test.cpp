#include "trelkit/trel25/soap/envelope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "trelkit/trel25/soap/records_test.h"

namespace zt::trelkit::trel25::soap {
namespace {

using ::testing::HasSubstr;
using xml::Value;
namespace rec = testrec;
namespace errors = platform::errors;

constexpr std::string_view kBody =
    "<Body><RetrieveServiceContent xmlns=\"urn:trel25\"><_this type=\"ServiceInstance\">ServiceInstance</_this>"
    "</RetrieveServiceContent></Body>";

TEST(MarshalEnvelope, WireForm) {
  const std::string env = "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\">";
  const std::string hdr = "<Header xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\">";
  struct Case {
    std::string name;
    std::optional<Header> header;
    std::string want;
  };
  Header both;
  both.Cookie = "abc";
  both.ID = "op-1";
  both.Action = "never written";
  static constexpr xml::FieldDescription kTokenFields[] = {
      {.name = "XMLName", .type = &xml::nameType, .tag = "urn:test SecurityToken"},
      {.name = "Token", .type = &xml::stringType, .tag = ",chardata"},
  };
  static const xml::TypeDescription token{.kind = xml::Kind::kStruct, .name = "Token", .display = "test.Token",
                                          .fields = kTokenFields};
  Header secured;
  secured.Security = Value::Zero(token);
  secured.Security.Field(1).SetStr("t<1>");
  std::vector<Case> cases = {
      {"no header", std::nullopt, env + std::string(kBody) + "</Envelope>"},
      {"cookie before id, no action", both,
       env + hdr + "<crvSessionCookie>abc</crvSessionCookie><operationID>op-1</operationID></Header>" +
           std::string(kBody) + "</Envelope>"},
      {"security element named by the value", secured,
       env + hdr + "<SecurityToken xmlns=\"urn:test\">t&lt;1&gt;</SecurityToken></Header>" +
           std::string(kBody) + "</Envelope>"},
  };
  for (const Case& c : cases) {
    Envelope e{c.header, rec::RscRequest()};
    auto got = MarshalEnvelope(e);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(MarshalEnvelope, UnwritableBodyIsAnError) {
  // A typed member whose value has no schema type name, and a member of a kind the codec cannot
  // write: both are errors, neither ends the process.
  static const xml::TypeDescription mapType{.kind = xml::Kind::kMap, .name = "", .display = "map[string]string",
                                            .elem = &xml::stringType};
  static constexpr xml::FieldDescription kFields[] = {
      {.name = "Val", .type = &AnyType, .tag = "val,typeattr"},
  };
  static const xml::TypeDescription odd{.kind = xml::Kind::kStruct, .name = "Odd", .display = "types.Odd",
                                        .fields = kFields};
  Value v = Value::Zero(odd);
  v.Field(0).SetElem(Value::Zero(mapType));
  auto got = MarshalEnvelope(Envelope{std::nullopt, v});
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().Message(), HasSubstr("map[string]string"));
}

Value FaultValue(std::string code, std::string text, std::optional<Value> detail) {
  Value f = Value::Zero(FaultType);
  f.FieldByName("Code")->SetStr(std::move(code));
  f.FieldByName("String")->SetStr(std::move(text));
  if (detail) f.FieldByName("Detail")->Field(0).SetElem(std::move(*detail));
  return f;
}

TEST(SoapFaultError, Text) {
  struct Case {
    Value fault;
    std::string want;
  };
  std::vector<Case> cases = {
      {FaultValue("ServerFaultCode", "The session is not authenticated.", Value::Zero(rec::NotAuthenticated)),
       "ServerFaultCode: The session is not authenticated."},
      {FaultValue("ServerFaultCode", "", Value::Zero(rec::NotAuthenticated)), "ServerFaultCode: NotAuthenticated"},
      {FaultValue("ServerFaultCode", "", std::nullopt), "ServerFaultCode: unknown fault"},
  };
  for (const Case& c : cases) {
    Error e = NewSoapFaultError(c.fault);
    EXPECT_EQ(e.Message(), c.want);
    ASSERT_TRUE(IsSoapFault(e));
    EXPECT_FALSE(IsTrelxFault(e));
    EXPECT_EQ(FaultCode(*ToSoapFault(e)), "ServerFaultCode");
  }
  Error e = NewSoapFaultError(FaultValue("ServerFaultCode", "", Value::Zero(rec::NotAuthenticated)));
  const Value* held = TrelxFault(*ToSoapFault(e));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->Type(), &rec::NotAuthenticated);
  EXPECT_EQ(TrelxFault(*ToSoapFault(NewSoapFaultError(FaultValue("c", "s", std::nullopt)))), nullptr);
  EXPECT_FALSE(IsSoapFault(errors::New("ServerFaultCode: NotAuthenticated")));
}

TEST(SoapFaultError, JSONHoldsTheFaultRecord) {
  Error e = NewSoapFaultError(FaultValue("ServerFaultCode", "no", Value::Zero(rec::NotAuthenticated)));
  std::string j = SoapFaultJSON(e);
  EXPECT_THAT(j, HasSubstr("{\"Fault\":{\"XMLName\":"));
  EXPECT_THAT(j, HasSubstr("\"Code\":\"ServerFaultCode\",\"String\":\"no\""));
  EXPECT_THAT(j, HasSubstr("\"Detail\":{\"Fault\":{\"Object\":{\"Type\":\"\",\"Value\":\"\"},\"PrivilegeId\":\"\"}}"));
}

TEST(TrelxFaultError, NamesTheRecordBehindTheHandle) {
  Value handle = Value::Zero(PointerTo(rec::NotAuthenticated));
  handle.SetElem(Value::Zero(rec::NotAuthenticated));
  Error e = WrapTrelxFault(handle);
  EXPECT_EQ(e.Message(), "NotAuthenticated");
  ASSERT_TRUE(IsTrelxFault(e));
  EXPECT_FALSE(IsSoapFault(e));
  EXPECT_EQ(RecordTypeName(*ToTrelxFault(e)), "NotAuthenticated");
  EXPECT_EQ(ToTrelxFault(errors::New("x")), nullptr);
}

TEST(StatusError, TextAndTemporary) {
  struct Case {
    int code;
    std::string status;
    std::string want;
    bool temporary;
  };
  std::vector<Case> cases = {
      {502, "502 Bad Gateway", "POST \"/sdk\": 502 Bad Gateway", true},
      {503, "503 Service Unavailable", "POST \"/sdk\": 503 Service Unavailable", false},
      {500, "500 Internal Server Error", "POST \"/sdk\": 500 Internal Server Error", false},
  };
  for (const Case& c : cases) {
    Error e = NewStatusError("POST", "/sdk", c.code, c.status);
    EXPECT_EQ(e.Message(), c.want);
    EXPECT_EQ(IsTemporary(e), c.temporary) << c.code;
    const auto* s = errors::As<StatusError>(e);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->StatusCode, c.code);
    const auto* u = errors::As<URLError>(e);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->URL, "/sdk");
  }
  EXPECT_FALSE(IsTemporary(errors::New("502 Bad Gateway")));
}

TEST(BodyFault, ReadsTheFaultMember) {
  Value body = rec::RscRequest();
  EXPECT_EQ(BodyFault(body), nullptr);
  body.Field(2).SetElem(FaultValue("c", "s", std::nullopt));
  ASSERT_NE(BodyFault(body), nullptr);
  EXPECT_EQ(FaultString(*BodyFault(body)), "s");
  EXPECT_EQ(BodyFault(rec::MorValue("a", "b")), nullptr);
  EXPECT_EQ(BodyFault(Value()), nullptr);
}

TEST(Context, HeaderTravelsInTheContext) {
  Header h;
  h.Action = "urn:x/Issue";
  Context ctx = WithHeader(Context::Background(), h);
  ASSERT_NE(HeaderFromContext(ctx), nullptr);
  EXPECT_EQ(HeaderFromContext(ctx)->Action, "urn:x/Issue");
  EXPECT_EQ(HeaderFromContext(Context::Background()), nullptr);
}

}  // namespace
}  // namespace zt::trelkit::trel25::soap
