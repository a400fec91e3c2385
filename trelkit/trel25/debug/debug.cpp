#include "trelkit/trel25/debug/debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "platform/strings/strings.h"
#include "platform/sync/mutex.h"
#include "platform/sync/setting.h"

namespace zt::trelkit::trel25::debug {

namespace errors = platform::errors;
namespace io = platform::io;
namespace strings = platform::strings;

namespace {

platform::sync::Setting<std::shared_ptr<Provider>>& current() {
  static platform::sync::Setting<std::shared_ptr<Provider>> provider("trace.provider");
  return provider;
}

std::shared_ptr<Provider> currentProvider() {
  return current().Get();
}

// Whether the element or member name names a secret.
bool secretName(std::string_view local, std::span<const std::string> extra) {
  if (strings::EqualFold(local, "password")) return true;
  if (local == "crvSessionCookie" || local == "BinarySecurityToken" || local == "Assertion") return true;
  return std::find(extra.begin(), extra.end(), local) != extra.end();
}

// The white space of XML and of JSON (the same four): space, tab, carriage return and line feed.
bool isXMLOrJSONSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Masks the content of secret XML elements.
std::string scrubXML(std::string_view text, std::span<const std::string> extra) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos || lt + 1 >= text.size()) break;
    char first = text[lt + 1];
    if (first == '/' || first == '?' || first == '!') {
      out.append(text.substr(pos, lt + 2 - pos));
      pos = lt + 2;
      continue;
    }
    size_t name_end = lt + 1;
    while (name_end < text.size() && !isXMLOrJSONSpace(text[name_end]) && text[name_end] != '>' &&
           text[name_end] != '/') {
      name_end++;
    }
    std::string_view qname = text.substr(lt + 1, name_end - lt - 1);
    std::string_view local = qname.substr(qname.rfind(':') == std::string_view::npos ? 0 : qname.rfind(':') + 1);
    // The end of the start tag, with quoted attribute values skipped.
    size_t gt = name_end;
    char quote = 0;
    for (; gt < text.size(); gt++) {
      char c = text[gt];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (gt >= text.size()) break;
    bool self_closing = text[gt - 1] == '/';
    out.append(text.substr(pos, gt + 1 - pos));
    pos = gt + 1;
    if (self_closing || qname.empty() || !secretName(local, extra)) continue;
    std::string close = "</" + std::string(qname);
    size_t end = pos;
    for (;;) {
      end = text.find(close, end);
      if (end == std::string_view::npos) break;
      size_t after = end + close.size();
      while (after < text.size() && isXMLOrJSONSpace(text[after]))
        after++;
      if (after < text.size() && text[after] == '>') break;
      end += close.size();
    }
    // An element cut off by the end of the text: mask the rest.
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) out.append(kMask);
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

// The end (one past the closing quote) of the JSON string that starts at text[i] == '"', or npos.
size_t jsonStringEnd(std::string_view text, size_t i) {
  for (size_t j = i + 1; j < text.size(); j++) {
    if (text[j] == '\\') {
      j++;
    } else if (text[j] == '"') {
      return j + 1;
    }
  }
  return std::string_view::npos;
}

// Masks the string values of secret JSON members.
std::string scrubJSON(std::string_view text, std::span<const std::string> extra) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      i++;
      continue;
    }
    size_t key_end = jsonStringEnd(text, i);
    if (key_end == std::string_view::npos) break;
    std::string_view key = text.substr(i + 1, key_end - i - 2);
    size_t j = key_end;
    while (j < text.size() && isXMLOrJSONSpace(text[j]))
      j++;
    if (j >= text.size() || text[j] != ':') {
      i = key_end;
      continue;
    }
    j++;
    while (j < text.size() && isXMLOrJSONSpace(text[j]))
      j++;
    if (j >= text.size() || text[j] != '"') {
      i = j;
      continue;
    }
    size_t value_end = jsonStringEnd(text, j);
    if (value_end == std::string_view::npos) break;
    if (secretName(key, extra)) {
      out.append(text.substr(pos, j + 1 - pos));
      out.append(kMask);
      out.push_back('"');
      pos = value_end;
    }
    i = value_end;
  }
  out.append(text.substr(pos));
  return out;
}

// Collects the whole content and hands the masked text to the provider's sink when closed.
class maskingSink final : public WriteCloser {
 public:
  maskingSink(std::unique_ptr<WriteCloser> inner, std::vector<std::string> extra, Masking masking)
      : inner_(std::move(inner)), extra_(std::move(extra)), masking_(masking) {}
  ~maskingSink() override { (void)Close(); }

  Status Write(std::string_view bytes) override {
    if (closed_) return errors::Fail(errors::New("write to a closed trace file"));
    if (masking_ == Masking::kPerWrite) return inner_->Write(Scrub(bytes, extra_));
    buf_.append(bytes);
    return {};
  }

  Status Close() override {
    if (closed_) return {};
    closed_ = true;
    std::string masked = Scrub(buf_, extra_);
    buf_.clear();
    Status w = masked.empty() ? Status{} : inner_->Write(masked);
    Status c = inner_->Close();
    if (!w) return w;
    return c;
  }

 private:
  std::unique_ptr<WriteCloser> inner_;
  std::vector<std::string> extra_;
  Masking masking_;
  std::string buf_;
  bool closed_ = false;
};

class fileSink final : public WriteCloser {
 public:
  explicit fileSink(int fd) : fd_(fd) {}
  ~fileSink() override { (void)Close(); }

  Status Write(std::string_view bytes) override {
    if (fd_ < 0) return errors::Fail(errors::New("write to a closed trace file"));
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errors::Failf("write trace file: {}", std::strerror(errno));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Status Close() override {
    if (fd_ < 0) return {};
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return errors::Failf("close trace file: {}", std::strerror(errno));
    return {};
  }

 private:
  int fd_;
};

class teeReader final : public io::Reader {
 public:
  teeReader(io::Reader& r, WriteCloser& w) : r_(r), w_(w) {}
  io::ReadResult Read(std::span<char> buf) override {
    io::ReadResult res = r_.Read(buf);
    if (res.n > 0) {
      if (Status st = w_.Write(std::string_view(buf.data(), res.n)); !st) {
        return io::ReadResult{res.n, st.error()};
      }
    }
    return res;
  }

 private:
  io::Reader& r_;
  WriteCloser& w_;
};

}  // namespace

void SetProvider(std::shared_ptr<Provider> p) {
  current().Set(std::move(p));
}

bool Enabled() { return currentProvider() != nullptr; }

Result<std::unique_ptr<WriteCloser>> NewFile(std::string_view name, std::vector<std::string> extra_elements,
                                             Masking masking) {
  auto p = currentProvider();
  if (!p) return errors::Failf("no trace provider installed");
  ZT_TRY(std::unique_ptr<WriteCloser> inner, p->NewFile(name));
  return std::unique_ptr<WriteCloser>(std::make_unique<maskingSink>(std::move(inner), std::move(extra_elements), masking));
}

void Flush() {
  if (auto p = currentProvider()) p->Flush();
}

Result<std::unique_ptr<WriteCloser>> FileProvider::NewFile(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    return errors::Failf("invalid trace file name {:?}", std::string(name));
  }
  std::string path = (std::filesystem::path(dir_) / std::string(name)).string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errors::Failf("open {}: {}", path, std::strerror(errno));
  return std::unique_ptr<WriteCloser>(std::make_unique<fileSink>(fd));
}

struct MemoryProvider::State {
  mutable platform::sync::Mutex mu{"trace.memory"};
  std::vector<std::string> names;
  std::map<std::string, std::string, std::less<>> files;
};

MemoryProvider::MemoryProvider() : state_(std::make_shared<State>()) {}

namespace {

class memorySink final : public WriteCloser {
 public:
  memorySink(std::shared_ptr<MemoryProvider::State> s, std::string name) : s_(std::move(s)), name_(std::move(name)) {}
  Status Write(std::string_view bytes) override {
    if (closed_) return errors::Fail(errors::New("write to a closed trace file"));
    std::lock_guard l(s_->mu);
    s_->files[name_].append(bytes);
    return {};
  }
  Status Close() override {
    closed_ = true;
    return {};
  }

 private:
  std::shared_ptr<MemoryProvider::State> s_;
  std::string name_;
  bool closed_ = false;
};

}  // namespace

Result<std::unique_ptr<WriteCloser>> MemoryProvider::NewFile(std::string_view name) {
  {
    std::lock_guard l(state_->mu);
    state_->names.emplace_back(name);
    state_->files.try_emplace(std::string(name));
  }
  return std::unique_ptr<WriteCloser>(std::make_unique<memorySink>(state_, std::string(name)));
}

std::vector<std::string> MemoryProvider::Names() const {
  std::lock_guard l(state_->mu);
  return state_->names;
}

std::string MemoryProvider::Content(std::string_view name) const {
  std::lock_guard l(state_->mu);
  auto it = state_->files.find(name);
  return it == state_->files.end() ? std::string() : it->second;
}

std::string Scrub(std::string_view text, std::span<const std::string> extra_elements) {
  return scrubJSON(scrubXML(text, extra_elements), extra_elements);
}

bool SecretHeader(std::string_view name) {
  return strings::EqualFold(name, "Cookie") || strings::EqualFold(name, "Set-Cookie") ||
         strings::EqualFold(name, "Authorization") || strings::EqualFold(name, "Proxy-Authorization") ||
         strings::ContainsFold(name, "session") || strings::ContainsFold(name, "token") ||
         strings::ContainsFold(name, "password") || strings::ContainsFold(name, "secret");
}

std::unique_ptr<io::Reader> NewTeeReader(io::Reader& r, WriteCloser& w) {
  return std::make_unique<teeReader>(r, w);
}

}  // namespace zt::trelkit::trel25::debug
