#include "rellumrt/core/method.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/core/context.h"
#include "rellumrt/data/definitions.h"
#include "rellumrt/l10n/error.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::core {
namespace {

using data::DataDefinitionPtr;

DataDefinitionPtr StructDef(std::string name) {
  return data::NewStructDefinition(std::move(name), std::make_shared<data::DefinitionMap>());
}

TEST(MethodIdentifierTest, FullyQualifiedName) {
  EXPECT_EQ(MethodIdentifier(InterfaceIdentifier("a.b"), "c").FullyQualifiedName(), "a.b.c");
  EXPECT_EQ(MethodIdentifier(InterfaceIdentifier("a.b"), "").FullyQualifiedName(), "a.b.");
  EXPECT_TRUE(InterfaceDefinition(InterfaceIdentifier("x"), {})
                  .Equals(InterfaceDefinition(InterfaceIdentifier("x"),
                                              {{"get", MethodIdentifier(InterfaceIdentifier("x"), "get")}})));
}

TEST(MethodDefinitionTest, ErrorMapHoldsAllowedErrorsAndDeclaredOnesWin) {
  const std::string invalid_argument = "example.brannix.rellum.std.errors.invalid_argument";
  auto declared = data::NewErrorDefinition(invalid_argument, std::make_shared<data::DefinitionMap>());
  auto not_found = bindings::NOT_FOUND_ERROR_DEF();
  MethodIdentifier id(InterfaceIdentifier("a.b"), "c");
  auto def = NewMethodDefinition(id, StructDef("operation-input"), std::make_shared<data::VoidDefinition>(),
                                 {declared, not_found});

  auto all = def.ErrorDefinitions();
  ASSERT_EQ(all.size(), 5u);
  for (std::size_t i = 1; i < all.size(); ++i)
    EXPECT_LT(all[i - 1]->Name(), all[i]->Name());
  EXPECT_EQ(def.ErrorDefinition(invalid_argument), declared);
  EXPECT_TRUE(def.HasErrorDefinition("example.brannix.rellum.std.errors.operation_not_found"));
  EXPECT_TRUE(def.HasErrorDefinition("example.brannix.rellum.std.errors.unexpected_input"));

  EXPECT_FALSE(def.HasErrorDefinition("x"));
  EXPECT_EQ(def.ErrorDefinition("x")->Name(), "");

  EXPECT_EQ(def.String(),
            "Name: a.b.cInput: STRUCTUREOutput: VOID"
            "Error: example.brannix.rellum.std.errors.internal_server_error"
            "Error: example.brannix.rellum.std.errors.invalid_argument"
            "Error: example.brannix.rellum.std.errors.not_found"
            "Error: example.brannix.rellum.std.errors.operation_not_found"
            "Error: example.brannix.rellum.std.errors.unexpected_input");
}

TEST(MethodDefinitionTest, MissingDefinitionsGiveTheEmptyDefinition) {
  auto mem = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger guard(mem);
  MethodIdentifier id(InterfaceIdentifier("a.b"), "c");
  auto no_input = NewMethodDefinition(id, nullptr, std::make_shared<data::VoidDefinition>(), {});
  EXPECT_EQ(no_input.String(), "");
  EXPECT_TRUE(no_input.ErrorDefinitions().empty());
  auto no_output = NewMethodDefinition(id, StructDef("s"), nullptr, {});
  EXPECT_EQ(no_output.InputDefinition(), nullptr);
  EXPECT_TRUE(mem->Contains(log::Level::kError, "Input data definition of the MethodIdentifier: a.b.c is missing."));
  EXPECT_TRUE(mem->Contains(log::Level::kError, "Output data definition of the MethodIdentifier: a.b.c is missing."));
  EXPECT_EQ(MethodDefinition().String(), "");
}

TEST(MethodResultTest, MonoResultsReadAnyNumberOfTimes) {
  auto value = data::NewStringValue("x");
  auto r = NewDataResult(value);
  EXPECT_FALSE(r->IsResponseStream());
  EXPECT_EQ(r->Output(), value);
  EXPECT_TRUE(r->IsSuccess());
  EXPECT_EQ(r->Output(), value);
  EXPECT_THROW(r->ResponseStream(), std::logic_error);

  auto err = data::NewErrorValue("e");
  auto e = NewErrorResult(err);
  EXPECT_FALSE(e->IsSuccess());
  EXPECT_EQ(e->Error(), err);
  EXPECT_EQ(e->Output(), nullptr);

  EXPECT_THROW(NewMethodResult(value, err), std::logic_error);
  EXPECT_THROW(NewStreamMethodResult(nullptr, [] {}), std::logic_error);
}

TEST(MethodResultTest, StreamResultsAreReadOneWay) {
  auto stream = std::make_shared<ResultStream>(2);
  ASSERT_TRUE(stream->TryPush(NewMonoResult(data::NewIntegerValue(1), nullptr)));
  int closed = 0;
  auto r = NewStreamMethodResult(stream, [&] { ++closed; });
  EXPECT_TRUE(r->IsResponseStream());
  EXPECT_EQ(r->ResponseStream(), stream);
  EXPECT_EQ(r->ResponseStream(), stream);
  EXPECT_THROW(r->Output(), std::logic_error);
  EXPECT_EQ(closed, 0);

  // Read as one result instead: the closer runs once.
  auto again = NewStreamMethodResult(stream, [&] { ++closed; });
  EXPECT_TRUE(again->IsSuccess());
  EXPECT_TRUE(again->IsSuccess());
  EXPECT_EQ(closed, 1);
}

TEST(MethodResultTest, StreamClosedWithoutElementIsAnError) {
  auto stream = std::make_shared<ResultStream>(1);
  stream->Close();
  auto r = NewStreamMethodResult(stream, [] {});
  EXPECT_FALSE(r->IsSuccess());
  ASSERT_NE(r->Error(), nullptr);
  EXPECT_EQ(r->Error()->Name(), "example.brannix.rellum.std.errors.internal_server_error");
}

TEST(MethodResultTest, StreamErrorResultCancelsItsContextWhenTaken) {
  auto ec = NewExecutionContext(nullptr, nullptr);
  auto r = NewStreamErrorMethodResult(*ec, data::NewErrorValue("e"));
  auto child = ec->GetContext();
  EXPECT_FALSE(child.Err().has_value());
  EXPECT_EQ(r->Error()->Name(), "e");
  EXPECT_TRUE(child.Err().has_value());
}

std::string FirstMessageId(const MethodResultPtr& r) {
  auto messages = r->Error()->List("messages");
  if (!messages || (*messages)->IsEmpty()) return "";
  auto msg = data::As<data::StructValue>((*messages)->Get(0));
  return msg ? msg->String("id").value_or("") : "";
}

TEST(ValidateServerBindingsTest, ResponseFormsAndTaskOnly) {
  auto mem = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger guard(mem);
  const std::string invalid_request = "example.brannix.rellum.std.errors.invalid_request";

  auto plain = NewExecutionContext(nullptr, nullptr);
  EXPECT_TRUE(ValidateServerBindings(plain, {"get", false, false}).first);

  auto stream_only = NewExecutionContext(nullptr, nullptr);
  stream_only->SetConnectionMetadata(kResponseTypeMetadata, OnlyStreamResponse());
  auto [ok, result] = ValidateServerBindings(stream_only, {"get", false, false});
  EXPECT_FALSE(ok);
  ASSERT_NE(result, nullptr);
  EXPECT_FALSE(result->IsResponseStream());
  EXPECT_EQ(result->Error()->Name(), invalid_request);
  EXPECT_EQ(FirstMessageId(result), "rellum.protocol.server.response.mono_type_not_acceptable");

  auto both = NewExecutionContext(nullptr, nullptr);
  both->SetConnectionMetadata(kResponseTypeMetadata, MonoAndStreamRespose());
  EXPECT_TRUE(ValidateServerBindings(both, {"get", true, false}).first);

  auto [stream_ok, stream_result] = ValidateServerBindings(plain, {"watch", true, false});
  EXPECT_FALSE(stream_ok);
  EXPECT_TRUE(stream_result->IsResponseStream());
  EXPECT_EQ(FirstMessageId(stream_result), "rellum.protocol.server.response.stream_type_not_acceptable");

  EXPECT_TRUE(ValidateServerBindings(plain, {"create$task", false, true}).first);
  auto [task_ok, task_result] = ValidateServerBindings(plain, {"create", false, true});
  EXPECT_FALSE(task_ok);
  EXPECT_EQ(FirstMessageId(task_result), "rellum.protocol.server.response.non_task_not_acceptable");
}

}  // namespace
}  // namespace zt::rellumrt::core
