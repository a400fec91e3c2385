// One datastore file read over the server's file service as a seekable stream: positioned reads
// with HTTP ranges, the last lines of a text file, and following a file that grows (a log).
//
//   object::DatastoreFile f = ds.Open(ctx, "vm-1/brannix.log");
//   ZT_CHECK(f.Tail(10));
//   auto follower = f.Follow(std::chrono::seconds(1));   // reads until follower->Close()
//
// A DatastoreFile is used by one thread at a time; only the follower's Close may come from
// another thread while its Read waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/common/headers.h"
#include "platform/io/io.h"
#include "trelkit/object/datastore.h"

namespace zt::trelkit::object {

// "file does not exist": a file the file service does not have (compare with errors::Is).
const Error& ErrNotExist();

class DatastoreFile;

// The file information of DatastoreFile::Stat.
class FileStat {
 public:
  FileStat(const DatastoreFile* f, platform::http::Headers h) : file_(f), header_(std::move(h)) {}
  // The last element of the file's name ("." when empty).
  std::string Name() const;
  // The file's size as the file knows it when asked (a later request may change it).
  int64_t Size() const;
  uint32_t Mode() const { return 0; }
  std::chrono::system_clock::time_point ModTime() const { return std::chrono::system_clock::now(); }
  bool IsDir() const { return false; }
  // The response headers.
  const platform::http::Headers& Sys() const { return header_; }

 private:
  const DatastoreFile* file_;
  platform::http::Headers header_;
};

class FollowDatastoreFile;

class DatastoreFile final : public platform::io::Reader {
 public:
  DatastoreFile(Datastore d, Context ctx, std::string name);
  DatastoreFile(DatastoreFile&&) noexcept;
  DatastoreFile& operator=(DatastoreFile&&) noexcept;
  ~DatastoreFile() override;

  // Bytes from the current position: first those TailFunc kept, then the open body, else a new
  // GET (with "Range: bytes=<offset>-" past the start). A 404 is ErrNotExist; a 416 (nothing at
  // or past the offset) reads as the end of the file.
  platform::io::ReadResult Read(std::span<char> buf) override;
  // whence 0: from the start, 1: from the current position, 2: from the end (learning the size
  // with Stat first when unknown). "Seek: invalid whence", "Seek: invalid offset" (below 0).
  Result<int64_t> Seek(int64_t offset, int whence);
  // Closes the open body and drops the kept bytes; the position and size stay.
  Status Close();
  // A HEAD of the file: its size and headers.
  Result<FileStat> Stat();
  // Positions the file at its last n lines (TailFunc with "index below n").
  Status Tail(int n);
  // Reads the file backwards in blocks of 16 KiB and stops at the first line (counted from the
  // end, from 0) for which include is false; the following reads return the lines after it.
  Status TailFunc(int lines, const std::function<bool(int, std::string_view)>& include);
  // A reader that waits for the file to grow, polling every interval, until its Close. The file
  // must outlive it.
  std::unique_ptr<FollowDatastoreFile> Follow(std::chrono::milliseconds interval);

 private:
  friend class FileStat;
  friend class FollowDatastoreFile;
  Result<platform::io::Reader*> get();
  Result<soap::Response> request(const std::string& method, const std::map<std::string, std::string>& headers);
  void closeBody();

  Datastore d_;
  Context ctx_;
  std::string name_;
  std::optional<std::string> buf_;
  size_t bufAt_ = 0;
  std::unique_ptr<soap::ResponseBody> body_;
  int64_t length_ = -1;
  int64_t read_ = 0;  // where the open body stands
  int64_t seek_ = 0;  // where the next Read starts
};

// Follows a file: Read waits for new bytes instead of ending, and starts over when the file was
// cut short; a file that is gone ends it. Close (from any thread) lets a waiting Read drain the
// file and end.
class FollowDatastoreFile final : public platform::io::Reader {
 public:
  FollowDatastoreFile(DatastoreFile& f, std::chrono::milliseconds interval) : r_(f), i_(interval) {}
  platform::io::ReadResult Read(std::span<char> buf) override;
  // Raises the stop signal once; never fails and leaves the file open.
  Status Close();

 private:
  DatastoreFile& r_;
  std::chrono::milliseconds i_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;  // the stop signal, raised once
};

}  // namespace zt::trelkit::object
