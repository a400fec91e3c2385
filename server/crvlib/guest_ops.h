// Guest operations with retry: the VM's guest auth, file and process managers repeat a call while
// the server answers one of the transient guest faults (InvalidState, HostCommunication,
// TaskInProgress), and the helper that runs commands and moves files inside one VM.
//
//   auto ops = std::make_shared<crvlib::GuestOperationsManagerWithRetry>(guest::NewOperationsManager(c, vm), 10);
//   crvlib::VMGuestOpsClientHelper h(ops, auth, transfers);
//   types::GuestCmdResult r = h.RunCmd(ctx, "/bin/sh", {"-c", "echo hi"}, "", {});
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync/setting.h"
#include "server/crvlib/types/types.h"
#include "trelkit/guest/guest.h"

namespace zt::server::crvlib {

using platform::context::Context;
using MOR = trelkit::trel25::types::ManagedObjectReference;
namespace xml = ::zt::trelkit::trel25::xml;
namespace tt = ::zt::trelkit::trel25::types;

// The pause before a retry (1 s; tests shorten it).
platform::sync::Setting<std::chrono::milliseconds>& guestOpErrRetryFrequency();
inline constexpr int defaultGuestOpMaxAttempts = 10;

// Whether to call again after err: only for a SOAP fault whose detail is one of the transient guest
// faults, while ctx is not done and, with maxAttempts above 0, fewer than maxAttempts calls were
// made (attempts counts them). Waits guestOpErrRetryFrequency before answering true.
bool checkGuestOpErrRetriableAndWait(const Context& ctx, const std::optional<Error>& err, int& attempts,
                                     int maxAttempts);

class AuthManagerWithRetry : public types::AuthManagerIf {
 public:
  AuthManagerWithRetry(trelkit::guest::AuthManager m, int max) : AuthManager(std::move(m)), MaxAttempts(max) {}
  Result<xml::Value> AcquireCredentials(const Context& ctx, const xml::Value& requestedAuth,
                                        std::int64_t sessionID) const override;
  Status ReleaseCredentials(const Context& ctx, const xml::Value& auth) const override;
  Status ValidateCredentials(const Context& ctx, const xml::Value& auth) const override;
  trelkit::guest::AuthManager AuthManager;
  int MaxAttempts;
};

class FileManagerWithRetry : public types::FileManagerIf {
 public:
  FileManagerWithRetry(trelkit::guest::FileManager m, int max) : FileManager(std::move(m)), MaxAttempts(max) {}
  Status DeleteFile(const Context& ctx, const xml::Value& auth, const std::string& filePath) const override;
  Result<xml::Value> InitiateFileTransferFromGuest(const Context& ctx, const xml::Value& auth,
                                                   const std::string& guestFilePath) const override;
  Result<std::string> InitiateFileTransferToGuest(const Context& ctx, const xml::Value& auth,
                                                  const std::string& guestFilePath, const xml::Value& fileAttributes,
                                                  std::int64_t fileSize, bool overwrite) const override;
  Status MoveFile(const Context& ctx, const xml::Value& auth, const std::string& srcFilePath,
                  const std::string& dstFilePath, bool overwrite) const override;
  // Not retried.
  Result<platform::url::URL> TransferURL(const Context& ctx, const std::string& u) const override;
  trelkit::guest::FileManager FileManager;
  int MaxAttempts;
};

class ProcessManagerWithRetry : public types::ProcessManagerIf {
 public:
  ProcessManagerWithRetry(trelkit::guest::ProcessManager m, int max) : ProcessManager(std::move(m)), MaxAttempts(max) {}
  Result<std::vector<tt::GuestProcessInfo>> ListProcesses(const Context& ctx, const xml::Value& auth,
                                                          std::span<const std::int64_t> pids) const override;
  Result<std::int64_t> StartProgram(const Context& ctx, const xml::Value& auth, const xml::Value& spec) const override;
  trelkit::guest::ProcessManager ProcessManager;
  int MaxAttempts;
};

// The guest managers of one VM; MaxAttempts 0 retries until the fault changes or the context ends.
class GuestOperationsManagerWithRetry : public types::GuestOperationsManagerIf {
 public:
  GuestOperationsManagerWithRetry(trelkit::guest::OperationsManager m, int max)
      : OperationsManager(std::move(m)), MaxAttempts(max) {}
  Result<std::shared_ptr<types::AuthManagerIf>> GetAuthManager(const Context& ctx) const override;
  Result<std::shared_ptr<types::FileManagerIf>> GetFileManager(const Context& ctx) const override;
  Result<std::shared_ptr<types::ProcessManagerIf>> GetProcessManager(const Context& ctx) const override;
  trelkit::guest::OperationsManager OperationsManager;
  int MaxAttempts;
};

// The outcome of a command inside a guest.
struct GuestCmdResult {
  std::int32_t Rc = 0;
  std::string Stdout;
  std::string Stderr;
  std::optional<Error> Err;
};

// Receives a file's size, its byte stream and the destination name.
using CustomWriter = std::function<Status(std::int64_t size, platform::io::Reader& stream, const std::string& dst)>;

class VMGuestOpsClientHelperIf {
 public:
  virtual ~VMGuestOpsClientHelperIf() = default;
  virtual Result<std::string> DownloadFile(const Context& ctx, const std::string& path) = 0;
  virtual GuestCmdResult RunCmd(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
                                const std::string& workingDir, const std::vector<std::string>& env) = 0;
  virtual Status UploadFile(const Context& ctx, const std::string& data, const std::string& path,
                            std::int64_t perm) = 0;
  virtual Status WriteFileTo(const Context& ctx, const std::string& path, const std::string& dst,
                             const CustomWriter& w) = 0;
};

// Commands and files of one VM under one guest authentication (a GuestAuthentication record). The
// HTTP transfers go through transfers (the persistent client).
class VMGuestOpsClientHelper : public VMGuestOpsClientHelperIf {
 public:
  VMGuestOpsClientHelper(std::shared_ptr<types::GuestOperationsManagerIf> ops, xml::Value auth,
                         types::TrelxClientPtr transfers)
      : operationsManager(std::move(ops)), auth(std::move(auth)), transfers(std::move(transfers)) {}

  Result<std::string> DownloadFile(const Context& ctx, const std::string& path) override;
  // The program runs through the guest's shell with its output redirected into two files of
  // unpredictable names, which are read and then removed.
  GuestCmdResult RunCmd(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
                        const std::string& workingDir, const std::vector<std::string>& env) override;
  Status UploadFile(const Context& ctx, const std::string& data, const std::string& path, std::int64_t perm) override;
  Status WriteFileTo(const Context& ctx, const std::string& path, const std::string& dst,
                     const CustomWriter& w) override;

  // The pause between two looks at a running command (1 s; tests shorten it).
  std::chrono::milliseconds PollInterval{1000};

 private:
  Result<std::unique_ptr<trelkit::trel25::soap::ResponseBody>> open(const Context& ctx, const std::string& path,
                                                                    std::int64_t& size);

  std::shared_ptr<types::GuestOperationsManagerIf> operationsManager;
  xml::Value auth;
  types::TrelxClientPtr transfers;
};

// The argument text of a guest command: each argument in single quotes (a quote inside closes the
// quote, adds a double-quoted quote and reopens), followed by one space.
std::string guestCmdArgs(const std::vector<std::string>& args);
// A number no other caller can guess, for the names of a command's output files.
std::string guestCmdFileSuffix();

// Runs one command in a control-plane VM under a time limit: a timeout or a non-zero exit become
// localized errors naming the persona and the VM.
struct KubeNodeCmdOutput {
  std::string Stdout;
  std::string Stderr;
};
Result<KubeNodeCmdOutput> RunCmdInKubeNode(const Context& ctx, const std::string& persona,
                                           VMGuestOpsClientHelperIf& client, const MOR& vm, const std::string& cmd,
                                           const std::vector<std::string>& args, std::chrono::nanoseconds timeout,
                                           std::string* stderrOut = nullptr);

}  // namespace zt::server::crvlib
