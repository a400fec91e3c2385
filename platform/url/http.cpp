#include "platform/url/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

#include "platform/strings/strings.h"

namespace zt::platform::url {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlFree>;

std::string GetPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

Result<HTTPURL> ParseHTTP(std::string_view url) {
  UrlPtr u(curl_url());
  if (!u) return errors::Failf("parse URL: out of memory");
  std::string text(url);
  if (text.find('\0') != std::string::npos)
    return errors::Failf("invalid URL {:?}", StripUserInfoAndQuery(url));
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    return errors::Failf("invalid URL \"{}\": {}", StripUserInfoAndQuery(url), curl_url_strerror(rc));
  }
  HTTPURL p;
  p.scheme = GetPart(u.get(), CURLUPART_SCHEME);
  p.scheme = strings::ToLower(p.scheme);
  if (p.scheme != "http" && p.scheme != "https") {
    return errors::Failf("invalid URL \"{}\": unsupported scheme {:?}", StripUserInfoAndQuery(url), p.scheme);
  }
  p.host = GetPart(u.get(), CURLUPART_HOST);
  if (p.host.empty()) return errors::Failf("invalid URL \"{}\": no host", StripUserInfoAndQuery(url));
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') {
    p.host = std::string(p.host.begin() + 1, p.host.end() - 1);
  }
  p.host = strings::ToLower(p.host);
  unsigned char buf[16];
  p.host_is_ip = inet_pton(AF_INET, p.host.c_str(), buf) == 1 ||
                 p.host.find(':') != std::string::npos;  // v6 (with zone)
  std::string port = GetPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  p.port = port.empty() ? 0 : std::stoi(port);
  p.path = GetPart(u.get(), CURLUPART_PATH);
  if (p.path.empty()) p.path.push_back('/');
  return p;
}

std::string StripUserInfoAndQuery(std::string_view url) {
  UrlPtr u(curl_url());
  std::string text(url);
  if (u && text.find('\0') == std::string::npos &&
      curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_OPTIONS, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_QUERY, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
    std::string out = GetPart(u.get(), CURLUPART_URL);
    if (!out.empty()) return out;
  }
  // Unparsable text: keep it recognisable but drop what usually carries secrets.
  auto cut = text.find_first_of("?#");
  if (cut != std::string::npos) text.resize(cut);
  auto at = text.find('@');
  auto scheme = text.find("://");
  if (at != std::string::npos && scheme != std::string::npos && at > scheme)
    text.erase(scheme + 3, at - scheme - 2);
  return text;
}

}  // namespace zt::platform::url
