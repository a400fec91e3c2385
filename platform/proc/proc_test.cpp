#include "platform/proc/proc.h"
#include "testing/support/support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace zt::platform::proc {
namespace {

using zt::test::ReadFile;
using zt::test::TempDir;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Every run gets a deadline, so that a fault shows as a failure rather than a hung test.
Context Bounded() {
  return context::WithTimeout(Context::Background(), 20s).first;
}

Outcome MustRun(const std::vector<std::string>& argv, const Options& opts = {}) {
  auto r = proc::Run(Bounded(), argv, opts);
  EXPECT_TRUE(r) << r.error().Message();
  return r ? *r : Outcome{};
}

// Waits, with a deadline, until the process is gone or a zombie (killed, awaiting its reaper).
bool ProcessEnds(pid_t pid) {
  return zt::test::Eventually([pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line((std::istreambuf_iterator<char>(stat)), {});
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
  });
}

TEST(Run, ExitStatusesAndSignals) {
  struct Case {
    std::vector<std::string> argv;
    int exit_code, term_signal;
    std::string out, describe;
  };
  const Case cases[] = {
      {{"/bin/echo", "hello", "world"}, 0, 0, "hello world\n", "exit status 0"},
      {{"echo", "found in PATH"}, 0, 0, "found in PATH\n", "exit status 0"},
      {{"/bin/sh", "-c", "exit 3"}, 3, 0, "", "exit status 3"},
      {{"/bin/sh", "-c", "echo 'no $HOME; expansion' && kill -KILL $$"},
       -1,
       SIGKILL,
       "no $HOME; expansion\n",
       "signal 9"},
      {{"/bin/echo", "$HOME", "*", "a b"}, 0, 0, "$HOME * a b\n", "exit status 0"},  // no shell in between
  };
  for (const auto& c : cases) {
    auto o = MustRun(c.argv);
    EXPECT_EQ(o.exit_code, c.exit_code) << c.argv.back();
    EXPECT_EQ(o.term_signal, c.term_signal) << c.argv.back();
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.Describe(), c.describe);
    EXPECT_EQ(o.Success(), c.exit_code == 0 && c.term_signal == 0);
  }
}

TEST(Run, CapturesStdoutAndStderrSeparately) {
  auto o = MustRun({"/bin/sh", "-c", "echo to-out; echo to-err >&2; echo more-out"});
  EXPECT_EQ(o.out, "to-out\nmore-out\n");
  EXPECT_EQ(o.err, "to-err\n");
  EXPECT_FALSE(o.out_truncated);
  EXPECT_FALSE(o.err_truncated);
}

TEST(Run, StdinTextOrNothing) {
  Options with;
  with.stdin_text = "line 1\nline 2\n";
  EXPECT_EQ(MustRun({"cat"}, with).out, "line 1\nline 2\n");

  Options big;
  big.stdin_text = std::string(3 << 20, 'x');
  EXPECT_EQ(MustRun({"wc", "-c"}, big).out, std::to_string(3 << 20) + "\n");
  // A program that never reads its input must not hurt the daemon (no SIGPIPE).
  EXPECT_TRUE(MustRun({"true"}, big).Success());

  // Without stdin text the program reads an empty stream, not the daemon's stdin.
  auto o = MustRun({"cat"});
  EXPECT_TRUE(o.Success());
  EXPECT_EQ(o.out, "");
}

TEST(Run, LargeOutputIsCollectedWhole) {
  auto o = MustRun({"head", "-c", "3000000", "/dev/zero"});
  EXPECT_EQ(o.out.size(), 3000000u);
  EXPECT_FALSE(o.out_truncated);
}

TEST(Run, OutputBeyondTheLimitIsDroppedWhileTheProgramRunsOn) {
  Options opts;
  opts.max_output = 1000;
  auto o = MustRun({"/bin/sh", "-c", "head -c 500000 /dev/zero; head -c 20 /dev/zero >&2; exit 4"}, opts);
  EXPECT_EQ(o.exit_code, 4);  // not stuck on a full pipe, not killed
  EXPECT_EQ(o.out.size(), 1000u);
  EXPECT_TRUE(o.out_truncated);
  EXPECT_EQ(o.err.size(), 20u);
  EXPECT_FALSE(o.err_truncated);
}

TEST(Run, EnvironmentAndWorkingDirectory) {
  TempDir tmp;
  Options opts;
  opts.env = std::vector<std::string>{"GREETING=hi there"};
  opts.dir = tmp.path();
  auto o = MustRun({"/bin/sh", "-c", "echo \"$GREETING|${HOME-unset}\"; pwd"}, opts);
  EXPECT_EQ(o.out, "hi there|unset\n" + fs::canonical(tmp.path()).string() + "\n");

  // Without env the daemon's environment is passed on.
  ASSERT_EQ(::setenv("ZT_PROC_TEST", "inherited", 1), 0);
  EXPECT_EQ(MustRun({"/bin/sh", "-c", "echo $ZT_PROC_TEST"}).out, "inherited\n");
}

TEST(Run, StartErrors) {
  TempDir tmp;
  auto not_exec = tmp.path() / "script";
  std::ofstream(not_exec) << "#!/bin/sh\necho hi\n";
  struct Case {
    std::vector<std::string> argv;
    Options opts;
    std::string want;
    int errno_value;  // 0: no StartError payload expected
  };
  Options missing_dir;
  missing_dir.dir = (tmp.path() / "gone").string();
  Options file_dir;
  file_dir.dir = not_exec.string();
  const Case cases[] = {
      {{"/no/such/program", "x"}, {}, "start \"/no/such/program\": no such file or directory", ENOENT},
      {{"zt-no-such-program"}, {}, "start \"zt-no-such-program\": no such file or directory", ENOENT},
      {{not_exec.string()}, {}, "start \"" + not_exec.string() + "\": permission denied", EACCES},
      {{"/bin/true"},
       missing_dir,
       "run \"/bin/true\": working directory \"" + missing_dir.dir + "\": no such file or directory",
       0},
      {{"/bin/true"},
       file_dir,
       "run \"/bin/true\": working directory \"" + file_dir.dir + "\": not a directory",
       0},
      {{}, {}, "run: no program given", 0},
  };
  for (const auto& c : cases) {
    auto r = proc::Run(Bounded(), c.argv, c.opts);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
    const StartError* se = errors::As<StartError>(r.error());
    if (c.errno_value) {
      ASSERT_NE(se, nullptr) << c.want;
      EXPECT_EQ(se->errno_value, c.errno_value);
    } else {
      EXPECT_EQ(se, nullptr) << c.want;
    }
  }
}

TEST(Run, DeadlineKillsTheProgram) {
  auto [ctx, cancel] = context::WithTimeout(Context::Background(), 50ms);
  auto start = Clock::now();
  auto r = proc::Run(ctx, {"sleep", "30"});
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), context::DeadlineExceeded()));
  EXPECT_EQ(errors::As<StartError>(r.error()), nullptr);
  EXPECT_EQ(r.error().Message(), "run \"sleep\": context deadline exceeded");
  EXPECT_LT(took, 1s);

  auto again = proc::Run(ctx, {"/bin/true"});  // an ended context starts nothing
  ASSERT_FALSE(again);
  EXPECT_TRUE(errors::Is(again.error(), context::DeadlineExceeded()));
}

TEST(Run, CancelKillsTheWholeProcessGroup) {
  TempDir tmp;
  auto pidfile = tmp.path() / "pid";
  auto [ctx, cancel] = context::WithCancel(Bounded());
  std::jthread canceller([&, cancel = cancel] {
    // Cancel once the program has started its background child.
    (void)zt::test::Eventually([&] {
      std::error_code ec;
      auto size = fs::file_size(pidfile, ec);
      return !ec && size > 0;
    });
    cancel();
  });
  auto start = Clock::now();
  auto r = proc::Run(ctx, {"/bin/sh", "-c", "sleep 30 & echo $! > " + pidfile.string() + "; wait"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), context::Canceled())) << r.error().Message();
  EXPECT_LT(Clock::now() - start, 5s);

  pid_t grandchild = 0;
  std::ifstream(pidfile) >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(ProcessEnds(grandchild)) << "the background sleep survived";
}

TEST(Run, ReturnsWhenTheProgramExitsEvenIfADescendantHoldsItsOutput) {
  auto start = Clock::now();
  auto o = MustRun({"/bin/sh", "-c", "sleep 30 & echo $!"});
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(o.Success());
  pid_t bg = std::atoi(o.out.c_str());
  ASSERT_GT(bg, 0) << o.out;
  ::kill(bg, SIGKILL);
}

TEST(Run, ProgramStartsWithCleanSignalState) {
  // The daemon blocks its shutdown signals in every thread and may ignore some; a program must
  // inherit neither (it would not stop on SIGTERM).
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  struct sigaction ignore {
  }, old_usr2{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR2, &ignore, &old_usr2), 0);

  auto o = MustRun({"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"});
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGUSR2, &old_usr2, nullptr);
  EXPECT_EQ(o.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(Run, DescriptorsOpenedWithoutCloseOnExecDoNotLeak) {
  // Opened as careless code elsewhere in the daemon might, and numbered clear of the descriptors
  // that ls opens itself.
  int leaked = ::fcntl(STDIN_FILENO, F_DUPFD, 100);
  ASSERT_GE(leaked, 100);
  auto o = MustRun({"ls", "/proc/self/fd"});
  ::close(leaked);
  // ls itself holds one more descriptor, for the directory it lists.
  std::istringstream fds(o.out);
  std::vector<std::string> listed{std::istream_iterator<std::string>(fds), {}};
  EXPECT_EQ(listed.size(), 4u) << o.out;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), std::to_string(leaked)), 0) << o.out;
}

}  // namespace
}  // namespace zt::platform::proc
