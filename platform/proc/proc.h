// Running other programs, bound to a Context.
//
// Run() starts argv[0] directly (never through a shell), in a process group of its own, with
// stdin from the given text or /dev/null, and collects stdout and stderr separately. When the
// context ends first, the whole group is killed with SIGKILL and Run fails with an error wrapping
// the context's error. A non-zero exit is not an error: the Outcome carries it.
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

}  // namespace zt::platform::proc
