#include "rellumrt/l10n/runtime/runtime.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/strings/strings.h"

namespace zt::rellumrt::l10n::runtime {
namespace {

struct Row {
  std::string raw;   // the line as stored
  std::string key;   // trimmed text before the first "="
  std::string text;  // trimmed text after it
};

struct Table {
  std::vector<Row> rows;
  int comments = 0;
  int blanks = 0;
};

Table Parse(std::string_view all) {
  Table t;
  while (!all.empty()) {
    auto nl = all.find('\n');
    std::string_view line = all.substr(0, nl);
    all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
    std::string_view trimmed = platform::strings::TrimSpace(line);
    if (trimmed.empty()) {
      ++t.blanks;
    } else if (trimmed[0] == '#') {
      ++t.comments;
    } else {
      auto eq = trimmed.find('=');
      t.rows.push_back({std::string(line), std::string(platform::strings::TrimSpace(trimmed.substr(0, eq))),
                        std::string(platform::strings::TrimSpace(trimmed.substr(eq + 1)))});
    }
  }
  return t;
}

TEST(RuntimePropertiesTest, HoldsEveryKeyOnceExceptTheDuplicate) {
  Table t = Parse(RuntimeProperties_EN());
  EXPECT_EQ(t.rows.size(), 173u);
  EXPECT_EQ(t.comments, 1);
  EXPECT_GT(t.blanks, 10);
  std::map<std::string, std::vector<std::string>> texts;
  for (const Row& r : t.rows) {
    EXPECT_FALSE(r.key.empty()) << r.raw;
    EXPECT_FALSE(r.text.empty()) << r.raw;
    EXPECT_EQ(r.key.rfind("rellum.", 0), 0u) << r.raw;
    texts[r.key].push_back(r.text);
  }
  EXPECT_EQ(texts.size(), 172u);
  for (const auto& [key, list] : texts) {
    if (key == "rellum.bindings.typeconverter.dict.missing.key") {
      ASSERT_EQ(list.size(), 2u);
      EXPECT_NE(list[0], list[1]);  // the later line must be the one that counts
    } else {
      EXPECT_EQ(list.size(), 1u) << key;
    }
  }
}

TEST(RuntimePropertiesTest, TellingRowsAreStoredAsWritten) {
  Table t = Parse(RuntimeProperties_EN());
  std::map<std::string, const Row*> by_key;
  for (const Row& r : t.rows)
    by_key[r.key] = &r;
  struct Case {
    std::string key;
    std::string raw;
  };
  const std::vector<Case> cases = {
      {"rellum.data.structure.field.missing",
       "rellum.data.structure.field.missing=Field '{fieldName}' missing from structure '{structName}'"},
      {"rellum.data.validate.mismatch",
       "rellum.data.validate.mismatch=Type mismatch - expected an object of type '{expectedType}', but got "
       "'{actualType}'"},
      {"rellum.method.input.invalid", "rellum.method.input.invalid=Invalid input to method '{methodId}'"},
      {"rellum.security.authentication.scheme",
       "rellum.security.authentication.scheme=Expected one of the following schemes {allowedSchemes}, but "
       "got {providedScheme}"},
      {"rellum.protocol.server.rest.unsupported_media_type",
       "rellum.protocol.server.rest.unsupported_media_type=Unsupported media type."},
      {"rellum.metadata.parser.failure",
       "rellum.metadata.parser.failure = metamodel or privilege Parser failed to ingest the given json files "
       ": {msg}"},
      {"rellum.protocol.server.rest.param.invalid_argument",
       "rellum.protocol.server.rest.param.invalid_argument= Request process params failure: {msg}"},
      {"rellum.protocol.client.response.error.unknownContentType",
       "rellum.protocol.client.response.error.unknownContentType=Unknown content type: "},
      {"rellum.protocol.server.response.stream_type_not_acceptable",
       "rellum.protocol.server.response.stream_type_not_acceptable=Request is not acceptable. This API "
       "produces stream response and the client has indicated it can only process mono responses."},
      {"rellum.protocol.server.response.mono_type_not_acceptable",
       "rellum.protocol.server.response.mono_type_not_acceptable=Request is not acceptable. This API "
       "produces mono response and the client has indicated it can only process stream responses."},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(by_key.count(c.key)) << c.key;
    EXPECT_EQ(by_key[c.key]->raw, c.raw);
  }
}

}  // namespace
}  // namespace zt::rellumrt::l10n::runtime
