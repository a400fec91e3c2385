#include "platform/http/server/fileserver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "platform/http/common/escape.h"
#include "platform/http/server/mux.h"

namespace zt::platform::http::server {

namespace {

constexpr size_t kChunk = 32 * 1024;
constexpr size_t kSniffBytes = 512;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string_view TypeByExtension(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".css", "text/css; charset=utf-8"},  {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"}, {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},              {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},        {".pdf", "application/pdf"},
      {".png", "image/png"},                {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"}, {".xml", "text/xml; charset=utf-8"},
  };
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return {};
}

// Text unless it holds control bytes that text does not use.
std::string_view SniffType(std::string_view head) {
  for (unsigned char c : head) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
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

void FailFor(int err, ResponseWriter& w) {
  if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG || err == ELOOP) {
    return WriteError(w, "404 page not found", 404);
  }
  if (err == EACCES || err == EPERM) return WriteError(w, "403 Forbidden", 403);
  WriteError(w, "500 Internal Server Error", 500);
}

void ServeDirectory(const std::string& dir, const Request& request, ResponseWriter& w) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return FailFor(errno, w);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string entry(name);
    struct stat st {};
    if (::stat((dir + "/" + entry).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) entry.push_back('/');
    names.push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::string body = "<pre>\n";
  for (const auto& n : names) {
    bool is_dir = n.ends_with('/');
    std::string_view bare = is_dir ? std::string_view(n).substr(0, n.size() - 1) : std::string_view(n);
    std::string href = PathEscape(bare);
    if (is_dir) href.push_back('/');
    // "./" keeps a name with a colon from reading as a scheme.
    if (bare.find(':') != std::string_view::npos) href = "./" + href;
    body += ::fmt::format("<a href=\"{}\">{}</a>\n", HtmlEscape(href), HtmlEscape(n));
  }
  body += "</pre>\n";
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.Header().Set("Content-Length", std::to_string(body.size()));
  if (request.method == "HEAD") return w.WriteHeader(200);
  (void)w.Write(body);
}

}  // namespace

std::string FilePathBelow(std::string_view root, std::string_view path) {
  // Cleaned against "/" first: ".." elements stop at the root, so the result stays below it.
  std::string clean = CleanPath(path);
  std::string base(root);
  while (base.size() > 1 && base.ends_with('/')) base.pop_back();
  std::string full = base == "/" ? clean : base + clean;
  if (full.size() > 1 && full.ends_with('/')) full.pop_back();
  return full;
}

void ServeFile(std::string_view root, std::string_view path, const Request& request, ResponseWriter& w) {
  if (path.find('\0') != std::string_view::npos) return WriteError(w, "404 page not found", 404);
  std::string clean = CleanPath(path);
  std::string full = FilePathBelow(root, path);

  struct stat st {};
  if (::stat(full.c_str(), &st) != 0) return FailFor(errno, w);
  if (S_ISDIR(st.st_mode)) {
    if (!path.empty() && !path.ends_with('/')) {
      size_t slash = clean.rfind('/');
      std::string target = clean.substr(slash + 1) + "/";
      if (!request.raw_query.empty()) target += "?" + request.raw_query;
      return Redirect(request, w, target, 301);
    }
    return ServeDirectory(full, request, w);
  }
  if (!S_ISREG(st.st_mode)) return WriteError(w, "404 page not found", 404);

  Fd fd(::open(full.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return FailFor(errno, w);
  std::vector<char> buf(kChunk);
  ssize_t first = ::read(fd.get(), buf.data(), buf.size());
  if (first < 0) return FailFor(errno, w);
  std::string_view type = TypeByExtension(full);
  if (type.empty()) type = SniffType({buf.data(), std::min<size_t>(static_cast<size_t>(first), kSniffBytes)});
  w.Header().Set("Content-Type", std::string(type));
  w.Header().Set("Content-Length", std::to_string(st.st_size));
  if (request.method == "HEAD") return w.WriteHeader(200);
  w.WriteHeader(200);
  ssize_t n = first;
  while (n > 0) {
    if (!w.Write({buf.data(), static_cast<size_t>(n)})) return;
    n = ::read(fd.get(), buf.data(), buf.size());
  }
}

Handler FileServer(std::string root) {
  return [root = std::move(root)](const Request& request, ResponseWriter& w) {
    ServeFile(root, request.path, request, w);
  };
}

}  // namespace zt::platform::http::server
