#include "trelkit/object/datastore_file.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "trelkit/object/datastore_path.h"

namespace zt::trelkit::object {
namespace {

namespace errors = ::zt::platform::errors;
namespace io = ::zt::platform::io;

constexpr int64_t kTailBlock = 16384;


// Scans buf backwards from its last byte, offering each line (with its "\n") to include with the
// running line counter. Gives the index where include said no (done), or where no "\n" is left
// before the index (not done).
std::pair<int64_t, bool> LastIndexLines(std::string_view buf, int& line,
                                        const std::function<bool(int, std::string_view)>& include) {
  int64_t i = static_cast<int64_t>(buf.size()) - 1;
  while (i > 0) {
    size_t j = buf.substr(0, static_cast<size_t>(i)).rfind('\n');
    if (j == std::string_view::npos) return {i, false};
    std::string_view msg = buf.substr(j + 1, static_cast<size_t>(i) - j);
    if (!include(line, msg)) return {i, true};
    i = static_cast<int64_t>(j);
    ++line;
  }
  return {i, false};
}

}  // namespace

const Error& ErrNotExist() {
  static const Error e = errors::New("file does not exist");
  return e;
}

std::string FileStat::Name() const { return PathBase(file_->name_); }

int64_t FileStat::Size() const { return file_->length_; }

DatastoreFile Datastore::Open(const Context& ctx, std::string_view name) const {
  return DatastoreFile(*this, ctx, std::string(name));
}

DatastoreFile::DatastoreFile(Datastore d, Context ctx, std::string name)
    : d_(std::move(d)), ctx_(std::move(ctx)), name_(std::move(name)) {}
DatastoreFile::DatastoreFile(DatastoreFile&&) noexcept = default;
DatastoreFile& DatastoreFile::operator=(DatastoreFile&&) noexcept = default;
DatastoreFile::~DatastoreFile() { closeBody(); }

void DatastoreFile::closeBody() {
  if (body_) {
    (void)body_->Close();
    body_.reset();
  }
}

Status DatastoreFile::Close() {
  Status st;
  if (body_) {
    st = body_->Close();
    body_.reset();
  }
  buf_.reset();
  bufAt_ = 0;
  return st;
}

Result<soap::Response> DatastoreFile::request(const std::string& method,
                                               const std::map<std::string, std::string>& headers) {
  // A '[datastore] path' name is read from its datastore path; the URL is of the wrapper's datastore.
  std::string path = name_;
  if (DatastorePath p; p.FromString(name_)) path = p.Path;
  soap::Download param = soap::DefaultDownload();
  param.Method = method;
  param.Headers = headers;
  ZT_TRY(TicketedURL t, d_.ServiceTicket(ctx_, path, param.Method));
  param.Ticket = std::move(t.Ticket);
  const trel25::ClientPtr& c = d_.Client();
  if (!c || !c->Client) return errors::Failf("datastore transfers need a SOAP client");
  return c->Client->DownloadRequest(ctx_, t.URL, param);
}

Result<io::Reader*> DatastoreFile::get() {
  if (body_) return body_.get();
  std::map<std::string, std::string> headers;
  if (read_ != 0) headers["Range"] = fmt::format("bytes={}-", read_);
  ZT_TRY(soap::Response res, request("GET", headers));
  switch (res.StatusCode) {
    case 200:
      length_ = res.ContentLength;
      break;
    case 206: {
      long long first = 0, last = 0, total = 0;
      std::string range = res.Header.GetOr("Content-Range", "");
      char tail = 0;
      if (std::sscanf(range.c_str(), "bytes %lld-%lld/%lld%c", &first, &last, &total, &tail) == 3) {
        length_ = total;
      } else {
        length_ = -1;
      }
      break;
    }
    case 404:
      return std::unexpected(ErrNotExist());
    case 416:
      // Nothing lies at or past the offset: an empty read, not the error page as file bytes.
      if (res.Body) (void)res.Body->Close();
      return static_cast<io::Reader*>(nullptr);
    default:
      return errors::Failf("{}", res.Status);
  }
  if (length_ < 0) {
    if (res.Body) (void)res.Body->Close();
    return errors::Failf("unable to determine file size");
  }
  body_ = std::move(res.Body);
  return body_.get();
}

io::ReadResult DatastoreFile::Read(std::span<char> b) {
  if (read_ != seek_) {
    (void)Close();
    read_ = seek_;
  } else if (buf_) {
    size_t n = std::min(b.size(), buf_->size() - bufAt_);
    std::copy_n(buf_->data() + bufAt_, n, b.data());
    bufAt_ += n;
    if (bufAt_ >= buf_->size()) {
      buf_.reset();
      bufAt_ = 0;
    }
    if (n > 0) return {n, std::nullopt};
  }
  Result<io::Reader*> body = get();
  if (!body) return {0, body.error()};
  if (*body == nullptr) return {0, io::EndOfInput()};
  io::ReadResult rr = (*body)->Read(b);
  read_ += static_cast<int64_t>(rr.n);
  seek_ += static_cast<int64_t>(rr.n);
  return rr;
}

Result<int64_t> DatastoreFile::Seek(int64_t offset, int whence) {
  switch (whence) {
    case 0:
      break;
    case 1:
      offset += seek_;
      break;
    case 2:
      if (length_ < 0) {
        ZT_TRY(FileStat st, Stat());
        (void)st;
      }
      offset += length_;
      break;
    default:
      return errors::Failf("Seek: invalid whence");
  }
  if (offset < 0) return errors::Failf("Seek: invalid offset");
  seek_ = offset;
  return seek_;
}

Result<FileStat> DatastoreFile::Stat() {
  ZT_TRY(soap::Response res, request("HEAD", {}));
  if (res.Body) (void)res.Body->Close();
  switch (res.StatusCode) {
    case 200:
      length_ = res.ContentLength;
      return FileStat(this, std::move(res.Header));
    case 404:
      return std::unexpected(ErrNotExist());
    default:
      return errors::Failf("{}", res.Status);
  }
}

Status DatastoreFile::Tail(int n) {
  return TailFunc(n, [n](int line, std::string_view) { return line < n; });
}

Status DatastoreFile::TailFunc(int lines, const std::function<bool(int, std::string_view)>& include) {
  ZT_TRY(int64_t size, Seek(0, 2));
  if (lines == 0) return {};
  std::string buf;
  buf.reserve(kTailBlock);
  int line = 0;
  for (int64_t k = 1;; ++k) {
    int64_t remain = size - k * kTailBlock;
    int64_t want = kTailBlock;
    int64_t start = remain;
    bool last = remain < 0;
    if (last) {
      start = 0;
      want = remain + kTailBlock;
    }
    ZT_TRY(int64_t at, Seek(start, 0));
    (void)at;
    // Copy up to want bytes; an early end is no error.
    buf.resize(static_cast<size_t>(want));
    size_t got = 0;
    while (got < buf.size()) {
      io::ReadResult rr = Read(std::span<char>(buf.data() + got, buf.size() - got));
      got += rr.n;
      if (rr.err) {
        if (io::IsEndOfInput(*rr.err)) break;
        return std::unexpected(*rr.err);
      }
    }
    buf.resize(got);
    auto [i, done] = LastIndexLines(buf, line, include);
    if (done) {
      if (k == 1) {
        buf_ = buf.substr(static_cast<size_t>(i) + 1);
        bufAt_ = 0;
        if (buf_->empty()) buf_.reset();
      } else {
        ZT_TRY(int64_t pos, Seek(start + i + 1, 0));
        (void)pos;
      }
      return {};
    }
    if (last) {
      (void)Seek(0, 0);
      return {};
    }
    buf.clear();
  }
}

std::unique_ptr<FollowDatastoreFile> DatastoreFile::Follow(std::chrono::milliseconds interval) {
  return std::make_unique<FollowDatastoreFile>(*this, interval);
}

io::ReadResult FollowDatastoreFile::Read(std::span<char> b) {
  int64_t off = r_.seek_;
  bool stop = false;
  for (;;) {
    io::ReadResult rr = r_.Read(b);
    if (rr.err && io::IsEndOfInput(*rr.err)) {
      r_.closeBody();
      if (stop) return rr;
      rr.err.reset();
    }
    if (rr.n > 0) return rr;

    {
      std::unique_lock l(mu_);
      if (cv_.wait_for(l, i_, [&] { return closed_; })) stop = true;
    }
    Result<FileStat> st = r_.Stat();
    if (!st) {
      if (errors::Is(st.error(), ErrNotExist())) {
        (void)r_.Close();
        return {0, io::EndOfInput()};
      }
      return {0, st.error()};
    }
    if (st->Size() < off) {
      // The file was cut short: start over.
      Result<int64_t> at = r_.Seek(0, 0);
      if (!at) return {0, at.error()};
      off = 0;
    }
  }
}

Status FollowDatastoreFile::Close() {
  {
    std::lock_guard l(mu_);
    closed_ = true;
  }
  cv_.notify_all();
  return {};
}

}  // namespace zt::trelkit::object
