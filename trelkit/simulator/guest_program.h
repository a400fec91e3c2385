// Programs of emulated guests: what StartProgramInGuest runs inside a simulated VM.
//
// The simulator never runs a host command for a guest command line. A program path maps to a
// GuestProgramHost registered by a test or an emulator; the host sees the VM through a
// GuestVmHandle (its guest files, its extra configuration, its guest accounts and environment, its
// tools state) and either ends the program at once or later:
//
//   auto reg = RegisterGuestProgram("/usr/local/bin/etcdctl",
//       [](GuestVmHandle& vm, const GuestProgramSpec& spec) -> Result<GuestRun> {
//         ZT_TRY(std::string cfg, vm.ReadFile("/etc/etcd.cfg"));
//         ZT_CHECK(vm.SetExtraConfig("guestinfo.etcd.ready", "true"));
//         return GuestRun::Exit(0, "member list\n");
//       });
//
// A program path without a host (and no "*" host) starts a process that ends at once with exit
// code 127 and the standard error "<path>: command not found\n", as a shell answers for a missing
// command.
//
// Command lines. The argument text is split into words as a POSIX shell does for the forms that
// guest callers write: blanks separate words, single quotes keep everything up to the next single
// quote, double quotes keep everything up to the next unescaped double quote (a backslash escapes
// ", \, $ and ` there), a backslash outside quotes keeps the next character; adjacent quoted parts
// join into one word. The redirections "> f", ">> f", "2> f", "2>> f" and "2>&1" (also without the
// blank before f) are taken out of the words: when the process starts, the simulator creates or
// truncates f in the guest file system (mode 0644, owned by the login), and when it ends it writes
// the run's standard output and standard error there (appending for ">>"; "2>&1" sends standard
// error after standard output into the output's file). Output with no redirection is dropped.
// Nothing else of a shell (variables, pipes, globbing) is interpreted: a handler that wants it
// reads Arguments itself.
//
// Threads. Start runs on the thread of the StartProgramInGuest request with no simulator lock
// held, so it may call every method of the handle; it should not block for long. A program that
// ends later keeps a copy of the handle (handles are cheap to copy and safe to use from any thread)
// and calls Finish from its own task. A handle stays usable after its VM is destroyed or the
// inventory is rebuilt; its calls then answer an error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "trelkit/trel25/types/mor.h"

namespace zt::trelkit::simulator {

struct GuestVmState;

// One entry of a guest directory as a handler sees it.
struct GuestFileEntry {
  std::string Name;       // the last element of the path
  bool Directory = false;
  int64_t Size = 0;       // bytes of a file; 0 for a directory
  int64_t Mode = 0;       // permission bits (0644, 0755, ...)
  int32_t OwnerId = 0, GroupId = 0;
};

// A simulated VM as its guest programs see it. Paths are absolute guest paths ("/etc/x"); "." and
// ".." elements and repeated slashes are resolved inside the guest file system, so no path leaves
// it and none names a host file. Every call takes the VM's guest lock for its own duration only.
class GuestVmHandle {
 public:
  GuestVmHandle() = default;

  const trel25::types::ManagedObjectReference& Reference() const { return ref_; }
  // The VM's name (empty once the VM is gone).
  std::string Name() const;

  // ---- guest files (the VM's in-memory guest file system) ----
  // The file's content; FileNotFound-like error for a missing path or a directory.
  Result<std::string> ReadFile(std::string_view path) const;
  // Creates or replaces a file; missing parent directories are made (0755, owner root).
  Status WriteFile(std::string_view path, std::string_view content, int64_t mode = 0644);
  Status AppendFile(std::string_view path, std::string_view content);
  bool Exists(std::string_view path) const;
  // Makes the directory and any missing parents.
  Status MakeDirectory(std::string_view path, int64_t mode = 0755);
  // Removes a file, or a directory with everything below it.
  Status Remove(std::string_view path);
  // The entries of a directory, by name.
  Result<std::vector<GuestFileEntry>> List(std::string_view path) const;

  // ---- extra configuration (config.extraConfig) ----
  // The value of an option (none when the VM has no such key or is gone).
  std::optional<std::string> ExtraConfig(std::string_view key) const;
  // Sets the option (appended when new) and publishes config.extraConfig to property collectors
  // and update waits, as a reconfiguration would.
  Status SetExtraConfig(std::string_view key, std::string_view value);

  // ---- guest accounts, environment, tools ----
  // Adds the account or changes its password (the VM's own accounts replace the default account
  // of SetDefaultGuestAccount once one is set).
  Status SetAccount(std::string_view user, std::string_view password);
  // The guest environment ReadEnvironmentVariableInGuest answers and programs inherit.
  Status SetEnvironment(std::string_view name, std::string_view value);
  // Publishes guest.toolsRunningStatus ("guestToolsRunning" / "guestToolsNotRunning") and
  // guest.toolsStatus ("toolsOk" / "toolsNotRunning"). Guest operations answer
  // GuestOperationsUnavailable while the tools do not run or the VM is not powered on.
  Status SetToolsRunning(bool running);

  // ---- processes ----
  // Ends a process that Start left running: sets its exit code and end time and writes its
  // redirected output. An error for an unknown pid or a process that has already ended (for
  // instance by TerminateProcessInGuest).
  Status Finish(int64_t pid, int32_t exitCode, std::string_view stdoutText = {},
                std::string_view stderrText = {});
  // Whether the process exists and has not ended.
  bool Running(int64_t pid) const;

 private:
  friend struct GuestVmAccess;
  trel25::types::ManagedObjectReference ref_;
  std::shared_ptr<GuestVmState> state_;
};

// What StartProgramInGuest asked for, with its command line taken apart.
struct GuestProgramSpec {
  int64_t Pid = 0;                // the pid the start answers
  std::string User;               // the login's user name
  std::string ProgramPath;
  std::string Arguments;          // the argument text as sent
  std::vector<std::string> Args;  // its words, quoting undone, redirections removed
  std::string StdoutPath;         // target of "> f" / ">> f" (empty: none)
  std::string StderrPath;         // target of "2> f" / "2>> f" (empty: none)
  bool AppendStdout = false, AppendStderr = false;
  bool StderrToStdout = false;    // "2>&1"
  std::string WorkingDirectory;
  std::vector<std::string> EnvVariables;  // "NAME=value", as sent
};

// The outcome of Start: ended (an exit code) or still running.
struct GuestRun {
  std::optional<int32_t> ExitCode;  // none: running until GuestVmHandle::Finish
  std::string Stdout, Stderr;       // written to the redirections when ended here

  static GuestRun Exit(int32_t code, std::string out = {}, std::string err = {}) {
    return GuestRun{code, std::move(out), std::move(err)};
  }
  static GuestRun Running() { return GuestRun{}; }
};

class GuestProgramHost {
 public:
  virtual ~GuestProgramHost() = default;
  // Runs the program. An error answers StartProgramInGuest with a GuestOperationsFault whose
  // faultstring is the error's text, and no process is listed.
  virtual Result<GuestRun> Start(GuestVmHandle& vm, const GuestProgramSpec& spec) = 0;
  // TerminateProcessInGuest ended a running process of this host (exit code 143, as after a
  // termination signal); later Finish calls for it answer an error.
  virtual void Terminated(GuestVmHandle& vm, int64_t pid) {
    (void)vm;
    (void)pid;
  }
};

using GuestProgramFn = std::function<Result<GuestRun>(GuestVmHandle& vm, const GuestProgramSpec& spec)>;

// Keeps a program path registered while it lives (moves keep it; destruction removes it unless a
// later registration of the same path replaced it).
class GuestProgramRegistration {
 public:
  GuestProgramRegistration() = default;
  GuestProgramRegistration(GuestProgramRegistration&& o) noexcept;
  GuestProgramRegistration& operator=(GuestProgramRegistration&& o) noexcept;
  GuestProgramRegistration(const GuestProgramRegistration&) = delete;
  GuestProgramRegistration& operator=(const GuestProgramRegistration&) = delete;
  ~GuestProgramRegistration();
  // Removes the registration now.
  void Reset();

 private:
  friend GuestProgramRegistration RegisterGuestProgram(std::string, std::shared_ptr<GuestProgramHost>);
  GuestProgramRegistration(std::string path, uint64_t id) : path_(std::move(path)), id_(id) {}
  std::string path_;
  uint64_t id_ = 0;
};

// Process-wide table of program paths (exact guest paths; "*" serves every path without a host of
// its own). A later registration of a path replaces an earlier one. Every VM of every simulator
// in the process shares the table: a host tells VMs apart by the handle.
[[nodiscard]] GuestProgramRegistration RegisterGuestProgram(std::string path, std::shared_ptr<GuestProgramHost> host);
[[nodiscard]] GuestProgramRegistration RegisterGuestProgram(std::string path, GuestProgramFn fn);

// The guest of a VM of the current inventory (Map()), made on first use; an error when ref is not
// a VM there. Tests and emulators use it to set up files, accounts and tools before programs run.
Result<GuestVmHandle> GuestVm(const trel25::types::ManagedObjectReference& ref);

// The account every VM's guest accepts until it has accounts of its own: "root" / "zeltor" unless
// set. Process-wide; set before guests are used.
void SetDefaultGuestAccount(std::string user, std::string password);

}  // namespace zt::trelkit::simulator
