// Files and file systems of the static file server.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>
#include <cerrno>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/errors/syserror.h"
#include "platform/file/file.h"
#include "server/pkg/http/handlers/handlers.h"

namespace zt::server::pkg::http::handlers {
namespace {

namespace errors = platform::errors;
using platform::file::Fd;

class FdFile : public File {
 public:
  FdFile(Fd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

  Result<FileInfo> Stat() const override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return errors::Fail(errors::NewPathError("stat", name_, errno));
    FileInfo info;
    info.size = static_cast<uint64_t>(st.st_size);
    info.is_dir = S_ISDIR(st.st_mode);
    info.is_regular = S_ISREG(st.st_mode);
    info.mod_time =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return info;
  }

  Result<size_t> ReadAt(std::span<char> buf, uint64_t offset) override {
    for (;;) {
      ssize_t n = ::pread(fd_.get(), buf.data(), buf.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return errors::Fail(errors::NewPathError("read", name_, errno));
    }
  }

 private:
  Fd fd_;
  std::string name_;
};

constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;

class DirFileSystem : public FileSystem {
 public:
  explicit DirFileSystem(std::string root) : root_(std::move(root)) {}

  Result<std::unique_ptr<File>> Open(std::string_view name) const override {
    std::vector<std::string_view> elems;
    for (size_t pos = 0; pos <= name.size();) {
      size_t end = name.find('/', pos);
      if (end == std::string_view::npos) end = name.size();
      std::string_view elem = name.substr(pos, end - pos);
      if (elem == "..") return errors::Fail(ErrPermission());
      if (!elem.empty() && elem != ".") elems.push_back(elem);
      pos = end + 1;
    }
    if (name.find('\0') != std::string_view::npos) return errors::Fail(ErrPermission());
    std::string shown(name);

    Fd dir(::open(root_.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (!dir) return errors::Fail(errors::NewPathError("open", shown, errno));
    for (size_t i = 0; i < elems.size(); ++i) {
      std::string elem(elems[i]);
      bool last = i + 1 == elems.size();
      // Look before opening: links are refused, and FIFOs, sockets and devices are never opened.
      struct stat st {};
      if (::fstatat(dir.get(), elem.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errors::Fail(errors::NewPathError("open", shown, errno));
      }
      if (S_ISLNK(st.st_mode)) return errors::Fail(errors::NewPathError("open", shown, ELOOP));
      if (!last && !S_ISDIR(st.st_mode)) return errors::Fail(errors::NewPathError("open", shown, ENOTDIR));
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return errors::Fail(ErrPermission());
      Fd next(::openat(dir.get(), elem.c_str(), kOpenFlags | (last ? 0 : O_DIRECTORY)));
      if (!next) return errors::Fail(errors::NewPathError("open", shown, errno));
      dir = std::move(next);
    }
    return std::make_unique<FdFile>(std::move(dir), std::move(shown));
  }

 private:
  std::string root_;
};

int PathErrno(const Error& err) {
  const auto* p = errors::As<errors::PathError>(err);
  return p ? p->err : 0;
}

}  // namespace

const Error& ErrPermission() {
  static const Error err = errors::New("permission denied");
  return err;
}

bool IsNotExist(const Error& err) {
  int e = PathErrno(err);
  return e == ENOENT || e == ENOTDIR;
}

bool IsPermission(const Error& err) {
  if (errors::Is(err, ErrPermission())) return true;
  int e = PathErrno(err);
  return e == EACCES || e == EPERM || e == ELOOP;
}

Result<std::unique_ptr<File>> OpenFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return errors::Fail(errors::NewPathError("open", path, errno));
  return std::make_unique<FdFile>(std::move(fd), path);
}

std::shared_ptr<const FileSystem> Dir(std::string root) {
  return std::make_shared<DirFileSystem>(std::move(root));
}

RegexFilterFileSystem::RegexFilterFileSystem(std::shared_ptr<const FileSystem> fs, std::string_view filter)
    : fs_(std::move(fs)), filter_(std::make_unique<re2::RE2>(filter, re2::RE2::Quiet)) {
  if (!filter_->ok()) throw std::invalid_argument("invalid file filter " + std::string(filter));
}

RegexFilterFileSystem::~RegexFilterFileSystem() = default;

Result<std::unique_ptr<File>> RegexFilterFileSystem::Open(std::string_view name) const {
  if (!re2::RE2::PartialMatch(name, *filter_)) return errors::Fail(ErrPermission());
  return fs_->Open(name);
}

}  // namespace zt::server::pkg::http::handlers
