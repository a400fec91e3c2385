#include "rellumrt/provider/local/local.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "rellumrt/bindings/error_values.h"
#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/log/log.h"
#include "rellumrt/provider/introspection/test_service.h"

namespace zt::rellumrt::provider::local {
namespace {

using data::DataValuePtr;
using log::Level;
using testing::MessageIds;
using testing::StringDef;
using testing::StructDef;
using testing::TestService;

constexpr std::string_view kSvc = "test.clusters";
const std::string kNotFound = "example.brannix.rellum.std.errors.not_found";
const std::string kInternal = "example.brannix.rellum.std.errors.internal_server_error";
const std::string kInvalidArgument = "example.brannix.rellum.std.errors.invalid_argument";
const std::string kOpNotFound = "example.brannix.rellum.std.errors.operation_not_found";

DataValuePtr Input() {
  return data::NewStructValue("operation-input");
}

data::ErrorValuePtr ReportedError(const data::ErrorDefinitionPtr& def) {
  return bindings::CreateErrorValueFromMessageId(def, "rellum.introspection.service.not_found",
                                                 {{"serviceName", "reported"}});
}

// A provider holding one test service with the operations
//   get:         operation-input -> test.cluster {name}, declares not_found
//   list:        operation-input -> list of strings, declares nothing
//   create$task: operation-input -> test.cluster (a task: answers the task id as a string)
//   broken:      string input definition
class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = NewLocalProvider("test", false);
    ASSERT_TRUE(p.has_value()) << p.error().Message();
    provider_ = *p;
    auto cluster = StructDef("test.cluster", {{"name", StringDef()}});
    service_ = std::make_shared<TestService>(std::string(kSvc));
    service_->Op("get", StructDef("operation-input"), cluster, {bindings::NOT_FOUND_ERROR_DEF()})
        .Op("list", StructDef("operation-input"), std::make_shared<data::ListDefinition>(StringDef()))
        .Op("create$task", StructDef("operation-input"), cluster)
        .Op("$task", StructDef("operation-input"), cluster)
        .Op("broken", StringDef(), StringDef());
    ASSERT_TRUE(provider_->AddInterface(service_).has_value());
  }

  // Makes the service answer every call with this result.
  void Answer(std::function<core::MethodResultPtr()> make) {
    service_->SetHandler([make](const core::MethodIdentifier&, const DataValuePtr&) { return make(); });
  }

  core::MethodResultPtr Call(std::string_view svc, std::string_view op, DataValuePtr input = Input()) {
    return provider_->Invoke(svc, op, input, nullptr);
  }

  std::shared_ptr<log::MemoryLogger> mem_ = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger guard_{mem_};
  LocalProviderPtr provider_;
  std::shared_ptr<TestService> service_;
};

TEST(NewLocalProviderTest, DefaultNameAndIntrospectionServicesInOrder) {
  auto mem = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger guard(mem);
  auto p = NewLocalProvider("", true);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ((*p)->Name(), "LocalProvider");
  EXPECT_EQ((*p)->Introspector()->Name(), "LocalProvider");
  EXPECT_EQ(
      mem->Texts(Level::kInfo),
      (std::vector<std::string>{"Loading Introspection Services",
                                "Registered service example.brannix.rellum.std.introspection.provider",
                                "Registered service example.brannix.rellum.std.introspection.service",
                                "Registered service example.brannix.rellum.std.introspection.operation"}));

  auto bare = NewLocalProvider("named", false);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ((*bare)->Name(), "named");
  EXPECT_TRUE((*bare)->Introspector()->GetServices().empty());
}

TEST_F(ProviderTest, RegistrationFailures) {
  auto nil = provider_->AddInterface(nullptr);
  ASSERT_FALSE(nil.has_value());
  EXPECT_EQ(nil.error().Message(), "interface cannot be nil");
  EXPECT_EQ(provider_->AddInterfaces(nullptr).error().Message(), "interfaces cannot be nil");
  EXPECT_EQ(provider_->RegisterInterfaces(nullptr).error().Message(), "interfaces cannot be nil");

  // The duplicate fails, with a trailing blank, and the list stops there: "a" stays, "b" is never
  // registered, and the first test service still answers.
  auto a = std::make_shared<TestService>("a");
  auto dup = std::make_shared<TestService>(std::string(kSvc));
  auto b = std::make_shared<TestService>("b");
  auto st = provider_->AddInterfaces({a, dup, b});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "Duplicate interface test.clusters found. Registration failed ");
  EXPECT_TRUE(mem_->Contains(Level::kError, "Duplicate interface test.clusters found. Registration failed "));
  auto ids = provider_->Introspector()->GetServices();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", std::string(kSvc)}));

  Answer([] {
    auto v = data::NewStructValue("test.cluster");
    v->SetStringField("name", "c1");
    return core::NewDataResult(v);
  });
  EXPECT_TRUE(Call(kSvc, "get")->IsSuccess());
  EXPECT_EQ(service_->Calls(), 1);
  EXPECT_EQ(dup->Calls(), 0);
}

// Failures found before the service is called.
TEST_F(ProviderTest, DispatchFailuresBeforeTheCall) {
  struct Case {
    std::string label;
    std::string svc, op;
    DataValuePtr input;
    std::string error, message_id, text;
  };
  const std::vector<Case> cases = {
      {"unknown service, unknown op", "nope", "nope", Input(), kOpNotFound,
       "rellum.method.input.invalid.interface", "Invalid interface 'nope'"},
      {"unknown op", std::string(kSvc), "nope", Input(), kOpNotFound, "rellum.method.input.invalid.method",
       "Invalid method 'nope'"},
      {"missing input", std::string(kSvc), "get", nullptr, kInvalidArgument, "rellum.method.input.invalid",
       "Invalid input to method 'get'"},
      {"string input", std::string(kSvc), "get", data::NewStringValue("x"), kInvalidArgument,
       "rellum.method.input.invalid", "Invalid input to method 'get'"},
      {"error value input", std::string(kSvc), "get", data::NewErrorValue("operation-input"),
       kInvalidArgument, "rellum.method.input.invalid", "Invalid input to method 'get'"},
      {"string input definition", std::string(kSvc), "broken", Input(), kInternal,
       "rellum.method.input.invalid.definition", "Invalid input definition to method 'broken'"},
  };
  for (const auto& c : cases) {
    auto r = Call(c.svc, c.op, c.input);
    ASSERT_FALSE(r->IsSuccess()) << c.label;
    EXPECT_EQ(r->Output(), nullptr) << c.label;
    EXPECT_EQ(r->Error()->Name(), c.error) << c.label;
    EXPECT_EQ(MessageIds(r->Error()), std::vector<std::string>{c.message_id}) << c.label;
    EXPECT_EQ(testing::FirstMessageText(r->Error()), c.text) << c.label;
  }
  EXPECT_EQ(service_->Calls(), 0);
  EXPECT_TRUE(mem_->Contains(Level::kError, "Expected input of type STRUCTURE but found nil"));
  EXPECT_TRUE(mem_->Contains(Level::kError, "rellum.method.input.invalid.definition "));
}

TEST_F(ProviderTest, OutputIsValidatedAgainstTheDeclaredOrTaskDefinition) {
  auto task_id = data::NewStringValue("task-1");
  Answer([task_id] { return core::NewDataResult(task_id); });

  for (std::string op : {"create$task", "$task"}) {
    auto r = Call(kSvc, op);
    ASSERT_TRUE(r->IsSuccess()) << op;
    EXPECT_EQ(r->Output(), task_id) << op;
  }

  // The same string from operations whose declared output is a structure or a list of strings.
  for (std::string op : {"get", "list"}) {
    mem_->Clear();
    auto r = Call(kSvc, op);
    ASSERT_FALSE(r->IsSuccess()) << op;
    EXPECT_EQ(r->Output(), nullptr);
    EXPECT_EQ(r->Error()->Name(), kInternal);
    auto ids = MessageIds(r->Error());
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids[0], "rellum.data.validate.mismatch") << op;
    EXPECT_TRUE(mem_->Contains(Level::kError, "Output validation failed for method " + op));
  }

  // A list of strings passes for list.
  Answer([] {
    auto l = data::NewListValue();
    l->Add(data::NewStringValue("a"));
    return core::NewDataResult(l);
  });
  EXPECT_TRUE(Call(kSvc, "list")->IsSuccess());
  EXPECT_TRUE(mem_->Contains(Level::kDebug, "Request processing complete"));
}

TEST_F(ProviderTest, StreamResultIsHandedBackUnchecked) {
  auto stream = std::make_shared<core::ResultStream>(1);
  stream->Close();
  auto result = core::NewStreamMethodResult(stream, [] {});
  Answer([result] { return result; });
  // Its (absent) content would fail get's output definition; a stream is not read.
  EXPECT_EQ(Call(kSvc, "get"), result);
}

TEST_F(ProviderTest, ReportedErrorsAreCheckedAgainstTheDeclaredAndAllowedOnes) {
  // get declares not_found: passed through as it is.
  auto not_found = ReportedError(bindings::NOT_FOUND_ERROR_DEF());
  Answer([not_found] { return core::NewErrorResult(not_found); });
  auto passed = Call(kSvc, "get");
  ASSERT_FALSE(passed->IsSuccess());
  EXPECT_EQ(passed->Error(), not_found);

  // list does not: internal_server_error naming the reported error, then its own messages.
  mem_->Clear();
  auto wrapped = Call(kSvc, "list");
  ASSERT_FALSE(wrapped->IsSuccess());
  EXPECT_EQ(wrapped->Error()->Name(), kInternal);
  EXPECT_EQ(MessageIds(wrapped->Error()),
            (std::vector<std::string>{"rellum.method.status.errors.invalid",
                                      "rellum.introspection.service.not_found"}));
  const std::string text =
      "Invalid error 'example.brannix.rellum.std.errors.not_found' reported from method 'list'";
  EXPECT_EQ(testing::FirstMessageText(wrapped->Error()), text);
  EXPECT_EQ(std::ranges::count(mem_->Texts(Level::kError), text), 2);  // by the builder and by the check

  // The four allowed errors pass everywhere.
  for (const auto& def : core::AllowedErrors()) {
    auto err = ReportedError(def);
    Answer([err] { return core::NewErrorResult(err); });
    EXPECT_EQ(Call(kSvc, "list")->Error(), err) << def->Name();
  }

  // A declared error that does not fit its definition (no fields): the validation messages, then
  // the reported error's messages (none here).
  auto bare = data::NewErrorValue(kNotFound);
  Answer([bare] { return core::NewErrorResult(bare); });
  auto invalid = Call(kSvc, "get");
  EXPECT_EQ(invalid->Error()->Name(), kInternal);
  EXPECT_FALSE(MessageIds(invalid->Error()).empty());
}

TEST(ProviderIntrospectionTest, IntrospectionServicesThroughTheProvider) {
  auto mem = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger guard(mem);
  auto p = NewLocalProvider("", true);
  ASSERT_TRUE(p.has_value());
  auto svc = std::make_shared<TestService>("test.svc");
  svc->Op("get", StructDef("operation-input", {{"id", StringDef()}}),
          std::make_shared<data::ListDefinition>(std::make_shared<data::OptionalDefinition>(StringDef())));
  ASSERT_TRUE((*p)->AddInterface(svc).has_value());

  auto list = (*p)->Invoke(introspection::SERVICE_SERVICE_ID, "list", Input(), nullptr);
  ASSERT_TRUE(list->IsSuccess());
  std::vector<std::string> ids;
  for (const auto& v : data::As<data::ListValue>(list->Output())->List())
    ids.push_back(data::As<data::StringValue>(v)->Value());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"example.brannix.rellum.std.introspection.operation",
                                           "example.brannix.rellum.std.introspection.provider",
                                           "example.brannix.rellum.std.introspection.service", "test.svc"}));

  // Every query's output passes its own declared definition (the recursive data definition
  // structure included).
  auto in = data::NewStructValue("operation-input");
  in->SetStringField("service_id", std::string(introspection::OPERATION_SERVICE_ID));
  in->SetStringField("operation_id", "get");
  auto op = (*p)->Invoke(introspection::OPERATION_SERVICE_ID, "get", in, nullptr);
  ASSERT_TRUE(op->IsSuccess()) << ::testing::PrintToString(MessageIds(op->Error()));
  in->SetStringField("service_id", "test.svc");
  EXPECT_TRUE((*p)->Invoke(introspection::OPERATION_SERVICE_ID, "get", in, nullptr)->IsSuccess());
  EXPECT_TRUE((*p)->Invoke(introspection::OPERATION_SERVICE_ID, "list", in, nullptr)->IsSuccess());
  auto svc_in = data::NewStructValue("operation-input");
  svc_in->SetStringField("id", "test.svc");
  EXPECT_TRUE((*p)->Invoke(introspection::SERVICE_SERVICE_ID, "get", svc_in, nullptr)->IsSuccess());

  // A not_found of the queries is declared and passes through.
  in->SetStringField("operation_id", "nope");
  auto missing = (*p)->Invoke(introspection::OPERATION_SERVICE_ID, "get", in, nullptr);
  EXPECT_EQ(missing->Error()->Name(), kNotFound);

  auto info = (*p)->Invoke(introspection::PROVIDER_SERVICE_ID, "get", Input(), nullptr);
  ASSERT_TRUE(info->IsSuccess());
  auto checksum = data::As<data::StructValue>(info->Output())->String("checksum");
  ASSERT_TRUE(checksum.has_value());
  EXPECT_EQ(*checksum, (*p)->ComputeCheckSum());
  EXPECT_EQ(checksum->size(), 128u);
}

}  // namespace
}  // namespace zt::rellumrt::provider::local
