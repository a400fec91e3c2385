#include "rellumrt/skeleton/skeleton.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/log/log.h"
#include "rellumrt/skeleton/test_support.h"

namespace zt::rellumrt::skeleton {
namespace {

namespace b = bindings;

std::shared_ptr<const b::StructType> NoRecord() {
  return nullptr;
}
std::shared_ptr<const b::ErrorType> NoErrorType() {
  return nullptr;
}

const TypeNode kTypes[] = {
    {TypeCode::kString},
    {TypeCode::kRef, -1, -1, nullptr, nullptr, &NoRecord},
    {TypeCode::kVoid},
};

Outcome Echo(void*, const Params& p, const core::ExecutionContextPtr&) {
  return Outcome::Value(p.Get<std::string>(0) + "|" + std::to_string(p.Get<std::int64_t>(0)));
}

const FieldSpec kOne[] = {{"name", "Name", 0}};
const FieldSpec kBroken[] = {{"spec", "Spec", 1}};
const ErrorSpec kNoType{"example.brannix.rellum.std.errors.not_found", "NotFound", &NoErrorType};
const ErrorSpec* const kErrors[] = {&kNoType};
constexpr RestSpec kNoRest{"null", "", "", 0, nullptr, 0};

const OperationSpec kOperations[] = {
    {"echo", "echo", kOne, 1, 0, nullptr, 0, kNoRest, &Echo},
    {"bad_input", "badInput", kBroken, 1, 2, nullptr, 0, kNoRest, &Echo},
    {"bad_output", "badOutput", nullptr, 0, 1, nullptr, 0, kNoRest, &Echo},
    {"bad_error", "badError", nullptr, 0, 2, kErrors, 1, kNoRest, &Echo},
};
const ServiceSpec kService{"example.test.probe", "ProbeApiInterface", kOperations, 4, nullptr, 0, kTypes};

TEST(Skeleton, DefinitionBuildersLogTheirStepAndLeaveTheOperationUndefined) {
  auto log = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger scoped(log);
  Skeleton s(kService, nullptr);
  const char* texts[] = {
      "Error in ConvertToDataDefinition for ProbeApiInterface.badInput method's input - ",
      "Error in ConvertToDataDefinition for ProbeApiInterface.badOutput method's output - ",
      "Error in ConvertToDataDefinition for ProbeApiInterface.badError method's rellumStdErrors_.NotFound error - ",
  };
  for (const char* t : texts) EXPECT_TRUE(log->Contains(log::Level::kError, t)) << t;
  for (const char* op : {"bad_input", "bad_output", "bad_error"}) {
    EXPECT_NE(s.Metadata(op), nullptr) << op;
    EXPECT_EQ(s.GetMethodDefinition(core::MethodIdentifier(core::InterfaceIdentifier("x"), op)), nullptr) << op;
  }
  EXPECT_NE(s.GetMethodDefinition(core::MethodIdentifier(core::InterfaceIdentifier("x"), "echo")), nullptr);
}

TEST(Skeleton, ParametersOfAnotherFormArriveAsZeroValues) {
  log::ScopedLogger quiet(std::make_shared<log::MemoryLogger>());
  Skeleton s(kService, nullptr);
  auto in = data::NewStructValue("operation-input");
  in->SetStringField("name", "abc");
  auto r = s.Invoke(testing::Ctx(), core::MethodIdentifier(core::InterfaceIdentifier("x"), "echo"), in);
  ASSERT_TRUE(r->IsSuccess());
  EXPECT_EQ(testing::Json(r->Output()), "\"abc|0\"");
  // The task form's output is a string.
  EXPECT_EQ(s.BuildMetadata(kOperations[0], true).OutputType()->Kind(), b::BindingKind::kString);
}

TEST(Skeleton, ParametersByReferenceAreTheExtractedValuesOrZero) {
  Params p({b::NativeValue::Of<std::string>("abc")});
  const std::string& name = p.Ref<std::string>(0);
  EXPECT_EQ(name, "abc");
  EXPECT_EQ(&name, &p.Ref<std::string>(0));  // the stored value itself, not a copy
  EXPECT_EQ(p.Ref<std::int64_t>(0), 0);  // another native form
  EXPECT_EQ(p.Ref<std::string>(1), "");  // no value
  const auto& list = p.Ref<std::vector<std::string>>(2);
  EXPECT_TRUE(list.empty());
  EXPECT_NE(&p.Ref<std::vector<std::string>>(2), &list);  // each a zero value of its own
  EXPECT_TRUE(list.empty());
}

TEST(Skeleton, ActionMatcher) {
  struct Case {
    const char* query;
    bool match;
  };
  const Case cases[] = {{"action=check", true},        {"a=1&action=check&b", true}, {"action=check&action=check", false},
                        {"action", false},             {"action=", false},           {"Action=check", false},
                        {"action=Check", false},       {"action=%63heck", true},     {"action=%zz", false}};
  for (const auto& c : cases) EXPECT_EQ(MatchesAction(c.query, "check"), c.match) << c.query;
}

}  // namespace
}  // namespace zt::rellumrt::skeleton
