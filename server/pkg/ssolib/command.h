// The one way the single sign-on library runs the appliance's local tools.
//
//   ZT_TRY(std::string out, ssolib::runCommand(ctx, path, {"get-dc-name", "--server-name", "localhost"}));
//
// Every run is bound to the caller's context and has a time limit of its own (commandTimeLimit,
// 2 minutes), after which the tool's process group is killed. A failed run is logged with the
// command line, both outputs and the error; a tool whose output carries keys or other secrets is
// run with Output::kHidden, and then neither of its outputs reaches the log (only their sizes).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/proc/proc.h"
#include "platform/sync/setting.h"

namespace zt::server::pkg::ssolib {

// Makes and runs a process for argv (argv[0] the program), bound to ctx: killed when ctx ends.
using ExecCommandFn =
    std::function<Result<platform::proc::Outcome>(const Context& ctx, const std::vector<std::string>& argv)>;

// The factory runCommand runs processes with; by default platform::proc::Run. Replaceable.
platform::sync::Setting<ExecCommandFn>& execCommand();
// The time limit of one run; replaceable (tests).
platform::sync::Setting<std::chrono::nanoseconds>& commandTimeLimit();

// Whether a failed run's outputs may be written into its log line.
enum class Output { kLogged, kHidden };

// Runs program with args and returns its whole standard output unchanged (callers trim it). A run
// that cannot start, ends with a non-zero status, is killed by ctx or runs out of its time limit
// is logged "Failed executing shell command; cmd: '<program>', args: [<args>], stdout: '...',
// stderr: '...', err: <error>" and fails with that error ("exit status 3", or the context's end;
// "... did not finish within 2m0s" for the time limit). The error never holds the outputs.
Result<std::string> runCommand(const Context& ctx, std::string_view program, const std::vector<std::string>& args,
                               Output output = Output::kLogged);

}  // namespace zt::server::pkg::ssolib
