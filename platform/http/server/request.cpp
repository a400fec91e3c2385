#include <exception>
#include <mutex>
#include <string>

#include "platform/http/server/server.h"

#include "platform/http/common/escape.h"
#include "platform/strings/strings.h"
#include "platform/sync/setting.h"

namespace zt::platform::http::server {

std::string_view StatusText(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

const Error& ErrBodyNotAllowed() {
  static const Error e = errors::New("http: request method or response status code does not allow body");
  return e;
}

const Error& ErrContentLength() {
  static const Error e = errors::New("http: wrote more than the declared Content-Length");
  return e;
}

const Error& ErrHijacked() {
  static const Error e = errors::New("http: connection has been hijacked");
  return e;
}

Result<std::unique_ptr<HijackedConn>> ResponseWriter::Hijack() {
  return errors::Failf("http: this response writer cannot hijack its connection");
}

std::string_view ConnStateName(ConnState state) {
  switch (state) {
    case ConnState::kNew:
      return "new";
    case ConnState::kActive:
      return "active";
    case ConnState::kIdle:
      return "idle";
    case ConnState::kHijacked:
      return "hijacked";
    case ConnState::kClosed:
      return "closed";
  }
  return "unknown";
}

namespace {

sync::Setting<PanicHook, std::mutex>& ProcessHook() {
  static sync::Setting<PanicHook, std::mutex> hook;
  return hook;
}

}  // namespace

PanicHook SetPanicHook(PanicHook hook) {
  return ProcessHook().Exchange(std::move(hook));
}

// The hook a server without its own uses at the time of the panic.
PanicHook CurrentPanicHook() {
  return ProcessHook().Get();
}

std::string DescribeException(std::exception_ptr e) {
  if (!e) return "no exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

Status ParseRequestTarget(std::string_view target, Request& r) {
  r.target = std::string(target);
  r.raw_query.clear();
  if (target == "*") {
    r.path.assign(1, '*');
    return {};
  }
  std::string_view rest = target;
  if (r.method == "CONNECT" && !rest.empty() && rest[0] != '/' && rest.find("://") == std::string_view::npos) {
    // Authority form: "host:port" names where the tunnel leads.
    r.host = std::string(rest);
    r.path.clear();
    return {};
  }
  if (strings::HasPrefixFold(rest, "http://") || strings::HasPrefixFold(rest, "https://")) {
    size_t start = rest.find("://") + 3;
    size_t end = rest.find_first_of("/?", start);
    std::string_view authority = rest.substr(start, end == std::string_view::npos ? end : end - start);
    if (r.host.empty()) r.host = std::string(authority);
    rest = end == std::string_view::npos ? std::string_view("/") : rest.substr(end);
  }
  size_t q = rest.find('?');
  std::string_view raw_path = rest.substr(0, q);
  if (q != std::string_view::npos) r.raw_query = std::string(rest.substr(q + 1));
  if (raw_path.empty()) raw_path = "/";
  if (raw_path[0] != '/') return errors::Fail(errors::New("http: invalid request target"));
  auto path = PathUnescape(raw_path);
  if (!path) return errors::Fail(errors::New("http: invalid URL escape in request target"));
  r.path = std::move(*path);
  return {};
}

}  // namespace zt::platform::http::server
