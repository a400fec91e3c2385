// Running other programs: bound to a Context (Run), or beside the caller (Start).
//
// Run() starts argv[0] directly (never through a shell), in a process group of its own, with
// stdin from the given text or /dev/null, and collects stdout and stderr separately. When the
// context ends first, the whole group is killed with SIGKILL and Run fails with an error wrapping
// the context's error. A non-zero exit is not an error: the Outcome carries it.
//
// Every descriptor this package opens is close-on-exec, and a started program gets no descriptor
// but its standard streams: whatever the caller holds (listening sockets, files opened without
// O_CLOEXEC by code elsewhere) is closed in the child after its standard streams are in place.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"

namespace zt::platform::proc {

struct Options {
  // Text fed to the program's stdin; nullopt gives it /dev/null.
  std::optional<std::string> stdin_text;
  // The whole environment as "NAME=value" entries; nullopt passes on the daemon's environment.
  std::optional<std::vector<std::string>> env;
  // Working directory of the program; empty keeps the daemon's.
  std::string dir;
  // Bytes kept of each of stdout and stderr; the rest is read and dropped.
  std::size_t max_output = 16 << 20;
};

struct Outcome {
  int exit_code = -1;   // the exit status, or -1 when a signal ended the program
  int term_signal = 0;  // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;

  bool Success() const { return term_signal == 0 && exit_code == 0; }
  // "exit status 3" or "signal 9".
  std::string Describe() const;
};

// Payload of the error returned when the program cannot be started (errors::As<StartError>).
struct StartError {
  int errno_value;
};

// Runs argv[0] (searched in PATH when it has no '/') with the arguments argv[1...]. Errors: the
// program cannot be started ("start \"prog\": no such file or directory", with a StartError), the
// working directory is unusable, or ctx ended ("run \"prog\": context deadline exceeded").
Result<Outcome> Run(const Context& ctx, const std::vector<std::string>& argv, const Options& opts = {});

// ---- programs that run beside the caller ----

struct StartOptions {
  // Files the program's stdout and stderr go to, created 0600 when missing and cut to nothing;
  // empty: /dev/null. The same name for both gives both streams one open file. Its stdin is
  // /dev/null.
  std::string stdout_path{};
  std::string stderr_path{};
  // The whole environment as "NAME=value" entries; nullopt passes on the caller's environment.
  std::optional<std::vector<std::string>> env{};
};

// A program started by Start. Destroying a Process that was not waited for kills it (SIGKILL) and
// reaps it. Not safe for concurrent use.
class Process {
 public:
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  int Pid() const { return pid_; }
  // Sends sig to the program, unless it has been reaped already.
  Status Signal(int sig) const;
  // The outcome once the program has ended (reaping it); nullopt while it runs.
  std::optional<Outcome> TryWait();
  // Waits for the program to end and reaps it.
  Outcome Wait();

 private:
  friend Result<Process> Start(const std::vector<std::string>&, const StartOptions&);
  explicit Process(int pid) : pid_(pid) {}
  int pid_ = -1;
};

// Starts argv[0] (searched in PATH when it has no '/') with the arguments argv[1...], as Run does:
// never through a shell, with the signal state of a fresh process and no descriptor of the caller
// but its standard streams; unlike Run it stays in the caller's process group and is not waited for.
// Errors: an output file cannot be opened, or the program cannot be started (with a StartError).
Result<Process> Start(const std::vector<std::string>& argv, const StartOptions& opts = {});

}  // namespace zt::platform::proc
