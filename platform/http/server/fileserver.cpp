#include "platform/http/server/fileserver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <utility>

#include "platform/errors/syserror.h"
#include "platform/file/file.h"
#include "platform/http/common/escape.h"
#include "platform/http/common/headers.h"
#include "platform/http/server/mux.h"
#include "platform/strings/strings.h"

namespace zt::platform::http::server {

namespace {

using file::Fd;
using SysTime = std::chrono::system_clock::time_point;

constexpr size_t kChunkSize = 32 * 1024;
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;

// ---- files ----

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
    info.mod_time = SysTime(std::chrono::duration_cast<std::chrono::system_clock::duration>(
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

  Result<std::vector<DirEntry>> ReadDir() override {
    // A descriptor of its own for the stream, which closes it.
    int dup = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return errors::Fail(errors::NewPathError("readdir", name_, errno));
    DIR* d = ::fdopendir(dup);
    if (d == nullptr) {
      int err = errno;
      ::close(dup);
      return errors::Fail(errors::NewPathError("readdir", name_, err));
    }
    ::rewinddir(d);
    std::vector<DirEntry> out;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      bool is_dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      out.push_back({std::string(name), is_dir});
      errno = 0;
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return errors::Fail(errors::NewPathError("readdir", name_, err));
    return out;
  }

 private:
  Fd fd_;
  std::string name_;
};

class DirFileSystem : public FileSystem {
 public:
  explicit DirFileSystem(std::string root) : root_(std::move(root)) {}

  Result<std::unique_ptr<File>> Open(std::string_view name) const override {
    if (name.find('\0') != std::string_view::npos) return errors::Fail(ErrPermission());
    std::vector<std::string_view> elems;
    for (size_t pos = 0; pos <= name.size();) {
      size_t end = std::min(name.find('/', pos), name.size());
      std::string_view elem = name.substr(pos, end - pos);
      if (elem == "..") return errors::Fail(ErrPermission());
      if (!elem.empty() && elem != ".") elems.push_back(elem);
      pos = end + 1;
    }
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
      // O_NOFOLLOW: a link swapped in since the look is refused, not followed.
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

// ---- content ----

std::optional<uint64_t> ParseDigits(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

struct ByteRange {
  enum Kind { kWhole, kOne, kUnsatisfiable } kind = kWhole;
  uint64_t start = 0;
  uint64_t length = 0;
};

// One "bytes=" range against a size. Several ranges are answered with the whole file.
ByteRange ParseRange(std::string_view header, uint64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  ByteRange bad{.kind = ByteRange::kUnsatisfiable};
  if (!header.starts_with(kPrefix)) return bad;
  std::string_view specs = header.substr(kPrefix.size());
  std::vector<std::string_view> parts;
  for (size_t pos = 0; pos <= specs.size();) {
    size_t end = std::min(specs.find(',', pos), specs.size());
    std::string_view part = TrimOWS(specs.substr(pos, end - pos));
    if (!part.empty()) parts.push_back(part);
    pos = end + 1;
  }
  if (parts.size() != 1) return parts.empty() ? bad : ByteRange{};
  std::string_view spec = parts[0];
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return bad;
  std::string_view first = TrimOWS(spec.substr(0, dash));
  std::string_view last = TrimOWS(spec.substr(dash + 1));
  if (first.empty()) {  // suffix: the last N bytes
    auto n = ParseDigits(last);
    if (!n || *n == 0 || size == 0) return bad;
    uint64_t len = std::min(*n, size);
    return {.kind = ByteRange::kOne, .start = size - len, .length = len};
  }
  auto start = ParseDigits(first);
  if (!start || *start >= size) return bad;
  uint64_t end = size - 1;
  if (!last.empty()) {
    auto e = ParseDigits(last);
    if (!e || *e < *start) return bad;
    end = std::min(*e, size - 1);
  }
  return {.kind = ByteRange::kOne, .start = *start, .length = end - *start + 1};
}

void Stream(ResponseWriter& w, File& file, uint64_t offset, uint64_t length) {
  std::vector<char> buf(static_cast<size_t>(std::min<uint64_t>(kChunkSize, std::max<uint64_t>(length, 1))));
  while (length > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(length, buf.size()));
    auto n = file.ReadAt(std::span<char>(buf.data(), want), offset);
    if (!n || *n == 0) return;  // read failure or the file shrank: the reply ends short
    if (!w.Write(std::string_view(buf.data(), *n))) return;
    offset += *n;
    length -= *n;
  }
}

// ---- names and listings ----

bool HasDotDot(std::string_view path) {
  for (size_t pos = 0; pos <= path.size();) {
    size_t end = std::min(path.find('/', pos), path.size());
    if (path.substr(pos, end - pos) == "..") return true;
    pos = end + 1;
  }
  return false;
}

bool HasEncodedEscape(std::string_view target) {
  target = target.substr(0, std::min(target.find('?'), target.size()));
  const std::string lower = strings::ToLower(target);
  for (std::string_view bad : {"%2e", "%2f", "%5c", "%00"}) {
    if (lower.find(bad) != std::string::npos) return true;
  }
  return false;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void ServeListing(File& dir, const Request& request, ResponseWriter& w) {
  auto entries = dir.ReadDir();
  if (!entries) return WriteError(w, "500 Internal Server Error", 500);
  std::sort(entries->begin(), entries->end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  std::string body = "<pre>\n";
  for (const auto& e : *entries) {
    std::string href = PathEscape(e.name);
    if (e.is_dir) href.push_back('/');
    // "./" keeps a name with a colon from reading as a scheme.
    if (e.name.find(':') != std::string::npos) href = "./" + href;
    body += "<a href=\"" + HtmlEscape(href) + "\">" + HtmlEscape(e.name) + (e.is_dir ? "/" : "") + "</a>\n";
  }
  body += "</pre>\n";
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.Header().Set("Content-Length", std::to_string(body.size()));
  w.WriteHeader(200);
  if (request.method == "HEAD") return;
  (void)w.Write(body);
}

}  // namespace

Result<std::vector<DirEntry>> File::ReadDir() {
  return errors::Fail(errors::New("not a directory"));
}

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

std::string_view ContentTypeByName(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      // An OVF descriptor is XML.
      {".ovf", "text/xml; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".zip", "application/zip"},
  };
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string ext = strings::ToLower(name.substr(dot));
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

std::string FormatHTTPDate(SysTime t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  ::gmtime_r(&secs, &tm);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char out[64];
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

std::optional<SysTime> ParseHTTPDate(std::string_view text) {
  std::string s(TrimOWS(text));
  // IMF-fixdate, RFC 850, asctime. strptime's names are those of the C locale the service runs in.
  for (const char* layout :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    struct tm tm {};
    const char* end = ::strptime(s.c_str(), layout, &tm);
    if (end != nullptr && *end == '\0') return std::chrono::system_clock::from_time_t(::timegm(&tm));
  }
  return std::nullopt;
}

void ServeContent(ResponseWriter& w, const Request& request, std::string_view name, std::optional<SysTime> mod_time,
                  File& file) {
  auto info = file.Stat();
  if (!info) {
    WriteError(w, "500 Internal Server Error", 500);
    return;
  }
  uint64_t size = info->size;
  auto& h = w.Header();
  std::optional<SysTime> modified;
  if (mod_time && mod_time->time_since_epoch().count() > 0) {
    modified = std::chrono::floor<std::chrono::seconds>(*mod_time);
    h.Set("Last-Modified", FormatHTTPDate(*modified));
  }

  if (modified) {
    if (auto ius = request.headers.Get("If-Unmodified-Since")) {
      if (auto t = ParseHTTPDate(*ius); t && *modified > *t) {
        w.WriteHeader(412);
        return;
      }
    }
    if (auto ims = request.headers.Get("If-Modified-Since"); ims && !request.headers.Has("If-None-Match")) {
      if (auto t = ParseHTTPDate(*ims); t && *modified <= *t) {
        h.Del("Content-Type");
        h.Del("Content-Length");
        w.WriteHeader(304);
        return;
      }
    }
  }

  if (!h.Has("Content-Type")) h.Set("Content-Type", std::string(ContentTypeByName(name)));
  h.Set("Accept-Ranges", "bytes");
  ByteRange range;
  if (auto header = request.headers.Get("Range")) {
    bool apply = true;
    if (auto if_range = request.headers.Get("If-Range")) {
      auto t = ParseHTTPDate(*if_range);
      apply = t && modified && *t == *modified;  // an entity tag never matches: there are none
    }
    if (apply) range = ParseRange(*header, size);
  }
  if (range.kind == ByteRange::kUnsatisfiable) {
    h.Set("Content-Range", "bytes */" + std::to_string(size));
    WriteError(w, "invalid range: failed to overlap", 416);
    return;
  }
  int code = 200;
  uint64_t offset = 0;
  uint64_t length = size;
  if (range.kind == ByteRange::kOne) {
    code = 206;
    offset = range.start;
    length = range.length;
    h.Set("Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) + "/" +
                               std::to_string(size));
  }
  h.Set("Content-Length", std::to_string(length));
  w.WriteHeader(code);
  if (request.method == "HEAD") return;
  Stream(w, file, offset, length);
}

bool IsServablePath(const Request& request) {
  return !HasEncodedEscape(request.target) && request.path.find('\0') == std::string::npos &&
         !HasDotDot(request.path);
}

void ServeFile(const FileSystem& fs, std::string_view name, const Request& request, ResponseWriter& w,
               const FileServerOptions& opts) {
  if (request.method != "GET" && request.method != "HEAD") {
    w.Header().Set("Allow", "GET, HEAD");
    WriteError(w, "405 method not allowed", 405);
    return;
  }
  if (name.find('\0') != std::string_view::npos || HasDotDot(name)) {
    WriteError(w, "400 Bad Request", 400);
    return;
  }
  const std::string clean = CleanPath(name);
  auto file = fs.Open(clean);
  if (!file) {
    if (IsNotExist(file.error())) {
      WriteError(w, "404 page not found", 404);
    } else if (IsPermission(file.error())) {
      WriteError(w, "403 Forbidden", 403);
    } else {
      WriteError(w, "500 Internal Server Error", 500);
    }
    return;
  }
  auto info = (*file)->Stat();
  if (!info) {
    WriteError(w, "500 Internal Server Error", 500);
    return;
  }
  if (info->is_dir && opts.list_directories) {
    if (!clean.ends_with('/')) {
      std::string target = PathEscape(clean.substr(clean.rfind('/') + 1)) + "/";
      if (!request.raw_query.empty()) target += "?" + request.raw_query;
      Redirect(request, w, target, 301);
      return;
    }
    ServeListing(**file, request, w);
    return;
  }
  if (!info->is_regular) {  // directories without listings, FIFOs, devices
    WriteError(w, "403 Forbidden", 403);
    return;
  }
  ServeContent(w, request, clean, info->mod_time, **file);
}

Handler FileServer(std::shared_ptr<const FileSystem> fs, FileServerOptions opts) {
  return [fs = std::move(fs), opts](const Request& request, ResponseWriter& w) {
    if (request.method == "GET" || request.method == "HEAD") {
      if (!IsServablePath(request)) {
        WriteError(w, "400 Bad Request", 400);
        return;
      }
    }
    ServeFile(*fs, request.path, request, w, opts);
  };
}

}  // namespace zt::platform::http::server
