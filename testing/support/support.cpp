#include "testing/support/support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <string_view>

#include "platform/errors/syserror.h"
#include "platform/file/file.h"

namespace zt::test {

namespace errors = platform::errors;

FileSizeLimit::FileSizeLimit(std::size_t bytes) {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_FSIZE, &lim) != 0) throw std::runtime_error("getrlimit failed");
  saved_cur_ = lim.rlim_cur;
  saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  lim.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) {
    std::signal(SIGXFSZ, saved_handler_);
    throw std::runtime_error("setrlimit failed");
  }
}

FileSizeLimit::~FileSizeLimit() {
  struct rlimit lim {};
  ::getrlimit(RLIMIT_FSIZE, &lim);
  lim.rlim_cur = saved_cur_;
  ::setrlimit(RLIMIT_FSIZE, &lim);
  std::signal(SIGXFSZ, saved_handler_);
}

bool Eventually(const std::function<bool()>& cond, std::chrono::steady_clock::duration deadline) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + deadline;
  // Short pauses first (most conditions come about quickly), then up to 10 ms, so that a long
  // wait does not keep a core busy.
  auto pause = std::chrono::microseconds(100);
  while (!cond()) {
    if (Clock::now() >= until) return cond();
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
  return true;
}

Result<TempDir> TempDir::Create() {
  const char* base = std::getenv("ZT_TEST_TMP");
  if (base == nullptr || *base == '\0') base = std::getenv("TMPDIR");
  if (base == nullptr || *base == '\0') base = "/tmp";
  std::string tmpl = std::string(base) + "/zt-test.XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return errors::Fail(errors::NewPathError("mkdtemp", tmpl, errno));
  return TempDir(Made{}, std::filesystem::path(tmpl));
}

TempDir::TempDir() {
  auto made = Create();
  if (!made) throw std::runtime_error(made.error().Message());
  path_ = std::move(made->path_);
  made->path_.clear();
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

Result<std::string> TempDir::Write(std::string_view name, std::string_view content) const {
  std::string path = (path_ / std::string(name)).string();
  std::error_code mk;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), mk);
  std::FILE* f = std::fopen(path.c_str(), "wbe");  // "e": close-on-exec
  if (f == nullptr) return errors::Fail(errors::NewPathError("create", path, errno));
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               ec);
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) return errors::Fail(errors::NewPathError("write", path, errno));
  return path;
}

std::string ReadFile(const std::filesystem::path& path) {
  return platform::file::ReadFile(path.string()).value_or("");
}

bool UnderCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

std::vector<int> TcpSocketsOnPort(uint16_t port, bool peer) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(e.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    std::error_code lec;
    if (!std::filesystem::read_symlink(e.path(), lec).string().starts_with("socket:")) continue;
    int type = 0;
    socklen_t tlen = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) != 0 || type != SOCK_STREAM) continue;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    auto* sa = reinterpret_cast<sockaddr*>(&ss);
    if ((peer ? ::getpeername(fd, sa, &len) : ::getsockname(fd, sa, &len)) != 0) continue;
    uint16_t p = 0;
    if (ss.ss_family == AF_INET) {
      p = ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    } else if (ss.ss_family == AF_INET6) {
      p = ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    } else {
      continue;
    }
    if (p == port) out.push_back(fd);
  }
  return out;
}

bool CloseOnExec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

}  // namespace zt::test
