// Query rewriting with the rules of the collector's URL handling: pairs split at '&', "+" and
// %XX decoded, pairs that do not decode (or hold ';') dropped, keys sorted when encoding again.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/common/escape.h"
#include "server/pkg/traceevents/traceevents.h"

namespace zt::server::pkg::traceevents {
namespace {

using platform::http::QueryEscape;
using platform::http::QueryUnescape;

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
