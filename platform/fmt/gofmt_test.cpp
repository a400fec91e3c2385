#include "platform/fmt/gofmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace zt::platform::gofmt {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

struct Color {
  std::string String() const { return "red"; }
};

enum class Level { kLow = 1, kHigh = 7 };

struct Point {
  int x, y;
};

}  // namespace
}  // namespace zt::platform::gofmt

template <>
struct fmt::formatter<zt::platform::gofmt::Point> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zt::platform::gofmt::Point& p, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "({},{})", p.x, p.y);
  }
};

namespace zt::platform::gofmt {
namespace {

struct Case {
  std::string got;
  std::string want;
};

void ExpectAll(std::initializer_list<Case> cases) {
  int row = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want) << "row " << row;
    ++row;
  }
}

TEST(GofmtVTest, RendersKindsAsGoPrintsThem) {
  std::unordered_map<std::string, int> unordered{{"zeta", 1}, {"alpha", 2}, {"mid", 3}};
  const char* null_text = nullptr;
  ExpectAll({
      {V(true), "true"},
      {V(false), "false"},
      {V(42), "42"},
      {V(-7L), "-7"},
      {V(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {V(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {V(uint8_t{200}), "200"},
      {V('x'), "x"},
      {V(1.5), "1.5"},
      {V("text"), "text"},
      {V(std::string("a b")), "a b"},
      {V(std::string_view("sv")), "sv"},
      {V(std::filesystem::path("/etc/z.yaml")), "/etc/z.yaml"},
      {Sprintf("%q|%T", std::filesystem::path("a b"), std::filesystem::path()), R"("a b"|string)"},
      {V(null_text), "<nil>"},
      {V(nullptr), "<nil>"},
      {V(std::optional<int>{}), "<nil>"},
      {V(std::optional<std::string>{"set"}), "set"},
      {V(1500ms), "1.5s"},
      {V(std::chrono::seconds(90)), "1m30s"},
      {V(999us), "999\u00b5s"},
      {V(errors::New("boom")), "boom"},
      {V(Color{}), "red"},
      {V(Level::kHigh), "7"},
      {V(Point{1, 2}), "(1,2)"},
      // Lists and maps.
      {V(Strings{}), "[]"},
      {V(Strings{"a", "b"}), "[a b]"},
      {V(std::vector<Strings>{{"a", "b"}, {"c"}, {}}), "[[a b] [c] []]"},
      {V(std::list<int>{3, 1}), "[3 1]"},
      {V(std::set<std::string>{"y", "x"}), "[x y]"},
      {V(std::array<bool, 2>{true, false}), "[true false]"},
      {V(std::vector<uint8_t>{104, 105}), "[104 105]"},
      {V(std::vector<std::optional<int>>{1, std::nullopt}), "[1 <nil>]"},
      {V(std::map<std::string, int>{}), "map[]"},
      {V(std::map<std::string, int>{{"k2", 2}, {"k", 1}}), "map[k:1 k2:2]"},
      {V(unordered), "map[alpha:2 mid:3 zeta:1]"},
      {V(std::map<int, Strings>{{10, {"x"}}, {9, {}}}), "map[9:[] 10:[x]]"},
      {V(std::map<std::string, std::chrono::milliseconds>{{"t", 250ms}}), "map[t:250ms]"},
  });
}

TEST(GofmtVTest, FloatsUseShortestFormAndGoExponents) {
  ExpectAll({
      {V(1.0), "1"},
      {V(0.1), "0.1"},
      {V(-0.0), "-0"},
      {V(123456.0), "123456"},
      {V(1234567.0), "1.234567e+06"},
      {V(1e6), "1e+06"},
      {V(123456789.0), "1.23456789e+08"},
      {V(1e21), "1e+21"},
      {V(0.0001), "0.0001"},
      {V(0.00001), "1e-05"},
      {V(1e-100), "1e-100"},
      {V(0.1f), "0.1"},
      {V(static_cast<double>(0.1f)), "0.10000000149011612"},
      {V(100.0f / 3), "33.333332"},
      {V(std::numeric_limits<double>::infinity()), "+Inf"},
      {V(-std::numeric_limits<double>::infinity()), "-Inf"},
      {V(std::nan("")), "NaN"},
  });
}

TEST(GofmtSprintfTest, Integers) {
  ExpectAll({
      {Sprintf("%d", 12345), "12345"},
      {Sprintf("%v", -12), "-12"},
      {Sprintf("%+d|%+v", 12, 12), "+12|12"},
      {Sprintf("% d|% d", 12, -12), " 12|-12"},
      {Sprintf("%5d|%-5d|", 12, 12), "   12|12   |"},
      {Sprintf("%05d|%05d", 12, -12), "00012|-0012"},
      {Sprintf("%-05d|", 12), "12   |"},
      {Sprintf("%.3d|%6.3d|%.0d|%3.0d|", 7, -7, 0, 0), "007|  -007||   |"},
      {Sprintf("%x %X %#x %#X", 255, 255, 255, 255), "ff FF 0xff 0XFF"},
      {Sprintf("%x", -255), "-ff"},
      {Sprintf("%#08x", 255), "0x000000ff"},
      {Sprintf("%o %#o %O %b %#b", 8, 8, 8, 5, 5), "10 010 0o10 101 0b101"},
      {Sprintf("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Sprintf("%x", std::numeric_limits<int64_t>::min()), "-8000000000000000"},
      {Sprintf("%c|%c|%c", 0x4e16, 'A', -1), "\u4e16|A|\ufffd"},
      {Sprintf("%q|%+q|%q", 'x', 0x4e16, '\n'), R"('x'|'\u4e16'|'\n')"},
      {Sprintf("%U|%#U|%#U", 0x1F642, 0x4e16, 0x0a), "U+1F642|U+4E16 '\u4e16'|U+000A"},
      {Sprintf("%v %s %d %q", 'a', 'a', 'a', 'a'), "a a 97 'a'"},
      {Sprintf("%d", Level::kLow), "1"},
  });
}

TEST(GofmtSprintfTest, Strings) {
  ExpectAll({
      {Sprintf("%s|%v", "abc", std::string("def")), "abc|def"},
      {Sprintf("%5s|%-5s|", "abc", "abc"), "  abc|abc  |"},
      {Sprintf("%05s", "abc"), "  abc"},
      {Sprintf("%4s|", "\u65e5\u672c"), "  \u65e5\u672c|"},  // width counts runes
      {Sprintf("%.2s|%.5s", "\u65e5\u672c\u8a9e", "ab"), "\u65e5\u672c|ab"},
      {Sprintf("%q", "a\tb\"c"), R"("a\tb\"c")"},
      {Sprintf("%+q", "\u65e5\u672c"), R"("\u65e5\u672c")"},
      {Sprintf("%#q|%#q", "abc", "a`b"), "`abc`|\"a`b\""},
      {Sprintf("%8q|%-8q|", "ab", "ab"), R"(    "ab"|"ab"    |)"},
      {Sprintf("%.1q", "\u65e5\u672c"), "\"\u65e5\""},
      {Sprintf("%x|%X|% x|%#x|% #X", "hi", "hi", "hi", "hi", "hi"), "6869|6869|68 69|0x6869|0X68 0X69"},
      {Sprintf("%.1x|%6x|%-6x|", "hi", "hi", "hi"), "68|  6869|6869  |"},
      {Sprintf("%x|%5x|", "", ""), "|     |"},
      {Sprintf("%t %v", true, false), "true false"},
      {Sprintf("%6t|%-6v|", true, false), "  true|false |"},
  });
}

TEST(GofmtSprintfTest, Floats) {
  const double inf = std::numeric_limits<double>::infinity();
  ExpectAll({
      {Sprintf("%f|%.2f|%.0f", 1.0, 3.14159, 2.5), "1.000000|3.14|2"},
      {Sprintf("%.2f", 2.675), "2.67"},  // the double just below 2.675
      {Sprintf("%8.3f|%-8.3f|", 3.14159, 3.14159), "   3.142|3.142   |"},
      {Sprintf("%08.3f|%08.3f", -3.14159, 3.14159), "-003.142|0003.142"},
      {Sprintf("%+.1f|% .1f|%+.1f", 1.0, 1.0, -1.0), "+1.0| 1.0|-1.0"},
      {Sprintf("%e|%E|%.2e", 1234.5678, 1234.5678, 0.0), "1.234568e+03|1.234568E+03|0.00e+00"},
      {Sprintf("%e", 1e-300), "1.000000e-300"},
      {Sprintf("%g|%g|%G", 0.5, 1e-10, 1e-10), "0.5|1e-10|1E-10"},
      {Sprintf("%.3g|%.3g|%.3g|%.0g", 1234.5678, 1.0, 100000.0, 7.5), "1.23e+03|1|1e+05|8"},
      {Sprintf("%.5g|%.10g", 123.0, 1.0 / 3), "123|0.3333333333"},
      {Sprintf("%v|%f|%5.1f|%05v", inf, -inf, std::nan(""), inf), "+Inf|-Inf|  NaN| +Inf"},
      {Sprintf("%+v|% f", std::nan(""), std::nan("")), "NaN| NaN"},
      {Sprintf("%+f", std::nan("")), "+NaN"},
      {Sprintf("%.2f|%v", 1.5f, 1.5f), "1.50|1.5"},
      {Sprintf("%6.2v|", 3.14159), "   3.1|"},
  });
}

TEST(GofmtSprintfTest, ComposedValuesApplyTheVerbToEachItem) {
  ExpectAll({
      {Sprintf("%v|%+v|%s", Strings{"a", "b"}, Strings{"a"}, Strings{"x", "y"}), "[a b]|[a]|[x y]"},
      {Sprintf("%q", Strings{"a", "b c"}), R"(["a" "b c"])"},
      {Sprintf("%d", std::vector<int>{1, 2}), "[1 2]"},
      {Sprintf("%03d", std::vector<int>{1, 2}), "[001 002]"},
      {Sprintf("%5v|", std::vector<int>{1, 2}), "[    1     2]|"},
      {Sprintf("%d", Strings{"a"}), "[%!d(string=a)]"},
      {Sprintf("%q", std::map<std::string, std::string>{{"k", "v"}}), R"(map["k":"v"])"},
      {Sprintf("%v", std::map<std::string, Strings>{{"b", {"x"}}, {"a", {}}}), "map[a:[] b:[x]]"},
      // Lists of bytes are strings for %s, %q and %x, numbers otherwise.
      {Sprintf("%s|%q|%x|% X|%v", std::vector<uint8_t>{'h', 'i'}, std::vector<uint8_t>{'h', 'i'},
               std::vector<uint8_t>{1, 171}, std::vector<uint8_t>{1, 171}, std::vector<uint8_t>{1, 171}),
       R"(hi|"hi"|01ab|01 AB|[1 171])"},
      {Sprintf("%v|%d", std::optional<int>{}, std::optional<int>{5}), "<nil>|5"},
      {Sprintf("%s|%8v|", std::optional<int>{}, nullptr), "%!s(<nil>)|   <nil>|"},
  });
}

TEST(GofmtSprintfTest, DurationsErrorsAndStringers) {
  ExpectAll({
      {Sprintf("%v|%s|%q", 1500ms, 2h, 250us), "1.5s|2h0m0s|\"250\u00b5s\""},
      {Sprintf("%d|%x", 1s, 1s), "1000000000|3173"},  // %x of a Stringer is its text in hex
      {Sprintf("%8v|%-8v|", 1500ms, 1500ms), "    1.5s|1.5s    |"},
      {Sprintf("%f", 1s), "%!f(time.Duration=1s)"},
      {Sprintf("%T %T", 1s, std::chrono::minutes(1)), "time.Duration time.Duration"},
      {Sprintf("failed: %v", errors::Wrap(errors::New("no such file"), "open config")),
       "failed: open config: no such file"},
      {Sprintf("%q|%d", errors::New("boom"), errors::New("boom")), R"("boom"|%!d(error=boom))"},
      {Sprintf("%v|%s|%q|%5s", Color{}, Color{}, Color{}, Color{}), R"(red|red|"red"|  red)"},
      {Sprintf("%v|%q|%d", Point{1, 2}, Point{1, 2}, Point{1, 2}),
       R"x((1,2)|"(1,2)"|%!d(zt::platform::gofmt::(anonymous namespace)::Point=(1,2)))x"},
  });
}

TEST(GofmtSprintfTest, WrongAndMissingArgumentsReadAsGo) {
  ExpectAll({
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("%s", 3), "%!s(int=3)"},
      {Sprintf("%d", true), "%!d(bool=true)"},
      {Sprintf("%d", 1.5), "%!d(float64=1.5)"},
      {Sprintf("%t", 1), "%!t(int=1)"},
      {Sprintf("%x", 1.5), "%!x(float64=1.5)"},
      {Sprintf("%z", int64_t{1}), "%!z(int64=1)"},
      {Sprintf("%\u00e4", 1), "%!\u00e4(int=1)"},
      {Sprintf("%5d", "x"), "%!d(string=    x)"},
      {Sprintf("%d", nullptr), "%!d(<nil>)"},
      {Sprintf("%d items"), "%!d(MISSING) items"},
      {Sprintf("%s and %s", "a"), "a and %!s(MISSING)"},
      {Sprintf("%"), "%!(NOVERB)"},
      {Sprintf("%-"), "%!(NOVERB)"},
      {Sprintf("%!"), "%!!(MISSING)"},
      {Sprintf("hi", 1), "hi%!(EXTRA int=1)"},
      {Sprintf("%d", 1, "a", nullptr, 2.5), "1%!(EXTRA string=a, <nil>, float64=2.5)"},
      {Sprintf("%d", 1, Strings{"x"}), "1%!(EXTRA []string=[x])"},
      {Sprintf("100%% %d%%", 5), "100% 5%"},
      {Sprintf("%T|%T|%T|%T", 1u, 'c', std::map<std::string, std::vector<double>>{}, std::optional<int>{}),
       "uint|int32|map[string][]float64|*int"},
  });
}

TEST(GofmtSprintfTest, StarWidthsAndArgumentIndexes) {
  ExpectAll({
      {Sprintf("%*d|", 5, 3), "    3|"},
      {Sprintf("%-*d|%*d|", 5, 3, -5, 3), "3    |3    |"},
      {Sprintf("%.*f|%*.*f|", 2, 3.14159, 8, 3, 3.14159), "3.14|   3.142|"},
      {Sprintf("%*d", "x", 3), "%!(BADWIDTH)3"},
      {Sprintf("%*d", 10000000, 3), "%!(BADWIDTH)3"},
      {Sprintf("%.*d", -1, 3), "%!(BADPREC)3"},
      {Sprintf("%*d"), "%!(BADWIDTH)%!d(MISSING)"},
      {Sprintf("%[2]s %[1]s", "a", "b"), "b a"},
      {Sprintf("%[1]d %d", 1, 2), "1 2"},
      {Sprintf("%[2]d", 1), "%!d(BADINDEX)"},
      {Sprintf("%[x]d|%[0]d", 1), "%!d(BADINDEX)|%!d(BADINDEX)"},
      {Sprintf("%[1]*d|", 3, 4), "  4|"},  // the width takes argument 1, the verb the next
      {Sprintf("%[3]*.[2]*[1]f", 12.0, 2, 6), " 12.00"},
      // A reordered format does not report unused arguments.
      {Sprintf("%[1]s", "a", "b"), "a"},
  });
}

TEST(GofmtFormatterTest, WrappersFormatThroughFmt) {
  Strings names{"a", "b"};
  std::map<std::string, int> counts{{"y", 2}, {"x", 1}};
  EXPECT_EQ(::fmt::format("got {} and {}", List(names), Map(counts)), "got [a b] and map[x:1 y:2]");
  EXPECT_EQ(::fmt::format("{}|{:>8}|", Show(std::optional<int>{}), Show(1500ms)), "<nil>|    1.5s|");
}

}  // namespace
}  // namespace zt::platform::gofmt
