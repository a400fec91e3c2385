#include "platform/log/rotating_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/timex/fake_clock.h"
#include "platform/verify/verify.h"
#include "testing/support/support.h"

namespace zt::platform::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FakeClock final : public timex::Clock {
 public:
  explicit FakeClock(timex::SysTime t) : now_(t) {}
  timex::SysTime Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Set(timex::SysTime t) {
    std::lock_guard lock(mu_);
    now_ = t;
  }
  void Advance(std::chrono::system_clock::duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }

 private:
  mutable std::mutex mu_;
  timex::SysTime now_;
};

// 2024-03-05T14:07:09.123456Z
timex::SysTime T0() {
  using namespace std::chrono;
  return sys_days{2024y / March / 5} + 14h + 7min + 9s + 123456us;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, std::string_view content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// Decompresses a whole gzip file strictly (trailer and checksum included).
std::string Gunzip(const fs::path& p) {
  std::string in = ReadFile(p);
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  EXPECT_EQ(rc, Z_STREAM_END) << "bad gzip stream in " << p;
  EXPECT_EQ(zs.avail_in, 0u) << "trailing bytes in " << p;
  return out;
}

class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("ZT_TEST_TMP");
    fs::path root = base != nullptr ? fs::path(base) : fs::temp_directory_path();
    std::string tmpl = (root / "log_test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Options Opts(std::int64_t max_size, int backups = 100) {
    Options o;
    o.path = (dir_ / "app.log").string();
    o.max_size_bytes = max_size;
    o.max_backups = backups;
    o.clock = &clock_;
    return o;
  }

  // Names of the files in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Contents of the backups (.gz decompressed), oldest first.
  std::vector<std::string> Backups() const {
    std::vector<std::string> out;
    for (const auto& n : Names()) {
      if (n.size() == 4 + 23 + 7 && n.starts_with("app-") && n.ends_with(".log.gz") &&
          ParseBackupStamp(n.substr(4, 23))) {
        out.push_back(Gunzip(dir_ / n));
      }
    }
    return out;
  }

  fs::path dir_;
  FakeClock clock_{T0()};
};

TEST_F(RotatingFileTest, RotatesOnlyWhenTheEntryWouldExceedTheSize) {
  RotatingFile f(Opts(10));
  f.Write("12345\n");
  f.Write("abc\n");  // 10 bytes exactly: fits
  f.WaitIdle();
  EXPECT_EQ(Names(), std::vector<std::string>{"app.log"});
  f.Write("x\n");  // 12 would exceed
  f.WaitIdle();
  EXPECT_EQ(Backups(), std::vector<std::string>{"12345\nabc\n"});
  EXPECT_EQ(ReadFile(dir_ / "app.log"), "x\n");
}

TEST_F(RotatingFileTest, OversizedEntryGoesAloneIntoAFreshFile) {
  RotatingFile f(Opts(4));
  f.Write("0123456789\n");  // into the empty file: no empty backup
  f.Write("ab\n");
  f.Write("cd\n");
  f.Write("0123456789\n");
  f.Write("e\n");
  f.WaitIdle();
  EXPECT_EQ(Backups(), (std::vector<std::string>{"0123456789\n", "ab\n", "cd\n", "0123456789\n"}));
  EXPECT_EQ(ReadFile(dir_ / "app.log"), "e\n");
}

TEST_F(RotatingFileTest, ExistingContentCountsTowardTheSize) {
  WriteFile(dir_ / "app.log", "old-old\n");  // 8 bytes
  {
    RotatingFile f(Opts(10));
    f.Write("n\n");  // 10: fits, appended
    f.WaitIdle();
    EXPECT_EQ(Names(), std::vector<std::string>{"app.log"});
    EXPECT_EQ(ReadFile(dir_ / "app.log"), "old-old\nn\n");
  }
  RotatingFile f(Opts(10));
  f.Write("m\n");  // 12: rotates the existing file
  f.WaitIdle();
  EXPECT_EQ(Backups(), std::vector<std::string>{"old-old\nn\n"});
  EXPECT_EQ(ReadFile(dir_ / "app.log"), "m\n");
}

TEST_F(RotatingFileTest, CreatesTheDirectoryAndTheFileWithItsMode) {
  // A strict umask must not narrow the chosen mode.
  const mode_t old_umask = ::umask(077);
  struct RestoreUmask {
    mode_t m;
    ~RestoreUmask() { ::umask(m); }
  } restore{old_umask};
  for (mode_t mode : {mode_t{0640}, mode_t{0600}}) {
    SCOPED_TRACE(::fmt::format("{:o}", mode));
    fs::path sub = dir_ / ::fmt::format("m{:o}", mode) / "deeper";
    Options o = Opts(5);
    o.path = (sub / "app.log").string();
    o.file_mode = mode;
    RotatingFile f(o);
    f.Write("1234\n");
    f.Write("5678\n");
    f.WaitIdle();
    EXPECT_EQ(fs::status(o.path).permissions(), static_cast<fs::perms>(mode));
    std::vector<fs::path> gz;
    for (const auto& e : fs::directory_iterator(sub)) {
      if (e.path().extension() == ".gz") gz.push_back(e.path());
    }
    ASSERT_EQ(gz.size(), 1u);
    EXPECT_EQ(fs::status(gz[0]).permissions(), static_cast<fs::perms>(mode));
  }
}

// Sets TZ for the test's duration so that a local-time stamp would show.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST_F(RotatingFileTest, BackupNamesCarryTheUtcStampOfTheClock) {
  ScopedTz tz("Asia/Kolkata");
  struct Case {
    std::string file;
    bool compress;
    std::string backup;
  } cases[] = {
      {"app.log", true, "app-2024-03-05T14-07-09.123.log.gz"},
      {"plain.log", false, "plain-2024-03-05T14-07-09.123.log"},
      {"noext", true, "noext-2024-03-05T14-07-09.123.gz"},
      {"audit.json", true, "audit-2024-03-05T14-07-09.123.json.gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fs::path sub = dir_ / c.file.substr(0, 4);
    Options o = Opts(100);
    o.path = (sub / c.file).string();
    o.compress = c.compress;
    RotatingFile f(o);
    f.Write("line\n");
    ASSERT_TRUE(f.Rotate());
    f.WaitIdle();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sub))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{c.backup});
  }
}

TEST_F(RotatingFileTest, RotationsInOneMillisecondGetDistinctOrderedNames) {
  RotatingFile f(Opts(100));
  for (int i = 0; i < 3; ++i) {
    f.Write(::fmt::format("{}\n", i));
    ASSERT_TRUE(f.Rotate());
  }
  f.WaitIdle();
  EXPECT_EQ(Names(), (std::vector<std::string>{"app-2024-03-05T14-07-09.123.log.gz",
                                               "app-2024-03-05T14-07-09.124.log.gz",
                                               "app-2024-03-05T14-07-09.125.log.gz"}));
  EXPECT_EQ(Backups(), (std::vector<std::string>{"0\n", "1\n", "2\n"}));
}

TEST_F(RotatingFileTest, AStampFreedByCleanUpIsNotReusedForANewerBackup) {
  // With the clock standing still, a reused stamp would sort the newest backup first and the
  // count limit would then remove it instead of the older ones.
  RotatingFile f(Opts(100, 1));
  for (int i = 0; i < 3; ++i) {
    f.Write(::fmt::format("{}\n", i));
    ASSERT_TRUE(f.Rotate());
    f.WaitIdle();
  }
  EXPECT_EQ(Backups(), std::vector<std::string>{"2\n"});
}

TEST_F(RotatingFileTest, RotateLeavesAMissingOrEmptyFileAlone) {
  RotatingFile f(Opts(100));
  EXPECT_TRUE(f.Rotate());  // no file yet
  WriteFile(dir_ / "app.log", "");
  EXPECT_TRUE(f.Rotate());
  f.WaitIdle();
  EXPECT_EQ(Names(), std::vector<std::string>{"app.log"});
}

TEST_F(RotatingFileTest, GzipBackupRoundTripsAndPlainFileIsRemoved) {
  // Large and varied enough to span several compression buffers.
  std::string content;
  for (int i = 0; content.size() < 300 * 1024; ++i) {
    content += ::fmt::format("{:08x} entry {} {}\n", i * 2654435761u, i,
                             std::string(i % 97, static_cast<char>('a' + i % 26)));
  }
  content += std::string_view("\0\x01\xff binary\n", 11);
  RotatingFile f(Opts(1 << 20));
  f.Write(content);
  ASSERT_TRUE(f.Rotate());
  f.WaitIdle();
  EXPECT_EQ(Names(), (std::vector<std::string>{"app-2024-03-05T14-07-09.123.log.gz"}));
  EXPECT_EQ(Backups(), std::vector<std::string>{content});
}

TEST_F(RotatingFileTest, InterruptedCompressionIsRedoneFromThePlainBackup) {
  WriteFile(dir_ / "app-2024-03-01T00-00-00.000.log", "whole\n");
  WriteFile(dir_ / "app-2024-03-01T00-00-00.000.log.gz", "\x1f\x8b partial");
  RotatingFile f(Opts(100));
  f.Write("new\n");
  ASSERT_TRUE(f.Rotate());
  f.WaitIdle();
  EXPECT_EQ(Names(), (std::vector<std::string>{"app-2024-03-01T00-00-00.000.log.gz",
                                               "app-2024-03-05T14-07-09.123.log.gz"}));
  EXPECT_EQ(Backups(), (std::vector<std::string>{"whole\n", "new\n"}));
}

TEST_F(RotatingFileTest, WithoutCompressionBackupsStayPlain) {
  Options o = Opts(100, 2);
  o.compress = false;
  RotatingFile f(o);
  for (int i = 0; i < 3; ++i) {
    f.Write(::fmt::format("{}\n", i));
    ASSERT_TRUE(f.Rotate());
    clock_.Advance(1s);
  }
  f.WaitIdle();
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"app-2024-03-05T14-07-10.123.log", "app-2024-03-05T14-07-11.123.log"}));
  EXPECT_EQ(ReadFile(dir_ / "app-2024-03-05T14-07-11.123.log"), "2\n");
}

TEST_F(RotatingFileTest, CountLimitKeepsTheNewestByStamp) {
  // An earlier run's backups: the future-stamped one is newest by name though its file is oldest.
  WriteFile(dir_ / "app-2030-01-01T00-00-00.000.log.gz", "future");
  WriteFile(dir_ / "app-2020-01-01T00-00-00.000.log.gz", "past");
  WriteFile(dir_ / "app-2020-01-02T00-00-00.000.log", "past plain");
  fs::last_write_time(dir_ / "app-2030-01-01T00-00-00.000.log.gz", fs::file_time_type::clock::now() - 1000h);
  RotatingFile f(Opts(4, 3));
  for (int i = 0; i < 6; ++i) {
    f.Write(::fmt::format("e{}\n", i));
    clock_.Advance(1s);
  }
  f.WaitIdle();
  // Rotations happened at T0+1s..T0+5s (each before writing e1..e5).
  EXPECT_EQ(Names(), (std::vector<std::string>{"app-2024-03-05T14-07-13.123.log.gz",
                                               "app-2024-03-05T14-07-14.123.log.gz",
                                               "app-2030-01-01T00-00-00.000.log.gz", "app.log"}));
  EXPECT_EQ(Gunzip(dir_ / "app-2024-03-05T14-07-14.123.log.gz"), "e4\n");
  EXPECT_EQ(ReadFile(dir_ / "app-2030-01-01T00-00-00.000.log.gz"), "future");
  EXPECT_EQ(ReadFile(dir_ / "app.log"), "e5\n");
}

TEST_F(RotatingFileTest, AgeLimitRemovesBackupsByTheStampInTheName) {
  struct Case {
    std::chrono::days max_age;
    std::vector<std::string> left;
  } cases[] = {
      {std::chrono::days{2},
       {"app-2024-03-04T14-07-09.123.log.gz", "app-2024-03-05T12-00-00.000.log.gz",
        "app-2024-03-05T14-07-09.123.log.gz"}},
      {std::chrono::days{0},
       {"app-2023-03-05T00-00-00.000.log.gz", "app-2024-02-24T14-07-09.123.log.gz",
        "app-2024-03-02T14-07-09.123.log.gz", "app-2024-03-04T14-07-09.123.log.gz",
        "app-2024-03-05T12-00-00.000.log.gz", "app-2024-03-05T14-07-09.123.log.gz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_age.count());
    for (const auto& e : fs::directory_iterator(dir_))
      fs::remove(e.path());
    for (const char* n : {"app-2023-03-05T00-00-00.000.log.gz", "app-2024-02-24T14-07-09.123.log.gz",
                          "app-2024-03-02T14-07-09.123.log.gz",  // 3 days old
                          "app-2024-03-04T14-07-09.123.log.gz",  // 1 day old
                          "app-2024-03-05T12-00-00.000.log.gz"}) {
      WriteFile(dir_ / n, "x");
      // Fresh modification times: only the name may decide.
    }
    Options o = Opts(100, 100);
    o.max_age = c.max_age;
    RotatingFile f(o);
    f.Write("now\n");
    ASSERT_TRUE(f.Rotate());
    f.WaitIdle();
    EXPECT_EQ(Names(), c.left);
  }
}

TEST_F(RotatingFileTest, UnrelatedFilesAreNeverTouched) {
  const std::vector<std::string> unrelated = {
      "other.txt",
      "app.log.1",
      "app-notastamp.log.gz",
      "app-2019-13-45T99-99-99.999.log.gz",  // not a date
      "app-2019-01-01T00-00-00.000.txt.gz",  // other extension
      "app-2019-01-01T00-00-00.00.log.gz",   // short stamp
      "app-2019-01-01T00-00-00.000.log.gz.tmp",
      "app-2019-01-01T00-00-00.000.log.bz2",
      "other-2019-01-01T00-00-00.000.log.gz",  // another sink's backup
      "xapp-2019-01-01T00-00-00.000.log.gz",
      "app-x-2019-01-01T00-00-00.000.log",
  };
  for (const auto& n : unrelated)
    WriteFile(dir_ / n, "keep " + n);
  fs::create_directory(dir_ / "app-2019-01-01T00-00-00.000.log");  // a folder named like a backup
  fs::create_symlink(dir_ / "other.txt", dir_ / "app-2019-01-02T00-00-00.000.log");

  Options o = Opts(4, 1);
  o.max_age = std::chrono::days{1};
  RotatingFile f(o);
  for (int i = 0; i < 4; ++i)
    f.Write("abc\n");
  f.WaitIdle();

  for (const auto& n : unrelated)
    EXPECT_EQ(ReadFile(dir_ / n), "keep " + n) << n;
  EXPECT_TRUE(fs::is_directory(dir_ / "app-2019-01-01T00-00-00.000.log"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "app-2019-01-02T00-00-00.000.log"));
  EXPECT_EQ(Backups(), std::vector<std::string>{"abc\n"});
}

TEST_F(RotatingFileTest, ManyWritersLoseNothingAndNeverSplitALine) {
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  constexpr std::int64_t kMaxSize = 2000;
  auto line = [](int t, int i) {
    return ::fmt::format("t{} n{} {}\n", t, i, std::string(i % 60, static_cast<char>('a' + t)));
  };

  RotatingFile f(Opts(kMaxSize, 100000));
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i)
          f.Write(line(t, i));
      });
    }
  }
  f.WaitIdle();

  std::vector<std::string> files = Backups();
  files.push_back(ReadFile(dir_ / "app.log"));
  EXPECT_GT(files.size(), 10u);
  for (const auto& n : Names())
    EXPECT_TRUE(n == "app.log" || n.ends_with(".gz")) << n;

  std::set<std::pair<int, int>> seen;
  for (const std::string& content : files) {
    EXPECT_LE(static_cast<std::int64_t>(content.size()), kMaxSize);
    ASSERT_TRUE(content.ends_with('\n'));
    std::istringstream in(content);
    for (std::string l; std::getline(in, l);) {
      int t = -1, i = -1;
      ASSERT_EQ(std::sscanf(l.c_str(), "t%d n%d", &t, &i), 2) << l;
      ASSERT_EQ(l + "\n", line(t, i));
      EXPECT_TRUE(seen.emplace(t, i).second) << "duplicate " << l;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(RotatingFileTest, DestructorFinishesPendingCompression) {
  {
    RotatingFile f(Opts(100));
    f.Write("last words\n");
    ASSERT_TRUE(f.Rotate());
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"app-2024-03-05T14-07-09.123.log.gz"});
  EXPECT_EQ(Backups(), std::vector<std::string>{"last words\n"});
}

TEST_F(RotatingFileTest, WriteAfterCloseReopensAndAppends) {
  RotatingFile f(Opts(100));
  f.Write("a\n");
  f.Close();
  f.Write("b\n");
  EXPECT_EQ(ReadFile(dir_ / "app.log"), "a\nb\n");
}

TEST_F(RotatingFileTest, FailingDirectoryIsReportedOnceAndRecovers) {
  WriteFile(dir_ / "blocker", "a file, not a folder");
  Options o = Opts(100);
  o.path = (dir_ / "blocker" / "app.log").string();
  RotatingFile f(o);

  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW({
    for (int i = 0; i < 3; ++i)
      f.Write("lost\n");
  });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("log: create directory " + (dir_ / "blocker").string()), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_FALSE(f.Rotate());  // on demand the error is returned instead

  fs::remove(dir_ / "blocker");
  f.Write("kept\n");
  EXPECT_EQ(ReadFile(o.path), "kept\n");
}

// ---- Entries gathered in memory ----

class BufferedFileTest : public RotatingFileTest {
 protected:
  // A file that gathers up to buffer bytes, written out 50 ms after the first gathered entry on
  // timer_ (which moves only when the test moves it).
  Options Buffered(std::int64_t max_size, std::size_t buffer, int backups = 100000) {
    Options o = Opts(max_size, backups);
    o.buffer_bytes = buffer;
    o.flush_interval = 50ms;
    o.clock = &timer_;
    return o;
  }
  bool EventuallyReads(const fs::path& p, std::string_view want) {
    return test::Eventually([&] { return ReadFile(p) == want; }, 10s);
  }

  timex::FakeClock timer_{T0()};
};

TEST_F(BufferedFileTest, GatheredEntriesWaitForTheTimer) {
  const fs::path log = dir_ / "app.log";
  RotatingFile f(Buffered(1 << 20, 4096));
  f.Write("a\n");
  ASSERT_TRUE(timer_.WaitForSleepers(1, 10s));  // armed by the first entry
  f.Write("b\n");
  EXPECT_EQ(ReadFile(log), "");
  timer_.Advance(49ms);
  EXPECT_EQ(timer_.Sleepers(), 1u);  // not due yet
  EXPECT_EQ(ReadFile(log), "");
  timer_.Advance(1ms);
  EXPECT_TRUE(EventuallyReads(log, "a\nb\n"));

  // The next entry arms it again, for its own 50 ms.
  f.Write("c\n");
  ASSERT_TRUE(timer_.WaitForSleepers(1, 10s));
  EXPECT_EQ(ReadFile(log), "a\nb\n");
  timer_.Advance(50ms);
  EXPECT_TRUE(EventuallyReads(log, "a\nb\nc\n"));
}

TEST_F(BufferedFileTest, FullBufferAndLargeEntriesAreWrittenAtOnce) {
  const fs::path log = dir_ / "app.log";
  RotatingFile f(Buffered(1 << 20, 64));
  std::string want;
  for (int i = 0; i < 6; ++i) {
    f.Write("entry-" + std::to_string(i) + "..\n");  // 10 bytes each
    want += "entry-" + std::to_string(i) + "..\n";
  }
  EXPECT_EQ(ReadFile(log), "");  // 60 of 64 bytes gathered
  f.Write("entry-6..\n");
  want += "entry-6..\n";
  EXPECT_EQ(ReadFile(log), want);  // full: written out before Write returned

  // An entry of the buffer's size goes out at once, after the ones gathered before it.
  f.Write("small\n");
  const std::string large(63, 'L');
  f.Write(large + "\n");
  want += "small\n" + large + "\n";
  EXPECT_EQ(ReadFile(log), want);
}

TEST_F(BufferedFileTest, FlushCloseDestructionAndProcessExitWriteOut) {
  const fs::path log = dir_ / "app.log";
  struct Case {
    std::string name;
    std::function<void(std::unique_ptr<RotatingFile>&)> out;
  };
  const Case cases[] = {
      {"Flush", [](auto& f) { f->Flush(); }},
      {"Close", [](auto& f) { f->Close(); }},
      {"Rotate", [](auto& f) { ASSERT_TRUE(f->Rotate()); }},
      {"destructor", [](auto& f) { f.reset(); }},
      {"FlushAllForExit", [](auto&) { FlushAllForExit(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto f = std::make_unique<RotatingFile>(Buffered(1 << 20, 4096));
    f->Write("one\n");
    f->Write("two\n");
    EXPECT_EQ(ReadFile(log), "");
    c.out(f);
    if (f) f->WaitIdle();
    std::vector<std::string> files = Backups();
    files.push_back(ReadFile(log));
    EXPECT_EQ(::fmt::format("{}", ::fmt::join(files, "|")), c.name == "Rotate" ? "one\ntwo\n|" : "one\ntwo\n");
  }
  // After the exit's flush every entry is written at once: the process is ending.
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  RotatingFile f(Buffered(1 << 20, 4096));
  f.Write("one\n");
  FlushAllForExit();
  f.Write("late\n");
  EXPECT_EQ(ReadFile(log), "one\nlate\n");
}

// The rotation counts an entry when it is written to the sink: with a buffer the same entries end
// in the same files, whole, as without one, the gathered ones written out to the file they were
// counted for before it is renamed.
TEST_F(BufferedFileTest, RotationSplitsTheFilesAsWithoutTheBuffer) {
  std::vector<std::string> entries;
  for (int i = 0; i < 300; ++i)  // 3 to 300 bytes: some over the buffer, some over the file's limit
    entries.push_back(::fmt::format("{} {}\n", i, std::string((i * 37) % 298, 'x')));
  auto run = [&](std::size_t buffer) {
    fs::path sub = dir_ / ("b" + std::to_string(buffer));
    Options o = Buffered(256, buffer);
    o.path = (sub / "app.log").string();
    RotatingFile f(o);
    for (const std::string& e : entries)
      f.Write(e);
    f.Flush();
    f.WaitIdle();
    std::vector<std::string> files;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sub))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& n : names)
      if (n != "app.log") files.push_back(Gunzip(sub / n));
    files.push_back(ReadFile(sub / "app.log"));
    return files;
  };
  std::vector<std::string> plain = run(0);
  EXPECT_GT(plain.size(), 30u);
  EXPECT_EQ(run(128), plain);
  EXPECT_EQ(run(1000), plain);
}

// What a process that ends by std::exit or a return from main holds in its buffers reaches the
// file: the service's loggers are never destroyed, so only the exit's flush writes them out.
TEST_F(BufferedFileTest, ExitWritesOutFilesThatAreNeverDestroyed) {
  Options o = Buffered(1 << 20, 4096);
  EXPECT_EXIT(
      {
        auto* f = new RotatingFile(o);
        f->Write("kept\n");
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(ReadFile(o.path), "kept\n");
}

// An exception nothing caught ends the process through std::terminate: the handler main installs
// writes out the logs, then reports and aborts as before.
TEST_F(BufferedFileTest, UncaughtExceptionWritesOutTheFiles) {
  Options o = Buffered(1 << 20, 4096);
  EXPECT_DEATH(
      {
        FlushAllOnTerminate();
        auto* f = new RotatingFile(o);
        f->Write("kept\n");
        // Thrown past a thread's top: std::terminate, as a start-up step's exception past main.
        std::thread([] { throw std::runtime_error("start-up step failed"); }).join();
      },
      "start-up step failed");
  EXPECT_EQ(ReadFile(o.path), "kept\n");
}

// A program fault (verify::Panic, which aborts past atexit) writes the gathered lines out first.
TEST_F(BufferedFileTest, PanicWritesOutTheFiles) {
  Options o = Buffered(1 << 20, 4096);
  EXPECT_DEATH(
      {
        auto* f = new RotatingFile(o);
        f->Write("before the fault\n");
        verify::Panic("invariant broken");
      },
      "panic: invariant broken");
  EXPECT_EQ(ReadFile(o.path), "before the fault\n");
}

// A process logging from several threads gets SIGTERM and ends as the daemon does: its main thread
// takes the signal and returns from main (here: std::exit) while the others go on logging. Every
// line a thread reported as written (after its Write returned) is in the files, in order, whole.
TEST_F(BufferedFileTest, SigtermWhileLoggingLosesNoWrittenLine) {
  constexpr int kThreads = 4;
  constexpr int kReportsBeforeSigterm = 20000;
  struct Report {
    int thread;
    int line;
  };
  auto line = [](int t, int i) {
    return ::fmt::format("t{} n{} {}\n", t, i, std::string(i % 50, static_cast<char>('a' + t)));
  };
  // Written out when 16 KiB are gathered and at the exit, never by the timer (it is not moved).
  Options o = Buffered(64 * 1024, 16 * 1024);
  o.compress = false;

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread: taken by sigwait only
    auto* f = new RotatingFile(o);                 // never destroyed, like the service's logs
    for (int t = 0; t < kThreads; ++t) {
      std::thread([f, t, line, fd = pipe_fds[1]] {
        for (int i = 0;; ++i) {
          f->Write(line(t, i));
          Report r{t, i};
          if (::write(fd, &r, sizeof r) != sizeof r) std::_Exit(9);
        }
      }).detach();
    }
    int sig = 0;
    ::sigwait(&stop, &sig);
    std::exit(0);
  }

  ::close(pipe_fds[1]);
  std::vector<int> reported(kThreads, -1);
  int reports = 0;
  std::string pending;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    pending.append(buf, static_cast<size_t>(n));
    for (; pending.size() >= sizeof(Report); pending.erase(0, sizeof(Report))) {
      Report r;
      std::memcpy(&r, pending.data(), sizeof r);
      ASSERT_TRUE(r.thread >= 0 && r.thread < kThreads);
      EXPECT_EQ(r.line, reported[r.thread] + 1);
      reported[r.thread] = r.line;
      if (++reports == kReportsBeforeSigterm) {
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
      }
    }
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_GE(reports, kReportsBeforeSigterm);

  // Backups oldest first (their stamps sort as time does), then the file in use.
  std::string all;
  int files = 0;
  for (const std::string& n : Names()) {
    if (n == "app.log") continue;
    std::string content = ReadFile(dir_ / n);
    EXPECT_LE(content.size(), 64u * 1024) << n;
    EXPECT_TRUE(content.ends_with('\n')) << n;
    all += content;
    ++files;
  }
  all += ReadFile(dir_ / "app.log");
  EXPECT_GT(files, 3);
  // Only a line the exit cut off while it was being written (never reported) may be incomplete,
  // and only as the very last bytes.
  if (!all.ends_with('\n')) all.erase(all.rfind('\n') + 1);
  std::vector<int> next(kThreads, 0);
  std::istringstream in(all);
  for (std::string l; std::getline(in, l);) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(l.c_str(), "t%d n%d", &t, &i), 2) << l;
    ASSERT_TRUE(t >= 0 && t < kThreads) << l;
    ASSERT_EQ(i, next[t]) << "out of order or missing before: " << l;
    ASSERT_EQ(l + "\n", line(t, i));
    ++next[t];
  }
  for (int t = 0; t < kThreads; ++t)
    EXPECT_GT(next[t], reported[t]) << "thread " << t << ": written up to " << reported[t] << ", in the files up to "
                                    << next[t] - 1;
}

TEST(Options, FromMegabytesAppliesTheDefaultsRule) {
  struct Case {
    int mb, backups, days;
    std::int64_t want_bytes;
    int want_backups;
    int want_days;
  } cases[] = {
      {0, 0, 0, 10 << 20, 5, 0},        {-3, -1, -7, 10 << 20, 5, 0},
      {1, 1, 1, 1 << 20, 1, 1},         {100, 100, 365, 100LL << 20, 100, 365},
      {4096, 5, 0, 4096LL << 20, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::fmt::format("{} MB {} backups {} days", c.mb, c.backups, c.days));
    Options o = Options::FromMegabytes("/x/y.log", c.mb, c.backups, c.days);
    EXPECT_EQ(o.path, "/x/y.log");
    EXPECT_EQ(o.max_size_bytes, c.want_bytes);
    EXPECT_EQ(o.max_backups, c.want_backups);
    EXPECT_EQ(o.max_age.count(), c.want_days);
    EXPECT_TRUE(o.compress);
  }
  Options raw;
  raw.path = "/x/y.log";
  raw.max_size_bytes = 0;
  raw.max_backups = 0;
  RotatingFile f(raw);
  EXPECT_EQ(f.options().max_size_bytes, 10 << 20);
  EXPECT_EQ(f.options().max_backups, 5);
  EXPECT_EQ(f.options().clock, &timex::RealClock());
}

TEST(BackupStamp, FormatsAndParses) {
  using namespace std::chrono;
  EXPECT_EQ(FormatBackupStamp(T0()), "2024-03-05T14-07-09.123");
  EXPECT_EQ(FormatBackupStamp(sys_days{1999y / December / 31} + 23h + 59min + 59s + 999ms),
            "1999-12-31T23-59-59.999");
  EXPECT_EQ(ParseBackupStamp("2024-03-05T14-07-09.123"), floor<milliseconds>(T0()));
  EXPECT_EQ(ParseBackupStamp("2024-02-29T00-00-00.000"), sys_days{2024y / February / 29});
  for (const char* bad : {"2023-02-29T00-00-00.000", "2024-03-05T24-00-00.000", "2024-03-05T14:07:09.123",
                          "2024-03-05T14-07-09.12", "2024-03-05T14-07-09.1234", "2024-03-05 14-07-09.123",
                          "+024-03-05T14-07-09.123", ""}) {
    EXPECT_FALSE(ParseBackupStamp(bad)) << bad;
  }
}

TEST(NewSink, EmptyPathWritesToStderr) {
  auto sink = NewSink(Options{});
  ASSERT_NE(dynamic_cast<StderrSink*>(sink.get()), nullptr);
  ::testing::internal::CaptureStderr();
  sink->Write("to stderr\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to stderr\n");
  Options o;
  o.path = "/nonexistent-dir-never-written/x.log";
  EXPECT_NE(dynamic_cast<RotatingFile*>(NewSink(o).get()), nullptr);
}

}  // namespace
}  // namespace zt::platform::log
