// Plain HTTP handlers shared by the service's HTTP endpoints: the panic guard, a static file server
// and the file systems under it.
//
//   mux.Handle("/zeltor/health", ExitOnPanicHandler(restapi::Health{}));
//   mux.Handle("/zeltoragent/", FileTree("/zeltoragent/", dir, R"(/[^/]+\.(mf|ovf|plattimg)$)"));
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/http/server/server.h"

namespace re2 {
class RE2;
}

namespace zt::server::pkg::http::handlers {

using platform::http::server::Handler;
using platform::http::server::Request;
using platform::http::server::ResponseWriter;

// ---- Panic guard ----

// Wraps a handler; an exception escaping it ends the service: the exception's text and the stack of
// the current thread (at most 1 MiB) are logged at error level through the main logger
// ("panic: %v\n\n%s"), then the process sends itself SIGABRT.
class ExitOnPanicHandler {
 public:
  // Called after the log line; the default sends SIGABRT to the own process. Tests replace it.
  using AbortFunc = std::function<void()>;

  explicit ExitOnPanicHandler(Handler handler, AbortFunc abort = {});
  void operator()(const Request& request, ResponseWriter& w) const;

 private:
  Handler handler_;
  AbortFunc abort_;
};

inline constexpr size_t kPanicStackLimit = size_t{1} << 20;

// ---- Files ----

struct FileInfo {
  uint64_t size = 0;
  std::optional<std::chrono::system_clock::time_point> mod_time{};
  bool is_dir = false;
  bool is_regular = false;
};

// An open file to serve. Not safe for concurrent use.
class File {
 public:
  virtual ~File() = default;
  virtual Result<FileInfo> Stat() const = 0;
  // Reads up to buf.size() bytes at offset; 0 at the end of the file.
  virtual Result<size_t> ReadAt(std::span<char> buf, uint64_t offset) = 0;
};

// The source of a static file server. Names are cleaned and begin with "/".
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Result<std::unique_ptr<File>> Open(std::string_view name) const = 0;
};

// The error of a refused name: "permission denied".
const Error& ErrPermission();
// A missing file (ENOENT, ENOTDIR).
bool IsNotExist(const Error& err);
// A refusal: ErrPermission(), EACCES, EPERM, ELOOP (a symbolic link on the way).
bool IsPermission(const Error& err);

// Opens one file of the local file system for reading (without blocking on FIFOs and devices).
Result<std::unique_ptr<File>> OpenFile(const std::string& path);

// The directory tree under root. Names are resolved one element at a time without following
// symbolic links (a link anywhere on the way is a permission error), so nothing outside root is
// reached; ".." elements are refused.
std::shared_ptr<const FileSystem> Dir(std::string root);

// Passes names that the filter (RE2, searched anywhere in the name) matches to the wrapped file
// system; refuses every other name with ErrPermission() without touching it.
class RegexFilterFileSystem : public FileSystem {
 public:
  // An invalid pattern is a programming fault (std::invalid_argument).
  RegexFilterFileSystem(std::shared_ptr<const FileSystem> fs, std::string_view filter);
  ~RegexFilterFileSystem() override;
  Result<std::unique_ptr<File>> Open(std::string_view name) const override;

 private:
  std::shared_ptr<const FileSystem> fs_;
  std::unique_ptr<const re2::RE2> filter_;
};

// ---- Serving ----

// Content type by the name's extension: ".json" "application/json", ".ovf" "text/xml; charset=utf-8"
// (an OVF descriptor is XML), ".zip" "application/zip", anything else (".mf" manifests, disk
// images, packages) "application/octet-stream".
std::string_view ContentTypeByName(std::string_view name);

// HTTP date (IMF-fixdate, "Mon, 02 Jan 2006 15:04:05 GMT") and its parser, which also takes the
// obsolete RFC 850 and asctime forms.
std::string FormatHTTPDate(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view text);

// Answers a GET or HEAD with the file's content, read in chunks: Content-Type from the name
// (unless set already), Last-Modified from mod_time when known, If-Modified-Since (304) and
// If-Unmodified-Since (412), and one byte range (206 with Content-Range; 416 when unsatisfiable).
// Several ranges in one request are answered with the whole file (200). A read failure after the
// headers were sent ends the reply early.
void ServeContent(ResponseWriter& w, const Request& request, std::string_view name,
                  std::optional<std::chrono::system_clock::time_point> mod_time, File& file);

// A static file server over fs for GET and HEAD (others: 405). The name is the request path;
// requests whose path has ".." elements or NUL bytes, or whose raw target escapes ".", "/", "\"
// or NUL ("%2e", "%2f", "%5c", "%00") are refused with 400. A missing file answers 404
// "404 page not found", a refused one 403 "403 Forbidden", as do directories (no listings) and
// anything but regular files.
Handler FileServer(std::shared_ptr<const FileSystem> fs);

// Strips prefix from the request path and serves the rest (as "/rest") with FileServer over
// RegexFilterFileSystem(Dir(dir), pattern); paths without the prefix answer 404.
Handler FileTree(std::string_view prefix, std::string dir, std::string pattern);

}  // namespace zt::server::pkg::http::handlers
