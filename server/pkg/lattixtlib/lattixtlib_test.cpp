#include "server/pkg/lattixtlib/lattixtlib.h"

#include <gtest/gtest.h>

#include "server/logger/logger.h"
#include "server/pkg/logger/memory_sink.h"
#include "testing/support/support.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::server::pkg::lattixtlib {
namespace lattixtlib_test {
namespace {

namespace tt = ::zt::trelkit::trel25::types;

tt::Extension Ext(std::string version, std::vector<std::pair<std::string, std::string>> servers) {
  tt::Extension e;
  e.Key = std::string(kLattixExtensionKey);
  e.Version = std::move(version);
  e.Company = "company-secret";
  for (auto& [url, thumb] : servers) e.Server.push_back(tt::ExtensionServerInfo{.Url = url, .ServerThumbprint = thumb});
  return e;
}

Result<LATTIXServerInfoSet> Infos(const tt::Extension& e) { return GetServerInfos(Context::Background(), &e); }

TEST(GetServerInfos, OneEntryPerServerWithAURLInOrder) {
  LATTIXServerInfoSet set =
      test::Must(Infos(Ext("4.1", {{"https://lm-2/api", "AA:BB"}, {"", "CC"}, {"https://lm-1/api", "DD:EE"}})));
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set.String(), "LATTIX Managers: [https://lm-2/api,https://lm-1/api]. Version: 4.1");
  EXPECT_EQ(set.Version(), "4.1");
  EXPECT_EQ(set.Entries()[1]->SSLThumbprint(), "DD:EE");
  EXPECT_EQ(set.URLs()[0].host, "lm-2");
  EXPECT_EQ(LATTIXServerInfoSet().String(), "");
  EXPECT_EQ(LATTIXServerInfoSet().Version(), "");

  // Equal: same entries in the same order; a reorder, another version or thumbprint is not.
  auto same = test::Must(Infos(Ext("4.1", {{"https://lm-2/api", "AA:BB"}, {"https://lm-1/api", "DD:EE"}})));
  EXPECT_TRUE(set.Equal(same));
  struct Case {
    std::string name;
    tt::Extension ext;
  } cases[] = {
      {"reordered", Ext("4.1", {{"https://lm-1/api", "DD:EE"}, {"https://lm-2/api", "AA:BB"}})},
      {"version", Ext("4.2", {{"https://lm-2/api", "AA:BB"}, {"https://lm-1/api", "DD:EE"}})},
      {"thumbprint", Ext("4.1", {{"https://lm-2/api", "aa:bb"}, {"https://lm-1/api", "DD:EE"}})},
      {"shorter", Ext("4.1", {{"https://lm-2/api", "AA:BB"}})},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(set.Equal(test::Must(Infos(c.ext)))) << c.name;
  }
}

TEST(GetServerInfos, Refusals) {
  auto sink = std::make_shared<pkg::logger::MemorySink>();
  auto previous = ::zt::server::logger::SetStdLogForTest(pkg::logger::NewLoggerWith({.output = sink, .level = pkg::logger::Level::kDebug}));
  const Context bg = Context::Background();
  tt::Extension other = Ext("1", {{"https://x", ""}});
  other.Key = "other.key";
  tt::Extension badURL = Ext("1", {{"https://lm-1/api", ""}, {"http://[::1", ""}});
  tt::Extension noServers = Ext("1", {});
  struct Case {
    const tt::Extension* ext;
    std::string error;
  } cases[] = {
      {nullptr, "extension is nil, no Lattix-T extension found"},
      {&other, "extension key 'other.key' unrecognized"},
      {&noServers, "extension 'Server' section is empty. Cannot proceed. " +
                                              std::string(kLattixExtensionKey)},
      {&badURL, "failed to parse LATTIX server url: "},
  };
  for (const Case& c : cases) {
    auto got = GetServerInfos(bg, c.ext);
    ASSERT_FALSE(got) << c.error;
    EXPECT_TRUE(got.error().Message().starts_with(c.error)) << got.error().Message();
  }
  // A missing version is only logged.
  EXPECT_EQ(test::Must(Infos(Ext("", {{"https://lm-1/api", ""}}))).size(), 1u);
  ::zt::server::logger::SetStdLogForTest(previous);
  EXPECT_NE(sink->Text().find("LATTIX extension does not contain server version information"), std::string::npos);
  EXPECT_EQ(sink->Text().find("company-secret"), std::string::npos) << "no record in the log";
}

}  // namespace
}  // namespace lattixtlib_test
}  // namespace zt::server::pkg::lattixtlib
