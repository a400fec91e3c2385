// Small helpers shared by the test binaries.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace zt::test {

// A private temporary directory, removed with its contents on destruction. It is created under
// $ZT_TEST_TMP when set, else under $TMPDIR or /tmp.
class TempDir {
 public:
  static Result<TempDir> Create();
  // As Create; throws std::runtime_error when the directory cannot be made (for fixtures).
  TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  // Writes content to <dir>/<name> (mode 0600; folders in name are made) and returns the full path.
  Result<std::string> Write(std::string_view name, std::string_view content) const;

 private:
  struct Made {};
  TempDir(Made, std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Limits the size of files this process (and the programs it starts) may write, for as long as
// the guard lives, so that a write beyond the limit fails (EFBIG; SIGXFSZ is ignored meanwhile).
// Process-wide: for tests that run no other threads meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::size_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long saved_cur_ = 0;
  void (*saved_handler_)(int) = nullptr;
};

// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::filesystem::path& path);

// The deadline of Eventually when none is given: long enough for a busy machine (CI shares two
// cores with other work), so that only a condition that never comes about runs into it.
inline constexpr std::chrono::steady_clock::duration kEventuallyDeadline = std::chrono::seconds(30);

// Waits until cond holds, checking it at once and then at short intervals; false when the
// deadline passes first (cond is checked one last time then). For conditions that another thread
// or process brings about and that give no signal to wait on.
bool Eventually(const std::function<bool()>& cond,
                std::chrono::steady_clock::duration deadline = kEventuallyDeadline);

// The value of r, or a failure of the current test (which then ends by an exception).
template <class T>
T Must(Result<T> r, std::source_location loc = std::source_location::current()) {
  if (!r) {
    ADD_FAILURE_AT(loc.file_name(), static_cast<int>(loc.line())) << r.error().Message();
    throw std::runtime_error(r.error().Message());
  }
  return *std::move(r);
}

// The message of r's error, or a failure of the current test (which then ends by an exception)
// when r holds a value.
template <class T>
std::string MustFail(const Result<T>& r, std::source_location loc = std::source_location::current()) {
  if (r) {
    ADD_FAILURE_AT(loc.file_name(), static_cast<int>(loc.line())) << "unexpected success";
    throw std::runtime_error("unexpected success");
  }
  return r.error().Message();
}

// Whether the tests run under continuous integration (the environment variable CI is "true"),
// where scripts/test.sh has installed every outside tool a test uses: a missing tool is then a
// failure, not a reason to skip.
bool UnderCI();

// The descriptors of this process that are TCP sockets whose own (peer false) or remote (peer
// true) port is port, of IPv4 or IPv6.
std::vector<int> TcpSocketsOnPort(uint16_t port, bool peer);

// Whether the descriptor is closed when the process runs another program (FD_CLOEXEC).
bool CloseOnExec(int fd);

inline void MustOk(const Status& s, std::source_location loc = std::source_location::current()) {
  if (!s) {
    ADD_FAILURE_AT(loc.file_name(), static_cast<int>(loc.line())) << s.error().Message();
    throw std::runtime_error(s.error().Message());
  }
}

}  // namespace zt::test
