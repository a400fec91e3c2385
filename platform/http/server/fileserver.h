// The static file server: files of a file system below a root, for GET and HEAD.
//
//   mux.Handle("/", FileServer(Dir("/srv/files")));                             // files only
//   mux.Handle("/", FileServer(Dir(root), {.list_directories = true}));         // and listings
//
// Nothing outside the root is reached: request paths with ".." elements or NUL bytes, or whose raw
// target escapes ".", "/", "\" or NUL, are refused; names are resolved one element at a time
// without following symbolic links; only regular files are read (FIFOs and devices never opened),
// and a directory is listed only when the caller asked for listings.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/http/server/server.h"

namespace zt::platform::http::server {

struct FileInfo {
  uint64_t size = 0;
  std::optional<std::chrono::system_clock::time_point> mod_time{};
  bool is_dir = false;
  bool is_regular = false;
};

// One entry of a directory: its name, and whether it is a directory itself (a symbolic link is
// not, whatever it points at).
struct DirEntry {
  std::string name;
  bool is_dir = false;
};

// An open file to serve. Not safe for concurrent use.
class File {
 public:
  virtual ~File() = default;
  virtual Result<FileInfo> Stat() const = 0;
  // Reads up to buf.size() bytes at offset; 0 at the end of the file.
  virtual Result<size_t> ReadAt(std::span<char> buf, uint64_t offset) = 0;
  // The entries of a directory, "." and ".." left out, in no particular order. Files that are not
  // directories fail.
  virtual Result<std::vector<DirEntry>> ReadDir();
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
// reached; ".." elements and NUL bytes are refused. Only directories and regular files are opened.
std::shared_ptr<const FileSystem> Dir(std::string root);

// Content type by the name's extension (".json" "application/json", ".ovf" and ".xml"
// "text/xml; charset=utf-8", ".txt" "text/plain; charset=utf-8", ".html", ".css", ".js", images,
// ".pdf", ".zip"); anything else (".mf" manifests, disk images, packages)
// "application/octet-stream".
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

// Whether the request's path may name a file: after decoding no ".." element and no NUL byte, and
// no escaped ".", "/", "\" or NUL in the raw target ("%2e", "%2f", "%5c", "%00", either case).
bool IsServablePath(const Request& request);

struct FileServerOptions {
  // Directories answer an HTML listing (one link per entry, sorted by name, subdirectories with a
  // trailing slash; a directory asked for without its slash is redirected (301) to the name with
  // one). Without it a directory is refused like any other file that is not regular.
  bool list_directories = false;
};

// Answers GET and HEAD (others: 405, "Allow: GET, HEAD") for name, a path below fs that the
// caller took from a request (decoded; "" and "/" name the root). Names with ".." elements or NUL
// bytes are refused with 400. A missing file answers 404 "404 page not found"; a refused one
// (a link on the way, a FIFO, a device, a directory without listings) 403 "403 Forbidden".
void ServeFile(const FileSystem& fs, std::string_view name, const Request& request, ResponseWriter& w,
               const FileServerOptions& opts = {});

// A handler serving request.path below fs; requests failing IsServablePath answer 400.
Handler FileServer(std::shared_ptr<const FileSystem> fs, FileServerOptions opts = {});

}  // namespace zt::platform::http::server
