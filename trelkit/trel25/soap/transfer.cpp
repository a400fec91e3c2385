// File transfers over the client's connection settings: uploads and downloads, streamed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "platform/http/common/headers.h"
#include "platform/path/path.h"
#include "trelkit/trel25/soap/internal.h"

namespace zt::trelkit::trel25::soap {

namespace errors = platform::errors;
namespace io = platform::io;

namespace {

class fdReader final : public io::Reader {
 public:
  explicit fdReader(int fd) : fd_(fd) {}
  io::ReadResult Read(std::span<char> buf) override {
    if (buf.empty()) return {};
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return {0, errors::Errorf("read: {}", std::strerror(errno))};
      }
      if (n == 0) return {0, io::EndOfInput()};
      return {static_cast<size_t>(n), std::nullopt};
    }
  }

 private:
  int fd_;
};

Status writeAll(int fd, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Failf("write {}: {}", name, std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void addCommon(hc::Request& r, const std::map<std::string, std::string>& headers, const std::optional<Cookie>& ticket) {
  for (const auto& [name, value] : headers) r.headers.Add(platform::http::CanonicalHeaderKey(name), value);
  if (ticket) r.headers.Add("Cookie", ticket->name + "=" + ticket->value);
}

}  // namespace

Status Client::Upload(const Context& ctx, io::Reader& source, const soap::URL& url, const soap::Upload& param) {
  std::unique_ptr<progress::Reader> pr;
  io::Reader* src = &source;
  if (param.Progress) {
    pr = progress::NewReader(ctx, param.Progress, source, param.ContentLength);
    src = pr.get();
  }
  auto finish = [&](Status st) -> Status {
    if (pr) pr->Done(st ? std::nullopt : std::optional<Error>(st.error()));
    return st;
  };
  hc::Request r;
  r.method = param.Method;
  r.url = URLText(url);
  r.body_source = src;
  // As with any body of unknown size, a length of 0 is sent chunked.
  r.body_length = param.ContentLength > 0 ? param.ContentLength : -1;
  r.headers.Set("Content-Type", param.Type);
  addCommon(r, param.Headers, param.Ticket);
  auto http = DefaultTransport().HTTPClient(r.url);
  if (!http) return finish(errors::Fail(http.error()));
  auto resp = http->Do(ctx, r);
  if (!resp) return finish(errors::Fail(resp.error()));
  if (resp->status == 200 || resp->status == 201) return finish({});
  return finish(errors::Fail(errors::New(StatusLine(resp->status, resp->reason))));
}

Status Client::UploadFile(const Context& ctx, std::string_view file, const soap::URL& url, soap::Upload* param) {
  soap::Upload fallback = DefaultUpload();
  soap::Upload* p = param != nullptr ? param : &fallback;
  std::string name(file);
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return errors::Failf("stat {}: {}", name, std::strerror(errno));
  std::string path = platform::path::Clean(file);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errors::Failf("open {}: {}", path, std::strerror(errno));
  p->ContentLength = static_cast<int64_t>(st.st_size);
  fdReader reader(fd);
  Status res = Upload(ctx, reader, url, *p);
  ::close(fd);
  return res;
}

Result<Response> Client::DownloadRequest(const Context& ctx, const soap::URL& url, const soap::Download& param) {
  hc::Request r;
  r.method = param.Method;
  r.url = URLText(url);
  addCommon(r, param.Headers, param.Ticket);
  ZT_TRY(hc::Client http, DefaultTransport().HTTPClient(r.url));
  return OpenStream(http, ctx, std::move(r));
}

Result<DownloadStream> Client::Download(const Context& ctx, const soap::URL& url, const soap::Download& param) {
  ZT_TRY(Response resp, DownloadRequest(ctx, url, param));
  if (resp.StatusCode != 200) {
    (void)resp.Body->Close();
    return errors::Failf("download({}): {}", URLText(url), resp.Status);
  }
  return DownloadStream{std::move(resp.Body), resp.ContentLength};
}

Status Client::WriteFile(const Context& ctx, std::string_view file, io::Reader& source, int64_t size,
                         progress::SinkerPtr progress, const WriteFn& writer) {
  std::string name(file);
  // The content may be anything the server holds: readable by this user only.
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errors::Failf("open {}: {}", name, std::strerror(errno));
  std::unique_ptr<progress::Reader> pr;
  io::Reader* src = &source;
  if (progress) {
    pr = progress::NewReader(ctx, progress, source, size);
    src = pr.get();
  }
  Status copied;
  std::vector<char> buf(32 * 1024);
  for (;;) {
    io::ReadResult r = src->Read(buf);
    if (r.n > 0) {
      std::string_view chunk(buf.data(), r.n);
      if (writer) {
        if (Status w = writer(chunk); !w) {
          copied = w;
          break;
        }
      }
      if (Status w = writeAll(fd, chunk, name); !w) {
        copied = w;
        break;
      }
    }
    if (r.err) {
      if (!io::IsEndOfInput(*r.err)) copied = errors::Fail(*r.err);
      break;
    }
  }
  Status closed;
  if (::close(fd) != 0) closed = errors::Failf("close {}: {}", name, std::strerror(errno));
  Status result = std::move(copied);
  if (result && !closed) result = std::move(closed);
  if (pr) pr->Done(result ? std::nullopt : std::optional<Error>(result.error()));
  return result;
}

Status Client::DownloadFile(const Context& ctx, std::string_view file, const soap::URL& url,
                            const soap::Download* param) {
  soap::Download fallback = DefaultDownload();
  const soap::Download& p = param != nullptr ? *param : fallback;
  ZT_TRY(DownloadStream ds, Download(ctx, url, p));
  Status st = WriteFile(ctx, file, *ds.Body, ds.ContentLength, p.Progress, p.Writer);
  (void)ds.Body->Close();
  return st;
}

}  // namespace zt::trelkit::trel25::soap
