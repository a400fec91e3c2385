#include "platform/proc/proc.h"

#include "platform/errors/syserror.h"
#include "platform/file/file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/core.h>

extern char** environ;

namespace zt::platform::proc {

namespace {

constexpr std::size_t kChunk = 64 << 10;
constexpr int kReadsPerWake = 16;
// Reads allowed after the program has exited: its own output is then at most one pipe buffer, and a
// descendant that still writes must not keep Run going.
constexpr int kDrainReads = 64;

using errors::ErrnoText;
using file::Fd;

// Keeps descriptors off 0..2, so that the child's dup2 onto its standard streams never overwrites
// one of them (it could happen only when the daemon has closed its own standard streams).
Fd AboveStdio(int fd) {
  if (fd < 0 || fd > 2) return Fd(fd);
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return Fd(moved);
}

struct Pipe {
  Fd read, write;
};

Result<Pipe> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errors::Failf("run: pipe: {}", ErrnoText(errno));
  Pipe p{AboveStdio(fds[0]), AboveStdio(fds[1])};
  if (!p.read.valid() || !p.write.valid()) return errors::Failf("run: pipe: {}", ErrnoText(errno));
  // Only our end is non-blocking; the program gets an ordinary blocking pipe.
  ::fcntl(p.read.get(), F_SETFL, ::fcntl(p.read.get(), F_GETFL) | O_NONBLOCK);
  return p;
}

// The program's stdin: a memory file holding the text (no pipe to keep fed, no SIGPIPE when the
// program does not read it), or /dev/null.
Result<Fd> MakeStdin(const std::optional<std::string>& text) {
  if (!text) {
    Fd fd = AboveStdio(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return errors::Failf("run: open /dev/null: {}", ErrnoText(errno));
    return fd;
  }
  Fd fd = AboveStdio(::memfd_create("proc-stdin", MFD_CLOEXEC));
  if (!fd.valid()) return errors::Failf("run: stdin: {}", ErrnoText(errno));
  std::size_t done = 0;
  while (done < text->size()) {
    ssize_t n = ::write(fd.get(), text->data() + done, text->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errors::Failf("run: stdin: {}", ErrnoText(errno));
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return errors::Failf("run: stdin: {}", ErrnoText(errno));
  return fd;
}

// One captured stream of the program.
struct Capture {
  Fd fd;
  std::string* text;
  bool* truncated;
  std::size_t limit;

  // Reads what is available now, in at most max_reads reads (so that a program writing without
  // pause cannot keep the caller from noticing the end of its context).
  void ReadAvailable(std::string& scratch, int max_reads) {
    for (int i = 0; i < max_reads; ++i) {
      ssize_t n = ::read(fd.get(), scratch.data(), scratch.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        fd.Reset();
        return;
      }
      std::size_t room = limit - std::min(limit, text->size());
      std::size_t keep = std::min(room, static_cast<std::size_t>(n));
      text->append(scratch.data(), keep);
      if (keep < static_cast<std::size_t>(n)) *truncated = true;
    }
  }
};

int WaitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Reaps pid if it has exited; the status when it has.
std::optional<int> TryReap(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid) return status;
  return std::nullopt;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// The signal state of a fresh process, not the caller's (a daemon blocks its shutdown signals in
// every thread). The default set is filled by hand: sigfillset leaves out the C library's two
// internal real-time signals, which posix_spawn would then hand to the program as ignored.
void FreshSignalState(posix_spawnattr_t& attr, short extra_flags) {
  sigset_t none, all;
  sigemptyset(&none);
  std::memset(&all, 0xff, sizeof all);
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
}

std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v)
    out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts prog with in, out and err as its standard streams. After them no other descriptor
// reaches the program, not even one that some other thread opened without O_CLOEXEC (close_range
// in the child).
Result<pid_t> Spawn(const std::string& prog, const std::vector<std::string>& argv,
                    const std::optional<std::vector<std::string>>& env, SpawnSetup& setup, int in, int out,
                    int err) {
  posix_spawn_file_actions_adddup2(&setup.actions, in, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err, 2);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  auto c_argv = CStrings(argv);
  std::vector<char*> c_env;
  if (env) c_env = CStrings(*env);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, prog.c_str(), &setup.actions, &setup.attr, c_argv.data(),
                          env ? c_env.data() : environ);
  if (rc != 0) {
    return errors::Fail(errors::New(::fmt::format("start \"{}\": {}", prog, ErrnoText(rc)), StartError{rc}));
  }
  return pid;
}

}  // namespace

std::string Outcome::Describe() const {
  if (term_signal != 0) return ::fmt::format("signal {}", term_signal);
  return ::fmt::format("exit status {}", exit_code);
}

Result<Outcome> Run(const Context& ctx, const std::vector<std::string>& argv, const Options& opts) {
  if (argv.empty() || argv[0].empty()) return errors::Failf("run: no program given");
  const std::string& prog = argv[0];
  if (auto e = ctx.Err()) return errors::Fail(errors::Wrapf(*e, "run \"{}\"", prog));
  if (!opts.dir.empty()) {
    struct stat st;
    if (::stat(opts.dir.c_str(), &st) != 0) {
      return errors::Failf("run \"{}\": working directory \"{}\": {}", prog, opts.dir, ErrnoText(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
      return errors::Failf("run \"{}\": working directory \"{}\": {}", prog, opts.dir, ErrnoText(ENOTDIR));
    }
  }

  ZT_TRY(Pipe out, MakePipe());
  ZT_TRY(Pipe err, MakePipe());
  ZT_TRY(Fd in, MakeStdin(opts.stdin_text));

  SpawnSetup setup;
  if (!opts.dir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, opts.dir.c_str());
  // A group of its own, so that cancelling kills what the program started too.
  FreshSignalState(setup.attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  ZT_TRY(pid_t pid, Spawn(prog, argv, opts.env, setup, in.get(), out.write.get(), err.write.get()));
  out.write.Reset();
  err.write.Reset();
  in.Reset();

  Outcome res;
  Capture streams[2] = {{std::move(out.read), &res.out, &res.out_truncated, opts.max_output},
                        {std::move(err.read), &res.err, &res.err_truncated, opts.max_output}};
  // Readable once the program has ended. (The system call directly: the C library header of this
  // release lacks C linkage.)
  Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Destroyed before `wake` is closed; waits for a running call.
  auto on_done = ctx.Done().OnDone([fd = wake.get()] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  });

  std::string scratch(kChunk, '\0');
  std::optional<int> status;
  while (!status) {
    pollfd fds[4];
    int nfds = 0;
    for (auto& s : streams) {
      if (s.fd.valid()) fds[nfds++] = {s.fd.get(), POLLIN, 0};
    }
    if (exited.valid()) fds[nfds++] = {exited.get(), POLLIN, 0};
    if (wake.valid()) fds[nfds++] = {wake.get(), POLLIN, 0};
    // Without a pidfd (kernels before 5.3) or an eventfd, the exit and the end of ctx are noticed
    // by polling every few milliseconds.
    int timeout_ms = exited.valid() && wake.valid() ? -1 : 5;
    int ready = ::poll(fds, nfds, timeout_ms);
    int poll_errno = errno;
    if (ctx.IsDone() || (ready < 0 && poll_errno != EINTR)) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      WaitChild(pid);
      if (auto e = ctx.Err()) return errors::Fail(errors::Wrapf(*e, "run \"{}\"", prog));
      return errors::Failf("run \"{}\": poll: {}", prog, ErrnoText(poll_errno));
    }
    for (auto& s : streams) {
      if (s.fd.valid()) s.ReadAvailable(scratch, kReadsPerWake);
    }
    status = TryReap(pid);
  }
  for (auto& s : streams) {
    if (s.fd.valid()) s.ReadAvailable(scratch, kDrainReads);
  }

  if (WIFSIGNALED(*status)) {
    res.term_signal = WTERMSIG(*status);
  } else {
    res.exit_code = WEXITSTATUS(*status);
  }
  return res;
}

// ---- Start ----

namespace {

Outcome FromStatus(int status) {
  Outcome o;
  if (WIFSIGNALED(status)) {
    o.term_signal = WTERMSIG(status);
  } else {
    o.exit_code = WEXITSTATUS(status);
  }
  return o;
}

Result<Fd> OpenOutput(const std::string& path) {
  const std::string& name = path.empty() ? std::string("/dev/null") : path;
  Fd fd = AboveStdio(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return errors::Failf("start: open {}: {}", name, ErrnoText(errno));
  return fd;
}

}  // namespace

Process::Process(Process&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      WaitChild(pid_);
    }
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

Process::~Process() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    WaitChild(pid_);
  }
}

Status Process::Signal(int sig) const {
  if (pid_ <= 0) return errors::Failf("signal: the program has ended");
  if (::kill(pid_, sig) != 0) return errors::Failf("signal {}: {}", pid_, ErrnoText(errno));
  return {};
}

std::optional<Outcome> Process::TryWait() {
  if (pid_ <= 0) return std::nullopt;
  std::optional<int> status = TryReap(pid_);
  if (!status) return std::nullopt;
  pid_ = -1;
  return FromStatus(*status);
}

Outcome Process::Wait() {
  if (pid_ <= 0) return Outcome{};
  int status = WaitChild(std::exchange(pid_, -1));
  return FromStatus(status);
}

Result<Process> Start(const std::vector<std::string>& argv, const StartOptions& opts) {
  if (argv.empty() || argv[0].empty()) return errors::Failf("start: no program given");
  const std::string& prog = argv[0];
  ZT_TRY(Fd in, MakeStdin(std::nullopt));
  ZT_TRY(Fd out, OpenOutput(opts.stdout_path));
  Fd err_own;
  if (opts.stderr_path != opts.stdout_path || opts.stdout_path.empty()) {
    ZT_TRY(err_own, OpenOutput(opts.stderr_path));
  }
  const int err = err_own.valid() ? err_own.get() : out.get();

  SpawnSetup setup;
  FreshSignalState(setup.attr, 0);
  ZT_TRY(pid_t pid, Spawn(prog, argv, opts.env, setup, in.get(), out.get(), err));
  return Process(pid);
}

}  // namespace zt::platform::proc
