// Operations inside a VM's guest through the guest tools: authentication (AuthManager), files
// (FileManager) and processes (ProcessManager), handed out by the server's guest operations
// manager for one VM (OperationsManager).
//
//   guest::OperationsManager ops = guest::NewOperationsManager(client, vmRef);
//   ZT_TRY(guest::ProcessManager pm, ops.ProcessManager(ctx));
//   ZT_TRY(std::int64_t pid, pm.StartProgram(ctx, auth, spec));
//
// Each operation sends one method and returns the method's error unchanged (the SOAP fault error
// whose fault record callers inspect to retry on transient guest faults); nothing here retries or
// logs. Authentication arguments are records of the GuestAuthentication family (such as a
// NamePasswordAuthentication), passed as generic values; their secrets travel only in the request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/mutex.h"
#include "platform/url/url.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::guest {

namespace xml = ::zt::trelkit::trel25::xml;
namespace types = ::zt::trelkit::trel25::types;
using platform::context::Context;
using MOR = types::ManagedObjectReference;

// Whether TransferURL may put a host's one management address in place of its name: false
// exactly when TRELKIT_USE_GUEST_TRANSFER_IP is "false" (lower case), read once per process.
bool UseGuestTransferIP();
// The switch's value for a value of the variable (null: unset).
bool ParseUseGuestTransferIP(const char* value);

class AuthManager {
 public:
  AuthManager(MOR ref, MOR vm, trel25::ClientPtr c)
      : ref_(std::move(ref)), vm_(std::move(vm)), c_(std::move(c)) {}

  const MOR& Reference() const { return ref_; }
  // AcquireCredentialsInGuest: the credentials the guest hands out (a GuestAuthentication record).
  Result<xml::Value> AcquireCredentials(const Context& ctx, const xml::Value& requestedAuth,
                                        std::int64_t sessionID) const;
  Status ReleaseCredentials(const Context& ctx, const xml::Value& auth) const;
  // No error: the credentials are valid.
  Status ValidateCredentials(const Context& ctx, const xml::Value& auth) const;

 private:
  MOR ref_, vm_;
  trel25::ClientPtr c_;
};

class FileManager {
 public:
  FileManager(MOR ref, MOR vm, trel25::ClientPtr c);

  const MOR& Reference() const { return ref_; }
  Status ChangeFileAttributes(const Context& ctx, const xml::Value& auth, const std::string& guestFilePath,
                              const xml::Value& fileAttributes) const;
  // The created directory's path.
  Result<std::string> CreateTemporaryDirectory(const Context& ctx, const xml::Value& auth,
                                               const std::string& prefix, const std::string& suffix,
                                               const std::string& path) const;
  // The created file's path.
  Result<std::string> CreateTemporaryFile(const Context& ctx, const xml::Value& auth,
                                          const std::string& prefix, const std::string& suffix,
                                          const std::string& path) const;
  Status DeleteDirectory(const Context& ctx, const xml::Value& auth, const std::string& directoryPath,
                         bool recursive) const;
  Status DeleteFile(const Context& ctx, const xml::Value& auth, const std::string& filePath) const;
  // The FileTransferInformation record (Attributes, Size, Url).
  Result<xml::Value> InitiateFileTransferFromGuest(const Context& ctx, const xml::Value& auth,
                                                   const std::string& guestFilePath) const;
  // The upload URL text.
  Result<std::string> InitiateFileTransferToGuest(const Context& ctx, const xml::Value& auth,
                                                  const std::string& guestFilePath,
                                                  const xml::Value& fileAttributes, std::int64_t fileSize,
                                                  bool overwrite) const;
  // The GuestListFileInfo record (Files, Remaining).
  Result<xml::Value> ListFiles(const Context& ctx, const xml::Value& auth, const std::string& filePath,
                               std::int32_t index, std::int32_t maxResults,
                               const std::string& matchPattern) const;
  Status MakeDirectory(const Context& ctx, const xml::Value& auth, const std::string& directoryPath,
                       bool createParentDirectories) const;
  Status MoveDirectory(const Context& ctx, const xml::Value& auth, const std::string& srcDirectoryPath,
                       const std::string& dstDirectoryPath) const;
  Status MoveFile(const Context& ctx, const xml::Value& auth, const std::string& srcFilePath,
                  const std::string& dstFilePath, bool overwrite) const;

  // The URL that the client reaches and trusts for a transfer URL u of the two transfer methods:
  // a "*" host becomes the client's endpoint host; on a management server connection the
  // hypervisor host of the VM is looked up (once per host name and FileManager: later calls take
  // the cached host), its one management address replaces a host name when UseTransferIP is on,
  // and its certificate thumbprint is pinned on the client's SOAP client for the URL's host.
  Result<platform::url::URL> TransferURL(const Context& ctx, std::string_view u) const;

  // The address rewrite switch of TransferURL (UseGuestTransferIP() unless set otherwise).
  bool UseTransferIP = UseGuestTransferIP();

 private:
  struct hostCache {
    platform::sync::Mutex mu{"guest.FileManager.hosts"};
    std::map<std::string, std::string> hosts;  // host name -> host with port
  };

  MOR ref_, vm_;
  trel25::ClientPtr c_;
  std::shared_ptr<hostCache> cache_;  // shared by the copies of this FileManager
};

class ProcessManager {
 public:
  ProcessManager(MOR ref, MOR vm, trel25::ClientPtr c)
      : ref_(std::move(ref)), vm_(std::move(vm)), c_(std::move(c)) {}

  const trel25::ClientPtr& Client() const { return c_; }
  const MOR& Reference() const { return ref_; }
  // The processes of pids (every process when empty).
  Result<std::vector<types::GuestProcessInfo>> ListProcesses(const Context& ctx, const xml::Value& auth,
                                                             std::span<const std::int64_t> pids) const;
  Result<std::vector<std::string>> ReadEnvironmentVariable(const Context& ctx, const xml::Value& auth,
                                                           std::span<const std::string> names) const;
  // StartProgramInGuest with spec (a GuestProgramSpec record): the process's pid.
  Result<std::int64_t> StartProgram(const Context& ctx, const xml::Value& auth, const xml::Value& spec) const;
  Result<std::int64_t> StartProgram(const Context& ctx, const xml::Value& auth,
                                    const types::GuestProgramSpec& spec) const {
    return StartProgram(ctx, auth, spec.ToValue());
  }
  Status TerminateProcess(const Context& ctx, const xml::Value& auth, std::int64_t pid) const;

 private:
  MOR ref_, vm_;
  trel25::ClientPtr c_;
};

class OperationsManager {
 public:
  OperationsManager(trel25::ClientPtr c, MOR vm) : c_(std::move(c)), vm_(std::move(vm)) {}

  // Each reads its manager from the server's guest operations manager (one retrieval, never
  // cached); a server without guest operations, or an answer without the manager, is an error.
  Result<guest::AuthManager> AuthManager(const Context& ctx) const;
  Result<guest::FileManager> FileManager(const Context& ctx) const;
  Result<guest::ProcessManager> ProcessManager(const Context& ctx) const;

 private:
  Result<MOR> retrieveOne(const Context& ctx, const std::string& property) const;

  trel25::ClientPtr c_;
  MOR vm_;
};

inline OperationsManager NewOperationsManager(trel25::ClientPtr c, MOR vm) {
  return OperationsManager(std::move(c), std::move(vm));
}

}  // namespace zt::trelkit::guest
