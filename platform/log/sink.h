// Destinations of log entries. The logger above formats whole entries (usually one line with its
// newline) and hands each to a Sink; a Sink writes every entry whole and never reports failures to
// its caller.
#pragma once

#include <string_view>

namespace zt::platform::log {

class Sink {
 public:
  virtual ~Sink() = default;
  // Writes one whole entry. Safe to call from many threads; never throws for I/O failures.
  virtual void Write(std::string_view entry) = 0;
};

// Writes entries to the process's standard error, each with one write so that entries from
// several threads (and several StderrSinks) never interleave.
class StderrSink final : public Sink {
 public:
  void Write(std::string_view entry) override;
};

// Writes text to standard error under the same lock as StderrSink (used for the sinks' own reports).
void WriteStderr(std::string_view text);

}  // namespace zt::platform::log
