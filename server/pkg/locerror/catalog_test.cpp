#include "server/pkg/locerror/catalog.h"

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/pkg/util/locale.h"

namespace zt::server::pkg::locerror {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

struct LineCase {
  std::string contents;
  std::string error;  // empty: success
};

TEST(ReadMsgFile, LineRules) {
  auto ok = readMsgFile(
      "# a comment\n"
      "\n"
      "a.b = x = y\r\n"
      " #hash = kept\n"
      "  spaced  =  text with  inner  spaces \t\n"
      "dup = first\n"
      "dup = second\n"
      "last=no line end");
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_THAT(*ok, ElementsAre(Pair("#hash", "kept"), Pair("a.b", "x = y"), Pair("dup", "second"),
                               Pair("last", "no line end"), Pair("spaced", "text with  inner  spaces")));

  const std::vector<LineCase> bad = {
      {"good = 1\nkey =\nnext = 2\n", "Missing value in msg - key ="},
      {"key =   \r\n", "Missing value in msg - key =   "},
      {"= text\n", "Missing key in msg - = text"},
      {"  = text\n", "Missing key in msg -   = text"},
      {"no separator here\n", "Missing value in msg - no separator here"},
      {"   \n", "Missing value in msg -    "},  // only an empty line is skipped
  };
  for (const auto& c : bad) {
    auto r = readMsgFile(c.contents);
    ASSERT_FALSE(r.has_value()) << c.contents;
    EXPECT_EQ(r.error().Message(), c.error);
  }
}

TEST(ReadMsgFile, EmptyFileGivesEmptyMap) {
  auto r = readMsgFile("");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
}

TEST(ReadMsgFile, LineLengthLimit) {
  std::string longest = "k=" + std::string(kMaxPropertiesLine - 2, 'v');
  auto ok = readMsgFile(longest + "\r\n" + "b=1");
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(ok->at("k").size(), kMaxPropertiesLine - 2);

  for (const std::string& tail : {std::string("\n"), std::string()}) {
    auto r = readMsgFile(longest + "v" + tail);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "properties line too long");
  }
}

TEST(ReadMsgFile, StreamErrorIsReturned) {
  int calls = 0;
  auto r = readMsgFile([&calls](std::span<char> buffer) -> Result<std::size_t> {
    if (calls++ == 0) {
      buffer[0] = 'a';
      return 1;
    }
    return platform::errors::Fail(platform::errors::New("read failed"));
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "read failed");
}

// Writes a zip archive with the given entries into a folder of its own.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = std::filesystem::temp_directory_path() / ("locerror_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string path = (dir_ / "bundle.zip").string();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    for (const auto& [name, contents] : entries) {
      zip_source_t* source = zip_source_buffer(archive, contents.data(), contents.size(), 0);
      EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    EXPECT_EQ(zip_close(archive), 0);  // copies the buffers while they are still alive
    return path;
  }

  static std::vector<std::pair<std::string, std::string>> AllLocales() {
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::string_view locale : util::SupportedLocales) {
      entries.emplace_back(MsgFileName("zeltorsvc", "zeltorsvc", locale),
                           "greeting = hello " + std::string(locale) + "\n");
    }
    return entries;
  }

  std::filesystem::path dir_;
};

TEST_F(ArchiveTest, LoadsEveryLocaleAndIgnoresOtherEntries) {
  auto entries = AllLocales();
  entries.emplace_back("zeltorsvc/zeltorsvc_it.properties", "greeting = ciao\n");
  entries.emplace_back("ZELTORSVC/zeltorsvc_en.properties", "bad line\n");  // case differs
  entries.emplace_back("other/readme.txt", "bad line\n");
  entries.emplace_back("zeltorsvc/zeltorsvc_empty.properties", "");
  auto catalog = LoadMsgCatalogFromArchive(Write(entries), "zeltorsvc", "zeltorsvc");
  ASSERT_TRUE(catalog.has_value()) << catalog.error().Message();
  ASSERT_EQ(catalog->size(), util::SupportedLocales.size());
  for (std::string_view locale : util::SupportedLocales) {
    EXPECT_EQ(catalog->at(std::string(locale)).at("greeting"), "hello " + std::string(locale));
  }
}

TEST_F(ArchiveTest, MissingLocaleFailsAsAWhole) {
  auto entries = AllLocales();
  std::erase_if(entries, [](const auto& e) { return e.first == "zeltorsvc/zeltorsvc_ko.properties"; });
  auto catalog = LoadMsgCatalogFromArchive(Write(entries), "zeltorsvc", "zeltorsvc");
  ASSERT_FALSE(catalog.has_value());
  EXPECT_EQ(catalog.error().Message(), "Missing properties file for [zeltorsvc/zeltorsvc_ko.properties]");
}

TEST_F(ArchiveTest, SeveralMissingLocalesAreAllNamed) {
  auto catalog = LoadMsgCatalogFromArchive(Write(AllLocales()), "bundle", "msgs");
  ASSERT_FALSE(catalog.has_value());
  const std::string& text = catalog.error().Message();
  EXPECT_THAT(text, ::testing::StartsWith("Missing properties file for ["));
  for (std::string_view locale : util::SupportedLocales) {
    EXPECT_THAT(text, HasSubstr(MsgFileName("bundle", "msgs", locale)));
  }
}

TEST_F(ArchiveTest, EmptyLocaleFileGivesEmptyMap) {
  auto entries = AllLocales();
  entries[3].second = "# nothing translated yet\n";
  auto catalog = LoadMsgCatalogFromArchive(Write(entries), "zeltorsvc", "zeltorsvc");
  ASSERT_TRUE(catalog.has_value()) << catalog.error().Message();
  EXPECT_TRUE(catalog->at(std::string(util::SupportedLocales[3])).empty());
}

TEST_F(ArchiveTest, BadLineFailsWithNoCatalog) {
  auto entries = AllLocales();
  entries[1].second = "greeting = hallo\n=oops\n";
  auto catalog = LoadMsgCatalogFromArchive(Write(entries), "zeltorsvc", "zeltorsvc");
  ASSERT_FALSE(catalog.has_value());
  EXPECT_EQ(catalog.error().Message(), "Missing key in msg - =oops");
}

TEST_F(ArchiveTest, UnreadableArchive) {
  auto missing = LoadMsgCatalogFromArchive((dir_ / "absent.zip").string(), "zeltorsvc", "zeltorsvc");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().Message(), HasSubstr("absent.zip"));

  std::string junk = (dir_ / "junk.zip").string();
  FILE* f = std::fopen(junk.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("this is not a zip archive", f);
  std::fclose(f);
  EXPECT_FALSE(LoadMsgCatalogFromArchive(junk, "zeltorsvc", "zeltorsvc").has_value());
}

// The archive the build makes from the catalog in the source tree.
TEST(ShippedBundle, LoadsWithEveryLocale) {
  auto catalog = LoadMsgCatalogFromArchive(ZT_RESOURCE_BUNDLE, "zeltorsvc", "zeltorsvc");
  ASSERT_TRUE(catalog.has_value()) << catalog.error().Message();
  ASSERT_EQ(catalog->size(), util::SupportedLocales.size());
  const MessageMap& en = catalog->at("en");
  for (const char* id :
       {"corvel.zeltor.unknown.locerror", "corvel.zeltor.systemerror", "corvel.zeltor.ioerror",
        "corvel.zeltor.resource.notfound", "corvel.zeltor.k8s.client.general.api.error",
        "corvel.zeltor.dataprovider.db.error", "corvel.zeltor.api.error"}) {
    EXPECT_TRUE(en.contains(id)) << id;
  }
  EXPECT_THAT(en.at("corvel.zeltor.unknown.locerror"), HasSubstr("{0}"));
  for (std::string_view locale : util::SupportedLocales) {
    EXPECT_EQ(catalog->at(std::string(locale)).size(), en.size()) << locale;
  }
}

}  // namespace
}  // namespace zt::server::pkg::locerror
