#include "platform/proc/proc.h"
#include "testing/support/support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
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

// What a careless caller might hold when it starts a program: a listening socket and a file, both
// opened without close-on-exec, and numbered clear of the descriptors that ls opens itself.
class Inheritable {
 public:
  Inheritable() {
    file_ = ::fcntl(STDIN_FILENO, F_DUPFD, 100);
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 4) == 0) {
      socket_ = ::fcntl(s, F_DUPFD, 110);
    }
    if (s >= 0) ::close(s);
  }
  ~Inheritable() {
    if (file_ >= 0) ::close(file_);
    if (socket_ >= 0) ::close(socket_);
  }
  bool Ok() const { return file_ >= 100 && socket_ >= 110 && !test::CloseOnExec(file_) && !test::CloseOnExec(socket_); }

 private:
  int file_ = -1;
  int socket_ = -1;
};

// ls lists /proc/self/fd: its standard streams and the one descriptor it holds itself, for the
// directory it lists (the lowest free number, 3).
std::set<std::string> Listed(const std::string& out) {
  std::istringstream fds(out);
  return {std::istream_iterator<std::string>(fds), {}};
}

TEST(Run, DescriptorsOpenedWithoutCloseOnExecDoNotLeak) {
  Inheritable held;
  ASSERT_TRUE(held.Ok());
  auto o = MustRun({"ls", "/proc/self/fd"});
  EXPECT_EQ(Listed(o.out), (std::set<std::string>{"0", "1", "2", "3"})) << o.out;
}

TEST(Start, TheProgramGetsOnlyItsStandardStreams) {
  Inheritable held;
  ASSERT_TRUE(held.Ok());
  TempDir dir;
  const std::string out = (dir.path() / "out").string();
  auto p = Start({"ls", "/proc/self/fd"}, {.stdout_path = out, .stderr_path = out});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_TRUE(p->Wait().Success());
  EXPECT_EQ(Listed(ReadFile(out)), (std::set<std::string>{"0", "1", "2", "3"})) << ReadFile(out);
}

TEST(Start, OutputSignalsAndWaiting) {
  TempDir dir;
  const std::string out = (dir.path() / "out").string();
  const std::string err = (dir.path() / "err").string();
  ASSERT_TRUE(test::Must(dir.Write("out", "old content that is cut\n")).size());
  auto both = Start({"/bin/sh", "-c", "echo to-out; echo to-err >&2; exit 3"}, {.stdout_path = out, .stderr_path = out});
  ASSERT_TRUE(both) << both.error().Message();
  Outcome done = both->Wait();
  EXPECT_EQ(done.exit_code, 3);
  EXPECT_EQ(ReadFile(out), "to-out\nto-err\n");
  EXPECT_FALSE(both->TryWait());  // reaped already

  auto apart = Start({"/bin/sh", "-c", "echo to-out; echo to-err >&2"}, {.stdout_path = out, .stderr_path = err});
  ASSERT_TRUE(apart);
  EXPECT_TRUE(apart->Wait().Success());
  EXPECT_EQ(ReadFile(out), "to-out\n");
  EXPECT_EQ(ReadFile(err), "to-err\n");

  // A program that runs until it is told to stop; its signal state is a fresh one even though
  // the caller blocks SIGTERM.
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  auto sleeper = Start({"sleep", "60"});
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(sleeper);
  EXPECT_FALSE(sleeper->TryWait());
  test::MustOk(sleeper->Signal(SIGTERM));
  Outcome ended = sleeper->Wait();
  EXPECT_EQ(ended.term_signal, SIGTERM);
  EXPECT_FALSE(sleeper->Signal(SIGTERM));

  // One that is never waited for is killed and reaped with its handle.
  int pid = 0;
  {
    auto forgotten = Start({"sleep", "60"});
    ASSERT_TRUE(forgotten);
    pid = forgotten->Pid();
  }
  EXPECT_NE(::kill(pid, 0), 0);

  auto missing = Start({"/nonexistent/program"});
  ASSERT_FALSE(missing);
  EXPECT_NE(errors::As<StartError>(missing.error()), nullptr);
  EXPECT_FALSE(Start({"true"}, {.stdout_path = (dir.path() / "no/such/dir/out").string()}));
}

}  // namespace
}  // namespace zt::platform::proc
