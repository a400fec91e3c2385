#include "platform/log/rotating_file.h"

#include "platform/errors/syserror.h"
#include "platform/file/file.h"
#include "platform/task/task.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zt::platform::log {

namespace fs = std::filesystem;
using file::Fd;
using std::chrono::milliseconds;
using StampTime = std::chrono::sys_time<milliseconds>;

namespace {

constexpr size_t kStampLen = 23;  // 2024-03-05T14-07-09.123
constexpr std::string_view kGzSuffix = ".gz";
constexpr int kMaxStampProbes = 1000;

using errors::ErrnoText;

Error SysError(std::string_view what, const fs::path& p, int err) {
  return errors::New(::fmt::format("{} {}: {}", what, p.string(), ErrnoText(err)));
}

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Writes src gzip-compressed to dst (created with mode), then removes src. On failure dst is
// removed and src kept, so the next clean-up tries again. A missing src (already handled) is fine.
Status CompressFile(const fs::path& src, const fs::path& dst, mode_t mode) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(SysError("open", src, errno));
  }
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (out.get() < 0) return std::unexpected(SysError("create", dst, errno));
  if (::fchmod(out.get(), mode) != 0) return std::unexpected(SysError("chmod", dst, errno));

  auto fail = [&](Error e) -> Status {
    ::unlink(dst.c_str());
    return std::unexpected(std::move(e));
  };
  gzFile gz = ::gzdopen(out.get(), "wb");
  if (gz == nullptr) return fail(errors::New(::fmt::format("gzip {}: cannot start stream", dst.string())));
  out.release();  // owned by gz from here on
  ::gzbuffer(gz, 64 * 1024);

  std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::gzclose(gz);
      return fail(SysError("read", src, err));
    }
    if (n == 0) break;
    if (::gzwrite(gz, buf.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
      int zerr = 0;
      std::string msg = ::gzerror(gz, &zerr);
      ::gzclose(gz);
      return fail(errors::New(::fmt::format("gzip {}: {}", dst.string(), msg)));
    }
  }
  if (int rc = ::gzclose(gz); rc != Z_OK) {
    return fail(errors::New(::fmt::format("gzip {}: close failed ({})", dst.string(), rc)));
  }
  in.Reset();
  if (::unlink(src.c_str()) != 0 && errno != ENOENT) return std::unexpected(SysError("remove", src, errno));
  return {};
}

Options Normalized(Options o) {
  if (o.max_size_bytes < 1) o.max_size_bytes = kDefaultMaxSizeBytes;
  if (o.max_backups < 1) o.max_backups = kDefaultMaxBackups;
  if (o.max_age < std::chrono::days{0}) o.max_age = std::chrono::days{0};
  if (o.clock == nullptr) o.clock = &timex::RealClock();
  if (o.flush_interval < milliseconds{1}) o.flush_interval = kDefaultFlushInterval;
  return o;
}

}  // namespace

std::string FormatBackupStamp(timex::SysTime t) {
  auto ms = std::chrono::floor<milliseconds>(t);
  auto day = std::chrono::floor<std::chrono::days>(ms);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss<milliseconds> hms{ms - day};
  return ::fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:03}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                       hms.subseconds().count());
}

std::optional<timex::SysTime> ParseBackupStamp(std::string_view s) {
  if (s.size() != kStampLen) return std::nullopt;
  // Layout: YYYY-MM-DDTHH-MM-SS.mmm
  static constexpr std::string_view kLayout = "dddd-dd-ddTdd-dd-dd.ddd";
  for (size_t i = 0; i < kStampLen; ++i) {
    if (kLayout[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != kLayout[i]) return std::nullopt;
  }
  auto num = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i)
      v = v * 10 + (s[i] - '0');
    return v;
  };
  std::chrono::year_month_day ymd{std::chrono::year{num(0, 4)}, std::chrono::month(num(5, 2)),
                                  std::chrono::day(num(8, 2))};
  int h = num(11, 2), mi = num(14, 2), sec = num(17, 2), ms = num(20, 3);
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  return std::chrono::sys_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} +
         std::chrono::seconds{sec} + milliseconds{ms};
}

Options Options::FromMegabytes(std::string path, int max_size_mb, int max_backups, int max_age_days) {
  Options o;
  o.path = std::move(path);
  o.max_size_bytes = max_size_mb < 1 ? kDefaultMaxSizeBytes : std::int64_t{max_size_mb} * 1024 * 1024;
  o.max_backups = max_backups < 1 ? kDefaultMaxBackups : max_backups;
  o.max_age = std::chrono::days{max_age_days < 1 ? 0 : max_age_days};
  return o;
}

struct RotatingFile::Impl {
  explicit Impl(Options o) : opt(Normalized(std::move(o))), path(opt.path) {
    dir = path.parent_path();
    if (dir.empty()) dir = ".";
    stem = path.stem().string();
    ext = path.extension().string();
    prefix = stem + "-";
  }

  // --- file state, under mu ---

  // Opens (creating the directory and the file when missing); reports and returns false on failure.
  bool OpenLocked() {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) {
      ReportOnce(write_failed,
                 ::fmt::format("create directory {}: {}", path.parent_path().string(), ec.message()));
      return false;
    }
    int f = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, opt.file_mode);
    if (f >= 0) {
      ::fchmod(f, opt.file_mode);  // exactly the chosen mode, whatever the umask
    } else if (errno == EEXIST) {
      f = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (f < 0) {
      ReportOnce(write_failed, ::fmt::format("open {}: {}", path.string(), ErrnoText(errno)));
      return false;
    }
    struct stat st {};
    if (::fstat(f, &st) != 0) {
      ReportOnce(write_failed, ::fmt::format("stat {}: {}", path.string(), ErrnoText(errno)));
      ::close(f);
      return false;
    }
    fd = f;
    size = st.st_size;
    return true;
  }

  void CloseLocked() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    size = 0;
  }

  // size counts the gathered entries as well as the file's bytes: the rotation is decided when an
  // entry comes, and the gathered entries go out to the file they were counted for.
  void WriteLocked(std::string_view entry) {
    if (fd < 0 && !OpenLocked()) return;
    const auto n = static_cast<std::int64_t>(entry.size());
    if (size > 0 && size + n > opt.max_size_bytes) {
      if (Status st = RotateLocked(); !st) {
        ReportOnce(rotate_failed, ::fmt::format("rotate {}: {}", path.string(), st.error().Message()));
      } else {
        rotate_failed = false;
      }
      if (fd < 0 && !OpenLocked()) return;
    }
    if (write_through || entry.size() >= opt.buffer_bytes) {
      FlushLocked();
      if (fd < 0 && !OpenLocked()) return;
      size += n;
      WriteOutLocked(entry);
      return;
    }
    buf.append(entry);
    size += n;
    if (buf.size() >= opt.buffer_bytes) {
      FlushLocked();
    } else if (!flush_armed) {
      flush_armed = true;
      timer->Reset(opt.clock->Now() + opt.flush_interval);
    }
  }

  // Writes the gathered entries out with one write (more only when the kernel takes part of it).
  void FlushLocked() {
    if (buf.empty()) return;
    if (fd >= 0) WriteOutLocked(buf);  // the file is open whenever entries are gathered
    buf.clear();
  }

  // Writes all of data to the file (already counted in size); on failure reports, drops the rest and
  // closes the file, which the next write opens again.
  void WriteOutLocked(std::string_view data) {
    while (!data.empty()) {
      ssize_t w = ::write(fd, data.data(), data.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        ReportOnce(write_failed, ::fmt::format("write {}: {}", path.string(), ErrnoText(errno)));
        CloseLocked();  // reopen on the next write
        return;
      }
      data.remove_prefix(static_cast<size_t>(w));
    }
    write_failed = false;
  }

  // The timer's run: writes out what was gathered since it was armed (and after).
  void TimedFlush() {
    std::lock_guard lock(mu);
    flush_armed = false;
    FlushLocked();
  }

  Status RotateLocked() {
    FlushLocked();
    CloseLocked();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};
      return std::unexpected(SysError("stat", path, errno));
    }
    if (st.st_size == 0) return {};
    ZT_TRY(fs::path backup, NextBackupPath());
    if (::rename(path.c_str(), backup.c_str()) != 0) {
      return std::unexpected(errors::New(
          ::fmt::format("rename {} to {}: {}", path.string(), backup.string(), ErrnoText(errno))));
    }
    RequestMill();
    return {};
  }

  // A backup name not yet used: the clock's stamp, moved on by a millisecond past the previous
  // rotation and past names already present, so that names stay unique and ordered.
  Result<fs::path> NextBackupPath() {
    StampTime t = std::chrono::floor<milliseconds>(opt.clock->Now());
    if (last_stamp && t <= *last_stamp) t = *last_stamp + milliseconds{1};
    for (int i = 0; i < kMaxStampProbes; ++i, t += milliseconds{1}) {
      fs::path p = dir / BackupName(FormatBackupStamp(t), false);
      if (!Exists(p) && !Exists(dir / BackupName(FormatBackupStamp(t), true))) {
        last_stamp = t;
        return p;
      }
    }
    return errors::Failf("no free backup name for {}", path.string());
  }

  std::string BackupName(std::string_view stamp, bool gz) const {
    return ::fmt::format("{}{}{}{}", prefix, stamp, ext, gz ? kGzSuffix : "");
  }

  // --- background work: compression and removal of backups ---

  struct Match {
    std::string stamp;
    timex::SysTime time;
    bool gz;
  };

  // Whether name is one of this sink's backups ("<stem>-<stamp><ext>" or that plus ".gz").
  std::optional<Match> MatchBackup(std::string_view name) const {
    if (!name.starts_with(prefix)) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    auto plain = [&](std::string_view r) -> std::optional<Match> {
      if (r.size() != kStampLen + ext.size() || !r.ends_with(ext)) return std::nullopt;
      std::string_view stamp = r.substr(0, kStampLen);
      auto t = ParseBackupStamp(stamp);
      if (!t) return std::nullopt;
      return Match{std::string(stamp), *t, false};
    };
    if (auto m = plain(rest)) return m;
    if (rest.ends_with(kGzSuffix)) {
      if (auto m = plain(rest.substr(0, rest.size() - kGzSuffix.size()))) {
        m->gz = true;
        return m;
      }
    }
    return std::nullopt;
  }

  // Removes backups beyond the count and past the age, then compresses the ones kept. A backup
  // present both plain and compressed was interrupted while compressing: the plain file is the
  // whole one, and compressing again replaces the partial .gz.
  void Mill() {
    struct Found {
      timex::SysTime time;
      bool plain = false;
      bool gz = false;
    };
    std::map<std::string, Found> found;  // by stamp text, which sorts as time does
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      ReportOnce(mill_failed, ::fmt::format("list {}: {}", dir.string(), ec.message()));
      return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code sec;
      if (!fs::is_regular_file(it->symlink_status(sec)) || sec) continue;
      auto m = MatchBackup(it->path().filename().string());
      if (!m) continue;
      Found& f = found[m->stamp];
      f.time = m->time;
      (m->gz ? f.gz : f.plain) = true;
    }
    if (ec) {
      ReportOnce(mill_failed, ::fmt::format("list {}: {}", dir.string(), ec.message()));
      return;
    }

    const timex::SysTime now = opt.clock->Now();
    const bool age_limit = opt.max_age > std::chrono::days{0};
    bool ok = true;
    int kept = 0;
    for (auto f = found.rbegin(); f != found.rend(); ++f) {
      const bool too_old = age_limit && f->second.time < now - opt.max_age;
      const fs::path plain = dir / BackupName(f->first, false);
      const fs::path gz = dir / BackupName(f->first, true);
      if (kept >= opt.max_backups || too_old) {
        for (const fs::path& p : {plain, gz}) {
          if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
            ok = false;
            ReportOnce(mill_failed, ::fmt::format("remove {}: {}", p.string(), ErrnoText(errno)));
          }
        }
        continue;
      }
      ++kept;
      if (opt.compress && f->second.plain) {
        if (Status st = CompressFile(plain, gz, opt.file_mode); !st) {
          ok = false;
          ReportOnce(mill_failed, ::fmt::format("compress {}: {}", plain.string(), st.error().Message()));
        }
      }
    }
    if (ok) mill_failed = false;
  }

  void RequestMill() {
    std::lock_guard lock(work_mu);
    pending = true;
    if (!worker.joinable()) {
      worker = std::jthread([this](std::stop_token stop) { WorkLoop(stop); });
    }
    work_cv.notify_all();
  }

  void WorkLoop(std::stop_token stop) {
    std::unique_lock lock(work_mu);
    for (;;) {
      work_cv.wait(lock, stop, [&] { return pending; });
      if (!pending) return;  // stopped with nothing left to do
      pending = false;
      running = true;
      lock.unlock();
      Mill();
      lock.lock();
      running = false;
      work_cv.notify_all();
    }
  }

  void WaitIdle() {
    std::unique_lock lock(work_mu);
    work_cv.wait(lock, [&] { return !pending && !running; });
  }

  void StopWorker() {
    if (worker.joinable()) {
      worker.request_stop();
      worker.join();
    }
  }

  // Reports the first failure of a kind; the flag is cleared by the next success of that kind.
  static void ReportOnce(bool& reported, std::string_view text) {
    if (reported) return;
    reported = true;
    WriteStderr(::fmt::format("log: {}\n", text));
  }

  const Options opt;
  const fs::path path;
  fs::path dir;
  std::string stem, ext, prefix;

  std::mutex mu;  // guards the fields below up to work_mu
  int fd = -1;
  std::int64_t size = 0;  // the file's bytes and the gathered ones
  std::string buf;        // entries gathered, not yet written out
  bool write_through = false;  // set for the process's exit
  bool flush_armed = false;    // the timer is set for the gathered entries
  std::unique_ptr<task::ClockTimer> timer;  // with a buffer only; its runs take mu
  std::optional<StampTime> last_stamp;
  bool write_failed = false;
  bool rotate_failed = false;

  std::mutex work_mu;  // guards pending, running and worker; taken after mu, never before it
  std::condition_variable_any work_cv;
  bool pending = false;
  bool running = false;
  bool mill_failed = false;  // touched by the worker thread only
  std::jthread worker;
};

RotatingFile::RotatingFile(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  if (impl_->opt.buffer_bytes == 0) return;
  impl_->buf.reserve(impl_->opt.buffer_bytes);
  impl_->timer = std::make_unique<task::ClockTimer>(
      *impl_->opt.clock, [impl = impl_.get()](const Context&) { impl->TimedFlush(); }, "log-flush");
  RegisterForExit(this);
}

RotatingFile::~RotatingFile() {
  if (impl_->timer) {
    UnregisterForExit(this);
    impl_->timer->Stop();  // not under mu: a run in progress takes it
  }
  {
    std::lock_guard lock(impl_->mu);
    impl_->FlushLocked();
    impl_->CloseLocked();
  }
  impl_->StopWorker();  // finishes pending work first
}

void RotatingFile::Write(std::string_view entry) {
  if (entry.empty()) return;
  std::lock_guard lock(impl_->mu);
  impl_->WriteLocked(entry);
}

void RotatingFile::Flush() {
  std::lock_guard lock(impl_->mu);
  impl_->FlushLocked();
}

void RotatingFile::FlushForExit() {
  std::lock_guard lock(impl_->mu);
  impl_->write_through = true;
  impl_->FlushLocked();
}

Status RotatingFile::Rotate() {
  std::lock_guard lock(impl_->mu);
  return impl_->RotateLocked();
}

void RotatingFile::Close() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->FlushLocked();
    impl_->CloseLocked();
  }
  impl_->WaitIdle();
}

void RotatingFile::WaitIdle() {
  impl_->WaitIdle();
}

const Options& RotatingFile::options() const {
  return impl_->opt;
}

std::unique_ptr<Sink> NewSink(Options options) {
  if (options.path.empty()) return std::make_unique<StderrSink>();
  return std::make_unique<RotatingFile>(std::move(options));
}

}  // namespace zt::platform::log
