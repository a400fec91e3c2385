#include "platform/json/json.h"
#include "platform/json/scalar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zt::platform::json {

void PrintTo(const Value& v, std::ostream* os) {
  *os << Encode(v);
}

namespace {

using ::testing::HasSubstr;

Value MustParse(std::string_view text, const ReadOptions& opts = {}) {
  auto v = Parse(text, opts);
  EXPECT_TRUE(v.has_value()) << text << ": " << v.error().Message();
  return v ? *v : Value();
}

std::string ParseError(std::string_view text, const ReadOptions& opts = {}) {
  auto v = Parse(text, opts);
  EXPECT_FALSE(v.has_value()) << text;
  return v ? std::string() : v.error().Message();
}

// ---------------------------------------------------------------------------------------------
// Doubles

TEST(JsonDouble, ShortestEcmaScriptForm) {
  struct Case {
    double d;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {2, "2"},
      {-2, "-2"},
      {1.5, "1.5"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100, "100"},
      {123.456, "123.456"},
      {123456789, "123456789"},
      {9007199254740993.0, "9007199254740992"},
      {1e20, "100000000000000000000"},
      // Digits beyond the shortest ones are zeros, not the binary value's exact digits.
      {1.2345678901234568e20, "123456789012345680000"},
      {9.999999999999999e20, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1e-6, "0.000001"},
      {0.000001, "0.000001"},
      {0.0000015, "0.0000015"},
      {-0.000001234, "-0.000001234"},
      {9.99999e-7, "9.99999e-7"},
      {1e-7, "1e-7"},
      {2.5e-8, "2.5e-8"},
      {1e-10, "1e-10"},
      {123e-20, "1.23e-18"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {5e-324, "5e-324"},
      {-5e-324, "-5e-324"},
  };
  for (const Case& c : cases) {
    auto s = FormatDouble(c.d);
    ASSERT_TRUE(s.has_value()) << c.text;
    EXPECT_EQ(*s, c.text);
    auto n = Number::FromDouble(c.d);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->Text(), c.text);
    auto back = n->Double();
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(c.d)) << c.text;
  }
}

TEST(JsonDouble, RandomBitPatternsReadBackExactly) {
  std::mt19937_64 rng(20240601);
  int checked = 0;
  for (int k = 0; k < 20000; ++k) {
    const double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    ++checked;
    auto s = FormatDouble(d);
    ASSERT_TRUE(s.has_value());
    double back = 0;
    auto r = std::from_chars(s->data(), s->data() + s->size(), back);
    ASSERT_EQ(r.ec, std::errc()) << *s;
    ASSERT_EQ(r.ptr, s->data() + s->size()) << *s;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(d)) << *s;
    auto n = Number::Parse(*s);  // always a valid JSON number
    ASSERT_TRUE(n.has_value()) << *s;
  }
  // Also the range where the fixed form is used.
  std::uniform_real_distribution<double> exponent(-6, 21);
  for (int k = 0; k < 5000; ++k) {
    const double d = std::pow(10.0, exponent(rng));
    if (d < 1e-6 || d >= 1e21) continue;
    auto s = FormatDouble(d);
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->find('e'), std::string::npos) << *s;
    double back = 0;
    std::from_chars(s->data(), s->data() + s->size(), back);
    ASSERT_EQ(back, d) << *s;
  }
  EXPECT_GT(checked, 19000);
}

TEST(JsonDouble, NanAndInfinityAreRefused) {
  struct Case {
    double d;
    const char* message;
  };
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    auto s = FormatDouble(c.d);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Message(), c.message);
    EXPECT_FALSE(Number::FromDouble(c.d).has_value());
    EXPECT_FALSE(Value::FromDouble(c.d).has_value());

    auto e = Encode(::nlohmann::json{{"x", c.d}});
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().Message(), c.message);

    // The streaming writer writes nothing for the value and keeps the error for Finish.
    std::string out;
    Writer w(out);
    w.BeginArray().Int(1);
    auto st = w.Double(c.d);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), c.message);
    w.Int(2).EndArray();
    EXPECT_EQ(out, "[1,2]");
    auto fin = w.Finish();
    ASSERT_FALSE(fin.has_value());
    EXPECT_EQ(fin.error().Message(), c.message);
  }
}

// ---------------------------------------------------------------------------------------------
// Strings

TEST(JsonQuote, EscapeClasses) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"", R"("")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\b\f", R"("\u0008\u000c")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      // Valid UTF-8 is written as it is, except the two line separators.
      {"é€😀", "\"é€😀\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"\xe2\x80\xa7\xe2\x80\xaa",
       "\"\xe2\x80\xa7\xe2\x80\xaa\""},  // U+2027, U+202A: neighbours, not escaped
      // Invalid UTF-8: one \ufffd per byte that does not start a complete, valid sequence.
      {"a\x80z", R"("a\ufffdz")"},                            // lone continuation byte
      {"a\xe2\x82z", R"("a\ufffd\ufffdz")"},                  // truncated 3-byte sequence
      {"a\xe2\x82", R"("a\ufffd\ufffd")"},                    // truncated at the end
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},            // truncated 4-byte sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong '/'
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong, 3 bytes
      {"\xf0\x80\x80\xaf", R"("\ufffd\ufffd\ufffd\ufffd")"},  // overlong, 4 bytes
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // UTF-16 surrogate D800
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xff\xfe", R"("\ufffd\ufffd")"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Quote(c.in), c.out) << c.out;
}

TEST(JsonQuote, HtmlEscapingCanBeTurnedOff) {
  const std::string s = "<b>&</b>";
  EXPECT_EQ(Quote(s), R"("\u003cb\u003e\u0026\u003c/b\u003e")");
  EXPECT_EQ(Quote(s, false), R"("<b>&</b>")");

  Value v;
  v.Set("<k>", Value(s));
  EXPECT_EQ(Encode(v), R"({"\u003ck\u003e":"\u003cb\u003e\u0026\u003c/b\u003e"})");
  EXPECT_EQ(Encode(v, {.escape_html = false}), R"({"<k>":"<b>&</b>"})");
  // Other escapes stay with HTML escaping off.
  EXPECT_EQ(Quote("<\n\u2028\x80", false), R"("<\n\u2028\ufffd")");
}

// ---------------------------------------------------------------------------------------------
// Tree writer

TEST(JsonEncode, MembersInByteOrderWhateverTheInsertionOrder) {
  Value v;
  for (const char* k : {"b", "a", "é", "B", "aa", "", "a\x01"})
    v.Set(k, Value(k));
  v.Set("nested", MustParse(R"({"y":[{"d":1,"c":2}],"x":null})"));
  EXPECT_EQ(Encode(v), R"({"":"","B":"B","a":"a","a\u0001":"a\u0001","aa":"aa","b":"b",)"
                       R"("nested":{"x":null,"y":[{"c":2,"d":1}]},"é":"é"})");
}

TEST(JsonEncode, Indented) {
  const Value v = MustParse(R"({"b":[1,{"d":{},"c":[]}],"a":"x","e":[]})");
  EXPECT_EQ(Encode(v, {.indent = 2}),
            "{\n"
            "  \"a\": \"x\",\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": [],\n"
            "      \"d\": {}\n"
            "    }\n"
            "  ],\n"
            "  \"e\": []\n"
            "}");
  EXPECT_EQ(Encode(MustParse("[]"), {.indent = 2}), "[]");
  EXPECT_EQ(Encode(MustParse("7"), {.indent = 4}), "7");
}

TEST(JsonEncode, NumbersKeepTheirText) {
  const char* doc = R"([1.0E+2,-0,0.10,12345678901234567890123,1e400,-1.5e-7])";
  EXPECT_EQ(Encode(MustParse(doc)), doc);
}

TEST(JsonEncode, RoundTripOfCanonicalText) {
  const std::string doc =
      R"({"a":[1,-2,3.25,1e+21,"x"],"b\u2028":"\u003c","emoji":"😀 é","esc":"\"\\\n\u0000",)"
      R"("n":null,"neg":-0,"t":true,"u":"\u0026","z":{"":false,"k":[[],{}]}})";
  Value v = MustParse(doc);
  EXPECT_EQ(Encode(v), doc);
  // Whitespace, member order and escapes not needed are normalised.
  EXPECT_EQ(Encode(MustParse(" { \"b\" : [ 1 , \"\\u00e9\\/\" ] , \"a\" : { } } ")),
            R"({"a":{},"b":[1,"é/"]})");
}

// ---------------------------------------------------------------------------------------------
// Streaming writer

TEST(JsonWriter, WritesCallsInOrder) {
  std::string out = "prefix:";
  Writer w(out);
  w.BeginObject().Key("z").Int(std::numeric_limits<std::int64_t>::min());
  w.Key("a").Uint(std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(w.Key("d").Double(0.5).has_value());
  w.Key("s").String("<\t>").Key("r").Raw(R"({"pre":1})").Key("n").Write(*Number::Parse("1.50"));
  w.Key("arr").BeginArray().Bool(true).Null().BeginArray().EndArray().BeginObject().EndObject().EndArray();
  w.Key("v").Write(MustParse(R"({"b":1,"a":2})"));
  w.EndObject();
  ASSERT_TRUE(w.Finish().has_value());
  // Keys stay in call order; Write(Value) sorts the tree it is given.
  EXPECT_EQ(out, R"(prefix:{"z":-9223372036854775808,"a":18446744073709551615,"d":0.5,"s":"\u003c\t\u003e",)"
                 R"("r":{"pre":1},"n":1.50,"arr":[true,null,[],{}],"v":{"a":2,"b":1}})");

  std::string pretty;
  Writer p(pretty, {.escape_html = false, .indent = 1});
  p.BeginArray().String("<").BeginObject().Key("k").Int(1).EndObject().EndArray();
  EXPECT_EQ(pretty, "[\n \"<\",\n {\n  \"k\": 1\n }\n]");
}

TEST(JsonWriter, MisuseIsAProgrammingFault) {
  const std::vector<std::pair<const char*, std::function<void(Writer&)>>> cases = {
      {"key outside object", [](Writer& w) { w.Key("a"); }},
      {"key in array", [](Writer& w) { w.BeginArray().Key("a"); }},
      {"value without key", [](Writer& w) { w.BeginObject().Int(1); }},
      {"key after key", [](Writer& w) { w.BeginObject().Key("a").Key("b"); }},
      {"end object after key", [](Writer& w) { w.BeginObject().Key("a").EndObject(); }},
      {"mismatched end", [](Writer& w) { w.BeginArray().EndObject(); }},
      {"end at top", [](Writer& w) { w.EndArray(); }},
      {"two top-level values", [](Writer& w) { w.Int(1).Int(2); }},
      {"finish with open container", [](Writer& w) { (void)w.BeginArray().Finish(); }},
      {"finish with nothing", [](Writer& w) { (void)w.Finish(); }},
  };
  for (const auto& [name, fn] : cases) {
    std::string out;
    Writer w(out);
    EXPECT_THROW(fn(w), std::logic_error) << name;
  }
}

// ---------------------------------------------------------------------------------------------
// nlohmann values

TEST(JsonNlohmann, DefaultDumpDiffersFromTheExactWriter) {
  struct Case {
    ::nlohmann::json j;
    const char* exact;
  };
  const Case cases[] = {
      {2.0, "2"},
      {1e20, "100000000000000000000"},
      {1e-7, "1e-7"},
      {"\u2028", R"("\u2028")"},
      {"<&>", R"("\u003c\u0026\u003e")"},
      {"\b", R"("\u0008")"},
  };
  for (const Case& c : cases) {
    auto s = Encode(c.j);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(*s, c.exact);
    EXPECT_NE(c.j.dump(), *s) << c.exact;
  }
  // nlohmann refuses invalid UTF-8 by default; the exact writer replaces it.
  const ::nlohmann::json bad = std::string("a\xff");
  EXPECT_THROW((void)bad.dump(), ::nlohmann::json::type_error);
  EXPECT_EQ(*Encode(bad), R"("a\ufffd")");
}

TEST(JsonNlohmann, WritesSortedWithExactIntegers) {
  ::nlohmann::ordered_json o;
  o["b"] = std::numeric_limits<std::uint64_t>::max();
  o["a"] = std::numeric_limits<std::int64_t>::min();
  o["c"] = ::nlohmann::ordered_json{{"y", 1.5}, {"x", nullptr}};
  o["A"] = ::nlohmann::ordered_json::array({true, "s", 0.1});
  const char* expected =
      R"({"A":[true,"s",0.1],"a":-9223372036854775808,"b":18446744073709551615,"c":{"x":null,"y":1.5}})";
  EXPECT_EQ(*Encode(o), expected);
  EXPECT_EQ(*Encode(::nlohmann::json(o)), expected);

  auto bin = Encode(::nlohmann::json::binary({1, 2}));
  ASSERT_FALSE(bin.has_value());
  EXPECT_EQ(bin.error().Message(), "json: unsupported value: binary");
}

TEST(JsonNlohmann, Conversions) {
  const Value v =
      MustParse(R"({"int":2,"dbl":2.0,"exp":1e3,"big":9223372036854775808,"huge":18446744073709551616,)"
                R"("neg":-9223372036854775808,"s":"é","l":[null,true],"o":{"z":1,"a":2}})");
  auto j = ToNlohmann(v);
  ASSERT_TRUE(j.has_value()) << j.error().Message();
  EXPECT_TRUE((*j)["int"].is_number_integer());
  EXPECT_EQ((*j)["int"].get<std::int64_t>(), 2);
  EXPECT_TRUE((*j)["dbl"].is_number_float());
  EXPECT_EQ((*j)["exp"].get<double>(), 1000.0);
  EXPECT_TRUE((*j)["big"].is_number_unsigned());
  EXPECT_EQ((*j)["big"].get<std::uint64_t>(), 9223372036854775808ull);
  EXPECT_TRUE((*j)["huge"].is_number_float());
  EXPECT_EQ((*j)["neg"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ((*j)["s"], "é");

  auto oj = ToOrderedNlohmann(v);
  ASSERT_TRUE(oj.has_value());
  EXPECT_EQ(oj->begin().key(), "int");  // read order kept
  EXPECT_EQ((*oj)["o"].begin().key(), "z");

  // Back: numbers take the writer's form, so only "2.0" and "1e3" change.
  auto back = FromNlohmann(*j);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(
      Encode(*back),
      R"({"big":9223372036854775808,"dbl":2,"exp":1000,"huge":18446744073709552000,"int":2,"l":[null,true],)"
      R"("neg":-9223372036854775808,"o":{"a":2,"z":1},"s":"é"})");
  auto back_ordered = FromNlohmann(*oj);
  ASSERT_TRUE(back_ordered.has_value());
  EXPECT_EQ(back_ordered->GetObject()->front().first, "int");

  auto out_of_range = ToNlohmann(MustParse("[1e400]"));
  ASSERT_FALSE(out_of_range.has_value());
  EXPECT_EQ(out_of_range.error().Message(), "json: number 1e400 out of range of double");
  EXPECT_FALSE(FromNlohmann(::nlohmann::json(std::nan(""))).has_value());
}

// ---------------------------------------------------------------------------------------------
// Reader

TEST(JsonRead, NumberKindsAndConversions) {
  struct Case {
    std::string text;
    bool integer;
    std::optional<std::int64_t> i64;
    std::optional<std::uint64_t> u64;
    std::optional<double> dbl;
  };
  constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
  constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
  constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"2", true, 2, 2u, 2.0},
      {"-0", true, 0, std::nullopt, -0.0},
      {"2.0", false, std::nullopt, std::nullopt, 2.0},
      {"1e3", false, std::nullopt, std::nullopt, 1000.0},
      {"1E+3", false, std::nullopt, std::nullopt, 1000.0},
      {"-7", true, -7, std::nullopt, -7.0},
      {"9223372036854775807", true, kI64Max, 9223372036854775807u, 9223372036854775807.0},
      {"-9223372036854775808", true, kI64Min, std::nullopt, -9223372036854775808.0},
      {"9223372036854775808", true, std::nullopt, 9223372036854775808u, 9223372036854775808.0},
      {"18446744073709551615", true, std::nullopt, kU64Max, 18446744073709551615.0},
      {"18446744073709551616", true, std::nullopt, std::nullopt, 18446744073709551616.0},
      {"0.1", false, std::nullopt, std::nullopt, 0.1},
      {"1e400", false, std::nullopt, std::nullopt, std::nullopt},
      {"-1e400", false, std::nullopt, std::nullopt, std::nullopt},
      {"17976931348623159" + std::string(292, '0'),  // 1.7976931348623159e308, beyond DBL_MAX
       true, std::nullopt, std::nullopt, std::nullopt},
      {"1e-400", false, std::nullopt, std::nullopt, 0.0},  // underflow reads as zero
      {"-0.0000001e-400", false, std::nullopt, std::nullopt, -0.0},
      {"4e-324", false, std::nullopt, std::nullopt, 5e-324},
      {"0e99999999999999999999", false, std::nullopt, std::nullopt, 0.0},
  };
  for (const Case& c : cases) {
    const Value v = MustParse(c.text);
    const Number* n = v.GetNumber();
    ASSERT_NE(n, nullptr) << c.text;
    EXPECT_EQ(n->Text(), c.text);
    EXPECT_EQ(n->IsInteger(), c.integer) << c.text;
    auto i = n->Int64();
    EXPECT_EQ(i.has_value(), c.i64.has_value()) << c.text;
    if (i && c.i64) {
      EXPECT_EQ(*i, *c.i64) << c.text;
    }
    auto u = n->Uint64();
    EXPECT_EQ(u.has_value(), c.u64.has_value()) << c.text;
    if (u && c.u64) {
      EXPECT_EQ(*u, *c.u64) << c.text;
    }
    auto d = n->Double();
    EXPECT_EQ(d.has_value(), c.dbl.has_value()) << c.text;
    if (d && c.dbl) {
      EXPECT_EQ(*d, *c.dbl) << c.text;
      EXPECT_EQ(std::signbit(*d), std::signbit(*c.dbl)) << c.text;
    }
  }
  const Number big = *MustParse("9223372036854775808").GetNumber();
  EXPECT_EQ(big.Int64().error().Message(), "json: number 9223372036854775808 out of range of int64");
  EXPECT_EQ(MustParse("2.0").GetNumber()->Int64().error().Message(), "json: number 2.0 is not an integer");
  EXPECT_EQ(MustParse("-1").GetNumber()->Uint64().error().Message(),
            "json: number -1 out of range of uint64");
  EXPECT_EQ(MustParse("1e400").GetNumber()->Double().error().Message(),
            "json: number 1e400 out of range of double");
  const std::string long_digits(200, '9');
  EXPECT_EQ(MustParse(long_digits).GetNumber()->Int64().error().Message(),
            "json: number " + std::string(64, '9') + "... out of range of int64");
}

TEST(JsonRead, NumberParse) {
  for (const char* ok : {"0", "-0", "1.5e+3", "-0.0E-0", "123456789012345678901234567890"}) {
    auto n = Number::Parse(ok);
    ASSERT_TRUE(n.has_value()) << ok;
    EXPECT_EQ(n->Text(), ok);
  }
  for (const char* bad :
       {"", "01", "1.", ".5", "+1", " 1", "1 ", "1e", "1e+", "-", "0x1", "NaN", "Infinity", "1.5.2"}) {
    auto n = Number::Parse(bad);
    ASSERT_FALSE(n.has_value()) << bad;
    EXPECT_EQ(n.error().Message(), ::fmt::format("json: invalid number literal \"{}\"", bad));
  }
  EXPECT_TRUE(Number::Parse("2")->IsInteger());
  EXPECT_FALSE(Number::Parse("2e0")->IsInteger());
}

TEST(JsonRead, Strings) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC\ud83d\ude00")", "Aé€😀"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"raw é😀\x7f\"", "raw é😀\x7f"},
      // Lone surrogates and invalid bytes read as U+FFFD.
      {R"("\ud800")", "\xef\xbf\xbd"},
      {R"("\udc00x")", "\xef\xbf\xbdx"},
      {R"("\ud800\u0041")",
       "\xef\xbf\xbd"
       "A"},
      {R"("\ud800\ud800\udc00")", "\xef\xbf\xbd\xf0\x90\x80\x80"},
      {"\"a\x80z\"", "a\xef\xbf\xbdz"},
      {"\"\xe2\x82\"", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"\xc0\xaf\"", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    const Value v = MustParse(c.in);
    ASSERT_TRUE(v.IsString()) << c.in;
    EXPECT_EQ(*v.GetString(), c.out) << c.in;
  }
}

TEST(JsonRead, MemberOrderAndDuplicates) {
  const Value v = MustParse(R"({"b":1,"a":2,"b":3,"c":{"x":1,"x":[]}})");
  const auto& o = *v.GetObject();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].first, "b");  // the first place, the last value
  EXPECT_EQ(o[0].second.GetNumber()->Text(), "3");
  EXPECT_EQ(o[1].first, "a");
  EXPECT_EQ(o[2].first, "c");
  EXPECT_TRUE(v.Find("c")->Find("x")->IsArray());
  EXPECT_EQ(Encode(v), R"({"a":2,"b":3,"c":{"x":[]}})");

  auto err = Parse(R"({"b":1,"a":2,"b":3})", {.duplicates = DuplicateMembers::kError});
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().Message(), R"(json: syntax error at offset 13: duplicate object member "b")");
  ASSERT_NE(errors::As<SyntaxError>(err.error()), nullptr);
  EXPECT_EQ(errors::As<SyntaxError>(err.error())->offset, 13u);

  // Large objects check names through an index: same results.
  std::string doc = "{";
  for (int k = 0; k < 40; ++k)
    doc += ::fmt::format("\"k{}\":{},", k, k);
  doc += R"("k3":"last","k39":"again"})";
  const Value big = MustParse(doc);
  ASSERT_EQ(big.GetObject()->size(), 40u);
  EXPECT_EQ(big.GetObject()->at(3).first, "k3");
  EXPECT_EQ(*big.Find("k3")->GetString(), "last");
  EXPECT_EQ(*big.Find("k39")->GetString(), "again");
  EXPECT_EQ(big.GetObject()->at(39).first, "k39");
  auto big_err = Parse(doc, {.duplicates = DuplicateMembers::kError});
  ASSERT_FALSE(big_err.has_value());
  EXPECT_THAT(big_err.error().Message(), HasSubstr(R"(duplicate object member "k3")"));
}

TEST(JsonRead, DepthLimit) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(Parse(nested(1000)).has_value());
  EXPECT_EQ(ParseError(nested(1001)), "json: syntax error at offset 1000: exceeded max depth 1000");
  EXPECT_TRUE(Parse(R"({"a":[{"b":[1]}]})", {.max_depth = 4}).has_value());
  EXPECT_EQ(ParseError(R"({"a":[{"b":[1]}]})", {.max_depth = 3}),
            "json: syntax error at offset 11: exceeded max depth 3");
  EXPECT_TRUE(Parse("1", {.max_depth = 0}).has_value());
  EXPECT_FALSE(Parse("[]", {.max_depth = 0}).has_value());
  // Far deeper input fails at the limit without using the stack.
  EXPECT_THAT(ParseError(std::string(1'000'000, '[')), HasSubstr("exceeded max depth 1000"));
}

TEST(JsonRead, SizeLimit) {
  EXPECT_TRUE(Parse("[1,2]", {.max_bytes = 5}).has_value());
  EXPECT_EQ(ParseError("[1,2] ", {.max_bytes = 5}), "json: input of 6 bytes exceeds the limit of 5 bytes");
}

TEST(JsonRead, SyntaxErrors) {
  struct Case {
    std::string in;
    std::size_t offset;
    const char* what;
  };
  const Case cases[] = {
      {"", 0, "unexpected end of JSON input"},
      {"  \n", 3, "unexpected end of JSON input"},
      {"[1,2", 4, "unexpected end of JSON input"},
      {R"({"a":)", 5, "unexpected end of JSON input"},
      {R"("abc)", 4, "unexpected end of JSON input"},
      {"tru", 3, "unexpected end of JSON input"},
      {"-", 1, "unexpected end of JSON input"},
      {"[1,]", 3, "invalid character ']' looking for beginning of value"},
      {"x", 0, "invalid character 'x' looking for beginning of value"},
      {"'a'", 0, "invalid character '\\'' looking for beginning of value"},
      {"\xef\xbb\xbf{}", 0, "invalid character '\\xef' looking for beginning of value"},
      {"[1 2]", 3, "invalid character '2' after array element"},
      {"{,}", 1, "invalid character ',' looking for beginning of object key string"},
      {R"({"a":1,})", 7, "invalid character '}' looking for beginning of object key string"},
      {R"({"a" 1})", 5, "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", 7, "invalid character '\"' after object key:value pair"},
      {"01", 1, "invalid character '1' after top-level value"},
      {"{} x", 3, "invalid character 'x' after top-level value"},
      {"-x", 1, "invalid character 'x' in numeric literal"},
      {"1.x", 2, "invalid character 'x' after decimal point in numeric literal"},
      {"1e+x", 3, "invalid character 'x' in exponent of numeric literal"},
      {"trux", 3, "invalid character 'x' in literal true (expecting 'e')"},
      {"nul1", 3, "invalid character '1' in literal null (expecting 'l')"},
      {"\"a\nb\"", 2, "invalid character '\\n' in string literal"},
      {std::string("\"a\x01\"", 4), 2, "invalid character '\\x01' in string literal"},
      {R"("\x")", 2, "invalid character 'x' in string escape code"},
      {R"("\u12G4")", 5, "invalid character 'G' in \\u hexadecimal character escape"},
      {R"("\u12)", 5, "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    auto v = Parse(c.in);
    ASSERT_FALSE(v.has_value()) << c.in;
    EXPECT_EQ(v.error().Message(), ::fmt::format("json: syntax error at offset {}: {}", c.offset, c.what))
        << c.in;
    const SyntaxError* se = errors::As<SyntaxError>(v.error());
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->offset, c.offset);
  }
}

// ---------------------------------------------------------------------------------------------
// Value

TEST(JsonValue, BuildAndAccess) {
  Value v;
  v.Set("n", 5);
  EXPECT_EQ(v.Find("n")->GetNumber()->Text(), "5");
  v.Set("n", "text");
  v.Set("u", std::numeric_limits<std::uint64_t>::max());
  v.Set("b", true);
  v.Set("list", Value()).Push("x");
  v.Find("list")->Push(*Value::FromDouble(0.5));
  ASSERT_EQ(v.GetObject()->size(), 4u);
  EXPECT_EQ(*v.Find("n")->GetString(), "text");
  EXPECT_EQ(v.Find("b")->GetBool(), true);
  EXPECT_EQ(v.Find("missing"), nullptr);
  EXPECT_EQ(Encode(v), R"({"b":true,"list":["x",0.5],"n":"text","u":18446744073709551615})");
  EXPECT_THROW(v.Find("n")->Set("k", 1), std::logic_error);
  EXPECT_THROW(v.Find("b")->Push(1), std::logic_error);
  EXPECT_EQ(MustParse(R"({"a":[1,{"b":"c"}]})"), v.Set("copy", MustParse(R"({"a":[1,{"b":"c"}]})")));
  EXPECT_NE(MustParse("1.0"), MustParse("1"));
}

TEST(UnmarshalScalarTest, ReadsOneDocumentIntoAScalar) {
  EXPECT_EQ(*UnmarshalInt64(" 42 "), 42);
  EXPECT_EQ(*UnmarshalInt64("null"), 0);
  EXPECT_EQ(*UnmarshalInt64("-9223372036854775808"), INT64_MIN);
  for (std::string_view bad :
       {"42.0", "4e1", "+42", "042", "9223372036854775808", "\"42\"", "true", "", "1 2"}) {
    EXPECT_FALSE(UnmarshalInt64(bad).has_value()) << bad;
  }
  EXPECT_EQ(UnmarshalInt64("4.2").error().Message(),
            "json: cannot unmarshal number 4.2 into a value of type int64");
  EXPECT_EQ(UnmarshalInt64("\"x\"").error().Message(),
            "json: cannot unmarshal string into a value of type int64");

  EXPECT_EQ(*UnmarshalDouble("1.5"), 1.5);
  EXPECT_EQ(*UnmarshalDouble("1e-400"), 0.0);
  EXPECT_EQ(*UnmarshalDouble("null"), 0.0);
  EXPECT_FALSE(UnmarshalDouble("1e400").has_value());

  EXPECT_TRUE(*UnmarshalBool("true"));
  EXPECT_FALSE(*UnmarshalBool("null"));
  EXPECT_FALSE(UnmarshalBool("True").has_value());
  EXPECT_EQ(UnmarshalBool("1").error().Message(), "json: cannot unmarshal number into a value of type bool");
}

}  // namespace
}  // namespace zt::platform::json
