#include "rellumrt/protocol/server/rpc/msg/msg.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace zt::rellumrt::protocol::server::rpc::msg {
namespace {

using data::DataValuePtr;

json::Value Parse(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

std::string Typed(const DataValuePtr& v, bool redact = false) {
  std::string out;
  json::Writer w(out);
  auto st = WriteDataValue(w, v, redact);
  EXPECT_TRUE(st);
  return out;
}

TEST(WireNumbers, ReadingTable) {
  struct Case {
    std::string json;
    std::string kind;  // type name of the value read, "nil" for no value
    std::string text;  // the value written back
  };
  const std::vector<Case> cases = {
      {"10", "INTEGER", "10"},
      {"-0", "INTEGER", "0"},
      {"9223372036854775807", "INTEGER", "9223372036854775807"},
      {"-9223372036854775808", "INTEGER", "-9223372036854775808"},
      // The fraction digits follow the general rendering 9.223372036854775808e+18.
      {"9223372036854775808", "DOUBLE", "9223372036854775808.0000000000000000000"},
      {"10.0", "DOUBLE", "10.0"},
      {"1e3", "DOUBLE", "1000.0"},
      {"2.5E-1", "DOUBLE", "0.25"},
      {"1e400", "nil", "null"},
  };
  JsonRpcDecoder d;
  for (const auto& c : cases) {
    auto v = d.GetDataValue(Parse(c.json));
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(data::TypeName(*v), c.kind) << c.json;
    EXPECT_EQ(Typed(*v), c.text) << c.json;
  }
}

TEST(WireNumbers, DoubleWritingTable) {
  struct Case {
    double value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {3, "3.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123456.7, "123456.7"},
      {1e6, "1000000.0"},
      {1.2345675e6, "1234567.50000000000"},
      {0.0001, "0.0001"},
      {1e-05, "0.00001"},
      {1.5e-05, "0.000015"},
      {-0.0, "-0.0"},
  };
  for (const auto& c : cases) {
    auto text = FormatWireDouble(c.value);
    ASSERT_TRUE(text) << c.value;
    EXPECT_EQ(*text, c.text) << c.value;
    // Every text reads back as a double of the same value.
    auto back = JsonRpcDecoder().GetDataValue(Parse(*text));
    ASSERT_TRUE(back);
    auto dv = data::As<data::DoubleValue>(*back);
    ASSERT_NE(dv, nullptr) << *text;
    EXPECT_EQ(dv->Value(), c.value) << *text;
  }
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(FormatWireDouble(bad));
    auto s = data::NewStructValue("s");
    s->SetField("d", data::NewDoubleValue(bad));
    EXPECT_FALSE(dispatcher(DataValuePtr(s), false));
  }
}

TEST(WireValues, TaggedFormsRoundTripWithRedaction) {
  auto inner = data::NewListValue();
  inner->Add(data::NewSecretValue("pw<1>"));
  auto s = data::NewStructValue("a.b.config");
  s->SetField("opt", data::NewOptionalValue(inner));
  s->SetField("empty", data::NewOptionalValue(nullptr));
  s->SetField("blob", data::NewBlobValue({0xff, 0x00, 0x41}));
  s->SetField("n", data::NewIntegerValue(7));
  s->SetField("flag", data::NewBooleanValue(true));
  s->SetField("text", data::NewStringValue("x&y"));
  s->SetField("v", std::make_shared<data::VoidValue>());

  const std::string clear =
      R"({"STRUCTURE":{"a.b.config":{"blob":{"BINARY":"/wBB"},"empty":{"OPTIONAL":null},"flag":true,"n":7,)"
      R"("opt":{"OPTIONAL":[{"SECRET":"pw\u003c1\u003e"}]},"text":"x\u0026y","v":null}}})";
  EXPECT_EQ(dispatcher(DataValuePtr(s), false).value(), clear);
  const std::string redacted =
      R"({"STRUCTURE":{"a.b.config":{"blob":{"BINARY":"/wBB"},"empty":{"OPTIONAL":null},"flag":true,"n":7,)"
      R"("opt":{"OPTIONAL":[{"SECRET":"*redacted*"}]},"text":"x\u0026y","v":null}}})";
  EXPECT_EQ(dispatcher(DataValuePtr(s), true).value(), redacted);

  auto back = JsonRpcDecoder().DecodeDataValue(clear);
  ASSERT_TRUE(back);
  auto bs = data::As<data::StructValue>(*back);
  ASSERT_NE(bs, nullptr);
  EXPECT_EQ(bs->Name(), "a.b.config");
  auto opt = data::As<data::OptionalValue>(bs->Fields().at("opt"));
  ASSERT_NE(opt, nullptr);
  auto list = data::As<data::ListValue>(opt->Value());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(data::As<data::SecretValue>(list->Get(0))->Value(), "pw<1>");
  EXPECT_EQ(data::As<data::BlobValue>(bs->Fields().at("blob"))->Value(), (data::Bytes{0xff, 0x00, 0x41}));
  EXPECT_EQ(bs->Fields().at("v"), nullptr);  // null reads as no value
  EXPECT_EQ(dispatcher(*back, false).value(),
            R"({"STRUCTURE":{"a.b.config":{"blob":{"BINARY":"/wBB"},"empty":{"OPTIONAL":null},"flag":true,"n":7,)"
            R"("opt":{"OPTIONAL":[{"SECRET":"pw\u003c1\u003e"}]},"text":"x\u0026y","v":null}}})");

  // Only structures, lists, optionals and errors are top-level values.
  EXPECT_EQ(dispatcher(DataValuePtr(data::NewStringValue("x")), false).error().Message(), "Could not Serialize");
  EXPECT_EQ(dispatcher(DataValuePtr(), false).error().Message(), "Could not Serialize");
}

TEST(WireValues, ReadingCases) {
  JsonRpcDecoder d;
  auto list = d.DecodeDataValue(R"({"x":0})");  // no tag: no value
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, nullptr);

  auto mixed = d.GetDataValue(Parse(R"([1, 1.5, "a", null, true])"));
  ASSERT_TRUE(mixed);
  auto l = data::As<data::ListValue>(*mixed);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->List().size(), 5u);
  EXPECT_EQ(data::TypeName(l->Get(0)), "INTEGER");
  EXPECT_EQ(data::TypeName(l->Get(1)), "DOUBLE");
  EXPECT_EQ(data::TypeName(l->Get(2)), "STRING");
  EXPECT_EQ(l->Get(3), nullptr);
  EXPECT_EQ(data::TypeName(l->Get(4)), "BOOLEAN");

  auto empty_struct = d.GetDataValue(Parse(R"({"STRUCTURE":{}})"));
  ASSERT_TRUE(empty_struct);
  auto es = data::As<data::StructValue>(*empty_struct);
  ASSERT_NE(es, nullptr);
  EXPECT_EQ(es->Name(), "");
  EXPECT_TRUE(es->Fields().empty());

  auto err = d.GetDataValue(Parse(R"({"ERROR":{"a.not_found":{"messages":[]}}})"));
  ASSERT_TRUE(err);
  EXPECT_EQ(data::TypeName(*err), "ERROR");
  auto opt = d.GetDataValue(Parse(R"({"OPTIONAL":{"STRUCTURE":{"s":{}}}})"));
  ASSERT_TRUE(opt);
  EXPECT_EQ(data::TypeName(data::As<data::OptionalValue>(*opt)->Value()), "STRUCTURE");

  // A tag of the wrong JSON kind or bad base64 fails the whole read.
  for (std::string_view bad : {R"({"STRUCTURE":{"s":{"b":{"BINARY":"%%%"}}}})", R"({"STRUCTURE":[]})",
                               R"({"SECRET":1})", R"({"BINARY":{}})", R"({"STRUCTURE":{"s":[]}})",
                               R"({"ERROR":"x"})", R"([{"STRUCTURE":{"a":{},"b":{}}}])"}) {
    EXPECT_FALSE(d.GetDataValue(Parse(bad))) << bad;
  }
}

TEST(WireEnvelope, RequestReading) {
  struct Case {
    std::string json;
    bool ok;
    std::string id;  // as written, when ok
    bool notification;
    std::string data;  // the error's data text, when not ok
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","method":"invoke","id":7})", true, "7", false, ""},
      {R"({"jsonrpc":"2.0","method":"invoke","id":"7"})", true, "\"7\"", false, ""},
      {R"({"jsonrpc":"1.0","method":"x","id":null})", true, "null", false, ""},
      {R"({"jsonrpc":"2.0","method":"invoke"})", true, "null", true, ""},
      {R"({"jsonrpc":"2.0","method":"invoke","params":null})", true, "null", true, ""},
      {R"({"jsonrpc":"2.0","method":"invoke","id":7.0})", false, "", false, "JSON RPC request id must be string or int or nil"},
      {R"({"jsonrpc":"2.0","method":"invoke","id":1e2})", false, "", false, "JSON RPC request id must be string or int or nil"},
      {R"({"jsonrpc":"2.0","method":"invoke","id":true})", false, "", false, "JSON RPC request id must be string or int or nil"},
      {R"({"jsonrpc":"2.0","method":"invoke","id":99999999999999999999})", false, "", false, "JSON RPC request id must be string or int or nil"},
      {R"({"jsonrpc":2,"method":"invoke"})", false, "", false, ""},
      {R"({"method":"invoke"})", false, "", false, ""},
      {R"({"jsonrpc":"2.0","method":1})", false, "", false, ""},
      {R"({"jsonrpc":"2.0","method":"invoke","params":[]})", false, "", false, ""},
  };
  for (const auto& c : cases) {
    auto r = getJsonRpc20Request(Parse(c.json));
    ASSERT_EQ(r.has_value(), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(IdText(r->id), c.id) << c.json;
      EXPECT_EQ(r->notification, c.notification) << c.json;
    } else {
      EXPECT_EQ(r.error().Code(), -32600) << c.json;
      EXPECT_EQ(r.error().Message(), "Invalid Request");
      EXPECT_EQ(r.error().DataText(), c.data) << c.json;
    }
  }
  // Only the first value of a text counts; a top-level null is an empty request object.
  EXPECT_TRUE(DeSerializeJson(R"({"a":1} trailing)"));
  EXPECT_TRUE(DeSerializeJson("null").value().IsObject());
  EXPECT_FALSE(DeSerializeJson("[1]"));
  EXPECT_FALSE(DeSerializeJson(""));
}

TEST(WireEnvelope, ReplyReadingAndWriting) {
  struct Case {
    std::string text;
    std::int64_t code;  // 0 for a readable reply
    std::string data;
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":"a","result":{"output":1}})", 0, ""},
      {R"({"jsonrpc":"2.0","id":"a","error":{"code":-32600,"message":"Invalid Request"}})", 0, ""},
      {"not json", -32700, ""},
      {R"({"id":"a","result":{}})", -32602, "jsonrpc version not present"},
      {R"({"jsonrpc":"2.0","id":1.5,"result":{}})", -32602, "Invalid Id"},
      {R"({"jsonrpc":"2.0","id":"a","error":"x"})", -32602, "Invalid error type"},
      {R"({"jsonrpc":"2.0","id":"a"})", -32602, "Invalid json rpc parameters"},
  };
  for (const auto& c : cases) {
    auto r = DeSerializeResponse(c.text);
    if (c.code == 0) {
      ASSERT_TRUE(r) << c.text;
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().Code(), c.code) << c.text;
    if (!c.data.empty()) {
      EXPECT_EQ(r.error().DataText(), c.data);
    }
  }
  auto err = DeSerializeResponse(R"({"jsonrpc":"2.0","id":"a","error":{"code":-32600,"message":"Invalid Request"}})");
  ASSERT_TRUE(err);
  // An error reply of -32600 is written with a null id.
  EXPECT_EQ(dispatcher(*err, false).value(),
            R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})");
  JsonRpc20Request req{"2.0", "invoke", std::nullopt, Id{std::string("a")}, false};
  EXPECT_FALSE(ValidateResponse(req, *DeSerializeResponse(R"({"jsonrpc":"2.0","id":"a","result":{}})")));
  EXPECT_TRUE(ValidateResponse(req, *DeSerializeResponse(R"({"jsonrpc":"2.0","id":"b","result":{}})")));
  EXPECT_TRUE(ValidateResponse(req, *DeSerializeResponse(R"({"jsonrpc":"1.0","id":"a","result":{}})")));
}

TEST(WireContext, CallerKeysOnlyAndEntriesWithoutValue) {
  auto ec = JsonRpcDecoder().DeSerializeExecutionContext(Parse(
      R"({"appCtx":{"opId":5,"actId":"a1"},"securityCtx":{"schemeId":"s","sessionId":"x","samlToken":"t",)"
      R"("signature":{"alg":"RS256"},"signatureAlgorithm":"RS256","authnIdentity":{"user":"root"},)"
      R"("TokenClaims":{"sub":"root"},"requestAuthenticated":true,"REQUEST_AUTHORIZED":true}})"));
  ASSERT_TRUE(ec);
  const auto& props = (*ec)->SecurityContext()->GetAllProperties();
  std::vector<std::string> keys;
  for (const auto& [k, v] : props) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"samlToken", "schemeId", "sessionId", "signature", "signatureAlgorithm"}));
  EXPECT_EQ(std::any_cast<std::string>(props.at("sessionId")), "x");
  // Nothing the caller sent reaches the server's typed findings.
  EXPECT_FALSE((*ec)->SecurityContext()->identity);
  EXPECT_FALSE((*ec)->SecurityContext()->token_claims);
  EXPECT_FALSE((*ec)->SecurityContext()->authenticated);
  EXPECT_FALSE((*ec)->SecurityContext()->authorized);
  EXPECT_TRUE((*ec)->ApplicationContext()->HasProperty("opId"));
  EXPECT_FALSE((*ec)->ApplicationContext()->GetProperty("opId"));
  EXPECT_EQ(dispatcher(**ec).value(),
            R"({"appCtx":{"actId":"a1","opId":null},"securityCtx":{"samlToken":"t","schemeId":"s","sessionId":"x",)"
            R"("signature":{"alg":"RS256"},"signatureAlgorithm":"RS256"}})");

  // Not an object: empty contexts; wrong kinds inside: unreadable.
  EXPECT_TRUE(JsonRpcDecoder().DeSerializeExecutionContext(Parse("5")));
  EXPECT_FALSE(JsonRpcDecoder().DeSerializeExecutionContext(Parse(R"({"appCtx":[]})")));
  EXPECT_FALSE(JsonRpcDecoder().DeSerializeExecutionContext(Parse(R"({"securityCtx":null})")));
  auto no_sec = JsonRpcDecoder().DeSerializeExecutionContext(Parse(R"({"appCtx":null})"));
  ASSERT_TRUE(no_sec);
  EXPECT_TRUE((*no_sec)->SecurityContext()->GetAllProperties().empty());
}

}  // namespace
}  // namespace zt::rellumrt::protocol::server::rpc::msg
