// Static files below a directory: a file's contents, a listing for a directory, 404 for what is not
// there. The request path is taken in clean form with the directory as its root, so no path ("..",
// "%2e%2e", doubled slashes) reaches above it; symbolic links inside the directory are followed.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/server/server.h"

namespace zt::platform::http::server {

// The file name that path (a URL path, already decoded) names below root: root joined with the
// clean form of "/" + path, so that ".." elements stop at root. No trailing slash.
std::string FilePathBelow(std::string_view root, std::string_view path);

// Answers for path (a URL path, already decoded) below root. A directory asked for without a
// trailing slash is redirected (301) to the same name with one; a directory's listing is HTML with
// one link per entry, sorted by name, subdirectories with a trailing slash. Files are sent with a
// Content-Length and a Content-Type from their name's extension, else "text/plain; charset=utf-8"
// for text and "application/octet-stream" for other bytes.
void ServeFile(std::string_view root, std::string_view path, const Request& request, ResponseWriter& w);

// A handler serving request.path below root.
Handler FileServer(std::string root);

}  // namespace zt::platform::http::server
