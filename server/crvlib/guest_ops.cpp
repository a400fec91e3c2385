#include "server/crvlib/guest_ops.h"

#include <openssl/rand.h>

#include <random>
#include <thread>

#include "platform/fmt/gofmt.h"
#include "platform/io/string_reader.h"
#include "platform/random/random.h"
#include "platform/task/task.h"
#include "platform/url/url.h"
#include "server/locerrors/idlang1.h"
#include "server/locerrors/locerrors.h"
#include "server/logger/logger.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::server::crvlib {

namespace errors = ::zt::platform::errors;
namespace gofmt = ::zt::platform::gofmt;
namespace soap = ::zt::trelkit::trel25::soap;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace guest = ::zt::trelkit::guest;

platform::sync::Setting<std::chrono::milliseconds>& guestOpErrRetryFrequency() {
  static auto* s =
      new platform::sync::Setting<std::chrono::milliseconds>("guestOpErrRetryFrequency", std::chrono::seconds(1));
  return *s;
}

bool checkGuestOpErrRetriableAndWait(const Context& ctx, const std::optional<Error>& err, int& attempts,
                                     int maxAttempts) {
  if (!err) return false;
  auto log = logger::CtxLog(ctx);
  log.Errorf("Guest operation failed with err %+v", *err);
  const bool transient = soap::IsSoapFault(*err) && (soap::IsFault(*err, tdesc::InvalidState) ||
                                                     soap::IsFault(*err, tdesc::HostCommunication) ||
                                                     soap::IsFault(*err, tdesc::TaskInProgress));
  if (!transient) {
    log.Infof("Guest operation failure is not retriable.");
    return false;
  }
  if (ctx.IsDone()) return false;
  if (maxAttempts > 0) {
    ++attempts;
    if (attempts >= maxAttempts) return false;
  }
  // The pause ends with the caller's context: a stop never waits out a retry.
  return platform::task::Sleep(ctx, guestOpErrRetryFrequency().Get());
}

namespace {

// Calls f until the retry decision says stop; the last call's result.
template <class F>
auto Retry(const Context& ctx, int maxAttempts, F f) {
  int attempts = 0;
  for (;;) {
    auto r = f();
    std::optional<Error> err;
    if (!r) err = r.error();
    if (!checkGuestOpErrRetriableAndWait(ctx, err, attempts, maxAttempts)) return r;
  }
}


// Reads a stream to its end.
Result<std::string> ReadAll(platform::io::Reader& r) {
  std::string out;
  char buf[16384];
  for (;;) {
    platform::io::ReadResult got = r.Read(buf);
    out.append(buf, got.n);
    if (got.err) {
      if (platform::io::IsEndOfInput(*got.err)) return out;
      return std::unexpected(*got.err);
    }
  }
}

}  // namespace

// ---- the retrying managers ----

Result<xml::Value> AuthManagerWithRetry::AcquireCredentials(const Context& ctx, const xml::Value& requestedAuth,
                                                            std::int64_t sessionID) const {
  return Retry(ctx, MaxAttempts, [&] { return AuthManager.AcquireCredentials(ctx, requestedAuth, sessionID); });
}
Status AuthManagerWithRetry::ReleaseCredentials(const Context& ctx, const xml::Value& a) const {
  return Retry(ctx, MaxAttempts, [&] { return AuthManager.ReleaseCredentials(ctx, a); });
}
Status AuthManagerWithRetry::ValidateCredentials(const Context& ctx, const xml::Value& a) const {
  return Retry(ctx, MaxAttempts, [&] { return AuthManager.ValidateCredentials(ctx, a); });
}

Status FileManagerWithRetry::DeleteFile(const Context& ctx, const xml::Value& a, const std::string& filePath) const {
  return Retry(ctx, MaxAttempts, [&] { return FileManager.DeleteFile(ctx, a, filePath); });
}
Result<xml::Value> FileManagerWithRetry::InitiateFileTransferFromGuest(const Context& ctx, const xml::Value& a,
                                                                       const std::string& guestFilePath) const {
  return Retry(ctx, MaxAttempts, [&] { return FileManager.InitiateFileTransferFromGuest(ctx, a, guestFilePath); });
}
Result<std::string> FileManagerWithRetry::InitiateFileTransferToGuest(const Context& ctx, const xml::Value& a,
                                                                      const std::string& guestFilePath,
                                                                      const xml::Value& fileAttributes,
                                                                      std::int64_t fileSize, bool overwrite) const {
  return Retry(ctx, MaxAttempts, [&] {
    return FileManager.InitiateFileTransferToGuest(ctx, a, guestFilePath, fileAttributes, fileSize, overwrite);
  });
}
Status FileManagerWithRetry::MoveFile(const Context& ctx, const xml::Value& a, const std::string& src,
                                      const std::string& dst, bool overwrite) const {
  return Retry(ctx, MaxAttempts, [&] { return FileManager.MoveFile(ctx, a, src, dst, overwrite); });
}
Result<platform::url::URL> FileManagerWithRetry::TransferURL(const Context& ctx, const std::string& u) const {
  return FileManager.TransferURL(ctx, u);
}

Result<std::vector<tt::GuestProcessInfo>> ProcessManagerWithRetry::ListProcesses(
    const Context& ctx, const xml::Value& a, std::span<const std::int64_t> pids) const {
  return Retry(ctx, MaxAttempts, [&] { return ProcessManager.ListProcesses(ctx, a, pids); });
}
Result<std::int64_t> ProcessManagerWithRetry::StartProgram(const Context& ctx, const xml::Value& a,
                                                           const xml::Value& spec) const {
  return Retry(ctx, MaxAttempts, [&] { return ProcessManager.StartProgram(ctx, a, spec); });
}

Result<std::shared_ptr<types::AuthManagerIf>> GuestOperationsManagerWithRetry::GetAuthManager(
    const Context& ctx) const {
  ZT_TRY(guest::AuthManager m, OperationsManager.AuthManager(ctx));
  return std::shared_ptr<types::AuthManagerIf>(std::make_shared<AuthManagerWithRetry>(std::move(m), MaxAttempts));
}
Result<std::shared_ptr<types::FileManagerIf>> GuestOperationsManagerWithRetry::GetFileManager(
    const Context& ctx) const {
  ZT_TRY(guest::FileManager m, OperationsManager.FileManager(ctx));
  return std::shared_ptr<types::FileManagerIf>(std::make_shared<FileManagerWithRetry>(std::move(m), MaxAttempts));
}
Result<std::shared_ptr<types::ProcessManagerIf>> GuestOperationsManagerWithRetry::GetProcessManager(
    const Context& ctx) const {
  ZT_TRY(guest::ProcessManager m, OperationsManager.ProcessManager(ctx));
  return std::shared_ptr<types::ProcessManagerIf>(
      std::make_shared<ProcessManagerWithRetry>(std::move(m), MaxAttempts));
}

// ---- commands and files ----

std::string guestCmdArgs(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    out += '\'';
    for (char ch : a) {
      if (ch == '\'')
        out += "'\"'\"'";
      else
        out += ch;
    }
    out += "' ";
  }
  return out;
}

std::string guestCmdFileSuffix() {
  std::uint64_t n = 0;
  if (!platform::random::Fill(&n, sizeof n)) {
    // No randomness from the library: fall back on the standard engine, seeded afresh.
    std::random_device rd;
    n = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }
  return std::to_string(n >> 1);  // a non-negative 63-bit number
}

Result<std::unique_ptr<soap::ResponseBody>> VMGuestOpsClientHelper::open(const Context& ctx, const std::string& path,
                                                                         std::int64_t& size) {
  ZT_TRY(std::shared_ptr<types::FileManagerIf> fm, operationsManager->GetFileManager(ctx));
  ZT_TRY(xml::Value info, fm->InitiateFileTransferFromGuest(ctx, auth, path));
  ZT_TRY(tt::FileTransferInformation fti, tt::FileTransferInformation::FromValue(info));
  ZT_TRY(platform::url::URL u, fm->TransferURL(ctx, fti.Url));
  ZT_TRY(soap::DownloadStream s, transfers->Download(ctx, u, soap::DefaultDownload()));
  size = fti.Size;
  return std::move(s.Body);
}

Result<std::string> VMGuestOpsClientHelper::DownloadFile(const Context& ctx, const std::string& path) {
  std::int64_t size = 0;
  ZT_TRY(std::unique_ptr<soap::ResponseBody> body, open(ctx, path, size));
  auto data = ReadAll(*body);
  (void)body->Close();
  return data;
}

Status VMGuestOpsClientHelper::WriteFileTo(const Context& ctx, const std::string& path, const std::string& dst,
                                           const CustomWriter& w) {
  std::int64_t size = 0;
  ZT_TRY(std::unique_ptr<soap::ResponseBody> body, open(ctx, path, size));
  Status st = w(size, *body, dst);
  (void)body->Close();
  return st;
}

Status VMGuestOpsClientHelper::UploadFile(const Context& ctx, const std::string& data, const std::string& path,
                                          std::int64_t perm) {
  auto log = logger::CtxLog(ctx);
  const std::string staging = path + ".tmp";
  tt::GuestPosixFileAttributes attrs;
  attrs.Permissions = perm;
  auto fm = operationsManager->GetFileManager(ctx);
  if (!fm) {
    log.Errorf("Failed to get FileManager: %v", fm.error());
    return std::unexpected(fm.error());
  }
  if (Status st = (*fm)->DeleteFile(ctx, auth, staging); !st)
    log.Debugf("Failed to delete file from %v: %v", staging, st.error());
  auto target = (*fm)->InitiateFileTransferToGuest(ctx, auth, staging, attrs.ToValue(),
                                                   static_cast<std::int64_t>(data.size()), false);
  if (!target) {
    log.Errorf("Failed to initiate file transfer to guest: %v", target.error());
    return std::unexpected(target.error());
  }
  ZT_TRY(platform::url::URL u, (*fm)->TransferURL(ctx, *target));
  soap::Upload p = soap::DefaultUpload();
  p.ContentLength = static_cast<std::int64_t>(data.size());
  platform::io::StringReader src(data);
  if (Status st = transfers->Upload(ctx, src, u, p); !st) {
    log.Errorf("Failed to upload data to file %v: %v", staging, st.error());
    return st;
  }
  if (Status st = (*fm)->MoveFile(ctx, auth, staging, path, true); !st) {
    log.Errorf("Failed to rename file from %v to %v: %v", staging, path, st.error());
    return st;
  }
  return {};
}

GuestCmdResult VMGuestOpsClientHelper::RunCmd(const Context& ctx, const std::string& program,
                                              const std::vector<std::string>& args, const std::string& workingDir,
                                              const std::vector<std::string>& env) {
  auto log = logger::CtxLog(ctx);
  const std::string n = guestCmdFileSuffix();
  const std::string outFile = "/tmp/zeltorcmd.out." + n, errFile = "/tmp/zeltorcmd.err." + n;
  std::string argText = guestCmdArgs(args) + " > " + outFile + " 2> " + errFile;
  auto failed = [](Error e) { return GuestCmdResult{255, "", "", std::move(e)}; };

  auto pm = operationsManager->GetProcessManager(ctx);
  if (!pm) return failed(pm.error());
  tt::GuestProgramSpec spec;
  spec.ProgramPath = program;
  spec.Arguments = argText;
  spec.WorkingDirectory = workingDir;
  spec.EnvVariables = env;
  auto pid = (*pm)->StartProgram(ctx, auth, spec.ToValue());
  if (!pid) return failed(pid.error());
  std::int32_t rc = 0;
  for (;;) {
    const std::int64_t pids[] = {*pid};
    auto procs = (*pm)->ListProcesses(ctx, auth, pids);
    if (!procs) return failed(procs.error());
    if (procs->empty())
      return failed(errors::New(gofmt::Sprintf("Kessra doesn't know anything about pid %d we created", *pid)));
    const tt::GuestProcessInfo& p = procs->front();
    if (p.EndTime.has_value() && p.EndTime->has_value()) {
      rc = p.ExitCode;
      break;
    }
    ctx.Done().WaitFor(PollInterval);
  }
  GuestCmdResult res{rc, "", "", std::nullopt};
  if (auto out = DownloadFile(ctx, outFile))
    res.Stdout = std::move(*out);
  else
    log.Warningf("Failed to download stdoutfile from guest. Err %v", out.error());
  if (auto err = DownloadFile(ctx, errFile))
    res.Stderr = std::move(*err);
  else
    log.Warningf("Failed to download stderrfile from guest. Err %v", err.error());
  // The output may hold secrets of the guest: nothing of it stays behind.
  if (auto fm = operationsManager->GetFileManager(ctx)) {
    for (const std::string& f : {outFile, errFile}) {
      if (Status st = (*fm)->DeleteFile(ctx, auth, f); !st) log.Debugf("Failed to delete file from %v: %v", f, st.error());
    }
  }
  return res;
}

Result<KubeNodeCmdOutput> RunCmdInKubeNode(const Context& ctx, const std::string& persona,
                                           VMGuestOpsClientHelperIf& client, const MOR& vm, const std::string& cmd,
                                           const std::vector<std::string>& args, std::chrono::nanoseconds timeout,
                                           std::string* stderrOut) {
  auto [tctx, cancel] = platform::context::WithTimeout(ctx, std::chrono::duration_cast<platform::context::Clock::duration>(timeout));
  GuestCmdResult r = client.RunCmd(tctx, cmd, args, "", {});
  cancel();
  if (stderrOut != nullptr) *stderrOut = r.Stderr;
  auto log = logger::CtxLog(ctx);
  if (r.Err) {
    if (tctx.Err() && errors::Is(*tctx.Err(), platform::context::DeadlineExceeded()) && !ctx.IsDone()) {
      return std::unexpected(locerrors::ToError(std::make_shared<locerrors::TimeoutError>(
          locerrors::newBaseError(ctx, "corvel.zeltor.cluster.guestop.timeout", persona, vm.Value))));
    }
    log.Errorf("Kubenode guest command failed. Err %v", *r.Err);
    return std::unexpected(locerrors::NewCorveldApiError(ctx, *r.Err));
  }
  if (r.Rc != 0) {
    log.Errorf("Kubenode guest command failed. RC: %d, Out: %s, Err: %s", r.Rc, r.Stdout, r.Stderr);
    return std::unexpected(locerrors::ToError(std::make_shared<locerrors::GuestOpError>(
        locerrors::newBaseError(ctx, "corvel.zeltor.cluster.guestop.failed", persona, vm.Value))));
  }
  return KubeNodeCmdOutput{std::move(r.Stdout), std::move(r.Stderr)};
}

}  // namespace zt::server::crvlib
