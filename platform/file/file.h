// Files: an owning descriptor, whole-file reads and atomic replacement.
//
//   ZT_TRY(std::string text, file::ReadFile("/etc/x.yaml"));
//   ZT_CHECK(file::WriteFileAtomic(state_path, text, 0600));  // readers see the old or the new file
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/errors.h"

namespace zt::platform::file {

// Owns a file descriptor and closes it on every way out. -1 is "none".
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) Reset(std::exchange(o.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any) and takes fd.
  void Reset(int fd = -1) noexcept;
  // Closes the descriptor and reports close's failure as "close <name>: <errno text>" (a write
  // may only fail there). Closing "none" succeeds.
  Status Close(std::string_view name);

 private:
  int fd_ = -1;
};

// The whole content of the file. Errors are errors::PathError: "open <path>: ...", "read <path>: ...".
Result<std::string> ReadFile(std::string_view path);
// The rest of an open file's content, from its current offset; name is the path for the error
// ("read <name>: ...").
Result<std::string> ReadAll(const Fd& fd, std::string_view name);

// Replaces the file at path with data so that readers and a crash see either the old or the new
// content, never a part: the data goes to a new file beside it (created with exactly mode, whatever
// the umask), is flushed to disk, renamed over path, and the directory is flushed too. On failure
// path is left as it was and the temporary file is removed. Errors are errors::PathError.
Status WriteFileAtomic(std::string_view path, std::string_view data, mode_t mode);

// The same with a temporary file of a fixed name (beside path, in the same directory), for writers
// whose temporary name others know: what is left at that name (a file, or a symbolic link, which is
// never followed) is removed first, and the new file is created exclusively.
Status WriteFileAtomic(std::string_view path, std::string_view data, mode_t mode, std::string_view temporary);

// The two steps of the fixed-name form, for callers that report each on its own:
// WriteTemporary creates tmp anew with data (exactly mode), flushed to disk and closed; on failure
// nothing is left at tmp. Errors are errors::PathError ("open", "chmod", "write", "sync", "close").
Status WriteTemporary(std::string_view tmp, std::string_view data, mode_t mode);
// ReplaceWith renames tmp over path and flushes the directory. When the rename fails (op "rename")
// tmp is removed and path is left as it was; a failure to flush the directory comes after the
// rename (op "open" or "sync" on the directory).
Status ReplaceWith(std::string_view tmp, std::string_view path);

// Creates the file at path with data, only when no file of that name exists, so that readers and
// a crash see no file or the whole content, never a part: the data goes to a new file beside it
// (exactly mode, whatever the umask), is flushed to disk and hard-linked to path, which fails when
// the name exists (EEXIST: "link <path>: file exists", a symbolic link there included); the
// temporary name is removed and the directory flushed. On failure path is left as it was.
// Errors are errors::PathError.
Status CreateFileExclusive(std::string_view path, std::string_view data, mode_t mode);

}  // namespace zt::platform::file
