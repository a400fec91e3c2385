#include "server/pkg/hostJrpcInvoker/reqresphandlers/reqresphandlers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace zt::server::pkg::hostJrpcInvoker::reqresphandlers {
namespace {

using namespace std::chrono;

TEST(HostRequests, BodyMembersInRecordOrder) {
  RellumJRPCRequestCreator creator({"zeltorsvc"}, JRPCRequestCreator({"zeltorsvc", "2.0"}));
  creator.now = [] { return system_clock::time_point(seconds(1714979289)) + microseconds(123400); };
  RellumSecurityContext sc{"example.brannix.rellum.std.security.user_pass", "tkt", "tkt"};
  auto [body, op_id] = creator.Create(Context::Background(), "example.brannix.quarn.settings_daemon.solutions",
                                      "remove$task", sc, std::any(RemoveSpec{{"agent-a", "agent-b"}}));
  EXPECT_EQ(op_id, "zeltorsvc-example.brannix.quarn.settings_daemon.solutions-remove$task-2024-05-06 07:08:09.1234 +0000 UTC");
  EXPECT_EQ(body,
            R"({"method":"invoke","params":{"input":{"STRUCTURE":{"operation-input":{"remove_spec":{"STRUCTURE":)"
            R"({"example.brannix.quarn.settings_daemon.solutions.remove_spec":{"solutions":["agent-a","agent-b"]}}}}}},)"
            R"("serviceId":"example.brannix.quarn.settings_daemon.solutions","ctx":{"appCtx":{"opId":")" + op_id +
                R"("},"securityCtx":{"schemeId":"example.brannix.rellum.std.security.user_pass","userName":"tkt",)"
                R"("password":"tkt"}},"operationId":"remove$task"},"id":"zeltorsvc","jsonrpc":"2.0"})");

  EXPECT_EQ(FormatOpIDTime(system_clock::time_point(seconds(1714979289))), "2024-05-06 07:08:09 +0000 UTC");
  EXPECT_EQ(constructRellumJrpcRequestPayload(std::any(EmptyRecord{})), json::Value(json::Value::Object{}));
  EXPECT_TRUE(constructRellumJrpcRequestPayload(std::any()).IsNull());
  EXPECT_THROW(constructRellumJrpcRequestPayload(std::any(42)), std::logic_error);

  HttpRequestCreator http({{{"content-type", "application/json"}, {"accept", "application/vnd.brannix.rellum.cleanjson"}}},
                          std::make_shared<RellumJRPCRequestCreator>(creator));
  auto req = http.Create(Context::Background(), "https://10.0.0.5/lifecycle-api", "s", "o", sc, {}, "POST");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->headers.GetOr("Accept", ""), "application/vnd.brannix.rellum.cleanjson");
  EXPECT_EQ(req->headers.Entries()[0].first, "Accept");
  EXPECT_NE(req->body.find(R"("operation-input":null)"), std::string::npos);
  EXPECT_FALSE(http.Create(Context::Background(), "::not a url", "s", "o", sc, {}, "POST"));
  EXPECT_FALSE(http.Create(Context::Background(), "https://h/x", "s", "o", sc, {}, "PO ST"));
}

TEST(HostReplies, DecodingTable) {
  struct Case {
    std::string name;
    std::string body;
    bool ok;
    std::string error;   // prefix of the failure's text
    std::string output;  // the decoded output, when ok
  };
  const std::vector<Case> cases = {
      {"empty body", "", true, "", ""},
      {"output", R"({"jsonrpc":"2.0","id":"zeltorsvc","result":{"output":{"output":"task-1"}}})", true, "", "task-1"},
      {"error code 0", R"({"jsonrpc":"2.0","id":"z","error":{"code":0,"message":"fine"}})", true, "", ""},
      {"error code", R"({"jsonrpc":"2.0","id":"z","error":{"code":-32603,"message":"x"}})", false,
       "Unable to process the jrpc response", ""},
      {"not json", "<html>", false, "json: syntax error", ""},
      {"output of the wrong kind", R"({"jsonrpc":"2.0","id":"z","result":{"output":5}})", false, "json: cannot unmarshal", ""},
      {"id of the wrong kind", R"({"jsonrpc":"2.0","id":1,"result":{}})", false, "json: cannot unmarshal", ""},
      {"API error inside result",
       R"({"jsonrpc":"2.0","id":"z","result":{"error":{"error_type":"NOT_FOUND","messages":[{"default_message":"no solution"}]}}})",
       false, "the host reported an error NOT_FOUND: no solution", ""},
  };
  rellumResponseProcessor p(std::make_shared<jrpcResponseProcessor>());
  for (const auto& c : cases) {
    Response out;
    auto st = p.Process(c.body, &out);
    EXPECT_EQ(st.has_value(), c.ok) << c.name << (st ? "" : st.error().Message());
    if (!st) {
      EXPECT_EQ(st.error().Message().substr(0, c.error.size()), c.error) << c.name;
    } else {
      EXPECT_EQ(out.output, c.output) << c.name;
    }
  }
}

}  // namespace
}  // namespace zt::server::pkg::hostJrpcInvoker::reqresphandlers
