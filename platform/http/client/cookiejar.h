// The client's cookie store (RFC 6265 storage and retrieval rules), independent of libcurl.
//
// Cookie values are session secrets: nothing here logs them, and callers must not either.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/timex/clock.h"

namespace zt::platform::http::client {

struct Cookie {
  std::string name{};
  std::string value{};   // secret
  std::string domain{};  // lower case, no leading dot; the request host for host-only cookies
  std::string path{};    // "/" or a path prefix
  std::optional<timex::SysTime> expires{};  // nullopt: a session cookie, kept as long as the jar
  bool secure = false;                      // sent over https only
  bool http_only = false;
  // Sent to `domain` exactly, not to its subdomains. SetCookies also makes cookies with an empty
  // domain host-only.
  bool host_only = false;
};

// A parsed Set-Cookie header value before it is bound to a request URL: `domain` is the Domain
// attribute (empty when absent, which makes a host-only cookie), `path` the Path attribute (empty when
// absent or not starting with '/'). nullopt when the header holds no cookie (no '=', empty name, too long).
// Max-Age takes precedence over Expires; expiry times are capped at 400 days after now.
std::optional<Cookie> ParseSetCookie(std::string_view header_value, timex::SysTime now);

// Parses a cookie date (the lenient algorithm of RFC 6265 section 5.1.1), e.g.
// "Wed, 21 Oct 2015 07:28:00 GMT" or "Sunday, 06-Nov-94 08:49:37 GMT".
std::optional<timex::SysTime> ParseCookieDate(std::string_view text);

class CookieJar {
 public:
  // Limits on what servers can make the jar hold; the oldest cookies go first.
  static constexpr size_t kMaxCookieBytes = 4096;  // name plus value
  static constexpr size_t kMaxPerDomain = 50;
  static constexpr size_t kMaxCookies = 3000;

  // clock decides expiry; it must outlive the jar.
  explicit CookieJar(const timex::Clock& clock = timex::RealClock());
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // The cookies to send with a request to url, longest path first, then oldest first.
  // Empty for URLs that do not parse.
  std::vector<Cookie> Cookies(std::string_view url) const;
  // The same as a Cookie header value ("a=1; b=2"); empty when there are none.
  std::string CookieHeader(std::string_view url) const;

  // Stores cookies as if the server at url had set them: an empty domain (or host_only) makes a
  // host-only cookie for url's host, an empty path takes url's default path, an expiry in the past
  // removes the stored cookie of that name, domain and path. Cookies the URL may not set are dropped.
  void SetCookies(std::string_view url, const std::vector<Cookie>& cookies);
  // Stores the Set-Cookie header values of a response from url.
  void SetCookieHeaders(std::string_view url, const std::vector<std::string>& set_cookie_values);

  // Every cookie that has not expired, oldest first.
  std::vector<Cookie> All() const;
  void Clear();

 private:
  struct Entry {
    Cookie cookie;
    timex::SysTime created;
    uint64_t seq;  // insertion order among equal creation times
  };
  void StoreLocked(const std::string& scheme, const std::string& host, bool host_is_ip,
                   const std::string& request_path, Cookie c, timex::SysTime now);
  void PurgeExpiredLocked(timex::SysTime now) const;
  void EnforceLimitsLocked(const std::string& domain);

  const timex::Clock& clock_;
  mutable std::mutex mu_;
  mutable std::vector<Entry> entries_;
  uint64_t next_seq_ = 0;
};

}  // namespace zt::platform::http::client
