#include "server/pkg/util/text.h"

#include <algorithm>

namespace zt::server::pkg::util {

namespace {

template <class Out, class In>
Out NormaliseLineBreaks(const In& in) {
  Out out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

}  // namespace

bool contains(std::string_view text, std::span<const std::string> list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool ContainsEmpty(std::span<const std::string> texts) {
  return std::any_of(texts.begin(), texts.end(), [](const std::string& s) { return s.empty(); });
}

std::string ProcessLineBreak(std::string_view text) {
  return NormaliseLineBreaks<std::string>(text);
}

std::vector<std::uint8_t> ProcessLineBreakBytes(std::span<const std::uint8_t> bytes) {
  return NormaliseLineBreaks<std::vector<std::uint8_t>>(bytes);
}

}  // namespace zt::server::pkg::util
