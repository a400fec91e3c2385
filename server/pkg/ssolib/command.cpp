#include "server/pkg/ssolib/command.h"

#include <fmt/format.h>

#include "platform/fmt/gofmt.h"
#include "server/logger/logger.h"

namespace zt::server::pkg::ssolib {

namespace errors = ::zt::platform::errors;
namespace proc = ::zt::platform::proc;

platform::sync::Setting<ExecCommandFn>& execCommand() {
  static auto* s = new platform::sync::Setting<ExecCommandFn>(
      "ssolib.execCommand",
      [](const Context& ctx, const std::vector<std::string>& argv) { return proc::Run(ctx, argv); });
  return *s;
}

platform::sync::Setting<std::chrono::nanoseconds>& commandTimeLimit() {
  static auto* s = new platform::sync::Setting<std::chrono::nanoseconds>("ssolib.commandTimeLimit",
                                                                         std::chrono::minutes(2));
  return *s;
}

namespace {

std::string Shown(const std::string& text, bool truncated, Output output) {
  if (output == Output::kHidden) return fmt::format("<{} bytes not shown>", text.size());
  return truncated ? text + "..." : text;
}

}  // namespace

Result<std::string> runCommand(const Context& ctx, std::string_view program, const std::vector<std::string>& args,
                               Output output) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back(program);
  argv.insert(argv.end(), args.begin(), args.end());

  const auto limit = commandTimeLimit().Get();
  auto [run_ctx, cancel] = platform::context::WithTimeout(ctx, std::chrono::duration_cast<platform::context::Clock::duration>(limit));
  auto outcome = execCommand().Get()(run_ctx, argv);
  cancel();

  std::optional<Error> err;
  if (!outcome) {
    err = outcome.error();
    // Our own limit, not the caller's context, ended it.
    if (run_ctx.IsDone() && !ctx.IsDone()) {
      err = errors::Wrap(*err, fmt::format("{} did not finish within {}", program, platform::gofmt::Sprintf("%v", limit)));
    }
  } else if (!outcome->Success()) {
    err = errors::New(outcome->Describe());
  }
  if (err) {
    const proc::Outcome empty;
    const proc::Outcome& o = outcome ? *outcome : empty;
    server::logger::CtxLog(ctx).Errorf("Failed executing shell command; cmd: '%s', args: %v, stdout: '%s', stderr: '%s', err: %+v",
                               program, args, Shown(o.out, o.out_truncated, output), Shown(o.err, o.err_truncated, output),
                               *err);
    return errors::Fail(*err);
  }
  return std::move(outcome->out);
}

}  // namespace zt::server::pkg::ssolib
