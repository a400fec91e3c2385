#include "rellumrt/bindings/std_errors.h"

#include <gtest/gtest.h>

#include "platform/strings/strings.h"

namespace zt::rellumrt::bindings {
namespace {

TEST(StdErrors, TablesHoldTheTwentyFiveIdentifiers) {
  const auto& defs = StdErrorDefinitions();
  ASSERT_EQ(defs.size(), 25u);
  EXPECT_EQ(ERROR_MAP().size(), 25u);
  EXPECT_EQ(ERROR_TYPE_MAP().size(), 25u);
  EXPECT_EQ(defs.front(), ALREADY_EXISTS_ERROR_DEF());
  EXPECT_EQ(defs.back(), UNVERIFIED_PEER_ERROR_DEF());
  const std::string prefix = "example.brannix.rellum.std.errors.";
  for (const auto& def : defs) {
    SCOPED_TRACE(def->Name());
    EXPECT_EQ(def->Name().rfind(prefix, 0), 0u);
    ASSERT_TRUE(ERROR_MAP().contains(def->Name()));
    EXPECT_EQ(ERROR_MAP().at(def->Name()), def);
    ASSERT_TRUE(ERROR_TYPE_MAP().contains(def->Name()));
    EXPECT_EQ(def->FieldNames(), (std::vector<std::string>{"data", "error_type", "messages"}));
    // The error type is the identifier's last part in upper case, except for timed_out.
    std::string suffix = def->Name().substr(prefix.size());
    std::string upper = platform::strings::ToUpper(suffix);
    if (suffix != "timed_out") {
      EXPECT_EQ(ERROR_TYPE_MAP().at(def->Name()), upper);
    }
  }
  EXPECT_FALSE(ERROR_MAP().contains("example.brannix.rellum.std.errors.bogus"));
  EXPECT_FALSE(ERROR_TYPE_MAP().contains("example.brannix.rellum.std.errors.bogus"));
}

TEST(StdErrors, NamesThatDoNotFollowTheErrorType) {
  const struct {
    const data::ErrorDefinitionPtr& def;
    const char* id;
    const char* type;
  } cases[] = {
      {TIMEDOUT_ERROR_DEF(), "example.brannix.rellum.std.errors.timed_out", "TIMED_OUT"},
      {OP_NOT_FOUND_ERROR_DEF(), "example.brannix.rellum.std.errors.operation_not_found",
       "OPERATION_NOT_FOUND"},
      {STANDARD_ERROR_DEF(), "example.brannix.rellum.std.errors.error", "ERROR"},
      {INTERNAL_SERVER_ERROR_DEF(), "example.brannix.rellum.std.errors.internal_server_error",
       "INTERNAL_SERVER_ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.def->Name(), c.id);
    EXPECT_EQ(ERROR_MAP().at(c.id), c.def);
    EXPECT_EQ(ERROR_TYPE_MAP().at(c.id), c.type);
  }
}

}  // namespace
}  // namespace zt::rellumrt::bindings
