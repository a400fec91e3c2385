// Destinations of log entries. The logger above formats whole entries (usually one line with its
// newline) and hands each to a Sink; a Sink writes every entry whole and never reports failures to
// its caller.
//
// A sink may gather entries in memory and write them out later (RotatingFile with a buffer), so
// that a burst of lines costs one system call. Such a sink registers for the process's exit
// (RegisterForExit): FlushAllForExit writes out every registered sink. It runs from std::atexit (a
// return from main, std::exit) and is called by the roads that end the process without it
// (std::_Exit, std::abort: the service's fatal lines, its shutdown budget, its start-up failures).
#pragma once

#include <string_view>

namespace zt::platform::log {

class Sink {
 public:
  virtual ~Sink() = default;
  // Writes one whole entry. Safe to call from many threads; never throws for I/O failures.
  virtual void Write(std::string_view entry) = 0;
  // Writes out the entries held in memory (nothing for a sink that holds none). Safe to call from
  // many threads.
  virtual void Flush() {}
  // Flush, and from then on write every entry at once: the process is ending, and lines logged
  // while it does (by other threads, destructors) must not wait for a flush that never comes.
  virtual void FlushForExit() { Flush(); }
};

// Writes entries to the process's standard error, each with one write so that entries from
// several threads (and several StderrSinks) never interleave.
class StderrSink final : public Sink {
 public:
  void Write(std::string_view entry) override;
};

// Writes text to standard error under the same lock as StderrSink (used for the sinks' own reports).
void WriteStderr(std::string_view text);

// Adds a sink to the ones FlushAllForExit writes out (and, on the first call, registers
// FlushAllForExit with std::atexit); the sink unregisters itself before it is destroyed.
void RegisterForExit(Sink* sink);
void UnregisterForExit(Sink* sink);
// FlushForExit of every registered sink. Safe from any thread, and more than once.
void FlushAllForExit();
// Installs a terminate handler (an exception nothing caught, ...) that calls FlushAllForExit and then
// the handler it replaces (by default the report of the exception and std::abort). Called by main.
void FlushAllOnTerminate();

}  // namespace zt::platform::log
