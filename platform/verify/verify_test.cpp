#include "platform/verify/verify.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace zt::platform::verify {
namespace {

int flushes = 0;

TEST(Cond, TrueConditionDoesNothing) {
  flushes = 0;
  flush = [] { ++flushes; };
  Cond(true);
  Cond(true, "never %v", 1);
  EXPECT_EQ(flushes, 0);
  flush = [] {};
}

TEST(Cond, Messages) {
  struct Node {};
  struct Case {
    const char* what;
    std::string got;
    const char* want;
  } cases[] = {
      {"no arguments", Message(), "assertion violated"},
      {"one text with a placeholder stays as it is", Message("cache %v never fails"), "cache %v never fails"},
      {"one number", Message(42), "42"},
      {"format and a value", Message("got %v of %d", "x", 3), "got x of 3"},
      {"a list printed with %v", Message("ids %v", std::vector<int>{1, 2}), "ids [1 2]"},
      {"a number as format", Message(7, 1), "7%!(EXTRA int=1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_NE(Message("type %T", 1.5).find("float64"), std::string::npos) << Message("type %T", 1.5);
}

TEST(CondDeathTest, FalseConditionEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Cond(false), "panic: assertion violated");
  EXPECT_DEATH(Cond(false, "lookup of %v never fails"), "panic: lookup of %v never fails");
  EXPECT_DEATH(Cond(false, "Unexpected result type, got %v %v", "a", 2), "panic: Unexpected result type, got a 2");
  // The flush hook runs once, before the message is written.
  EXPECT_DEATH(
      {
        flush = [] { std::fputs("flushed\n", stderr); };
        Cond(false, "x");
      },
      "^flushed\npanic: x\n$");
}

}  // namespace
}  // namespace zt::platform::verify
