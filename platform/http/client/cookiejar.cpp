#include "platform/http/client/cookiejar.h"

#include <algorithm>
#include <chrono>

#include "platform/http/common/headers.h"
#include "platform/strings/strings.h"
#include "platform/url/url.h"

namespace zt::platform::http::client {

namespace {

using std::chrono::days;
using std::chrono::seconds;

constexpr auto kMaxAge = days(400);
constexpr size_t kMaxAttributeBytes = 1024;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// delimiter = %x09 / %x20-2F / %x3B-40 / %x5B-60 / %x7B-7E
bool IsDateDelimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
         (c >= 0x7b && c <= 0x7e);
}

// Reads 1..max digits at the start of s; the token may continue only with a non-digit.
bool LeadingNumber(std::string_view s, size_t min, size_t max, int& value, size_t& used) {
  size_t n = 0;
  while (n < s.size() && IsDigit(s[n]))
    n++;
  if (n < min || n > max) return false;
  value = 0;
  for (size_t i = 0; i < n; i++)
    value = value * 10 + (s[i] - '0');
  used = n;
  return true;
}

bool ParseTime(std::string_view tok, int& h, int& m, int& s) {
  size_t used = 0;
  if (!LeadingNumber(tok, 1, 2, h, used) || used >= tok.size() || tok[used] != ':') return false;
  tok.remove_prefix(used + 1);
  if (!LeadingNumber(tok, 1, 2, m, used) || used >= tok.size() || tok[used] != ':') return false;
  tok.remove_prefix(used + 1);
  return LeadingNumber(tok, 1, 2, s, used);
}

int ParseMonth(std::string_view tok) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  if (tok.size() < 3) return 0;
  std::string p = strings::ToLower(tok.substr(0, 3));
  for (int i = 0; i < 12; i++) {
    if (p == kMonths[i]) return i + 1;
  }
  return 0;
}

// Cookie-octets plus what real servers send; control characters (and so CR/LF) are not allowed.
bool ValidCookieText(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || c == ';';
  });
}

bool DomainMatch(const std::string& host, bool host_is_ip, const std::string& domain) {
  if (host == domain) return true;
  if (host_is_ip || host.size() <= domain.size()) return false;
  return host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::string DefaultPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return "/";
  auto last = path.rfind('/');
  if (last == 0) return "/";
  return std::string(path.substr(0, last));
}

bool PathMatch(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

bool Expired(const Cookie& c, timex::SysTime now) {
  return c.expires && *c.expires <= now;
}

}  // namespace

std::optional<timex::SysTime> ParseCookieDate(std::string_view text) {
  bool have_time = false, have_day = false, have_month = false, have_year = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsDateDelimiter(static_cast<unsigned char>(text[i])))
      i++;
    size_t start = i;
    while (i < text.size() && !IsDateDelimiter(static_cast<unsigned char>(text[i])))
      i++;
    std::string_view tok = text.substr(start, i - start);
    if (tok.empty()) continue;
    size_t used = 0;
    int v = 0;
    if (!have_time && ParseTime(tok, hour, minute, second)) {
      have_time = true;
    } else if (!have_day && LeadingNumber(tok, 1, 2, v, used)) {
      have_day = true;
      day = v;
    } else if (!have_month && ParseMonth(tok) != 0) {
      have_month = true;
      month = ParseMonth(tok);
    } else if (!have_year && LeadingNumber(tok, 2, 4, v, used)) {
      have_year = true;
      year = v;
    }
  }
  if (!have_time || !have_day || !have_month || !have_year) return std::nullopt;
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                  std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return std::nullopt;
  // Clamp far dates so that they fit the clock's range; expiry is capped later anyway.
  if (year > 2200) return std::chrono::sys_days(std::chrono::year(2200) / 1 / 1);
  if (year < 1700) return std::chrono::sys_days(std::chrono::year(1700) / 1 / 1);
  return std::chrono::time_point_cast<timex::SysTime::duration>(
      std::chrono::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) + seconds(second));
}

std::optional<Cookie> ParseSetCookie(std::string_view header_value, timex::SysTime now) {
  std::string_view rest = header_value;
  auto semi = rest.find(';');
  std::string_view pair = rest.substr(0, semi);
  rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view name = TrimOWS(pair.substr(0, eq));
  std::string_view value = TrimOWS(pair.substr(eq + 1));
  if (name.empty() || name.size() + value.size() > CookieJar::kMaxCookieBytes) return std::nullopt;
  if (!ValidCookieText(name) || !ValidCookieText(value) || name.find('=') != std::string_view::npos) {
    return std::nullopt;
  }
  Cookie c;
  c.name = std::string(name);
  c.value = std::string(value);
  std::optional<timex::SysTime> expires, max_age;
  while (!rest.empty()) {
    semi = rest.find(';');
    std::string_view av = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    eq = av.find('=');
    std::string attr = strings::ToLower(TrimOWS(av.substr(0, eq)));
    std::string_view val = eq == std::string_view::npos ? std::string_view() : TrimOWS(av.substr(eq + 1));
    if (val.size() > kMaxAttributeBytes) continue;
    if (attr == "expires") {
      if (auto t = ParseCookieDate(val)) expires = *t;
    } else if (attr == "max-age") {
      if (val.empty() || !(IsDigit(val[0]) || val[0] == '-')) continue;
      if (!std::all_of(val.begin() + 1, val.end(), IsDigit)) continue;
      if (val[0] == '-' && val.size() == 1) continue;
      if (val[0] == '-' || std::all_of(val.begin(), val.end(), [](char ch) { return ch == '0'; })) {
        max_age = timex::SysTime::min();
        continue;
      }
      // Anything longer than 400 days is capped; avoid overflowing on huge numbers.
      long long secs = 0;
      for (char ch : val) {
        secs = secs * 10 + (ch - '0');
        if (secs > std::chrono::duration_cast<seconds>(kMaxAge).count()) break;
      }
      max_age = now + std::min<seconds>(seconds(secs), kMaxAge);
    } else if (attr == "domain") {
      if (val.empty()) continue;
      if (val.front() == '.') val.remove_prefix(1);
      c.domain = strings::ToLower(val);
    } else if (attr == "path") {
      c.path = (val.empty() || val.front() != '/') ? std::string() : std::string(val);
    } else if (attr == "secure") {
      c.secure = true;
    } else if (attr == "httponly") {
      c.http_only = true;
    }
  }
  if (max_age) {
    c.expires = *max_age;
  } else if (expires) {
    c.expires = std::min(*expires, now + std::chrono::duration_cast<timex::SysTime::duration>(kMaxAge));
  }
  c.host_only = c.domain.empty();
  return c;
}

CookieJar::CookieJar(const timex::Clock& clock) : clock_(clock) {}

void CookieJar::PurgeExpiredLocked(timex::SysTime now) const {
  std::erase_if(entries_, [&](const Entry& e) { return Expired(e.cookie, now); });
}

std::vector<Cookie> CookieJar::Cookies(std::string_view url) const {
  auto u = url::ParseHTTP(url);
  if (!u) return {};
  timex::SysTime now = clock_.Now();
  std::lock_guard l(mu_);
  PurgeExpiredLocked(now);
  std::vector<const Entry*> matched;
  for (const Entry& e : entries_) {
    const Cookie& c = e.cookie;
    bool domain_ok = c.host_only ? u->host == c.domain : DomainMatch(u->host, u->host_is_ip, c.domain);
    if (!domain_ok || !PathMatch(u->path, c.path)) continue;
    if (c.secure && u->scheme != "https") continue;
    matched.push_back(&e);
  }
  std::stable_sort(matched.begin(), matched.end(), [](const Entry* a, const Entry* b) {
    if (a->cookie.path.size() != b->cookie.path.size()) return a->cookie.path.size() > b->cookie.path.size();
    if (a->created != b->created) return a->created < b->created;
    return a->seq < b->seq;
  });
  std::vector<Cookie> out;
  out.reserve(matched.size());
  for (const Entry* e : matched)
    out.push_back(e->cookie);
  return out;
}

std::string CookieJar::CookieHeader(std::string_view url) const {
  std::string out;
  for (const Cookie& c : Cookies(url)) {
    if (!out.empty()) out += "; ";
    out += c.name;
    out += '=';
    out += c.value;
  }
  return out;
}

void CookieJar::StoreLocked(const std::string& scheme, const std::string& host, bool host_is_ip,
                            const std::string& request_path, Cookie c, timex::SysTime now) {
  if (c.name.empty() || c.name.size() + c.value.size() > kMaxCookieBytes || !ValidCookieText(c.name) ||
      !ValidCookieText(c.value) || c.name.find('=') != std::string::npos) {
    return;
  }
  if (c.domain.starts_with('.')) c.domain.erase(0, 1);
  c.domain = strings::ToLower(c.domain);
  if (c.host_only || c.domain.empty()) {
    if (!c.domain.empty() && c.domain != host) return;
    c.domain = host;
    c.host_only = true;
  } else {
    if (!DomainMatch(host, host_is_ip, c.domain)) return;
    // Without a public-suffix list, refuse at least top-level domains ("com") for other hosts.
    if (c.domain != host && c.domain.find('.') == std::string::npos) return;
    // A Domain attribute equal to an IP address host still means that address only.
    if (host_is_ip) c.host_only = true;
  }
  if (c.path.empty() || c.path.front() != '/') c.path = DefaultPath(request_path);
  // A plain-http origin may not set (or replace) Secure cookies.
  bool secure_origin = scheme == "https";
  if (c.secure && !secure_origin) return;

  auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.cookie.name == c.name && e.cookie.domain == c.domain && e.cookie.path == c.path;
  });
  if (same != entries_.end() && same->cookie.secure && !secure_origin) return;
  if (Expired(c, now)) {
    if (same != entries_.end()) entries_.erase(same);
    return;
  }
  if (same != entries_.end()) {
    same->cookie = std::move(c);  // keeps its creation time
    return;
  }
  std::string domain = c.domain;
  entries_.push_back(Entry{std::move(c), now, next_seq_++});
  EnforceLimitsLocked(domain);
}

void CookieJar::EnforceLimitsLocked(const std::string& domain) {
  auto oldest = [](const Entry& a, const Entry& b) {
    return a.created != b.created ? a.created < b.created : a.seq < b.seq;
  };
  size_t in_domain = std::count_if(entries_.begin(), entries_.end(),
                                   [&](const Entry& e) { return e.cookie.domain == domain; });
  while (in_domain > kMaxPerDomain) {
    auto victim = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->cookie.domain == domain && (victim == entries_.end() || oldest(*it, *victim))) victim = it;
    }
    entries_.erase(victim);
    in_domain--;
  }
  while (entries_.size() > kMaxCookies) {
    entries_.erase(std::min_element(entries_.begin(), entries_.end(), oldest));
  }
}

void CookieJar::SetCookies(std::string_view url, const std::vector<Cookie>& cookies) {
  auto u = url::ParseHTTP(url);
  if (!u) return;
  timex::SysTime now = clock_.Now();
  std::lock_guard l(mu_);
  PurgeExpiredLocked(now);
  for (const Cookie& c : cookies)
    StoreLocked(u->scheme, u->host, u->host_is_ip, u->path, c, now);
}

void CookieJar::SetCookieHeaders(std::string_view url, const std::vector<std::string>& set_cookie_values) {
  auto u = url::ParseHTTP(url);
  if (!u) return;
  timex::SysTime now = clock_.Now();
  std::lock_guard l(mu_);
  PurgeExpiredLocked(now);
  for (const std::string& v : set_cookie_values) {
    auto c = ParseSetCookie(v, now);
    if (c) StoreLocked(u->scheme, u->host, u->host_is_ip, u->path, std::move(*c), now);
  }
}

std::vector<Cookie> CookieJar::All() const {
  timex::SysTime now = clock_.Now();
  std::lock_guard l(mu_);
  PurgeExpiredLocked(now);
  std::vector<const Entry*> sorted;
  for (const Entry& e : entries_)
    sorted.push_back(&e);
  std::sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) {
    return a->created != b->created ? a->created < b->created : a->seq < b->seq;
  });
  std::vector<Cookie> out;
  for (const Entry* e : sorted)
    out.push_back(e->cookie);
  return out;
}

void CookieJar::Clear() {
  std::lock_guard l(mu_);
  entries_.clear();
}

}  // namespace zt::platform::http::client
