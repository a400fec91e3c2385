#include "server/pkg/ssolib/certmint.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/errors/syserror.h"
#include "platform/file/file.h"
#include "platform/strings/strings.h"
#include "server/constant/paths.h"
#include "server/logger/logger.h"
#include "server/pkg/ssolib/authfwd.h"
#include "server/pkg/ssolib/command.h"

namespace zt::server::pkg::ssolib {

namespace errors = ::zt::platform::errors;
namespace file = ::zt::platform::file;

platform::sync::Setting<std::string>& tempDirVar() {
  static auto* s = new platform::sync::Setting<std::string>("ssolib.tempDir");
  return *s;
}

namespace {

std::string TempDir() {
  std::string dir = tempDirVar().Get();
  if (!dir.empty()) return dir;
  std::error_code ec;
  const auto sys = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : sys.string();
}

// Replaces the content of a file made by createTempFile, never through a link put in its place.
Status WriteTemp(const std::string& path, std::string_view data) {
  file::Fd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errors::Fail(errors::NewPathError("open", path, errno));
  while (!data.empty()) {
    const ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Fail(errors::NewPathError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd.Close(path);
}

Result<std::string> ReadTemp(const std::string& path) {
  file::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errors::Fail(errors::NewPathError("open", path, errno));
  return file::ReadAll(fd, path);
}

}  // namespace

Result<std::string> createTempFile(std::string_view pattern, const logger::Logger& log) {
  std::string path = TempDir() + "/" + std::string(pattern) + "XXXXXX";
  file::Fd fd(::mkostemp(path.data(), O_CLOEXEC));  // mode 0600
  if (!fd) {
    Error err = errors::NewPathError("create", path, errno);
    log.Errorf("Failed to create temp file; patern: '%s', err: %v", pattern, err);
    return errors::Fail(err);
  }
  if (Status st = fd.Close(path); !st) {
    ::unlink(path.c_str());
    log.Errorf("Failed to create temp file; patern: '%s', err: %v", pattern, st.error());
    return errors::Fail(st.error());
  }
  return path;
}

Result<std::string> GetSignedCertificateFromCSR(const Context& ctx, std::string_view config, std::string_view csr) {
  const auto log = server::logger::CtxLog(ctx);
  ZT_TRY(const std::string dc, getFromAuthfwd(ctx, kAuthfwdGetDcName));

  // Every file made is removed on the way out.
  struct Files {
    std::vector<std::string> paths;
    ~Files() {
      for (const auto& p : paths)
        ::unlink(p.c_str());
    }
  } files;
  for (std::string_view pattern : {"gen.cfg", "gen.csr", "gen.cert"}) {
    ZT_TRY(std::string path, createTempFile(pattern, log));
    files.paths.push_back(std::move(path));
  }
  const std::string &cfg_path = files.paths[0], &csr_path = files.paths[1], &cert_path = files.paths[2];

  if (Status st = WriteTemp(cfg_path, config); !st) {
    log.Errorf("Failed to write config to temp file; file: '%s', err: %v", cfg_path, st.error());
    return errors::Fail(st.error());
  }
  if (Status st = WriteTemp(csr_path, csr); !st) {
    log.Errorf("Failed to write CSR to temp file; file: '%s', err: %v", csr_path, st.error());
    return errors::Fail(st.error());
  }
  ZT_TRY(std::string out,
         runCommand(ctx, constant::AppliancePath(constant::kCertmintCLI),
                    {"--gencertfromcsr", "--config", cfg_path, "--csrfile", csr_path, "--cert", cert_path, "--validity",
                     std::to_string(kSignedCertificateValidityDays), "--server", dc},
                    Output::kHidden));
  (void)out;
  auto cert = ReadTemp(cert_path);
  if (!cert) {
    log.Errorf("Failed to read cert from temp file; file: '%s', err: %v", cert_path, cert.error());
    return errors::Fail(cert.error());
  }
  return std::string(platform::strings::TrimSpace(*cert));
}

}  // namespace zt::server::pkg::ssolib
