#include "platform/file/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/errors/syserror.h"
#include "testing/support/support.h"

namespace zt::platform::file {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The process's umask for the life of the guard.
struct Umask {
  explicit Umask(mode_t m) : saved(::umask(m)) {}
  ~Umask() { ::umask(saved); }
  mode_t saved;
};

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(FdTest, ClosesOnceOnEveryWayOut) {
  int raw[2];
  ASSERT_EQ(::pipe(raw), 0);
  {
    Fd r(raw[0]);
    Fd w(raw[1]);
    Fd moved(std::move(w));
    EXPECT_FALSE(w.valid());
    EXPECT_TRUE(moved);
    moved = std::move(r);  // closes the write end, takes the read end
    EXPECT_EQ(::fcntl(raw[1], F_GETFD), -1);
    EXPECT_EQ(moved.get(), raw[0]);
    const int kept = moved.release();
    EXPECT_FALSE(moved);
    moved.Reset(kept);
    EXPECT_TRUE(moved.Close("pipe"));
    EXPECT_EQ(::fcntl(raw[0], F_GETFD), -1);
    EXPECT_TRUE(moved.Close("pipe"));  // nothing left to close
  }
}

TEST(ReadFileTest, WholeContentAndPathErrors) {
  test::TempDir dir;
  std::string big(100000, 'x');
  big[50000] = '\0';
  const std::string path = test::Must(dir.Write("big", big));
  EXPECT_EQ(ReadFile(path), big);

  auto missing = ReadFile((dir.path() / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "open " + (dir.path() / "none").string() + ": no such file or directory");
  const auto* pe = errors::As<errors::PathError>(missing.error());
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->err, ENOENT);

  auto is_dir = ReadFile(dir.path().string());
  ASSERT_FALSE(is_dir);
  EXPECT_EQ(is_dir.error().Message(), "read " + dir.path().string() + ": is a directory");
}

TEST(WriteFileAtomicTest, CreatesAndReplacesWithExactlyTheMode) {
  test::TempDir dir;
  const fs::path path = dir.path() / "state";
  const Umask mask(077);

  ASSERT_TRUE(WriteFileAtomic(path.string(), "first", 0640));
  EXPECT_EQ(ReadFile(path.string()), "first");
  EXPECT_EQ(ModeOf(path), 0640u);  // not narrowed by the umask

  ASSERT_TRUE(WriteFileAtomic(path.string(), "", 0600));
  EXPECT_EQ(ReadFile(path.string()), "");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"state"});  // no temporary left

  // A bare name lands in the working directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_TRUE(WriteFileAtomic("bare", "b", 0600));
  fs::current_path(cwd);
  EXPECT_EQ(ReadFile((dir.path() / "bare").string()), "b");
}

TEST(WriteFileAtomicTest, FailureLeavesTheOldFileAndNoTemporary) {
  test::TempDir dir;
  const fs::path path = dir.path() / "secret";
  ASSERT_TRUE(WriteFileAtomic(path.string(), "old", 0600));

  // A write that fails half-way: the file size limit stops it after 4 KiB.
  {
    Status st = [&] {
      test::FileSizeLimit limit(4096);
      return WriteFileAtomic(path.string(), std::string(64 * 1024, 'n'), 0600);
    }();
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Message().find("write "), std::string::npos) << st.error().Message();
  }
  EXPECT_EQ(ReadFile(path.string()), "old");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"secret"});

  // The rename fails: the target is a directory.
  fs::create_directory(dir.path() / "sub");
  Status st = WriteFileAtomic((dir.path() / "sub").string(), "x", 0600);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "rename " + (dir.path() / "sub").string() + ": is a directory");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"secret", "sub"}));
  EXPECT_TRUE(fs::is_empty(dir.path() / "sub"));

  // No directory to put the file in.
  EXPECT_FALSE(WriteFileAtomic((dir.path() / "none" / "f").string(), "x", 0600));
  EXPECT_FALSE(WriteFileAtomic((dir.path().string() + "/"), "x", 0600));
}

}  // namespace
// The fixed-name temporary: what is left there is replaced, a symbolic link is never followed, and a
// failure leaves neither the temporary nor a changed target.
TEST(WriteFileAtomicTest, FixedTemporaryNameReplacesWhatIsLeftThere) {
  test::TempDir dir;
  const fs::path path = dir.path() / "account";
  const std::string tmp = path.string() + ".tmp";
  const fs::path outside = dir.path() / "outside";
  const Umask mask(077);

  ASSERT_TRUE(WriteFileAtomic(path.string(), "old", 0600, tmp));
  // A stale file and then a symbolic link at the temporary name.
  ASSERT_TRUE(WriteFileAtomic(tmp, "stale", 0644));
  ASSERT_TRUE(WriteFileAtomic(path.string(), "new", 0640, tmp));
  EXPECT_EQ(ReadFile(path.string()), "new");
  EXPECT_EQ(ModeOf(path), 0640u);
  ASSERT_TRUE(WriteFileAtomic(outside.string(), "untouched", 0600));
  fs::create_symlink(outside, tmp);
  ASSERT_TRUE(WriteFileAtomic(path.string(), "newer", 0600, tmp));
  EXPECT_EQ(ReadFile(path.string()), "newer");
  EXPECT_EQ(ReadFile(outside.string()), "untouched");
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"account", "outside"}));

  // A directory at the temporary name cannot be removed: the write fails, the target stays.
  fs::create_directory(tmp);
  Status st = WriteFileAtomic(path.string(), "lost", 0600, tmp);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "open " + tmp + ": file exists");
  EXPECT_EQ(ReadFile(path.string()), "newer");
  fs::remove(tmp);

  // The two steps: a rename that fails removes the temporary.
  fs::create_directory(dir.path() / "sub");
  ASSERT_TRUE(WriteTemporary(tmp, "x", 0600));
  st = ReplaceWith(tmp, (dir.path() / "sub").string());
  ASSERT_FALSE(st);
  const auto* pe = errors::As<errors::PathError>(st.error());
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->op, "rename");
  EXPECT_FALSE(fs::exists(tmp));
}

TEST(CreateFileExclusiveTest, CreatesOnlyWhereNoNameExists) {
  test::TempDir dir;
  const fs::path path = dir.path() / "key";
  const Umask mask(0);

  ASSERT_TRUE(CreateFileExclusive(path.string(), "first", 0600));
  EXPECT_EQ(ReadFile(path.string()), "first");
  EXPECT_EQ(ModeOf(path), 0600u);  // not widened by the umask either
  EXPECT_EQ(fs::hard_link_count(path), 1u);

  // A second creation, a dangling symbolic link and a directory in its place all refuse, and the
  // name keeps what it was.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "link");
  fs::create_directory(dir.path() / "sub");
  for (const char* name : {"key", "link", "sub"}) {
    Status st = CreateFileExclusive((dir.path() / name).string(), "second", 0600);
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().Message(), "link " + (dir.path() / name).string() + ": file exists");
    const auto* pe = errors::As<errors::PathError>(st.error());
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->err, EEXIST);
  }
  EXPECT_EQ(ReadFile(path.string()), "first");
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"key", "link", "sub"}));  // no temporary left

  EXPECT_FALSE(CreateFileExclusive((dir.path() / "none" / "f").string(), "x", 0600));
}

}  // namespace zt::platform::file
