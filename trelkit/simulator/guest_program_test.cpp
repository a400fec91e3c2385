#include "trelkit/simulator/guest_program.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/support.h"
#include "trelkit/simulator/guest_state.h"

namespace zt::trelkit::simulator {
namespace {

TEST(GuestCommandLineTest, WordsAndRedirections) {
  struct Case {
    std::string text;
    std::vector<std::string> args;
    std::string out, err;
    bool appendOut = false, appendErr = false, errToOut = false;
  };
  const std::vector<Case> cases = {
      // What the service's command runs send: quoted words, a quote written '"'"', an empty word.
      {"'--file-name=node-config' 'it'\"'\"'s' '' > /tmp/zeltorcmd.out.7 2> /tmp/zeltorcmd.err.7",
       {"--file-name=node-config", "it's", ""}, "/tmp/zeltorcmd.out.7", "/tmp/zeltorcmd.err.7"},
      {"a  b\tc", {"a", "b", "c"}, "", ""},
      {"\"x \\\"y\\\" $z\" w\\ v", {"x \"y\" $z", "w v"}, "", ""},
      {"run >>/var/log/x 2>>/var/log/y", {"run"}, "/var/log/x", "/var/log/y", true, true},
      {"run >o 2>&1", {"run"}, "o", "", false, false, true},
      {"run 1>o", {"run"}, "o", ""},
      // Quoted, a ">" is a word like any other, and so is a "2" that stands apart.
      {"'>' \"2>\" 2 > f", {">", "2>", "2"}, "f", ""},
      {"", {}, "", ""},
  };
  for (const Case& c : cases) {
    GuestCommandLine l = test::Must(parseGuestCommandLine(c.text));
    EXPECT_EQ(l.Args, c.args) << c.text;
    EXPECT_EQ(l.StdoutPath, c.out) << c.text;
    EXPECT_EQ(l.StderrPath, c.err) << c.text;
    EXPECT_EQ(l.AppendStdout, c.appendOut) << c.text;
    EXPECT_EQ(l.AppendStderr, c.appendErr) << c.text;
    EXPECT_EQ(l.StderrToStdout, c.errToOut) << c.text;
  }
  for (std::string bad : {"'open", "\"open", "run >", "run > 2> e"}) {
    EXPECT_FALSE(parseGuestCommandLine(bad)) << bad;
  }
}

TEST(GuestCommandLineTest, PathsAreCleanedInsideTheGuest) {
  struct Case {
    std::string path, base;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"/etc/x", "/", "/etc/x"},
      {"/../../etc//x/./", "/", "/etc/x"},
      {"..", "/root", "/"},
      {"../../../..", "/home/u", "/"},
      {"out.txt", "/root", "/root/out.txt"},
      {"/", "/", "/"},
      {"", "/", std::nullopt},
      {std::string("/a\0b", 4), "/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(guestCleanPath(c.path, c.base), c.want) << c.path;
}

TEST(GuestProgramRegistrationTest, ALaterRegistrationWinsAndOutlivesTheEarlierOne) {
  auto fn = [](int code) {
    return [code](GuestVmHandle&, const GuestProgramSpec&) -> Result<GuestRun> { return GuestRun::Exit(code); };
  };
  GuestVmHandle none;
  GuestProgramSpec spec;
  {
    GuestProgramRegistration first = RegisterGuestProgram("/opt/p", fn(1));
    GuestProgramRegistration second = RegisterGuestProgram("/opt/p", fn(2));
    EXPECT_EQ(test::Must(guestProgramHost("/opt/p")->Start(none, spec)).ExitCode, 2);
    first.Reset();
    ASSERT_NE(guestProgramHost("/opt/p"), nullptr);
    EXPECT_EQ(test::Must(guestProgramHost("/opt/p")->Start(none, spec)).ExitCode, 2);
    GuestProgramRegistration moved = std::move(second);
    EXPECT_NE(guestProgramHost("/opt/p"), nullptr);
  }
  EXPECT_EQ(guestProgramHost("/opt/p"), nullptr);

  GuestProgramRegistration any = RegisterGuestProgram("*", fn(5));
  EXPECT_EQ(test::Must(guestProgramHost("/any/path")->Start(none, spec)).ExitCode, 5);
  any.Reset();
  EXPECT_EQ(guestProgramHost("/any/path"), nullptr);
}

}  // namespace
}  // namespace zt::trelkit::simulator
