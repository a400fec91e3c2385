#include "platform/flags/flags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace zt::platform::flags {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// A set with one flag of each kind, writing to a string stream.
class FlagsTest : public ::testing::Test {
 protected:
  FlagsTest() : fs_("zeltorsvc") {
    fs_.SetOutput(out_);
    verbose_ = fs_.Bool("v", false, "verbose output");
    debug_ = fs_.Bool("debug", true, "debug mode");
    port_ = fs_.Int("port", 8080, "listen `port`");
    count_ = fs_.Int("n", 0, "count");
    config_ = fs_.String("config", "/etc/z.yaml", "config file");
    name_ = fs_.String("name", "", "the name");
    timeout_ = fs_.Duration("timeout", 90s, "request timeout\nper call");
    fs_.Func("mode", "run mode", [this](std::string_view m) -> Status {
      if (m != "fast" && m != "slow") return errors::Fail(errors::New("unknown mode"));
      modes_.emplace_back(m);
      return {};
    });
  }

  std::ostringstream out_;
  FlagSet fs_;
  bool* verbose_;
  bool* debug_;
  int64_t* port_;
  int64_t* count_;
  std::string* config_;
  std::string* name_;
  std::chrono::nanoseconds* timeout_;
  std::vector<std::string> modes_;
};

constexpr std::string_view kUsage =
    "Usage of zeltorsvc:\n"
    "  -config string\n"
    "    \tconfig file (default \"/etc/z.yaml\")\n"
    "  -debug\n"
    "    \tdebug mode (default true)\n"
    "  -mode value\n"
    "    \trun mode\n"
    "  -n int\n"
    "    \tcount\n"
    "  -name string\n"
    "    \tthe name\n"
    "  -port port\n"
    "    \tlisten port (default 8080)\n"
    "  -timeout duration\n"
    "    \trequest timeout\n"
    "    \tper call (default 1m30s)\n"
    "  -v\tverbose output\n";

TEST_F(FlagsTest, DefaultsHoldUntilParsed) {
  EXPECT_FALSE(*verbose_);
  EXPECT_TRUE(*debug_);
  EXPECT_EQ(*port_, 8080);
  EXPECT_EQ(*config_, "/etc/z.yaml");
  EXPECT_EQ(*timeout_, 90s);
  ParseResult r = fs_.Parse(Args{});
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.args.empty());
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(FlagsTest, AcceptsTheGoForms) {
  ParseResult r = fs_.Parse(Args{"-port", "9090", "--n=0x1f", "-config=/tmp/a=b", "--name", "", "-v",
                                 "-debug=false", "-timeout", "1m30.5s", "-mode", "fast", "--mode=slow"});
  ASSERT_TRUE(r.ok()) << r.output;
  EXPECT_EQ(*port_, 9090);
  EXPECT_EQ(*count_, 31);
  EXPECT_EQ(*config_, "/tmp/a=b");
  EXPECT_EQ(*name_, "");
  EXPECT_TRUE(*verbose_);
  EXPECT_FALSE(*debug_);
  EXPECT_EQ(*timeout_, 90500ms);
  EXPECT_EQ(modes_, (Args{"fast", "slow"}));
  EXPECT_TRUE(fs_.IsSet("name"));
  EXPECT_TRUE(fs_.IsSet("debug"));
  EXPECT_EQ(out_.str(), "");
}

TEST_F(FlagsTest, IntegersAndBoolsReadAsGoReadsThem) {
  const std::pair<std::string, int64_t> ints[] = {
      {"-5", -5},
      {"+7", 7},
      {"017", 15},
      {"0o17", 15},
      {"0b101", 5},
      {"0X1F", 31},
      {"1_000", 1000},
      {"0x_1f", 31},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& [text, want] : ints) {
    ASSERT_TRUE(fs_.Parse(Args{"-n", text}).ok()) << text;
    EXPECT_EQ(*count_, want) << text;
  }
  for (std::string t : {"1", "t", "T", "true", "TRUE", "True"}) {
    *verbose_ = false;
    ASSERT_TRUE(fs_.Parse(Args{"-v=" + t}).ok()) << t;
    EXPECT_TRUE(*verbose_) << t;
  }
  for (std::string f : {"0", "f", "F", "false", "FALSE", "False"}) {
    *verbose_ = true;
    ASSERT_TRUE(fs_.Parse(Args{"-v=" + f}).ok()) << f;
    EXPECT_FALSE(*verbose_) << f;
  }
}

TEST_F(FlagsTest, StopsAtTheFirstArgumentThatIsNotAFlag) {
  const std::pair<Args, Args> cases[] = {
      {{"-v", "run", "-port", "1"}, {"run", "-port", "1"}},
      {{"-v", "--", "-port", "1"}, {"-port", "1"}},
      {{"--", "--"}, {"--"}},
      {{"-", "-v"}, {"-", "-v"}},
      {{"-v", "false"}, {"false"}},   // a bool flag never takes the next argument
      {{"-port", "-1", "x"}, {"x"}},  // any other flag does, even when it looks like a flag
      {{"plain"}, {"plain"}},
  };
  for (const auto& [in, rest] : cases) {
    ParseResult r = fs_.Parse(in);
    ASSERT_TRUE(r.ok()) << r.output;
    EXPECT_EQ(r.args, rest);
  }
  EXPECT_EQ(*port_, -1);
}

TEST_F(FlagsTest, ErrorsPrintTheLineAndTheUsage) {
  const std::pair<Args, std::string> cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-v", "-port"}, "flag needs an argument: -port"},
      {{"-port", "abc"}, R"(invalid value "abc" for flag -port: parse error)"},
      {{"-port="}, R"(invalid value "" for flag -port: parse error)"},
      {{"-n", "99999999999999999999"},
       R"(invalid value "99999999999999999999" for flag -n: value out of range)"},
      {{"-n", "9223372036854775808"},
       R"(invalid value "9223372036854775808" for flag -n: value out of range)"},
      {{"-n", "08"}, R"(invalid value "08" for flag -n: parse error)"},
      {{"-n", "1__0"}, R"(invalid value "1__0" for flag -n: parse error)"},
      {{"-n", "0x"}, R"(invalid value "0x" for flag -n: parse error)"},
      {{"-n", "1.5"}, R"(invalid value "1.5" for flag -n: parse error)"},
      {{"-v=maybe"}, R"(invalid boolean value "maybe" for -v: parse error)"},
      {{"-timeout", "10"}, R"(invalid value "10" for flag -timeout: parse error)"},
      {{"-mode", "odd\n"}, R"(invalid value "odd\n" for flag -mode: unknown mode)"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& [in, error] : cases) {
    out_.str("");
    ParseResult r = fs_.Parse(in);
    EXPECT_EQ(r.outcome, Outcome::kError) << error;
    EXPECT_EQ(r.error, error);
    EXPECT_EQ(r.output, error + "\n" + std::string(kUsage));
    EXPECT_EQ(out_.str(), r.output);
    EXPECT_TRUE(r.args.empty());
  }
}

TEST_F(FlagsTest, HelpPrintsTheUsage) {
  for (const Args& in : {Args{"-h"}, Args{"-help"}, Args{"--help"}, Args{"-v", "-h=1", "-port", "x"}}) {
    out_.str("");
    ParseResult r = fs_.Parse(in);
    EXPECT_EQ(r.outcome, Outcome::kHelp);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.output, kUsage);
    EXPECT_EQ(out_.str(), kUsage);
  }
  // Defined as a flag, -h is just that flag.
  bool* h = fs_.Bool("h", false, "hosts");
  EXPECT_TRUE(fs_.Parse(Args{"-h"}).ok());
  EXPECT_TRUE(*h);
}

TEST(FlagsUsageTest, Layout) {
  FlagSet fs("");
  fs.Bool("x", true, "flag x");
  fs.Bool("é", false, "two-byte name");
  fs.Bool("q", false, "quiet as a `mouse`");
  fs.Duration("wait", 0s, "no default shown");
  EXPECT_EQ(fs.Usage(),
            "Usage:\n"
            "  -q mouse\n"
            "    \tquiet as a mouse\n"
            "  -wait duration\n"
            "    \tno default shown\n"
            "  -x\tflag x (default true)\n"
            "  -\u00e9\n"  // names sort by bytes; one letter but two bytes: not on one line
            "    \ttwo-byte name\n");
  fs.SetUsage([](const FlagSet&) { return std::string("usage: tool [flags]\n"); });
  std::ostringstream out;
  fs.SetOutput(out);
  ParseResult r = fs.Parse(Args{"-y"});
  EXPECT_EQ(r.output, "flag provided but not defined: -y\nusage: tool [flags]\n");
  EXPECT_EQ(out.str(), r.output);
}

TEST(FlagsVarTest, BindsVariablesAndSetsThem) {
  FlagSet fs("t");
  bool b = false;
  std::string s;
  int64_t i = 0;
  std::chrono::nanoseconds d{};
  fs.BoolVar(&b, "b", true, "");
  fs.StringVar(&s, "s", "def", "");
  fs.IntVar(&i, "i", 3, "");
  fs.DurationVar(&d, "d", 5s, "");
  EXPECT_TRUE(b);
  EXPECT_EQ(s, "def");
  EXPECT_EQ(i, 3);
  EXPECT_EQ(d, 5s);

  EXPECT_FALSE(fs.IsSet("i"));
  ASSERT_TRUE(fs.Set("i", "42").has_value());
  EXPECT_EQ(i, 42);
  EXPECT_TRUE(fs.IsSet("i"));
  auto bad = fs.Set("d", "soon");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "parse error");
  EXPECT_FALSE(fs.IsSet("d"));
  ASSERT_FALSE(fs.Set("missing", "1").has_value());

  EXPECT_THROW(fs.IntVar(&i, "i", 0, ""), std::logic_error);
  EXPECT_THROW(fs.Bool("-x", false, ""), std::invalid_argument);
  EXPECT_THROW(fs.Bool("a=b", false, ""), std::invalid_argument);
}

TEST(FlagsExitTest, ParseOrExitExitsAsGoPrograms) {
  auto make = [] {
    auto fs = std::make_unique<FlagSet>("prog");
    fs->Int("port", 1, "port");
    return fs;
  };
  EXPECT_EXIT(make()->ParseOrExit(Args{"-h"}), ::testing::ExitedWithCode(0), "Usage of prog:\n  -port int");
  EXPECT_EXIT(make()->ParseOrExit(Args{"-port", "x"}), ::testing::ExitedWithCode(2),
              "invalid value \"x\" for flag -port: parse error\nUsage of prog:");
  const char* argv[] = {"prog", "-port", "7", "rest"};
  auto fs = make();
  EXPECT_EQ(fs->ParseOrExit(4, argv), Args{"rest"});
}

}  // namespace
}  // namespace zt::platform::flags
