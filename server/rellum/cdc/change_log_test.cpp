#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rellumlib/rellum/std/errors/errors.h"
#include "rellumrt/log/log.h"
#include "rellumrt/provider/introspection/test_service.h"
#include "rellumrt/skeleton/test_support.h"
#include "server/rellum/cdc/change_log_api.h"

namespace zt::server::rellum::cdc {
namespace {

namespace errors = rellumlib::rellum::std_::errors;
namespace data = rellumrt::data;
using rellumrt::core::InterfaceIdentifier;
using rellumrt::core::MethodIdentifier;
using rellumrt::skeleton::testing::Ctx;
using rellumrt::skeleton::testing::Json;

class FakeChangeLog final : public ChangeLogProvider {
 public:
  Result<ChangeLogChangeList> GetChanges(const std::string& sequenceToken,
                                         const std::shared_ptr<rellumrt::core::ExecutionContext>&) override {
    tokens.push_back(sequenceToken);
    if (sequenceToken == "abc") {
      auto e = errors::NewInvalidArgument();
      return platform::errors::Fail(errors::ToError(*e));
    }
    ChangeLogChangeList out{"8", std::vector<ChangeLogChangeEvent>{}};
    out.Changes->push_back(ChangeLogChangeEvent{{"ClusterComputeResource", "domain-c8"},
                                                {std::string(ChangeLogChangeEventChangeKindEnum::kUpdate)},
                                                std::vector<std::string>{"config_status"},
                                                std::nullopt});
    return out;
  }
  std::string GetCurrentSequence(const std::shared_ptr<rellumrt::core::ExecutionContext>&) override { return "7"; }
  std::vector<std::string> tokens;
};

struct Fixture {
  std::shared_ptr<FakeChangeLog> impl = std::make_shared<FakeChangeLog>();
  std::shared_ptr<ChangeLogApiInterface> api = NewChangeLogApiInterface(impl);
  std::shared_ptr<rellumrt::log::MemoryLogger> log = std::make_shared<rellumrt::log::MemoryLogger>();
  rellumrt::log::ScopedLogger scoped{log};

  rellumrt::core::MethodResultPtr Call(const std::string& op, data::FieldMap fields = {}) {
    return api->Invoke(Ctx(), MethodIdentifier(InterfaceIdentifier("example.brannix.cdc.change_log"), op),
                       data::NewStructValue("operation-input", std::make_shared<data::FieldMap>(std::move(fields))));
  }
};

TEST(ChangeLogBindings, ChangesAndCurrentSequence) {
  Fixture f;
  auto cur = f.Call("get_current_sequence");
  ASSERT_TRUE(cur->IsSuccess());
  EXPECT_EQ(Json(cur->Output()), "\"7\"");

  auto changes = f.Call("get_changes", {{"sequence_token", std::make_shared<data::StringValue>("5")}});
  ASSERT_TRUE(changes->IsSuccess());
  EXPECT_EQ(Json(changes->Output()),
            R"({"changes":[{"kind":"UPDATE","properties":["config_status"],)"
            R"("resource":{"id":"domain-c8","type":"ClusterComputeResource"}}],"sequence":"8"})");
  EXPECT_EQ(f.impl->tokens, std::vector<std::string>{"5"});
}

TEST(ChangeLogBindings, DeclaredErrorAndInputFailures) {
  Fixture f;
  auto bad = f.Call("get_changes", {{"sequence_token", std::make_shared<data::StringValue>("abc")}});
  ASSERT_FALSE(bad->IsSuccess());
  EXPECT_EQ(bad->Error()->Name(), "example.brannix.rellum.std.errors.invalid_argument");
  EXPECT_FALSE(f.log->Contains(rellumrt::log::Level::kError, "Invalid"));

  // A missing token is the skeleton's invalid_argument; the provider is not called.
  auto missing = f.Call("get_changes");
  ASSERT_FALSE(missing->IsSuccess());
  EXPECT_EQ(missing->Error()->Name(), "example.brannix.rellum.std.errors.invalid_argument");
  EXPECT_FALSE(rellumrt::provider::testing::MessageIds(missing->Error()).empty());
  EXPECT_TRUE(f.log->Contains(rellumrt::log::Level::kError, "Invalid input"));
  EXPECT_EQ(f.impl->tokens, std::vector<std::string>{"abc"});

  auto task = f.Call("get_current_sequence$task");
  ASSERT_FALSE(task->IsSuccess());
  EXPECT_EQ(task->Error()->Name(), "example.brannix.rellum.std.errors.internal_server_error");
  EXPECT_TRUE(f.log->Contains(rellumrt::log::Level::kError, "Invalid method call"));
}

TEST(ChangeLogBindings, RecordsAndEnumeration) {
  ChangeLogChangeList empty{"3", std::nullopt};
  auto dv = GetDataValue__(empty);
  ASSERT_TRUE(dv.has_value());
  EXPECT_EQ(Json(*dv), R"({"sequence":"3"})");
  ChangeLogChangeEvent event{{"Namespace", "ns1"}, {"CREATE"}, std::nullopt, std::nullopt};
  auto ev = GetDataValue__(event);
  ASSERT_TRUE(ev.has_value());
  auto st = data::As<data::StructValue>(*ev);
  EXPECT_EQ(st->Name(), "example.brannix.cdc.change_log.change_event");
  EXPECT_FALSE(data::As<data::OptionalValue>(st->Fields().at("properties"))->IsSet());
  EXPECT_FALSE(data::As<data::OptionalValue>(st->Fields().at("parent_resources"))->IsSet());

  EXPECT_TRUE(IsChangeLogChangeEventChangeKindEnum("DELETE"));
  for (const char* v : {"Create", "MODIFY", ""}) EXPECT_FALSE(IsChangeLogChangeEventChangeKindEnum(v)) << v;
}

TEST(ChangeLogBindings, NoRestMapping) {
  Fixture f;
  auto changes = f.api->Metadata("get_changes")->RestMetadata();
  EXPECT_EQ(changes.HttpMethod(), "null");
  EXPECT_EQ(changes.SuccessCode(), 0);
  EXPECT_EQ(changes.UrlTemplate(), "");
  EXPECT_EQ(changes.ErrorCodeMap().at("example.brannix.rellum.std.errors.invalid_argument"), 400);
  EXPECT_TRUE(changes.ErrorHeadersNameMap().empty());
  EXPECT_EQ(changes.FieldNameMap().at("sequence_token"), "SequenceToken");
  auto current = f.api->Metadata("get_current_sequence")->RestMetadata();
  EXPECT_TRUE(current.ErrorCodeMap().empty());
  // Only the four errors every operation may report.
  EXPECT_EQ(f.api->Metadata("get_current_sequence")->MethodDefinition()->ErrorDefinitions().size(), 4u);

  rellumrt::skeleton::testing::RecordingRouter router;
  f.api->RegisterRoutesHandlers(router, nullptr, {}, {}, {});
  EXPECT_TRUE(router.routes.empty());
  EXPECT_TRUE(router.not_found && router.method_not_allowed);
}

}  // namespace
}  // namespace zt::server::rellum::cdc
