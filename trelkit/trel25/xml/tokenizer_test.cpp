#include "trelkit/trel25/xml/tokenizer.h"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zt::trelkit::trel25::xml {
namespace tokenizer_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace errors = ::zt::platform::errors;

std::string nameText(const Name& n) {
  return n.Space.empty() ? n.Local : n.Space + "|" + n.Local;
}

// One line per token: S(name a=v ...), E(name), T(text), C(comment), P(target:inst), D(body);
// an error ends the list as "error: <message>". Clean end of input adds nothing.
std::string render(const Token& t) {
  if (const auto* s = std::get_if<StartElement>(&t)) {
    std::string out = "S(" + nameText(s->Name);
    for (const Attr& a : s->Attr)
      out += " " + nameText(a.Name) + "=" + a.Value;
    return out + ")";
  }
  if (const auto* e = std::get_if<EndElement>(&t)) return "E(" + nameText(e->Name) + ")";
  if (const auto* c = std::get_if<CharData>(&t)) return "T(" + std::string(c->Data.view()) + ")";
  if (const auto* c = std::get_if<Comment>(&t)) return "C(" + std::string(c->Data.view()) + ")";
  if (const auto* p = std::get_if<ProcInst>(&t))
    return "P(" + p->Target + ":" + std::string(p->Inst.view()) + ")";
  return "D(" + std::string(std::get<Directive>(t).Data.view()) + ")";
}

std::vector<std::string> tokenize(Decoder& d, bool raw = false) {
  std::vector<std::string> out;
  for (int i = 0; i < 1000; ++i) {
    auto t = raw ? d.RawToken() : d.Token();
    if (!t) {
      if (!IsEndOfInput(t.error())) out.push_back("error: " + t.error().Message());
      return out;
    }
    out.push_back(render(*t));
  }
  out.push_back("too many tokens");
  return out;
}

std::vector<std::string> tokenize(std::string_view in) {
  Decoder d(in);
  return tokenize(d);
}

using Lines = std::vector<std::string>;

struct Case {
  const char* name;
  std::string_view in;
  Lines want;
};

class TokenTest : public ::testing::TestWithParam<Case> {};

TEST_P(TokenTest, Tokens) {
  EXPECT_EQ(tokenize(GetParam().in), GetParam().want) << GetParam().in;
}

const Case kCases[] = {
    {"empty", "", {}},
    {"self_closing", "<a/>", {"S(a)", "E(a)"}},
    {"start_end_pair", "<a></a>", {"S(a)", "E(a)"}},
    {"two_roots", "<a/><b>x</b>", {"S(a)", "E(a)", "S(b)", "T(x)", "E(b)"}},
    {"text_after_root", "<a/> tail", {"S(a)", "E(a)", "T( tail)"}},
    {"whitespace_in_tags", "<a \n x = 'v' ></a >", {"S(a x=v)", "E(a)"}},
    {"duplicate_attrs_and_tab", "<a x=\"1\" x=\"2\ty\"/>", {"S(a x=1 x=2\ty)", "E(a)"}},
    {"attr_newline_kept", "<a x=\"1\n2\"/>", {"S(a x=1\n2)", "E(a)"}},
    {"attrs_without_space", "<a x='1'y='2'/>", {"S(a x=1 y=2)", "E(a)"}},
    {"two_colons", "<a:b:c/>", {"S(a|b:c)", "E(a|b:c)"}},
    {"leading_colon", "<:a/>", {"S(a)", "E(a)"}},
    // namespaces
    {"prefix_declared_on_element",
     "<p:a xmlns:p=\"urn:p\" x=\"1\" p:y=\"2\"><p:b/></p:a><p:c/>",
     {"S(urn:p|a xmlns|p=urn:p x=1 urn:p|y=2)", "S(urn:p|b)", "E(urn:p|b)", "E(urn:p|a)", "S(p|c)",
      "E(p|c)"}},
    {"prefix_rebound_and_restored",
     "<a xmlns:p=\"u1\"><b xmlns:p=\"u2\"><p:x/></b><p:y/></a>",
     {"S(a xmlns|p=u1)", "S(b xmlns|p=u2)", "S(u2|x)", "E(u2|x)", "E(b)", "S(u1|y)", "E(u1|y)", "E(a)"}},
    {"default_namespace",
     "<a xmlns=\"urn:d\" x=\"1\"><b/></a><c/>",
     {"S(urn:d|a xmlns=urn:d x=1)", "S(urn:d|b)", "E(urn:d|b)", "E(urn:d|a)", "S(c)", "E(c)"}},
    {"undeclared_prefix", "<q:a q:x=\"1\"/>", {"S(q|a q|x=1)", "E(q|a)"}},
    {"xml_prefix", "<a xml:lang=\"en\"/>", {"S(a http://www.w3.org/XML/1998/namespace|lang=en)", "E(a)"}},
    {"end_tag_namespace_differs",
     "<a xmlns:p=\"u1\" xmlns:q=\"u2\"><p:b></q:b></a>",
     {"S(a xmlns|p=u1 xmlns|q=u2)", "S(u1|b)",
      "error: XML syntax error on line 1: element <b> in space u1closed by </b> in space u2"}},
    // text
    {"line_ends", "<a>1\r\n2\r3\n4</a>", {"S(a)", "T(1\n2\n3\n4)", "E(a)"}},
    {"references",
     "<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#X43;</a>",
     {"S(a)", "error: XML syntax error on line 1: invalid character entity &# (no semicolon)"}},
    {"numeric_references", "<a>&#65;&#x42;&#x6a;&#x6A;</a>", {"S(a)", "T(ABjj)", "E(a)"}},
    {"predefined_entities",
     "<a x='&lt;&quot;'>&lt;&gt;&amp;&apos;&quot;</a>",
     {"S(a x=<\")", "T(<>&'\")", "E(a)"}},
    {"surrogate_reference", "<a>&#xD800;</a>", {"S(a)", "T(\xEF\xBF\xBD)", "E(a)"}},
    {"reference_to_u0001",
     "<a>&#1;</a>",
     {"S(a)", "error: XML syntax error on line 1: illegal character code U+0001"}},
    {"reference_to_u0000",
     "<a>&#0;</a>",
     {"S(a)", "error: XML syntax error on line 1: illegal character code U+0000"}},
    {"reference_too_large",
     "<a>&#x110000;</a>",
     {"S(a)", "error: XML syntax error on line 1: invalid character entity &#x110000;"}},
    {"empty_numeric_reference",
     "<a>&#;</a>",
     {"S(a)", "error: XML syntax error on line 1: invalid character entity &#;"}},
    {"html_entity_not_installed",
     "<a>&nbsp;</a>",
     {"S(a)", "error: XML syntax error on line 1: invalid character entity &nbsp;"}},
    {"no_semicolon",
     "<a>&amp x</a>",
     {"S(a)", "error: XML syntax error on line 1: invalid character entity &amp (no semicolon)"}},
    {"bare_ampersand",
     "<a>a & b</a>",
     {"S(a)", "error: XML syntax error on line 1: invalid character entity & (no semicolon)"}},
    {"reference_in_attribute",
     "<a x='&foo;'/>",
     {"error: XML syntax error on line 1: invalid character entity &foo;"}},
    {"cdata", "<a><![CDATA[x]]y]>&amp;<b>]]></a>", {"S(a)", "T(x]]y]>&amp;<b>)", "E(a)"}},
    {"cdata_line_ends", "<a><![CDATA[1\r\n2\r3]]></a>", {"S(a)", "T(1\n2\n3)", "E(a)"}},
    {"empty_cdata", "<a><![CDATA[]]></a>", {"S(a)", "T()", "E(a)"}},
    {"cdata_end_in_text",
     "<a>x]]>y</a>",
     {"S(a)", "error: XML syntax error on line 1: unescaped ]]> not in CDATA section"}},
    {"cdata_end_in_attribute",
     "<a x=']]>'/>",
     {"error: XML syntax error on line 1: unescaped ]]> not in CDATA section"}},
    {"brackets_then_reference", "<a>]]&amp;></a>", {"S(a)", "T(]]&>)", "E(a)"}},
    {"cdata_eof",
     "<a><![CDATA[abc",
     {"S(a)", "error: XML syntax error on line 1: unexpected EOF in CDATA section"}},
    {"invalid_utf8", "<a>\xFF</a>", {"S(a)", "error: XML syntax error on line 1: invalid UTF-8"}},
    {"invalid_utf8_in_attribute", "<a x='\xC3'/>", {"error: XML syntax error on line 1: invalid UTF-8"}},
    {"illegal_char_in_cdata",
     "<![CDATA[\x01]]>",
     {"error: XML syntax error on line 1: illegal character code U+0001"}},
    {"illegal_char_fffe",
     "\xEF\xBF\xBE",
     {"error: XML syntax error on line 1: illegal character code U+FFFE"}},
    {"supplementary_ok", "<a>\xF0\x9F\x98\x80</a>", {"S(a)", "T(\xF0\x9F\x98\x80)", "E(a)"}},
    {"lt_in_attribute",
     "<a x='<'/>",
     {"error: XML syntax error on line 1: unescaped < inside quoted string"}},
    // comments, instructions, directives
    {"comment", "<!--x--><!----><!-- a - b -->", {"C(x)", "C()", "C( a - b )"}},
    {"comment_double_dash",
     "<!-- a -- b -->",
     {"error: XML syntax error on line 1: invalid sequence \"--\" not allowed in comments"}},
    {"comment_triple_dash_end",
     "<!-- a --->",
     {"error: XML syntax error on line 1: invalid sequence \"--\" not allowed in comments"}},
    {"comment_single_dash",
     "<!-x>",
     {"error: XML syntax error on line 1: invalid sequence <!- not part of <!--"}},
    {"proc_inst", "<?target  some ?data?>", {"P(target:some ?data)"}},
    {"proc_inst_empty", "<?t?>", {"P(t:)"}},
    {"proc_inst_no_target", "<? x?>", {"error: XML syntax error on line 1: expected target name after <?"}},
    {"xml_decl",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>",
     {"P(xml:version=\"1.0\" encoding=\"UTF-8\")", "S(a)", "E(a)"}},
    {"xml_decl_utf8_mixed_case",
     "<?xml version='1.0' encoding='uTf-8'?>",
     {"P(xml:version='1.0' encoding='uTf-8')"}},
    {"xml_decl_version_11",
     "<?xml version=\"1.1\"?>",
     {"error: xml: unsupported version \"1.1\"; only version 1.0 is supported"}},
    {"xml_decl_spaced_version", "<?xml version = \"1.1\"?>", {"P(xml:version = \"1.1\")"}},
    {"xml_decl_other_encoding",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
     {"error: xml: encoding \"ISO-8859-1\" declared but Decoder.CharsetReader is nil"}},
    {"xml_decl_not_first",
     "<a/><?xml version=\"2\"?>",
     {"S(a)", "E(a)", "error: xml: unsupported version \"2\"; only version 1.0 is supported"}},
    {"target_case_matters", "<?XML version=\"1.1\"?>", {"P(XML:version=\"1.1\")"}},
    {"doctype",
     "<!DOCTYPE r [<!ELEMENT r (#PCDATA)><!-- c > --><!ATTLIST r a CDATA \"x>y\">]><r/>",
     {"D(DOCTYPE r [<!ELEMENT r (#PCDATA)><!ATTLIST r a CDATA \"x>y\">])", "S(r)", "E(r)"}},
    {"directive_partial_comment_open", "<!X <!- y>>", {"D(X <!- y>)"}},
    {"cdata_bad_opening", "<![CDATX[", {"error: XML syntax error on line 1: invalid <![ sequence"}},
    // tags
    {"end_without_name", "</>", {"error: XML syntax error on line 1: expected element name after </"}},
    {"end_junk",
     "<a></a x>",
     {"S(a)", "error: XML syntax error on line 1: invalid characters between </a and >"}},
    {"start_without_name", "< a>", {"error: XML syntax error on line 1: expected element name after <"}},
    {"bad_name",
     "<a.b/><1a/>",
     {"S(a.b)", "E(a.b)", "error: XML syntax error on line 1: invalid XML name: 1a"}},
    {"non_ascii_name", "<\xC3\xA9l\xC3\xA8ve/>", {"S(\xC3\xA9l\xC3\xA8ve)", "E(\xC3\xA9l\xC3\xA8ve)"}},
    {"non_name_rune",
     "<\xE2\x82\xAC/>",
     {"error: XML syntax error on line 1: invalid XML name: \xE2\x82\xAC"}},
    {"bad_attr_name",
     "<a =\"1\">",
     {"error: XML syntax error on line 1: expected attribute name in element"}},
    {"slash_without_gt", "<a / >", {"error: XML syntax error on line 1: expected /> in element"}},
    {"attr_without_eq", "<a x>", {"error: XML syntax error on line 1: attribute name without = in element"}},
    {"attr_unquoted",
     "<a x=1>",
     {"error: XML syntax error on line 1: unquoted or missing attribute value in element"}},
    // nesting
    {"end_without_open", "</a>", {"error: XML syntax error on line 1: unexpected end element </a>"}},
    {"wrong_end",
     "<a>\n<b>\n</a>",
     {"S(a)", "T(\n)", "S(b)", "T(\n)", "error: XML syntax error on line 3: element <b> closed by </a>"}},
    {"eof_two_open", "<a><b>", {"S(a)", "S(b)", "error: XML syntax error on line 1: unexpected EOF"}},
    {"eof_in_tag", "<a\n\nx", {"error: XML syntax error on line 3: unexpected EOF"}},
    {"eof_in_attr_value", "<a x='1", {"error: XML syntax error on line 1: unexpected EOF"}},
    {"eof_in_comment", "<!-- x", {"error: XML syntax error on line 1: unexpected EOF"}},
    {"eof_in_reference", "<a>&am", {"S(a)", "error: XML syntax error on line 1: unexpected EOF"}},
    {"lone_cr_counts_no_line", "\r\r<a", {"T(\n\n)", "error: XML syntax error on line 1: unexpected EOF"}},
};

INSTANTIATE_TEST_SUITE_P(Tokenizer, TokenTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TokenizerTest, SyntaxErrorPayloadAndStickyError) {
  Decoder d("<a>\n</b><c/>");
  ASSERT_TRUE(d.Token());
  ASSERT_TRUE(d.Token());
  auto t = d.Token();
  ASSERT_FALSE(t);
  const auto* se = errors::As<SyntaxError>(t.error());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Msg, "element <a> closed by </b>");
  EXPECT_EQ(se->Line, 2);
  // The decoder stays failed, for Token and RawToken alike.
  auto again = d.Token();
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().SameAs(t.error()));
  EXPECT_TRUE(d.RawToken().error().SameAs(t.error()));
}

TEST(TokenizerTest, EndOfInputRepeats) {
  Decoder d("<a/>");
  ASSERT_TRUE(d.Token());
  ASSERT_TRUE(d.Token());
  for (int i = 0; i < 2; ++i) {
    auto t = d.Token();
    ASSERT_FALSE(t);
    EXPECT_TRUE(IsEndOfInput(t.error()));
    EXPECT_EQ(t.error().Message(), "EOF");
    EXPECT_EQ(errors::As<SyntaxError>(t.error()), nullptr);
  }
}

TEST(TokenizerTest, RawTokenSkipsTranslationAndNesting) {
  Decoder d("<p:a xmlns:p='u'></b><c/>");
  EXPECT_EQ(tokenize(d, /*raw=*/true), (Lines{"S(p|a xmlns|p=u)", "E(b)", "S(c)", "E(c)"}));
}

TEST(TokenizerTest, DefaultSpace) {
  Decoder d("<a x='1'><b xmlns='urn:b'/><p:c/></a>");
  d.DefaultSpace = "urn:def";
  EXPECT_EQ(tokenize(d), (Lines{"S(urn:def|a x=1)", "S(urn:b|b xmlns=urn:b)", "E(urn:b|b)", "S(p|c)",
                                "E(p|c)", "E(urn:def|a)"}));
}

TEST(TokenizerTest, EntityMap) {
  {
    Decoder d("<a>&nbsp;&euro;&lt;&amp</a>");
    d.Entity = &HTMLEntity();
    EXPECT_EQ(
        tokenize(d),
        (Lines{"S(a)", "error: XML syntax error on line 1: invalid character entity &amp (no semicolon)"}));
  }
  Decoder d("<a>&nbsp;&euro;&Omega;</a>");
  d.Entity = &HTMLEntity();
  EXPECT_EQ(tokenize(d), (Lines{"S(a)", "T(\xC2\xA0\xE2\x82\xAC\xCE\xA9)", "E(a)"}));
  EXPECT_EQ(HTMLEntity().size(), 252u);
  EXPECT_EQ(HTMLEntity().begin()->first, "AElig");
}

TEST(TokenizerTest, LenientMode) {
  Decoder d("<p>one<br>two<b>&nbsp;x=<i></b></p><img src=a_png alt>.");
  d.Strict = false;
  d.AutoClose = {"BR", "img"};
  EXPECT_EQ(tokenize(d), (Lines{"S(p)", "T(one)", "S(br)", "E(br)", "T(two)", "S(b)", "T(&nbsp;x=)", "S(i)",
                                "E(i)", "E(b)", "E(p)", "S(img src=a_png alt=alt)", "E(img)", "T(.)"}));
}

TEST(TokenizerTest, TokenBytesAndCopies) {
  Decoder d("<a x='1'>text<!--c--></a>");
  ASSERT_TRUE(d.Token());
  auto text = d.Token();
  ASSERT_TRUE(text);
  auto& cd = std::get<CharData>(*text);
  EXPECT_FALSE(cd.Data.owned());
  CharData copy = cd.Copy();
  EXPECT_TRUE(copy.Data.owned());
  auto comment = d.Token();  // reuses the scratch buffer: only the copy is still valid
  ASSERT_TRUE(comment);
  EXPECT_EQ(copy.Data.view(), "text");
  Token owned = CopyToken(*comment);
  EXPECT_EQ(std::get<Comment>(owned).Data.view(), "c");
  StartElement se{Name{"u", "a"}, {Attr{Name{"", "x"}, "1"}}};
  EXPECT_EQ(se.End(), (EndElement{Name{"u", "a"}}));
}

TEST(TokenizerTest, InputOffsetAndLine) {
  Decoder d("<a>\nxy</a>");
  ASSERT_TRUE(d.Token());
  EXPECT_EQ(d.InputOffset(), 3);
  ASSERT_TRUE(d.Token());  // text: the "<" of the end tag was pushed back and does not count
  EXPECT_EQ(d.InputOffset(), 6);
  EXPECT_EQ(d.Line(), 2);
}

TEST(TokenizerTest, Limits) {
  std::string deep;
  for (int i = 0; i < 5; ++i)
    deep += "<a>";
  {
    Decoder d(deep);
    d.MaxDepth = 4;
    Lines want(4, "S(a)");
    want.push_back("error: XML syntax error on line 1: element nesting deeper than 4 levels");
    EXPECT_EQ(tokenize(d), want);
  }
  {
    Decoder d("<a>0123456789</a>");
    d.MaxInputBytes = 10;
    EXPECT_EQ(tokenize(d),
              (Lines{"S(a)", "T(0123456)", "error: XML syntax error on line 1: input larger than 10 bytes"}));
  }
  Decoder d("<a>0123</a>");
  d.MaxInputBytes = 11;  // exactly the document
  EXPECT_EQ(tokenize(d), (Lines{"S(a)", "T(0123)", "E(a)"}));
}

// A source that hands out at most 3 bytes per read and can fail after a given count.
class ChunkReader final : public Reader {
 public:
  ChunkReader(std::string data, size_t fail_at = std::string::npos)
      : data_(std::move(data)), fail_at_(fail_at) {}
  ReadResult Read(std::span<char> buf) override {
    ++reads;
    if (pos_ >= fail_at_) return {0, errors::New("disk on fire")};
    if (pos_ >= data_.size()) return {0, EndOfInput()};
    size_t n = std::min({buf.size(), size_t{3}, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return {n, std::nullopt};
  }
  int reads = 0;

 private:
  std::string data_;
  size_t pos_ = 0;
  size_t fail_at_;
};

TEST(TokenizerTest, ReaderSourceAndReadError) {
  {
    Decoder d(std::make_unique<ChunkReader>("<a x='1'>hello</a>"));
    EXPECT_EQ(tokenize(d), (Lines{"S(a x=1)", "T(hello)", "E(a)"}));
  }
  Decoder d(std::make_unique<ChunkReader>("<a>hello</a>", 6));
  EXPECT_EQ(tokenize(d), (Lines{"S(a)", "T(hel)", "error: disk on fire"}));
}

// The names of open elements outlive the token that opened them, whatever they came from: the
// in-memory input, a declared namespace that has gone out of scope since, the default namespace
// of a decoder that was moved, or the bytes of a reader.
TEST(TokenizerTest, OpenElementNamesLastUntilTheirEndTag) {
  Decoder d("<a><p:b xmlns:p='urn:p'><c xmlns='urn:c'/></p:b><d>text</d></e>");
  d.DefaultSpace = "urn:def";
  auto first = d.Token();
  ASSERT_TRUE(first.has_value());
  Decoder moved(std::move(d));  // the default namespace's text moves with the settings
  EXPECT_EQ(tokenize(moved), (Lines{"S(urn:p|b xmlns|p=urn:p)", "S(urn:c|c xmlns=urn:c)", "E(urn:c|c)",
                                    "E(urn:p|b)", "S(urn:def|d)", "T(text)", "E(urn:def|d)",
                                    "error: XML syntax error on line 1: element <a> closed by </e>"}));

  // An element opened before the move ends in the default namespace of the moved decoder.
  Decoder spaced("<a>x</a>");
  spaced.DefaultSpace = "urn:def";
  ASSERT_TRUE(spaced.Token().has_value());
  Decoder again(std::move(spaced));
  EXPECT_EQ(tokenize(again), (Lines{"T(x)", "E(urn:def|a)"}));

  Decoder r(std::make_unique<ChunkReader>("<long-element-name-one><b>t</b></long-element-name-one><z></y>"));
  EXPECT_EQ(tokenize(r), (Lines{"S(long-element-name-one)", "S(b)", "T(t)", "E(b)", "E(long-element-name-one)",
                                "S(z)", "error: XML syntax error on line 1: element <z> closed by </y>"}));
}

// A source that delivers everything in one read, together with the end of input.
class AllAtOnceReader final : public Reader {
 public:
  explicit AllAtOnceReader(std::string data) : data_(std::move(data)) {}
  ReadResult Read(std::span<char> buf) override {
    size_t n = std::min(buf.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return {n, pos_ == data_.size() ? std::optional<Error>(EndOfInput()) : std::nullopt};
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

TEST(TokenizerTest, BytesDeliveredWithTheEndOfInputAreRead) {
  Decoder d(std::make_unique<AllAtOnceReader>("<a>hi</a>"));
  EXPECT_EQ(tokenize(d), (Lines{"S(a)", "T(hi)", "E(a)"}));
}

TEST(TokenizerTest, CharsetReader) {
  // A toy charset: every byte 0xE9 stands for U+00E9.
  Decoder d("<?xml version='1.0' encoding='X-Toy'?><a>caf\xE9</a>");
  std::string label;
  d.CharsetReader = [&label](std::string_view charset, Reader& in) -> Result<std::unique_ptr<Reader>> {
    label = charset;
    std::string rest;
    char buf[64];
    for (;;) {
      ReadResult r = in.Read(buf);
      for (size_t i = 0; i < r.n; ++i) {
        if (buf[i] == '\xE9') {
          rest += "\xC3\xA9";
        } else {
          rest += buf[i];
        }
      }
      if (r.err && IsEndOfInput(*r.err)) break;
      if (r.err) return errors::Fail(*r.err);
    }
    return std::make_unique<ChunkReader>(rest);
  };
  EXPECT_EQ(tokenize(d), (Lines{"P(xml:version='1.0' encoding='X-Toy')", "S(a)", "T(caf\xC3\xA9)", "E(a)"}));
  EXPECT_EQ(label, "X-Toy");

  Decoder failing("<?xml encoding=\"latin1\"?>");
  failing.CharsetReader = [](std::string_view, Reader&) -> Result<std::unique_ptr<Reader>> {
    return errors::Fail(errors::New("no such charset"));
  };
  EXPECT_EQ(tokenize(failing), (Lines{"error: xml: opening charset \"latin1\": no such charset"}));
}

TEST(TokenizerTest, DecoderHooks) {
  Decoder d("<r><a xmlns:p='u'><b/></a><c/></r>");
  ASSERT_TRUE(d.Token());  // <r>
  ASSERT_TRUE(d.Token());  // <a>
  d.PushEOF();
  d.EnterUnmarshal();
  EXPECT_TRUE(d.RawToken().error().SameAs(ErrRawToken()));
  d.StartCapture();
  EXPECT_EQ(tokenize(d), (Lines{"S(b)", "E(b)", "E(a)"}));
  d.LeaveUnmarshal();
  EXPECT_EQ(d.Captured(), "<b/></a>");
  EXPECT_TRUE(d.PopEOF());
  EXPECT_FALSE(d.PopEOF());
  d.StopCapture();
  EXPECT_EQ(tokenize(d), (Lines{"S(c)", "E(c)", "E(r)"}));
}

TEST(TokenizerTest, ProcInstParam) {
  struct {
    std::string_view param, content, want;
  } cases[] = {
      {"version", "version=\"1.0\"", "1.0"},
      {"version", "version='1.0'", "1.0"},
      {"encoding", "version=\"1.0\" encoding='x\"y'", "x\"y"},
      {"version", "version = \"1.0\"", ""},
      {"version", "version=1.0", ""},
      {"version", "version=", ""},
      {"version", "version=\"1.0", ""},
      {"version", "myversion=1 version='2'", "2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProcInstParam(c.param, c.content), c.want) << c.content;
}

TEST(TokenizerTest, IsName) {
  EXPECT_TRUE(IsName("a"));
  EXPECT_TRUE(IsName("_a.b-c:d9"));
  EXPECT_TRUE(IsName(":"));
  EXPECT_TRUE(IsName("\xE4\xB8\x80"));  // U+4E00, ideographic
  EXPECT_TRUE(IsName("a\xCC\x80"));     // combining grave accent after a letter
  EXPECT_FALSE(IsName("\xCC\x80"));     // ... but not first
  EXPECT_FALSE(IsName(""));
  EXPECT_FALSE(IsName("9a"));
  EXPECT_FALSE(IsName("-a"));
  EXPECT_FALSE(IsName("a b"));
  EXPECT_FALSE(IsName("a\xFF"));
}

class StringWriter final : public Writer {
 public:
  Status Write(std::string_view b) override {
    if (writes == fail_at) return errors::Fail(errors::New("short write"));
    ++writes;
    out.append(b);
    return {};
  }
  std::string out;
  int writes = 0;
  int fail_at = -1;
};

TEST(EscapeTest, EscapeText) {
  StringWriter w;
  ASSERT_TRUE(EscapeText(w, "a<b>&\"'\t\n\rz"));
  EXPECT_EQ(w.out, "a&lt;b&gt;&amp;&#34;&#39;&#x9;&#xA;&#xD;z");
  StringWriter w2;
  ASSERT_TRUE(EscapeText(w2, "a\nb\x01\xFF\xEF\xBF\xBD", /*escape_newline=*/false));
  EXPECT_EQ(w2.out, "a\nb\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // Unchanged runs go out in one write each: "abc", "&lt;", "def".
  StringWriter w3;
  ASSERT_TRUE(EscapeText(w3, "abc<def"));
  EXPECT_EQ(w3.writes, 3);
  StringWriter w4;
  w4.fail_at = 1;
  EXPECT_EQ(EscapeText(w4, "abc<def").error().Message(), "short write");
  std::string s = "x";
  AppendEscaped(s, "<\n");
  EXPECT_EQ(s, "x&lt;&#xA;");
}

TEST(EscapeTest, EmitCDATA) {
  StringWriter w;
  ASSERT_TRUE(EmitCDATA(w, ""));
  EXPECT_EQ(w.out, "");
  ASSERT_TRUE(EmitCDATA(w, "a]]>b"));
  EXPECT_EQ(w.out, "<![CDATA[a]]]]><![CDATA[>b]]>");
  // The written sections read back as the original text.
  std::string doc = "<x>" + w.out + "</x>";
  Decoder d(doc);
  EXPECT_EQ(tokenize(d), (Lines{"S(x)", "T(a]])", "T(>b)", "E(x)"}));
  StringWriter w2;
  w2.fail_at = 0;
  EXPECT_FALSE(EmitCDATA(w2, "a"));
}

}  // namespace
}  // namespace tokenizer_test
}  // namespace zt::trelkit::trel25::xml
