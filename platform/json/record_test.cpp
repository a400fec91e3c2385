#include "platform/json/record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zt::platform::json {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;
using MicroTime = std::chrono::sys_time<std::chrono::microseconds>;

struct Inner {
  std::string Name;
  std::int64_t Size = 0;
  bool operator==(const Inner&) const = default;
  static constexpr auto JSONFields() {
    return Fields("test.Inner", Field("name", &Inner::Name), Field("size", &Inner::Size, kOmitEmpty));
  }
};

// A value type with a form of its own: written as "<a>/<b>".
struct Pair {
  std::string A, B;
  bool operator==(const Pair&) const = default;
};
Status JSONEncode(Writer& w, const Pair& p) {
  w.String(p.A + "/" + p.B);
  return {};
}
Status JSONDecode(const Value& v, Pair& out, Where where) {
  const std::string* s = v.GetString();
  if (s == nullptr || s->find('/') == std::string::npos) return errors::Fail(TypeError(v, where, "pair"));
  out = Pair{s->substr(0, s->find('/')), s->substr(s->find('/') + 1)};
  return {};
}

// Every kind of member, in an order that is not the byte order of the names.
struct Outer {
  std::string Zeta;
  bool Flag = false;
  int Small = 0;
  std::uint64_t Big = 0;
  double Ratio = 0;
  Time When{};
  MicroTime Stamp{};
  std::optional<std::string> Maybe;
  std::vector<std::string> List;
  std::vector<Inner> Items;
  std::map<std::string, Inner> ByName;
  std::optional<Inner> Child;
  Value Raw;
  Pair Custom;
  bool operator==(const Outer&) const = default;
  static constexpr auto JSONFields() {
    return Fields("test.Outer", Field("zeta", &Outer::Zeta), Field("flag", &Outer::Flag),
                  Field("small", &Outer::Small), Field("big", &Outer::Big), Field("ratio", &Outer::Ratio),
                  Field("when", &Outer::When), Field("stamp", &Outer::Stamp), Field("maybe", &Outer::Maybe),
                  Field("list", &Outer::List), Field("items", &Outer::Items),
                  Field("by_name", &Outer::ByName), Field("child", &Outer::Child), Field("raw", &Outer::Raw),
                  Field("custom", &Outer::Custom));
  }
};

struct Options {
  std::string Text{};
  std::vector<std::string> Nullable{};
  std::map<std::string, int> NullableMap{};
  std::int64_t Quoted = 0;
  double QuotedRatio = 0;
  bool QuotedFlag = false;
  std::string Password{};
  std::string Out{};
  std::optional<bool> Tri{};
  bool operator==(const Options&) const = default;
  static constexpr auto JSONFields() {
    return Fields("test.Options", Field("text", &Options::Text, kOmitEmpty),
                  Field("nullable", &Options::Nullable, kNullIfEmpty),
                  Field("nullable_map", &Options::NullableMap, kNullIfEmpty | kOmitEmpty),
                  Field("quoted", &Options::Quoted, kStringNumber),
                  Field("quoted_ratio", &Options::QuotedRatio, kStringNumber | kOmitEmpty),
                  Field("quoted_flag", &Options::QuotedFlag, kStringNumber),
                  Field("password", &Options::Password, kSecret), Field("out", &Options::Out, kWriteOnly),
                  Field("tri", &Options::Tri, kOmitEmpty));
  }
};

struct Strict {
  std::string ID;
  std::int64_t Count = 0;
  std::string Note;
  static constexpr auto JSONFields() {
    return Fields("test.Strict", kFoldNames, Field("id", &Strict::ID, kRequired),
                  Field("count", &Strict::Count, kRequired), Field("Note", &Strict::Note));
  }
};

// A codec for a type that has no table of its own: a count written as a text of that many '*'.
struct Stars {
  static constexpr std::string_view kTypeName = "stars";
  static Status Encode(Writer& w, const int& n) {
    w.String(std::string(static_cast<std::size_t>(n), '*'));
    return {};
  }
  static Status Decode(const Value& v, int& out, Where where) {
    const std::string* s = v.GetString();
    if (s == nullptr || s->find_first_not_of('*') != std::string::npos) {
      return errors::Fail(TypeError(v, where, kTypeName));
    }
    out = static_cast<int>(s->size());
    return {};
  }
};

struct Rated {
  int Score = 0;
  std::optional<int> Maybe;
  std::vector<int> Scores;
  static constexpr auto JSONFields() {
    return Fields("test.Rated", FieldWith<Stars>("score", &Rated::Score),
                  FieldWith<Stars>("maybe", &Rated::Maybe), FieldWith<Stars>("scores", &Rated::Scores));
  }
};

// A record whose table is declared apart from it.
struct Apart {
  std::string Key;
  std::vector<Inner> Inners;
};
constexpr auto JSONFields(const Apart*) {
  return Fields("test.Apart", Field("key", &Apart::Key), Field("inners", &Apart::Inners, kNullIfEmpty));
}

Outer FullOuter() {
  Outer o;
  o.Zeta = "z<&>";
  o.Flag = true;
  o.Small = -3;
  o.Big = 18446744073709551615u;
  o.Ratio = 1.5;
  o.When = Time(std::chrono::sys_days(std::chrono::year(2024) / 3 / 5) + 14h + 7min + 9s + 500ms);
  o.Stamp = MicroTime(std::chrono::sys_days(std::chrono::year(2001) / 1 / 2) + 3us);
  o.Maybe = "m";
  o.List = {"a", "b"};
  o.Items = {{"i1", 0}, {"i2", 7}};
  o.ByName = {{"y", {"Y", 2}}, {"x", {"X", 0}}};
  o.Child = Inner{"c", 1};
  o.Raw = Value(Value::Object{{"b", 1}, {"a", Value(Value::Array{true, nullptr})}});
  o.Custom = {"left", "right"};
  return o;
}

TEST(JsonRecord, WritesMembersInTableOrder) {
  struct Case {
    const char* name;
    Outer value;
    const char* text;
  };
  const Case cases[] = {
      {"zero record: every member, containers empty, optionals null", Outer{},
       R"({"zeta":"","flag":false,"small":0,"big":0,"ratio":0,"when":"1970-01-01T00:00:00Z",)"
       R"("stamp":"1970-01-01T00:00:00Z","maybe":null,"list":[],"items":[],"by_name":{},"child":null,)"
       R"("raw":null,"custom":"/"})"},
      {"full record: nested records in their own table order, map keys sorted, raw values sorted",
       FullOuter(),
       R"({"zeta":"z\u003c\u0026\u003e","flag":true,"small":-3,"big":18446744073709551615,"ratio":1.5,)"
       R"("when":"2024-03-05T14:07:09.5Z","stamp":"2001-01-02T00:00:00.000003Z","maybe":"m",)"
       R"("list":["a","b"],"items":[{"name":"i1"},{"name":"i2","size":7}],)"
       R"("by_name":{"x":{"name":"X"},"y":{"name":"Y","size":2}},"child":{"name":"c","size":1},)"
       R"("raw":{"a":[true,null],"b":1},"custom":"left/right"})"},
  };
  for (const Case& c : cases) {
    auto text = EncodeText(c.value);
    ASSERT_TRUE(text) << c.name << ": " << text.error().Message();
    EXPECT_EQ(*text, c.text) << c.name;
    // And read back to the same record.
    auto back = DecodeText<Outer>(*text);
    ASSERT_TRUE(back) << c.name << ": " << back.error().Message();
    // The raw value comes back with its members in the writer's order.
    EXPECT_EQ(Encode(back->Raw), Encode(c.value.Raw)) << c.name;
    back->Raw = c.value.Raw;
    EXPECT_TRUE(*back == c.value) << c.name;
  }
}

TEST(JsonRecord, MemberOptions) {
  struct Case {
    const char* name;
    Options value;
    const char* text;
  };
  const Case cases[] = {
      {"empty: null lists and maps, quoted zeros, omitted empties", Options{},
       R"({"nullable":null,"quoted":"0","quoted_flag":"false","password":"","out":""})"},
      {"set", Options{"t", {"a"}, {{"k", 1}}, -42, 0.25, true, "pw", "o", false},
       R"({"text":"t","nullable":["a"],"nullable_map":{"k":1},"quoted":"-42","quoted_ratio":"0.25",)"
       R"("quoted_flag":"true","password":"pw","out":"o","tri":false})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeText(c.value).value_or("<error>"), c.text) << c.name;
  }
  // Secrets masked only in the masked form; the member is there even when empty.
  EXPECT_EQ(EncodeMasked(Options{.Password = "pw"}).value_or("<error>"),
            R"({"nullable":null,"quoted":"0","quoted_flag":"false","password":"********","out":""})");
  EXPECT_EQ(EncodeMasked(Options{}).value_or("<error>"),
            R"({"nullable":null,"quoted":"0","quoted_flag":"false","password":"********","out":""})");

  // Quoted numbers read back from their text; a write-only member is never read.
  auto back = DecodeText<Options>(R"({"quoted":"17","quoted_ratio":"1e2","quoted_flag":"true","out":"x"})");
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Quoted, 17);
  EXPECT_EQ(back->QuotedRatio, 100);
  EXPECT_TRUE(back->QuotedFlag);
  EXPECT_EQ(back->Out, "");
}

TEST(JsonRecord, ReadingRules) {
  Outer o = FullOuter();
  // Null keeps scalars and records, clears optionals, lists and maps; unknown members are ignored.
  ASSERT_TRUE(DecodeText(R"({"zeta":null,"small":null,"when":null,"maybe":null,"list":null,"by_name":null,)"
                         R"("child":null,"other":[1,2,{"x":3}]})",
                         o));
  EXPECT_EQ(o.Zeta, "z<&>");
  EXPECT_EQ(o.Small, -3);
  EXPECT_EQ(o.When, FullOuter().When);
  EXPECT_FALSE(o.Maybe);
  EXPECT_TRUE(o.List.empty());
  EXPECT_TRUE(o.ByName.empty());
  EXPECT_FALSE(o.Child);

  // A list read replaces, a map read adds, an optional record is read over what it held.
  o = FullOuter();
  ASSERT_TRUE(DecodeText(R"({"list":["c"],"by_name":{"w":{"name":"W"}},"child":{"size":9}})", o));
  EXPECT_EQ(o.List, std::vector<std::string>{"c"});
  EXPECT_EQ(o.ByName.size(), 3u);
  EXPECT_EQ(o.Child, (Inner{"c", 9}));

  // Names match exactly, unless the table folds them; the exact name wins over a folded one.
  Outer exact;
  ASSERT_TRUE(DecodeText(R"({"ZETA":"no"})", exact));
  EXPECT_EQ(exact.Zeta, "");
  auto folded = DecodeText<Strict>(R"({"ID":"a","Count":2,"note":"folded","Note":"exact"})");
  ASSERT_TRUE(folded) << folded.error().Message();
  EXPECT_EQ(folded->ID, "a");
  EXPECT_EQ(folded->Count, 2);
  EXPECT_EQ(folded->Note, "exact");
  // U+0131 (dotless i) folds to "i", as a Unicode-folding reader has it.
  auto dotless = DecodeText<Strict>(
      "{\"\xC4\xB1"
      "d\":\"a\",\"count\":1}");
  ASSERT_TRUE(dotless);
  EXPECT_EQ(dotless->ID, "a");

  // Of two members naming one field the later one wins.
  auto twice = DecodeText<Strict>(R"({"id":"first","count":1,"Id":"second"})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->ID, "second");

  // A failed read keeps what was read before the failure.
  Outer partial;
  EXPECT_FALSE(DecodeText(R"({"zeta":"kept","small":"x","flag":true})", partial));
  EXPECT_EQ(partial.Zeta, "kept");
  EXPECT_FALSE(partial.Flag);
}

TEST(JsonRecord, BadInputs) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case outer[] = {
      {R"(["x"])", "json: cannot unmarshal array into value of type test.Outer"},
      {R"("x")", "json: cannot unmarshal string into value of type test.Outer"},
      {R"({"zeta":1})", "json: cannot unmarshal number into field test.Outer.zeta of type string"},
      {R"({"flag":"true"})", "json: cannot unmarshal string into field test.Outer.flag of type bool"},
      {R"({"small":1.5})", "json: cannot unmarshal number 1.5 into field test.Outer.small of type int"},
      {R"({"small":2147483648})",
       "json: cannot unmarshal number 2147483648 into field test.Outer.small of type int"},
      {R"({"small":1e2})", "json: cannot unmarshal number 1e2 into field test.Outer.small of type int"},
      {R"({"big":-1})", "json: cannot unmarshal number -1 into field test.Outer.big of type uint64"},
      {R"({"big":18446744073709551616})",
       "json: cannot unmarshal number 18446744073709551616 into field test.Outer.big of type uint64"},
      {R"({"ratio":1e400})",
       "json: cannot unmarshal number 1e400 into field test.Outer.ratio of type float64"},
      {R"({"ratio":{}})", "json: cannot unmarshal object into field test.Outer.ratio of type float64"},
      {R"({"when":5})", "json: cannot unmarshal number into field test.Outer.when of type date-time"},
      {R"({"when":"2024-13-01T00:00:00Z"})",
       "json: field test.Outer.when: parsing time \"2024-13-01T00:00:00Z\": month out of range"},
      {R"({"when":"2300-01-01T00:00:00Z"})",
       "json: field test.Outer.when: parsing time \"2300-01-01T00:00:00Z\": time out of the clock's range"},
      {R"({"maybe":false})", "json: cannot unmarshal bool into field test.Outer.maybe of type string"},
      {R"({"list":{}})", "json: cannot unmarshal object into field test.Outer.list of type list of string"},
      {R"({"list":["a",2]})", "json: cannot unmarshal number into field test.Outer.list of type string"},
      {R"({"items":"x"})",
       "json: cannot unmarshal string into field test.Outer.items of type list of test.Inner"},
      // A record element reports its own type; its members report themselves.
      {R"({"items":[7]})", "json: cannot unmarshal number into value of type test.Inner"},
      {R"({"items":[{"size":"7"}]})",
       "json: cannot unmarshal string into field test.Inner.size of type int64"},
      {R"({"by_name":[]})",
       "json: cannot unmarshal array into field test.Outer.by_name of type map of test.Inner"},
      {R"({"by_name":{"k":true}})", "json: cannot unmarshal bool into value of type test.Inner"},
      {R"({"child":[]})", "json: cannot unmarshal array into field test.Outer.child of type test.Inner"},
      {R"({"child":{"name":[]}})", "json: cannot unmarshal array into field test.Inner.name of type string"},
      {R"({"custom":"nothing"})", "json: cannot unmarshal string into field test.Outer.custom of type pair"},
  };
  for (const Case& c : outer) {
    Outer o;
    auto st = DecodeText(c.text, o);
    ASSERT_FALSE(st) << c.text;
    EXPECT_EQ(st.error().Message(), c.error) << c.text;
  }

  const Case options[] = {
      {R"({"quoted":17})", "json: cannot unmarshal number into field test.Options.quoted of type int64"},
      {R"({"quoted":"x1"})",
       "json: cannot unmarshal string \"x1\" into field test.Options.quoted of type int64"},
      {R"({"quoted":"1.5"})",
       "json: cannot unmarshal number 1.5 into field test.Options.quoted of type int64"},
      {R"({"quoted_flag":"yes"})",
       "json: cannot unmarshal string \"yes\" into field test.Options.quoted_flag of type bool"},
  };
  for (const Case& c : options) {
    Options o;
    auto st = DecodeText(c.text, o);
    ASSERT_FALSE(st) << c.text;
    EXPECT_EQ(st.error().Message(), c.error) << c.text;
  }

  const Case strict[] = {
      {R"({"count":1})", "json: missing field test.Strict.id"},
      {R"({"id":null,"count":1})", "json: missing field test.Strict.id"},
      {R"({"id":"a"})", "json: missing field test.Strict.count"},
      {R"({"ID":"a","COUNT":"1"})",
       "json: cannot unmarshal string into field test.Strict.count of type int64"},
  };
  for (const Case& c : strict) {
    auto got = DecodeText<Strict>(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Message(), c.error) << c.text;
  }

  // Top-level values of other shapes name their own type.
  EXPECT_EQ(DecodeText<std::vector<Inner>>(R"({})").error().Message(),
            "json: cannot unmarshal object into value of type list of test.Inner");
  EXPECT_EQ((DecodeText<std::map<std::string, std::string>>(R"({"a":1})").error().Message()),
            "json: cannot unmarshal number into value of type string");
  EXPECT_FALSE(DecodeText<Outer>(R"({"zeta":)"));
}

TEST(JsonRecord, TableApartFromTheRecord) {
  EXPECT_EQ(EncodeText(Apart{"k", {}}).value_or(""), R"({"key":"k","inners":null})");
  auto back = DecodeText<Apart>(R"({"key":"x","inners":[{"name":"n"}]})");
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Key, "x");
  EXPECT_EQ(back->Inners, (std::vector<Inner>{Inner{"n", 0}}));
  EXPECT_EQ(DecodeText<Apart>(R"({"key":[]})").error().Message(),
            "json: cannot unmarshal array into field test.Apart.key of type string");
}

TEST(JsonRecord, MembersThroughACodec) {
  EXPECT_EQ(EncodeText(Rated{2, std::nullopt, {1, 0}}).value_or(""),
            R"({"score":"**","maybe":null,"scores":["*",""]})");
  auto back = DecodeText<Rated>(R"({"score":"***","maybe":"*","scores":["**"]})");
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Score, 3);
  EXPECT_EQ(back->Maybe, 1);
  EXPECT_EQ(back->Scores, std::vector<int>{2});
  // The codec reports with the member's place; a list of its values is named after it.
  EXPECT_EQ(DecodeText<Rated>(R"({"score":3})").error().Message(),
            "json: cannot unmarshal number into field test.Rated.score of type stars");
  EXPECT_EQ(DecodeText<Rated>(R"({"scores":{}})").error().Message(),
            "json: cannot unmarshal object into field test.Rated.scores of type list of stars");
}

TEST(JsonRecord, EncodingFailsOnNumbersJSONCannotHold) {
  Outer o;
  o.Ratio = std::numeric_limits<double>::quiet_NaN();
  auto text = EncodeText(o);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Message(), "json: unsupported value: NaN");
  Options q;
  q.QuotedRatio = -std::numeric_limits<double>::infinity();
  EXPECT_FALSE(EncodeText(q));
}

TEST(JsonRecord, ValueTreeKeepsTableOrder) {
  auto v = EncodeValue(Inner{"n", 3});
  ASSERT_TRUE(v);
  ASSERT_NE(v->GetObject(), nullptr);
  ASSERT_EQ(v->GetObject()->size(), 2u);
  EXPECT_EQ(v->GetObject()->at(0).first, "name");
  EXPECT_EQ(v->GetObject()->at(1).first, "size");
  EXPECT_EQ(Decode<Inner>(*v).value_or(Inner{}), (Inner{"n", 3}));
  // Plain values and containers at the top.
  EXPECT_EQ(EncodeText(std::vector<std::string>{"a"}).value_or(""), R"(["a"])");
  EXPECT_EQ(EncodeText(std::string("<")).value_or(""), R"("\u003c")");
  EXPECT_EQ(EncodeText(std::string("<"), WriteOptions{.escape_html = false}).value_or(""), R"("<")");
  EXPECT_EQ(DecodeText<std::int64_t>("-9223372036854775808").value_or(0),
            std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace zt::platform::json
