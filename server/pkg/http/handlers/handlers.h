// Plain HTTP handlers shared by the service's HTTP endpoints: the panic guard and the file trees
// (platform/http/server's file server over a filtered directory).
//
//   mux.Handle("/zeltor/health", ExitOnPanicHandler(restapi::Health{}));
//   mux.Handle("/zeltoragent/", FileTree("/zeltoragent/", dir, R"(/[^/]+\.(mf|ovf|plattimg)$)"));
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/http/server/fileserver.h"
#include "platform/http/server/server.h"

namespace re2 {
class RE2;
}

namespace zt::server::pkg::http::handlers {

using platform::http::server::Handler;
using platform::http::server::Request;
using platform::http::server::ResponseWriter;

// ---- Panic guard ----

// Wraps a handler; an exception escaping it ends the service: the exception's text and the stack of
// the current thread (at most 1 MiB) are logged at error level through the main logger
// ("panic: %v\n\n%s"), then the process sends itself SIGABRT.
class ExitOnPanicHandler {
 public:
  // Called after the log line; the default sends SIGABRT to the own process. Tests replace it.
  using AbortFunc = std::function<void()>;

  explicit ExitOnPanicHandler(Handler handler, AbortFunc abort = {});
  void operator()(const Request& request, ResponseWriter& w) const;

 private:
  Handler handler_;
  AbortFunc abort_;
};

inline constexpr size_t kPanicStackLimit = size_t{1} << 20;

// ---- Files ----
// The static file server is platform/http/server's (fileserver.h); the daemon's file trees add a
// filter of the names they serve.

// Passes names that the filter (RE2, searched anywhere in the name) matches to the wrapped file
// system; refuses every other name with platform::http::server::ErrPermission() without
// touching it.
class RegexFilterFileSystem : public platform::http::server::FileSystem {
 public:
  using FileSystem = platform::http::server::FileSystem;
  using File = platform::http::server::File;

  // An invalid pattern is a programming fault (std::invalid_argument).
  RegexFilterFileSystem(std::shared_ptr<const FileSystem> fs, std::string_view filter);
  ~RegexFilterFileSystem() override;
  Result<std::unique_ptr<File>> Open(std::string_view name) const override;

 private:
  std::shared_ptr<const FileSystem> fs_;
  std::unique_ptr<const re2::RE2> filter_;
};

// Strips prefix from the request path and serves the rest (as "/rest") with the file server over
// RegexFilterFileSystem(Dir(dir), pattern), without listings; paths without the prefix answer 404.
Handler FileTree(std::string_view prefix, std::string dir, std::string pattern);

}  // namespace zt::server::pkg::http::handlers
