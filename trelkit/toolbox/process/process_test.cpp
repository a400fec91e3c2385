#include "trelkit/toolbox/process/process.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "testing/support/support.h"

namespace zt::trelkit::toolbox::process {
namespace {

TEST(Process, EscapeXML) {
  EXPECT_EQ(EscapeXML("a<b&c"), "a%3Cb%26c");
  EXPECT_EQ(EscapeXML("\"%'>x y"), "%22%25%27%3Ex y");
  EXPECT_EQ(EscapeXML("%3C"), "%253C");  // one pass: the escapes are not escaped again
}

TEST(Process, ShellIsBashFromThePathElseSh) {
  test::TempDir dir;
  EXPECT_EQ(shellFor(dir.path().string()), "/bin/sh");
  EXPECT_EQ(shellFor(""), "/bin/sh");
  std::string bash = (dir.path() / "bash").string();
  std::ofstream(bash) << "#!/bin/sh\n";
  ASSERT_EQ(::chmod(bash.c_str(), 0700), 0);
  EXPECT_EQ(shellFor("/nonexistent:" + dir.path().string()), bash);
  EXPECT_FALSE(defaultOwner().empty());
}

}  // namespace
}  // namespace zt::trelkit::toolbox::process
