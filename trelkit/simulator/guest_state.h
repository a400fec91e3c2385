// The state of simulated guests behind the guest operations and the guest program handles: one
// in-memory file system, account table, environment and process table per VM, and the command
// line reader of StartProgramInGuest.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/sync/mutex.h"
#include "platform/timex/rfc3339.h"
#include "trelkit/simulator/guest_program.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

// A guest path made absolute and clean: "." and ".." elements and repeated slashes resolved
// within the guest ("/.." is "/"); a relative path is taken from base. None for an empty path or
// one holding a NUL byte.
std::optional<std::string> guestCleanPath(std::string_view path, std::string_view base = "/");

// The directory of a clean path ("/" for "/" and for entries of the root).
std::string guestParentOf(const std::string& clean);

// The command line of a guest program: its words and redirections (see guest_program.h).
struct GuestCommandLine {
  std::vector<std::string> Args;
  std::string StdoutPath, StderrPath;
  bool AppendStdout = false, AppendStderr = false;
  bool StderrToStdout = false;
};
// Errors ("unterminated quote", "redirection without a target") are the shell's syntax errors.
Result<GuestCommandLine> parseGuestCommandLine(std::string_view text);

// One file or directory of a guest file system.
struct GuestNode {
  bool Directory = false;
  std::string Content;
  int64_t Mode = 0644;
  int32_t Uid = 0, Gid = 0;
  platform::timex::ZonedTime Modified;
};

struct GuestProcess {
  int64_t Pid = 0;
  std::string Name, Owner, CmdLine;
  int32_t Uid = 0;
  platform::timex::ZonedTime Start;
  std::optional<platform::timex::ZonedTime> End;
  int32_t ExitCode = 0;
  std::shared_ptr<GuestProgramHost> Host;  // null for a program without one
  GuestCommandLine Line;                   // redirections resolved to clean guest paths
};

// The guest of one VM. Mu guards everything below it; it is never held while a simulator object
// lock is taken or a program host runs.
struct GuestVmState {
  MOR Vm;
  std::weak_ptr<Object> VmObject;  // the VM of the inventory the state belongs to

  platform::sync::Mutex Mu{"simulator.guest.vm"};
  std::map<std::string, GuestNode> Files;                 // clean path -> node; "/" always there
  std::map<std::string, std::string> Accounts;            // user -> password; empty: the default account
  std::map<std::string, std::string> Env;                 // NAME -> value
  std::map<int64_t, GuestProcess> Processes;
  std::map<std::string, std::string> Tickets;             // acquired credentials: ticket -> user
  int64_t NextPid = 1000;

  // ---- under Mu ----
  const GuestNode* find(const std::string& clean) const;
  // The uid of a user (0 for root, 1000 up for the others in account order).
  int32_t uidOf(std::string_view user) const;
  // Makes clean and its missing parents as directories; an error when one of them is a file.
  Status makeDirs(const std::string& clean, int64_t mode, int32_t uid);
  // Writes a file (parents must exist unless parents is set); an error for a directory.
  Status writeFile(const std::string& clean, std::string_view content, bool append, int64_t mode, int32_t uid,
                   bool parents);
  // Removes a node and everything below it.
  void removeTree(const std::string& clean);
  // The direct children of a directory, by name.
  std::vector<std::pair<std::string, const GuestNode*>> children(const std::string& clean) const;
  // Ends a running process: exit code, end time, redirected output.
  void finish(GuestProcess& p, int32_t code, std::string_view out, std::string_view err);
};

// The default account of every guest without accounts of its own.
std::pair<std::string, std::string> defaultGuestAccount();

// The program host of a path (exact match, else "*"); null when none.
std::shared_ptr<GuestProgramHost> guestProgramHost(std::string_view path);

// The handle of a state (for the guest operations, which start programs).
struct GuestVmAccess {
  static GuestVmHandle Make(std::shared_ptr<GuestVmState> state);
};

platform::timex::ZonedTime guestNow();

}  // namespace zt::trelkit::simulator
