#include "platform/file/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/errors/syserror.h"

namespace zt::platform::file {

namespace {

Error PathError(std::string_view op, std::string_view path, int err) {
  return errors::NewPathError(op, path, err);
}

Status WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Fail(PathError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The directory part of path as rename and fsync need it ("." for a bare name).
std::string DirOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace

void Fd::Reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

Status Fd::Close(std::string_view name) {
  if (fd_ < 0) return {};
  // close releases the descriptor even when it fails (EINTR included): it is never retried.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) return errors::Fail(PathError("close", name, errno));
  return {};
}

Result<std::string> ReadFile(std::string_view path) {
  const std::string p(path);
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errors::Fail(PathError("open", path, errno));
  return ReadAll(fd, path);
}

Result<std::string> ReadAll(const Fd& fd, std::string_view name) {
  std::string content;
  std::array<char, 16384> buf;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Fail(PathError("read", name, errno));
    }
    if (n == 0) return content;
    content.append(buf.data(), static_cast<std::size_t>(n));
  }
}

namespace {

// A new temporary file beside path holding data with exactly mode, flushed and closed; its name
// is returned. Hidden, in the same directory (rename and link stay within one file system),
// unique by mkostemp. On failure nothing is left behind.
Result<std::string> WriteTemporaryBeside(std::string_view path, std::string_view data, mode_t mode) {
  const std::string dir = DirOf(path);
  const auto slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (base.empty()) return errors::Fail(PathError("write", path, EISDIR));

  std::string tmp = dir + "/." + std::string(base) + ".tmp-XXXXXX";
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) return errors::Fail(PathError("create", path, errno));
  struct Cleanup {
    const std::string* name;
    ~Cleanup() {
      if (name != nullptr) ::unlink(name->c_str());
    }
  } cleanup{&tmp};

  if (::fchmod(fd.get(), mode) != 0) return errors::Fail(PathError("chmod", tmp, errno));
  ZT_CHECK(WriteAll(fd.get(), data, tmp));
  if (::fsync(fd.get()) != 0) return errors::Fail(PathError("sync", tmp, errno));
  ZT_CHECK(fd.Close(tmp));
  cleanup.name = nullptr;
  return tmp;
}

// The directory of path flushed, so that a rename or link in it lasts.
Status SyncDirOf(std::string_view path) {
  const std::string dir = DirOf(path);
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d) return errors::Fail(PathError("open", dir, errno));
  if (::fsync(d.get()) != 0) return errors::Fail(PathError("sync", dir, errno));
  return {};
}

}  // namespace

Status WriteFileAtomic(std::string_view path, std::string_view data, mode_t mode) {
  const std::string target(path);
  ZT_TRY(const std::string tmp, WriteTemporaryBeside(path, data, mode));
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return errors::Fail(PathError("rename", target, err));
  }
  return SyncDirOf(path);
}

Status WriteTemporary(std::string_view tmp, std::string_view data, mode_t mode) {
  const std::string name(tmp);
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  // A name left behind is removed (unlink never follows a symbolic link); O_EXCL with O_NOFOLLOW
  // then refuses whatever raced in.
  Fd fd(::open(name.c_str(), kFlags, mode));
  int err = errno;
  if (!fd && err == EEXIST && ::unlink(name.c_str()) == 0) {
    fd.Reset(::open(name.c_str(), kFlags, mode));
    err = errno;
  }
  if (!fd) return errors::Fail(PathError("open", tmp, err));
  struct Cleanup {
    const std::string* name;
    ~Cleanup() {
      if (name != nullptr) ::unlink(name->c_str());
    }
  } cleanup{&name};
  if (::fchmod(fd.get(), mode) != 0) return errors::Fail(PathError("chmod", tmp, errno));
  ZT_CHECK(WriteAll(fd.get(), data, tmp));
  if (::fsync(fd.get()) != 0) return errors::Fail(PathError("sync", tmp, errno));
  ZT_CHECK(fd.Close(tmp));
  cleanup.name = nullptr;
  return {};
}

Status ReplaceWith(std::string_view tmp, std::string_view path) {
  const std::string from(tmp), to(path);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    ::unlink(from.c_str());
    return errors::Fail(PathError("rename", to, err));
  }
  return SyncDirOf(path);
}

Status WriteFileAtomic(std::string_view path, std::string_view data, mode_t mode, std::string_view temporary) {
  ZT_CHECK(WriteTemporary(temporary, data, mode));
  return ReplaceWith(temporary, path);
}

Status CreateFileExclusive(std::string_view path, std::string_view data, mode_t mode) {
  const std::string target(path);
  ZT_TRY(const std::string tmp, WriteTemporaryBeside(path, data, mode));
  // link never replaces a name that exists, unlike rename: the exclusive step.
  const int rc = ::link(tmp.c_str(), target.c_str());
  const int err = errno;
  ::unlink(tmp.c_str());
  if (rc != 0) return errors::Fail(PathError("link", target, err));
  return SyncDirOf(path);
}

}  // namespace zt::platform::file
