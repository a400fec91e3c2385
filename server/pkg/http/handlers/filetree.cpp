// The daemon's file trees: a name filter over a directory, served below a prefix.
#include <re2/re2.h>

#include <stdexcept>
#include <utility>

#include "platform/http/server/fileserver.h"
#include "platform/http/server/mux.h"
#include "server/pkg/http/handlers/handlers.h"

namespace zt::server::pkg::http::handlers {

namespace srv = platform::http::server;

RegexFilterFileSystem::RegexFilterFileSystem(std::shared_ptr<const FileSystem> fs, std::string_view filter)
    : fs_(std::move(fs)), filter_(std::make_unique<re2::RE2>(filter, re2::RE2::Quiet)) {
  if (!filter_->ok()) throw std::invalid_argument("invalid file filter " + std::string(filter));
}

RegexFilterFileSystem::~RegexFilterFileSystem() = default;

Result<std::unique_ptr<srv::File>> RegexFilterFileSystem::Open(std::string_view name) const {
  if (!re2::RE2::PartialMatch(name, *filter_)) return platform::errors::Fail(srv::ErrPermission());
  return fs_->Open(name);
}

Handler FileTree(std::string_view prefix, std::string dir, std::string pattern) {
  std::string strip(prefix);
  if (strip.ends_with('/')) strip.pop_back();
  Handler serve = srv::FileServer(std::make_shared<RegexFilterFileSystem>(srv::Dir(std::move(dir)), pattern));
  return [strip = std::move(strip), serve = std::move(serve)](const Request& request, ResponseWriter& w) {
    std::string_view path = request.path;
    if (!path.starts_with(strip) || (path.size() > strip.size() && path[strip.size()] != '/')) {
      srv::NotFound(request, w);
      return;
    }
    Request inner = request;
    inner.path = path.size() == strip.size() ? "/" : std::string(path.substr(strip.size()));
    serve(inner, w);
  };
}

}  // namespace zt::server::pkg::http::handlers
