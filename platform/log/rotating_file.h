// A size-rotating log file with gzip backups and count and age limits.
//
// Entries are appended to Options::path. A write that would make the file exceed max_size_bytes
// first rotates it: the file is renamed to a backup "<stem>-<UTC stamp>.<ext>" (for
// "/var/log/zt/main.log": "main-2024-03-05T14-07-09.123.log"), a new file is started, and a
// background thread owned by the sink compresses the backup to "...log.gz" and then removes backups
// beyond max_backups (oldest first) and those older than max_age, both judged by the stamp in the
// name against the injected clock. Only files matching that backup name pattern are ever touched.
//
// With a buffer (Options::buffer_bytes), entries are gathered in memory and written out with one
// write() per flush: when the gathered bytes reach the buffer's size, flush_interval after the
// first entry gathered since the last flush (a timer on the injected clock), on Flush, before a
// rotation, on Close and destruction, and when the process ends (FlushAllForExit, sink.h). An
// entry counts toward max_size_bytes when it is written to the sink, gathered or not, so the
// rotation decides as it would without the buffer: the gathered entries are written out to the
// file they belong to before it is renamed, and no entry is split across files. A file with a buffer
// owns a timer task: hold it where no static destructor ends it (the process's loggers live in
// never-destroyed slots), since the task machinery's own statics may be gone by then.
//
// I/O failures never reach the writer: the first failure of a kind is reported to standard error
// and the sink keeps going (a later success re-arms the report). Entries gathered when a write
// out fails are dropped with the failure's report.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/log/sink.h"
#include "platform/timex/clock.h"

namespace zt::platform::log {

inline constexpr std::int64_t kDefaultMaxSizeBytes = 10 * 1024 * 1024;
inline constexpr int kDefaultMaxBackups = 5;
// The buffer of the service's log files and how long an entry may wait in it.
inline constexpr std::size_t kDefaultBufferBytes = 64 * 1024;
inline constexpr std::chrono::milliseconds kDefaultFlushInterval{50};

struct Options {
  // The log file. Its directory is created on first write when missing.
  std::string path;
  // Greatest size of the file in bytes; below 1 means kDefaultMaxSizeBytes.
  std::int64_t max_size_bytes = kDefaultMaxSizeBytes;
  // Rotated backups kept; below 1 means kDefaultMaxBackups.
  int max_backups = kDefaultMaxBackups;
  // Backups whose stamp is older than this are removed; zero or less means no age limit.
  std::chrono::days max_age{0};
  // Gzip the rotated backups.
  bool compress = true;
  // Mode of the files the sink creates (the log file and compressed backups), applied exactly
  // (not reduced by the umask). 0640 by default: log lines never carry secrets in the clear, and
  // the group lets the appliance's log collection read them without root. Use 0600 to keep them
  // to the daemon's user alone. An existing log file keeps its mode.
  mode_t file_mode = 0640;
  // Source of the backup stamps and of "now" for the age limit; nullptr means timex::RealClock().
  // Must outlive the sink; it is also read from the sink's background thread.
  const timex::Clock* clock = nullptr;
  // Bytes gathered in memory before they are written out; 0 writes every entry at once. An entry
  // of this size or more is written at once (after the gathered ones).
  std::size_t buffer_bytes = 0;
  // Longest time a gathered entry waits to be written out (measured on clock); below 1 ms means
  // kDefaultFlushInterval.
  std::chrono::milliseconds flush_interval = kDefaultFlushInterval;

  // The options from the configuration's units: size in megabytes (below 1 means 10 MB), backups
  // (below 1 means 5) and age in days (below 1 means no age limit).
  static Options FromMegabytes(std::string path, int max_size_mb, int max_backups, int max_age_days);
};

class RotatingFile final : public Sink {
 public:
  // Opens nothing yet: the file is opened (in append mode, its existing size counting toward
  // max_size_bytes) on the first write. Out-of-range limits are replaced as Options describes.
  explicit RotatingFile(Options options);
  // Writes out the gathered entries, closes the file and finishes pending compression and clean-up.
  ~RotatingFile() override;

  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Appends one whole entry; rotates first when the entry would not fit. An entry larger than
  // max_size_bytes goes alone into a fresh file. Entries are never split across files.
  void Write(std::string_view entry) override;
  // Writes out the gathered entries with one write.
  void Flush() override;
  // Flush, then write every later entry at once.
  void FlushForExit() override;

  // Rotates now, after writing out the gathered entries (a file that is missing or empty is left
  // alone). The error is returned, not reported.
  Status Rotate();

  // Writes out the gathered entries, closes the file and waits for background work. A later Write
  // opens the file again.
  void Close();

  // Blocks until compression and clean-up of earlier rotations have finished.
  void WaitIdle();

  // The options in effect (limits after the defaults rule).
  const Options& options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A RotatingFile for a non-empty path, else a StderrSink.
std::unique_ptr<Sink> NewSink(Options options);

// The stamp of backup names: UTC, milliseconds, no colons ("2024-03-05T14-07-09.123").
std::string FormatBackupStamp(timex::SysTime t);
// The time of a stamp in that form, or nullopt when the text is not exactly one.
std::optional<timex::SysTime> ParseBackupStamp(std::string_view text);

}  // namespace zt::platform::log
