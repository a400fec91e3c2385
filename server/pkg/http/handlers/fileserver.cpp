// The static file server.
#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "platform/http/server/mux.h"
#include "platform/strings/strings.h"
#include "server/pkg/http/handlers/handlers.h"

namespace zt::server::pkg::http::handlers {
namespace {

namespace srv = platform::http::server;
using SysTime = std::chrono::system_clock::time_point;

constexpr size_t kChunkSize = 32 * 1024;

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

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
    std::string_view part = platform::http::TrimOWS(specs.substr(pos, end - pos));
    if (!part.empty()) parts.push_back(part);
    pos = end + 1;
  }
  if (parts.size() != 1) return parts.empty() ? bad : ByteRange{};
  std::string_view spec = parts[0];
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return bad;
  std::string_view first = platform::http::TrimOWS(spec.substr(0, dash));
  std::string_view last = platform::http::TrimOWS(spec.substr(dash + 1));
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
  const std::string lower = platform::strings::ToLower(target);
  for (std::string_view bad : {"%2e", "%2f", "%5c", "%00"}) {
    if (lower.find(bad) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string_view ContentTypeByName(std::string_view name) {
  if (EndsWith(name, ".json")) return "application/json";
  if (EndsWith(name, ".ovf")) return "text/xml; charset=utf-8";
  if (EndsWith(name, ".zip")) return "application/zip";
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
  std::string s(platform::http::TrimOWS(text));
  // IMF-fixdate, RFC 850, asctime. strptime's names are those of the C locale the service runs in.
  for (const char* layout :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    struct tm tm {};
    const char* end = ::strptime(s.c_str(), layout, &tm);
    if (end != nullptr && *end == '\0') return std::chrono::system_clock::from_time_t(::timegm(&tm));
  }
  return std::nullopt;
}

void ServeContent(ResponseWriter& w, const Request& request, std::string_view name,
                  std::optional<SysTime> mod_time, File& file) {
  auto info = file.Stat();
  if (!info) {
    srv::WriteError(w, "500 Internal Server Error", 500);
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
    srv::WriteError(w, "invalid range: failed to overlap", 416);
    return;
  }
  int code = 200;
  uint64_t offset = 0;
  uint64_t length = size;
  if (range.kind == ByteRange::kOne) {
    code = 206;
    offset = range.start;
    length = range.length;
    h.Set("Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) +
                               "/" + std::to_string(size));
  }
  h.Set("Content-Length", std::to_string(length));
  w.WriteHeader(code);
  if (request.method == "HEAD") return;
  Stream(w, file, offset, length);
}

Handler FileServer(std::shared_ptr<const FileSystem> fs) {
  return [fs = std::move(fs)](const Request& request, ResponseWriter& w) {
    if (request.method != "GET" && request.method != "HEAD") {
      w.Header().Set("Allow", "GET, HEAD");
      srv::WriteError(w, "405 method not allowed", 405);
      return;
    }
    if (HasEncodedEscape(request.target) || request.path.find('\0') != std::string::npos ||
        HasDotDot(request.path)) {
      srv::WriteError(w, "400 Bad Request", 400);
      return;
    }
    std::string name = srv::CleanPath(request.path);
    auto file = fs->Open(name);
    if (!file) {
      if (IsNotExist(file.error())) {
        srv::WriteError(w, "404 page not found", 404);
      } else if (IsPermission(file.error())) {
        srv::WriteError(w, "403 Forbidden", 403);
      } else {
        srv::WriteError(w, "500 Internal Server Error", 500);
      }
      return;
    }
    auto info = (*file)->Stat();
    if (!info) {
      srv::WriteError(w, "500 Internal Server Error", 500);
      return;
    }
    if (!info->is_regular) {  // directories (no listings), FIFOs, devices
      srv::WriteError(w, "403 Forbidden", 403);
      return;
    }
    ServeContent(w, request, name, info->mod_time, **file);
  };
}

Handler FileTree(std::string_view prefix, std::string dir, std::string pattern) {
  std::string strip(prefix);
  if (strip.ends_with('/')) strip.pop_back();
  Handler serve = FileServer(std::make_shared<RegexFilterFileSystem>(Dir(std::move(dir)), pattern));
  return [strip = std::move(strip), serve = std::move(serve)](const Request& request, ResponseWriter& w) {
    std::string_view path = request.path;
    if (!path.starts_with(strip) || (path.size() > strip.size() && path[strip.size()] != '/')) {
      srv::NotFound(request, w);
      return;
    }
    Request inner = request;
    inner.path = path.size() == strip.size() ? "/" : std::string(path.substr(strip.size()));
    serve(inner, w);
  };
}

}  // namespace zt::server::pkg::http::handlers
