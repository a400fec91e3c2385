#include "platform/errors/errors.h"

#include <gtest/gtest.h>

namespace zt::platform::errors {
namespace {

struct SqlState {
  std::string code;
};

Result<int> Parse(std::string_view s) {
  if (s.empty()) return Failf("empty input");
  return static_cast<int>(s.size());
}

Result<int> Twice(std::string_view s) {
  ZT_TRY(int n, Parse(s));
  return n * 2;
}

Status Check(std::string_view s) {
  ZT_CHECK(Parse(s));
  return {};
}

TEST(Errors, WrapBuildsTextAndKeepsIdentity) {
  const Error sentinel = New("not found");
  Error e = Wrapf(Wrap(sentinel, "load row"), "reconcile {}", "domain-c8");
  EXPECT_EQ(e.Message(), "reconcile domain-c8: load row: not found");
  EXPECT_TRUE(Is(e, sentinel));
  EXPECT_TRUE(Is(sentinel, sentinel));
  // Same text is not the same error.
  EXPECT_FALSE(Is(e, New("not found")));
  EXPECT_FALSE(Is(sentinel, e));
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Message(), "load row: not found");
}

TEST(Errors, WithCauseKeepsTextAsGiven) {
  const Error sentinel = New("timeout");
  Error e = WithCause("the operation did not finish", sentinel);
  EXPECT_EQ(e.Message(), "the operation did not finish");
  EXPECT_TRUE(Is(e, sentinel));
}

TEST(Errors, AsFindsFirstPayloadAlongChain) {
  Error inner = New("duplicate key", SqlState{"23505"});
  Error outer = Wrap(inner, "insert");
  const SqlState* s = As<SqlState>(outer);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->code, "23505");
  EXPECT_EQ(As<int>(outer), nullptr);
  EXPECT_EQ(outer.Payload<SqlState>(), nullptr);  // only the inner link carries it

  Error both = WithCause("outer", inner, SqlState{"40001"});
  EXPECT_EQ(As<SqlState>(both)->code, "40001");
}

TEST(Errors, TryAndCheckPropagate) {
  EXPECT_EQ(*Twice("abc"), 6);
  auto r = Twice("");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "empty input");
  EXPECT_TRUE(Check("x"));
  EXPECT_FALSE(Check(""));
}

TEST(Errors, FormatsAsMessage) {
  EXPECT_EQ(fmt::format("[{}]", New("boom")), "[boom]");
}

}  // namespace
}  // namespace zt::platform::errors

#include <cerrno>

#include "platform/errors/syserror.h"

namespace zt::platform::errors {
namespace {

TEST(SysError, LowerCaseTextsWithPathPayload) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  Error e = NewPathError("open", "/etc/x.yaml", ENOENT);
  EXPECT_EQ(e.Message(), "open /etc/x.yaml: no such file or directory");
  ASSERT_NE(As<PathError>(e), nullptr);
  EXPECT_EQ(As<PathError>(e)->err, ENOENT);
}

}  // namespace
}  // namespace zt::platform::errors
