// Small helpers shared by the test binaries.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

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

inline void MustOk(const Status& s, std::source_location loc = std::source_location::current()) {
  if (!s) {
    ADD_FAILURE_AT(loc.file_name(), static_cast<int>(loc.line())) << s.error().Message();
    throw std::runtime_error(s.error().Message());
  }
}

}  // namespace zt::test
