// The debug listener: diagnostics over HTTP on the loopback interface, started only with the
// service setting "enable_debug".
//
// It serves the process-wide default handler table (DefaultServeMux):
//   /debug/pprof/            index of the pages below (plain text)
//   /debug/pprof/goroutine   the process's threads: id, state and name (from /proc/self/task)
//   /debug/pprof/threadcreate  the same list
//   /debug/pprof/cmdline     the command line, arguments separated by NUL bytes
//   /debug/vars              the published variables as one JSON object (PublishVar): by default
//                            "cmdline", "process" (threads, resident and virtual memory sizes) and
//                            "lockdetector" (report counts of the lock detector)
// There is no sampling profiler; other profile names get 404 "Unknown profile".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/errors/errors.h"
#include "platform/http/server/mux.h"
#include "server/pkg/logger/logger.h"

namespace zt::server::debug {

inline constexpr int pprofPort = 8929;

class DebugListener {
 public:
  ~DebugListener();  // Stop()
  DebugListener(const DebugListener&) = delete;
  DebugListener& operator=(const DebugListener&) = delete;

  // The bound address ("127.0.0.1:8929"); empty when the listener could not start.
  std::string Address() const;
  int Port() const;
  // True until serving ended (failure to start, the listener failed, or Stop).
  bool Serving() const;
  // Closes the listener and its connections and waits for its handlers.
  void Stop();

  struct Impl;

 private:
  friend std::unique_ptr<DebugListener> StartDebugListener(int, pkg::logger::Logger);
  explicit DebugListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Logs info "starting pprof at 127.0.0.1:<port>" to log and serves DefaultServeMux() on that
// address (port 0 picks a free one). When serving ends other than by Stop (for example because the
// port is taken), the error is logged at info level and the listener stays stopped; the service
// goes on. Never null.
std::unique_ptr<DebugListener> StartDebugListener(int port, pkg::logger::Logger log);

// StartDebugListener(pprofPort, the process logger).
std::unique_ptr<DebugListener> startPprof();

// startPprof() when the service configuration's EnableDebug ("enable_debug") is set; otherwise
// nothing listens and the result is null. The entry point calls it once, after the logs are opened,
// and keeps the listener for the life of the process.
std::unique_ptr<DebugListener> EnableDebug();

// The process-wide default handler table, with the pages above registered on first use.
platform::http::server::Mux& DefaultServeMux();

// Adds a variable to /debug/vars: value returns its JSON text, and is called for every request.
// A name already published is refused ("Reuse of exported var name: <name>").
Status PublishVar(std::string name, std::function<std::string()> value);

}  // namespace zt::server::debug
