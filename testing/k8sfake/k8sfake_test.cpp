#include "testing/k8sfake/k8sfake.h"

#include <gtest/gtest.h>

#include "platform/k8s/client.h"
#include "testing/support/support.h"

namespace zt::test::k8sfake {
namespace {

TEST(FakeTest, PlaceholderBuilds) {
  auto fake = Must(Fake::Start());
  EXPECT_TRUE(fake->URL().starts_with("https://127.0.0."));
}

}  // namespace
}  // namespace zt::test::k8sfake
