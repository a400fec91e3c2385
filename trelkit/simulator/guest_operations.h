// The simulated guest operations: the guest operations manager of the service content and its
// authentication, file and process managers, working on the in-memory guests of the VMs
// (guest_state.h), with the one-time transfer URLs of the file manager served by the simulator's
// own HTTP server ("/guestTransfer/<token>").
//
// Every operation names a VM ("vm") and a login ("auth"): a NamePasswordAuthentication of one of
// the guest's accounts, or the TicketedSessionAuthentication that AcquireCredentialsInGuest handed
// out. Faults, in the order they are checked: ManagedObjectNotFound (no such VM), InvalidPowerState
// (not powered on), GuestOperationsUnavailable (the guest tools do not run), InvalidGuestLogin (a
// login the guest refuses; InvalidArgument "auth" for another kind of authentication), then the
// operation's own: FileNotFound, FileAlreadyExists, NotAFile, NotADirectory, DirectoryNotEmpty,
// InvalidArgument (a bad path or size), GuestProcessNotFound.
//
// The guest alias and registry managers are absent: nothing of this system calls them.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/sync/mutex.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/guest_state.h"
#include "trelkit/simulator/object.h"
#include "trelkit/simulator/registry.h"

namespace zt::trelkit::simulator {

inline const MOR kGuestOperationsManagerRef{"GuestOperationsManager", "guestOperationsManager"};
inline const MOR kGuestAuthManagerRef{"GuestAuthManager", "guestOperationsAuthManager"};
inline const MOR kGuestFileManagerRef{"GuestFileManager", "guestOperationsFileManager"};
inline const MOR kGuestProcessManagerRef{"GuestProcessManager", "guestOperationsProcessManager"};

// The path below which the transfer URLs are served.
inline constexpr std::string_view kGuestTransferPrefix = "/guestTransfer/";

// Registers the transfer URL handler; once, at start-up (BuildInventory calls it).
void InitGuestOperations();

// Puts the four managers into map; the service content names the first (set
// content.GuestOperationsManager to kGuestOperationsManagerRef).
void PutGuestOperations(Registry& map);

// A file transfer that InitiateFileTransfer{To,From}Guest granted: good for one request.
struct GuestTransfer {
  std::shared_ptr<GuestVmState> Guest;
  bool Upload = false;
  std::string Path;  // clean guest path
  int64_t Size = 0;  // the announced size of an upload
  bool Overwrite = false;
  int64_t Mode = 0644;
  int32_t Uid = 0;
};

// The guest operations manager: the guests of the inventory's VMs and the granted transfers.
class GuestOperationsManager : public Object {
 public:
  explicit GuestOperationsManager(xml::Value mo) : Object(std::move(mo)) {}
  Lockable* OwnLock() override { return &nop_; }

  // The guest of a VM of the registry (made on first use); an error when vm is not a VM there.
  Result<std::shared_ptr<GuestVmState>> guest(const MOR& vm);
  // A new one-time token for t.
  Result<std::string> grant(GuestTransfer t);
  // Takes the transfer of a token out (none for an unknown or used token).
  std::optional<GuestTransfer> take(const std::string& token);

 private:
  NopLock nop_;
  platform::sync::Mutex mu_{"simulator.guest.operations"};
  std::map<std::string, std::shared_ptr<GuestVmState>> guests_;  // by VM reference value
  std::map<std::string, GuestTransfer> transfers_;                // by token
};

// The guest operations manager of the current inventory (null when it has none).
std::shared_ptr<GuestOperationsManager> guestOperations();

class GuestAuthManager : public Object {
 public:
  explicit GuestAuthManager(xml::Value mo) : Object(std::move(mo)) {}
  const Operations& Ops() const override;
  Lockable* OwnLock() override { return &nop_; }

  xml::Value ValidateCredentialsInGuest(Context& ctx, const xml::Value& req);
  xml::Value AcquireCredentialsInGuest(Context& ctx, const xml::Value& req);
  xml::Value ReleaseCredentialsInGuest(Context& ctx, const xml::Value& req);

 private:
  NopLock nop_;
};

class GuestFileManager : public Object {
 public:
  explicit GuestFileManager(xml::Value mo) : Object(std::move(mo)) {}
  const Operations& Ops() const override;
  Lockable* OwnLock() override { return &nop_; }

  xml::Value InitiateFileTransferToGuest(Context& ctx, const xml::Value& req);
  xml::Value InitiateFileTransferFromGuest(Context& ctx, const xml::Value& req);
  xml::Value MakeDirectoryInGuest(Context& ctx, const xml::Value& req);
  xml::Value DeleteFileInGuest(Context& ctx, const xml::Value& req);
  xml::Value DeleteDirectoryInGuest(Context& ctx, const xml::Value& req);
  xml::Value MoveFileInGuest(Context& ctx, const xml::Value& req);
  xml::Value MoveDirectoryInGuest(Context& ctx, const xml::Value& req);
  xml::Value ListFilesInGuest(Context& ctx, const xml::Value& req);
  xml::Value ChangeFileAttributesInGuest(Context& ctx, const xml::Value& req);
  xml::Value CreateTemporaryFileInGuest(Context& ctx, const xml::Value& req);
  xml::Value CreateTemporaryDirectoryInGuest(Context& ctx, const xml::Value& req);

 private:
  NopLock nop_;
};

class GuestProcessManager : public Object {
 public:
  explicit GuestProcessManager(xml::Value mo) : Object(std::move(mo)) {}
  const Operations& Ops() const override;
  Lockable* OwnLock() override { return &nop_; }

  xml::Value StartProgramInGuest(Context& ctx, const xml::Value& req);
  xml::Value ListProcessesInGuest(Context& ctx, const xml::Value& req);
  xml::Value TerminateProcessInGuest(Context& ctx, const xml::Value& req);
  xml::Value ReadEnvironmentVariableInGuest(Context& ctx, const xml::Value& req);

 private:
  NopLock nop_;
};

}  // namespace zt::trelkit::simulator
