#include "server/cmd/commandline.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zt::server::cmd {
namespace {

struct Case {
  std::vector<std::string> args;
  int exit_code;
  std::string out;           // exact standard output
  std::string err_contains;  // part of standard error
};

TEST(CommandLine, ExitCodesAndTexts) {
  const std::vector<std::string> all = {"-configfile",    "c.yaml", "-logfile",          "m.log",
                                        "-audit-logfile", "a.log",  "-incident-logfile", "i.log"};
  auto with = [&](std::vector<std::string> extra) {
    auto v = all;
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
  };
  const Case cases[] = {
      {{}, 1, "configfile option not specified\n", ""},
      {{"-configfile", "c.yaml"}, 1, "logfile option not specified\n", ""},
      {{"-configfile=c.yaml", "-logfile=m.log"}, 1, "audit-logfile option not specified\n", ""},
      {{"-configfile", "c", "-logfile", "m", "-audit-logfile", "a"},
       1,
       "incident-logfile option not specified\n",
       ""},
      {with({"-port", "abc"}), 2, "", "invalid value \"abc\" for flag -port: parse error"},
      {with({"-unknown"}), 2, "", "flag provided but not defined: -unknown"},
      {{"-h"}, 0, "", "Usage of zeltorsvc:"},
      {{"-help"}, 0, "", "Path to incident log file"},
      {with({"-port", "9000"}), -1, "", ""},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    ParsedCommandLine p = ParseCommandLine("zeltorsvc", c.args, out, err);
    EXPECT_EQ(p.exit_code, c.exit_code) << ::testing::PrintToString(c.args);
    EXPECT_EQ(out.str(), c.out) << ::testing::PrintToString(c.args);
    EXPECT_NE(err.str().find(c.err_contains), std::string::npos) << err.str();
  }
}

TEST(CommandLine, SettingsAndTrailingWords) {
  std::ostringstream out, err;
  ParsedCommandLine p =
      ParseCommandLine("zeltorsvc",
                       {"-configfile", "c.yaml", "-logfile", "m.log", "-audit-logfile", "a.log",
                        "-incident-logfile", "i.log", "-port=9000", "extra", "-words"},
                       out, err);
  ASSERT_EQ(p.exit_code, -1) << err.str();
  EXPECT_EQ(p.line.configfile, "c.yaml");
  EXPECT_EQ(p.line.auditLogfile, "a.log");
  EXPECT_EQ(p.line.incidentLogfile, "i.log");
  EXPECT_EQ(p.line.port, 9000);
  EXPECT_EQ(p.line.trailing, (std::vector<std::string>{"extra", "-words"}));

  ParsedCommandLine d = ParseCommandLine(
      "zeltorsvc", {"-configfile", "c", "-logfile", "m", "-audit-logfile", "a", "-incident-logfile", "i"},
      out, err);
  EXPECT_EQ(d.line.port, 8920);
}

}  // namespace
}  // namespace zt::server::cmd
