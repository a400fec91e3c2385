// Every message id the service's code names must be in the English catalog: a missing one turns
// into "corvel.zeltor.unknown.locerror" in front of the user. The ids are collected from the
// string literals of the product sources (literal arguments and named constants alike), the
// texts from the archive the build makes of server/resources.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file/file.h"
#include "server/pkg/locerror/catalog.h"

namespace zt::server::pkg::locerror {
namespace catalog_ids_test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIdPrefix = "corvel.zeltor.";

bool IdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool Digit(char c) { return c >= '0' && c <= '9'; }

// The string literals of C++ source text, in order, comments left out and literals that only
// white space or comments separate joined into one (as the compiler joins them). Character
// literals, digit separators and raw strings are read as such, so a quote inside them opens no
// literal. The text between the quotes is kept as written (escapes are not decoded).
std::vector<std::string> StringLiterals(std::string_view s) {
  std::vector<std::string> out;
  bool joinable = false;  // the last token was a string literal
  auto add = [&](std::string text) {
    if (joinable) {
      out.back() += text;
    } else {
      out.push_back(std::move(text));
    }
    joinable = true;
  };
  // A quoted literal starting at the opening quote; returns the position after its close.
  auto quoted = [&](std::size_t i, char quote, std::string* text) {
    std::size_t j = i + 1;
    while (j < s.size() && s[j] != quote && s[j] != '\n') j += s[j] == '\\' ? 2 : 1;
    if (text) *text = std::string(s.substr(i + 1, std::min(j, s.size()) - i - 1));
    return std::min(j + 1, s.size());
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (s.substr(i, 2) == "//") {
      i = s.find('\n', i);
      if (i == std::string_view::npos) break;
      continue;
    }
    if (s.substr(i, 2) == "/*") {
      auto end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    if (Digit(c) || (c == '.' && i + 1 < s.size() && Digit(s[i + 1]))) {
      // A number, with its digit separators, exponents and suffixes.
      ++i;
      while (i < s.size()) {
        if ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E' || s[i - 1] == 'p' || s[i - 1] == 'P')) {
          ++i;
        } else if (IdentChar(s[i]) || s[i] == '.' || s[i] == '\'') {
          ++i;
        } else {
          break;
        }
      }
      joinable = false;
      continue;
    }
    if (IdentChar(c)) {
      std::size_t j = i;
      while (j < s.size() && IdentChar(s[j])) ++j;
      const std::string_view word = s.substr(i, j - i);
      const bool prefix = word == "u8" || word == "u" || word == "U" || word == "L";
      const bool raw = word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR";
      if (raw && j < s.size() && s[j] == '"') {
        auto open = s.find('(', j);
        if (open == std::string_view::npos) break;
        const std::string close = ")" + std::string(s.substr(j + 1, open - j - 1)) + "\"";
        auto end = s.find(close, open);
        if (end == std::string_view::npos) end = s.size();
        add(std::string(s.substr(open + 1, end - open - 1)));
        i = std::min(end + close.size(), s.size());
        continue;
      }
      if (prefix && j < s.size() && (s[j] == '"' || s[j] == '\'')) {
        i = j;
        continue;
      }
      i = j;
      joinable = false;
      continue;
    }
    if (c == '"') {
      std::string text;
      i = quoted(i, '"', &text);
      add(std::move(text));
      continue;
    }
    if (c == '\'') {
      i = quoted(i, '\'', nullptr);
      joinable = false;
      continue;
    }
    ++i;
    joinable = false;
  }
  return out;
}

bool IdChar(char c) { return IdentChar(c) || c == '.'; }

struct Scan {
  std::map<std::string, std::set<std::string>> ids;          // id -> files naming it
  std::map<std::string, std::set<std::string>> unfinished;   // literal that only starts an id -> files
  std::size_t files = 0;
};

// The folders of the source tree that hold no product code.
bool SkippedDir(const fs::path& root, const fs::path& dir) {
  const std::string name = dir.filename().string();
  if (name.starts_with(".")) return true;
  if (fs::exists(dir / "CMakeCache.txt")) return true;  // a build tree inside the checkout
  if (dir.parent_path() == root) return name == "testing" || name == "e2e" || name == "bench" || name == "tools";
  return false;
}

Scan ScanSources(const fs::path& root) {
  Scan scan;
  std::vector<fs::path> dirs{root};
  while (!dirs.empty()) {
    fs::path dir = dirs.back();
    dirs.pop_back();
    for (const auto& entry : fs::directory_iterator(dir)) {
      const fs::path& p = entry.path();
      if (entry.is_directory()) {
        if (!entry.is_symlink() && !SkippedDir(root, p)) dirs.push_back(p);
        continue;
      }
      const std::string name = p.filename().string();
      const std::string ext = p.extension().string();
      if ((ext != ".cpp" && ext != ".h") || name.ends_with("_test.cpp")) continue;
      auto text = platform::file::ReadFile(p.string());
      EXPECT_TRUE(text) << p;
      if (!text) continue;
      ++scan.files;
      const std::string rel = fs::relative(p, root).string();
      for (std::string& lit : StringLiterals(*text)) {
        if (!lit.starts_with(kIdPrefix)) continue;
        if (!std::all_of(lit.begin(), lit.end(), IdChar)) continue;  // a text that merely starts with an id
        if (lit.ends_with('.')) {
          scan.unfinished[lit].insert(rel);
        } else {
          scan.ids[lit].insert(rel);
        }
      }
    }
  }
  return scan;
}

std::string Where(const std::set<std::string>& files) {
  std::string out;
  for (const auto& f : files) out += (out.empty() ? "" : ", ") + f;
  return out;
}

TEST(SourceLiterals, CommentsCharactersNumbersAndRawStrings) {
  const std::string src = R"src(
    // "corvel.zeltor.in.a.line.comment"
    /* "corvel.zeltor.in.a.block.comment" */
    constexpr auto kA = "corvel.zeltor.named.constant";
    char q = '"'; auto n = 1'000'000; auto h = 0xFF'FFu; auto e = 1.5e+3;
    f(ctx, "corvel.zeltor." /* joined */ "split.in.two", u8"x\"y");
    auto r = R"x(corvel.zeltor.raw)" still raw)x"sv;
    g('\'', "after");
  )src";
  EXPECT_THAT(StringLiterals(src),
              ::testing::ElementsAre("corvel.zeltor.named.constant", "corvel.zeltor.split.in.two", "x\\\"y",
                                     "corvel.zeltor.raw)\" still raw", "after"));
}

TEST(MessageIds, EveryIdTheSourcesNameIsInTheEnglishCatalog) {
  const fs::path root = ZT_SOURCE_DIR;
  ASSERT_TRUE(fs::is_regular_file(root / "server/pkg/locerror/catalog.h")) << root;
  const Scan scan = ScanSources(root);
  // The scan reached the service's code: a literal argument and a named constant are among the ids.
  ASSERT_GT(scan.files, 100u);
  ASSERT_TRUE(scan.ids.contains("corvel.zeltor.systemerror"));
  ASSERT_TRUE(scan.ids.contains("corvel.zeltor.vmclass.notFound"));

  auto catalog = LoadMsgCatalogFromArchive(ZT_RESOURCE_BUNDLE, "zeltorsvc", "zeltorsvc");
  ASSERT_TRUE(catalog.has_value()) << catalog.error().Message();
  const MessageMap& en = catalog->at("en");
  std::vector<std::string> missing;
  for (const auto& [id, files] : scan.ids)
    if (!en.contains(id)) missing.push_back(id + " (" + Where(files) + ")");
  EXPECT_THAT(missing, ::testing::IsEmpty()) << "message ids without an English text";
  // An id put together at run time cannot be checked here: name the whole id in one literal.
  for (const auto& [lit, files] : scan.unfinished) ADD_FAILURE() << "message id built at run time: " << lit << " (" << Where(files) << ")";
}

}  // namespace
}  // namespace catalog_ids_test
}  // namespace zt::server::pkg::locerror
