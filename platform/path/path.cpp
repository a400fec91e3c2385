#include "platform/path/path.h"

#include <optional>
#include <vector>

#include "platform/fmt/quote.h"

namespace zt::platform::path {

namespace errors = ::zt::platform::errors;

std::string CleanRooted(std::string_view p) {
  return Clean(std::string("/").append(p));
}

std::string Clean(std::string_view p) {
  const bool rooted = !p.empty() && p.front() == '/';
  std::vector<std::string_view> elems;
  std::size_t climbs = 0;  // leading ".." elements of a path that is not rooted
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view e = p.substr(i, j - i);
    if (e == "..") {
      if (elems.size() > climbs) {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(e);
        ++climbs;
      }
    } else if (!e.empty() && e != ".") {
      elems.push_back(e);
    }
    i = j + 1;
  }
  std::string out;
  out.reserve(p.size());
  if (rooted) out.push_back('/');
  for (std::size_t k = 0; k < elems.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(elems[k]);
  }
  if (out.empty()) out = ".";
  return out;
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/')
    p.remove_suffix(1);
  if (p.empty()) return "/";
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined.append(part);
  }
  if (joined.empty()) return joined;
  return Clean(joined);
}

namespace {

using platform::gofmt::DecodeRune;

// Splits the pattern into its leading stars, the chunk up to the next star outside a set, and the
// rest.
struct Chunk {
  bool star = false;
  std::string_view chunk;
  std::string_view rest;
};

Chunk ScanChunk(std::string_view pattern) {
  Chunk c;
  while (!pattern.empty() && pattern.front() == '*') {
    pattern.remove_prefix(1);
    c.star = true;
  }
  bool in_set = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char ch = pattern[i];
    if (ch == '\\') {
      if (i + 1 < pattern.size()) ++i;
    } else if (ch == '[') {
      in_set = true;
    } else if (ch == ']') {
      in_set = false;
    } else if (ch == '*' && !in_set) {
      break;
    }
  }
  c.chunk = pattern.substr(0, i);
  c.rest = pattern.substr(i);
  return c;
}

// One character of a set (escapes taken), advancing chunk; a bad pattern when none can be read
// or nothing follows it.
Result<char32_t> SetChar(std::string_view& chunk) {
  if (chunk.empty() || chunk.front() == '-' || chunk.front() == ']') return errors::Fail(BadPattern());
  if (chunk.front() == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return errors::Fail(BadPattern());
  }
  auto [r, width] = DecodeRune(chunk);
  chunk.remove_prefix(static_cast<size_t>(width));
  if ((r == platform::gofmt::kRuneError && width == 1) || chunk.empty()) return errors::Fail(BadPattern());
  return r;
}

// Matches chunk (no stars) against the start of s: the rest of s on a match, none when it does
// not match. The whole chunk is read in every case, so that a malformed one is always reported.
Result<std::optional<std::string_view>> MatchChunk(std::string_view chunk, std::string_view s) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk.front()) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          auto [rune, width] = DecodeRune(s);
          r = rune;
          s.remove_prefix(static_cast<size_t>(width));
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk.front() == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        for (int n = 0;; ++n) {
          if (!chunk.empty() && chunk.front() == ']' && n > 0) {
            chunk.remove_prefix(1);
            break;
          }
          ZT_TRY(char32_t lo, SetChar(chunk));
          char32_t hi = lo;
          if (chunk.front() == '-') {
            chunk.remove_prefix(1);
            ZT_TRY(hi, SetChar(chunk));
          }
          if (lo <= r && r <= hi) match = true;
        }
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s.front() == '/') failed = true;
          s.remove_prefix(static_cast<size_t>(DecodeRune(s).width));
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return errors::Fail(BadPattern());
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk.front() != s.front()) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  if (failed) return std::optional<std::string_view>();
  return std::optional<std::string_view>(s);
}

}  // namespace

const Error& BadPattern() {
  static const Error e = errors::New("syntax error in pattern");
  return e;
}

Result<bool> Match(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    Chunk c = ScanChunk(pattern);
    pattern = c.rest;
    if (c.star && c.chunk.empty()) return name.find('/') == std::string_view::npos;
    // At the current position first; the last chunk must use up the name.
    ZT_TRY(std::optional<std::string_view> t, MatchChunk(c.chunk, name));
    if (t && (t->empty() || !pattern.empty())) {
      name = *t;
      continue;
    }
    bool found = false;
    if (c.star) {
      // Then after skipping characters other than "/".
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        ZT_TRY(std::optional<std::string_view> u, MatchChunk(c.chunk, name.substr(i + 1)));
        if (!u) continue;
        if (pattern.empty() && !u->empty()) continue;
        name = *u;
        found = true;
        break;
      }
    }
    if (found) continue;
    // No match; the rest of the pattern must still be well formed.
    while (!pattern.empty()) {
      Chunk rest = ScanChunk(pattern);
      pattern = rest.rest;
      ZT_TRY(std::optional<std::string_view> ignored, MatchChunk(rest.chunk, ""));
      (void)ignored;
    }
    return false;
  }
  return name.empty();
}

std::string QuoteMeta(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    if (ch == '*' || ch == '?' || ch == '[' || ch == ']' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

}  // namespace zt::platform::path
