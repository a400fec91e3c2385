// Query rewriting with the rules of the collector's URL handling: pairs split at '&', "+" and
// %XX decoded, pairs that do not decode (or hold ';') dropped, keys sorted when encoding again.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/pkg/traceevents/traceevents.h"

namespace zt::server::pkg::traceevents {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string SetQueryValues(std::string_view url,
                           const std::vector<std::pair<std::string, std::string>>& values) {
  std::string_view fragment;
  if (auto hash = url.find('#'); hash != std::string_view::npos) {
    fragment = url.substr(hash);
    url = url.substr(0, hash);
  }
  std::string_view raw_query;
  if (auto q = url.find('?'); q != std::string_view::npos) {
    raw_query = url.substr(q + 1);
    url = url.substr(0, q);
  }

  std::map<std::string, std::vector<std::string>> query;
  while (!raw_query.empty()) {
    std::string_view pair = raw_query;
    if (auto amp = raw_query.find('&'); amp != std::string_view::npos) {
      pair = raw_query.substr(0, amp);
      raw_query = raw_query.substr(amp + 1);
    } else {
      raw_query = {};
    }
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::string_view key = pair, value;
    if (auto eq = pair.find('='); eq != std::string_view::npos) {
      key = pair.substr(0, eq);
      value = pair.substr(eq + 1);
    }
    auto k = QueryUnescape(key);
    auto v = QueryUnescape(value);
    if (!k || !v) continue;
    query[*k].push_back(*v);
  }
  for (const auto& [k, v] : values)
    query[k] = {v};

  std::string out(url);
  out.push_back('?');
  bool first = true;
  for (const auto& [k, vs] : query) {
    for (const auto& v : vs) {
      if (!first) out.push_back('&');
      first = false;
      out += QueryEscape(k);
      out.push_back('=');
      out += QueryEscape(v);
    }
  }
  out += fragment;
  return out;
}

}  // namespace zt::server::pkg::traceevents
