// The calls on the service instance's fixed reference.
#include "trelkit/trel25/methods/fixed.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/soap/roundtripper.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::trel25::methods {
namespace fixed_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using platform::context::Context;
using xml::Value;

class RecordingRoundTripper : public soap::RoundTripper {
 public:
  std::function<Status(Value& res)> answer;
  std::vector<Value> requests;

  Status RoundTrip(const Context&, const Value& req, Value& res) override {
    requests.push_back(req.Clone());
    return answer(res);
  }
};

// The _this of the one request sent.
types::ManagedObjectReference SentThis(const RecordingRoundTripper& rt, const xml::TypeDescription& body) {
  EXPECT_EQ(rt.requests.size(), 1u);
  if (rt.requests.empty()) return {};
  const Value& sent = rt.requests[0];
  EXPECT_EQ(sent.Type(), &body);
  return types::ManagedObjectReference::FromValue(sent.Field(0).Elem()->Field(0)).value();
}

TEST(FixedReference, ServiceContentOfTheServiceInstance) {
  RecordingRoundTripper rt;
  rt.answer = [&](Value& res) -> Status {
    types::ServiceContent sc;
    sc.RootFolder = {"Folder", "group-d1"};
    sc.SessionManager = types::ManagedObjectReference{"SessionManager", "SessionManager"};
    sc.About.ApiType = "CorvelHub";
    res.Field(1).Fill().Field(0) = sc.ToValue();
    return {};
  };
  auto got = GetServiceContent(Context::Background(), rt);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(SentThis(rt, desc::RetrieveServiceContentBody),
            (types::ManagedObjectReference{"ServiceInstance", "ServiceInstance"}));
  EXPECT_EQ(got->RootFolder.Value, "group-d1");
  EXPECT_EQ(got->SessionManager->Value, "SessionManager");
  EXPECT_EQ(got->About.ApiType, "CorvelHub");
}

TEST(FixedReference, CurrentTimeIsTheServersClock) {
  RecordingRoundTripper rt;
  const auto when = platform::timex::ParseRFC3339("2024-03-05T14:07:09.5+05:30").value();
  rt.answer = [&](Value& res) -> Status {
    res.Field(1).Fill().Field(0).SetTime(when);
    return {};
  };
  auto got = GetCurrentTime(Context::Background(), rt);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(SentThis(rt, desc::CurrentTimeBody), ServiceInstance());
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, when);
}

TEST(FixedReference, ErrorsComeBackUnchanged) {
  const Error refused = platform::errors::New("Post \"https://mgmt/sdk\": connection refused");
  RecordingRoundTripper rt;
  rt.answer = [&](Value&) -> Status { return platform::errors::Fail(refused); };
  auto content = GetServiceContent(Context::Background(), rt);
  ASSERT_FALSE(content.has_value());
  EXPECT_TRUE(content.error().SameAs(refused));
  auto now = GetCurrentTime(Context::Background(), rt);
  ASSERT_FALSE(now.has_value());
  EXPECT_TRUE(now.error().SameAs(refused));
}

}  // namespace
}  // namespace fixed_test
}  // namespace zt::trelkit::trel25::methods
