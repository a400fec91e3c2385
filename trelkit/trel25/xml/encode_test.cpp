#include "trelkit/trel25/xml/encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/timex/rfc3339.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::trel25::xml {
namespace encode_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace errors = ::zt::platform::errors;
namespace timex = ::zt::platform::timex;

// The declaration that every element with a type attribute carries unless an enclosing element
// declared it already.
const std::string kXsi = R"(xmlns:XMLSchema-instance="http://www.w3.org/2001/XMLSchema-instance" )";

std::string TypeAttr(std::string_view type) {
  return "XMLSchema-instance:type=\"" + std::string(type) + "\"";
}

std::string M(const Value& v) {
  auto r = Marshal(v);
  if (!r) return "error: " + r.error().Message();
  return *r;
}

std::string MErr(const Value& v) {
  auto r = Marshal(v);
  if (r) return "no error, wrote: " + *r;
  return r.error().Message();
}

// ---- Hand-written descriptions -------------------------------------------------------------

constexpr TypeDescription kAny{Kind::kInterface, "", "interface {}"};
constexpr TypeDescription kBoolPtr{Kind::kPtr, "", "*bool", &boolType};
constexpr TypeDescription kInt32Ptr{Kind::kPtr, "", "*int32", &int32Type};
constexpr TypeDescription kStrList{Kind::kSlice, "", "[]string", &stringType};
constexpr TypeDescription kInt32List{Kind::kSlice, "", "[]int32", &int32Type};
constexpr TypeDescription kInt32PtrList{Kind::kSlice, "", "[]*int32", &kInt32Ptr};
constexpr TypeDescription kAnyList{Kind::kSlice, "", "[]interface {}", &kAny};
constexpr TypeDescription kState{Kind::kString, "TaskInfoState", "types.TaskInfoState"};
constexpr TypeDescription kMap{Kind::kMap, "", "map[string]string", &stringType};
constexpr TypeDescription kUintptr{Kind::kUintptr, "uintptr", "uintptr"};
constexpr TypeDescription kComplex{Kind::kComplex128, "complex128", "complex128"};

// The object reference: its type as an attribute, its value as text.
constexpr FieldDescription kMorFields[] = {
    {.name = "Type", .type = &stringType, .tag = "type,attr"},
    {.name = "Value", .type = &stringType, .tag = ",chardata"},
};
constexpr TypeDescription kMor{Kind::kStruct, "ManagedObjectReference", "types.ManagedObjectReference",
                               nullptr, kMorFields};

// A request record and the body that holds it in the management API's namespace.
constexpr FieldDescription kReqFields[] = {
    {.name = "This", .type = &kMor, .tag = "_this"},
    {.name = "Name", .type = &stringType, .tag = "name,omitempty"},
};
constexpr TypeDescription kReq{Kind::kStruct, "RetrieveServiceContentRequestType",
                               "types.RetrieveServiceContentRequestType", nullptr, kReqFields};
constexpr TypeDescription kReqPtr{Kind::kPtr, "", "*types.RetrieveServiceContentRequestType", &kReq};
constexpr FieldDescription kBodyFields[] = {
    {.name = "Req", .type = &kReqPtr, .tag = "urn:trel25 RetrieveServiceContent,omitempty"},
};
constexpr TypeDescription kBody{Kind::kStruct, "Body", "soap.Body", nullptr, kBodyFields};

// Selection specs: a traversal spec carries further specs of any kind.
constexpr FieldDescription kSelFields[] = {
    {.name = "Name", .type = &stringType, .tag = "name,omitempty"},
};
constexpr TypeDescription kSel{Kind::kStruct, "SelectionSpec", "types.SelectionSpec", nullptr, kSelFields};
constexpr FieldDescription kTravFields[] = {
    {.name = "Name", .type = &stringType, .tag = "name,omitempty"},
    {.name = "Type", .type = &stringType, .tag = "type"},
    {.name = "Path", .type = &stringType, .tag = "path"},
    {.name = "Skip", .type = &kBoolPtr, .tag = "skip,omitempty"},
    {.name = "SelectSet", .type = &kAnyList, .tag = "selectSet,omitempty,typeattr"},
};
constexpr TypeDescription kTrav{Kind::kStruct, "TraversalSpec", "types.TraversalSpec", nullptr, kTravFields};

// One field of any type, written with the type attribute.
constexpr FieldDescription kTypedFields[] = {
    {.name = "Val", .type = &kAny, .tag = "val,typeattr"},
};
constexpr TypeDescription kTyped{Kind::kStruct, "Typed", "xml.Typed", nullptr, kTypedFields};

Value MakeMor(std::string type, std::string value) {
  Value m = Value::Zero(kMor);
  m.Field(0).SetStr(std::move(type));
  m.Field(1).SetStr(std::move(value));
  return m;
}

Value Typed(Value held) {
  Value t = Value::Zero(kTyped);
  t.Field(0).SetElem(std::move(held));
  return t;
}

Value StrList(std::vector<std::string> items) {
  Value l = Value::Zero(kStrList);
  for (auto& s : items) l.MutableItems().push_back(Value::OfStr(stringType, std::move(s)));
  return l;
}

// ---- Basics --------------------------------------------------------------------------------

TEST(Marshal, ValuesWithoutField) {
  EXPECT_EQ(M(Value()), "");
  EXPECT_EQ(M(Value::OfInt(int32Type, 5)), "<int32>5</int32>");
  EXPECT_EQ(M(StrList({"a", "b"})), "<string>a</string><string>b</string>");
  EXPECT_EQ(M(Value::Zero(kStrList)), "");
  EXPECT_EQ(M(Value::OfStr(kState, "running")), "<TaskInfoState>running</TaskInfoState>");
  Value ptr = Value::Zero(kInt32Ptr);
  EXPECT_EQ(M(ptr), "");
  ptr.SetElem(Value::OfInt(int32Type, -3));
  EXPECT_EQ(M(ptr), "<int32>-3</int32>");
}

TEST(Marshal, RequestBodyWithObjectReference) {
  Value body = Value::Zero(kBody);
  Value& req = body.Field(0).Fill();
  req.Field(0) = MakeMor("ServiceInstance", "ServiceInstance");
  EXPECT_EQ(M(body),
            R"(<Body><RetrieveServiceContent xmlns="urn:trel25">)"
            R"(<_this type="ServiceInstance">ServiceInstance</_this>)"
            "</RetrieveServiceContent></Body>");
  req.Field(1).SetStr("n");
  EXPECT_EQ(M(req), R"(<RetrieveServiceContentRequestType><_this type="ServiceInstance">ServiceInstance</_this>)"
                    "<name>n</name></RetrieveServiceContentRequestType>");
  // No request at all: the omitted body field writes nothing.
  EXPECT_EQ(M(Value::Zero(kBody)), "<Body></Body>");
}

// ---- Type attributes -----------------------------------------------------------------------

TEST(Marshal, TypedElements) {
  auto t = timex::ParseRFC3339("2024-01-02T03:04:05.5+05:30");
  ASSERT_TRUE(t.has_value());
  Value trav = Value::Zero(kTrav);
  trav.Field(1).SetStr("Folder");
  Value ptr = Value::Zero(kInt32Ptr);
  ptr.SetElem(Value::OfInt(int32Type, 7));

  struct Case {
    const char* what;
    Value held;
    std::string type, content;
  };
  const Case cases[] = {
      {"int32", Value::OfInt(int32Type, 5), "xsd:int", "5"},
      {"platform int", Value::OfInt(intType, -9), "xsd:long", "-9"},
      {"uint8", Value::OfUint(uint8Type, 200), "xsd:unsignedByte", "200"},
      {"uint64", Value::OfUint(uint64Type, 18446744073709551615u), "xsd:unsignedLong", "18446744073709551615"},
      {"bool", Value::OfBool(boolType, false), "xsd:boolean", "false"},
      {"float32", Value::OfFloat(float32Type, 0.1), "xsd:float", "0.1"},
      {"float64", Value::OfFloat(float64Type, 2.5), "xsd:double", "2.5"},
      {"string", Value::OfStr(stringType, "a<b"), "xsd:string", "a&lt;b"},
      {"enumeration", Value::OfStr(kState, "running"), "TaskInfoState", "running"},
      {"bytes", Value::OfStr(bytesType, "x&y"), "xsd:base64Binary", "x&amp;y"},
      {"date-time", Value::OfTime(timeType, *t), "xsd:dateTime", "2024-01-02T03:04:05.5+05:30"},
      {"zero date-time", Value::Zero(timeType), "xsd:dateTime", "0001-01-01T00:00:00Z"},
      {"record", trav, "TraversalSpec", "<type>Folder</type><path></path>"},
      {"reference, followed", ptr, "xsd:int", "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(M(Typed(c.held)), "<Typed><val " + kXsi + TypeAttr(c.type) + ">" + c.content + "</val></Typed>");
  }

  // Exact bytes of the simplest case.
  EXPECT_EQ(M(Typed(Value::OfInt(int32Type, 5))),
            R"(<Typed><val xmlns:XMLSchema-instance="http://www.w3.org/2001/XMLSchema-instance" )"
            R"(XMLSchema-instance:type="xsd:int">5</val></Typed>)");
  // Nothing held: no element, no declaration.
  EXPECT_EQ(M(Value::Zero(kTyped)), "<Typed></Typed>");
}

// A type attribute on a field of a concrete type, together with attribute fields: the type
// attribute comes first.
constexpr FieldDescription kTypedMorFields[] = {
    {.name = "N", .type = &int32Type, .tag = "n,typeattr"},
    {.name = "Obj", .type = &kMor, .tag = "obj,typeattr"},
};
constexpr TypeDescription kTypedMor{Kind::kStruct, "TypedMor", "xml.TypedMor", nullptr, kTypedMorFields};

TEST(Marshal, TypedConcreteFieldsDeclareEach) {
  Value v = Value::Zero(kTypedMor);
  v.Field(0).SetInt(3);
  v.Field(1) = MakeMor("Folder", "group-d1");
  // Each element's binding ends with it, so the sibling declares again.
  EXPECT_EQ(M(v), "<TypedMor><n " + kXsi + TypeAttr("xsd:int") + ">3</n><obj " + kXsi +
                      TypeAttr("ManagedObjectReference") + R"( type="Folder">group-d1</obj></TypedMor>)");
}

TEST(Marshal, NestedTypedElementsDeclareOnce) {
  Value trav = Value::Zero(kTrav);
  trav.Field(0).SetStr("t");
  trav.Field(1).SetStr("Folder");
  trav.Field(2).SetStr("childEntity");
  Value sel = Value::Zero(kSel);
  sel.Field(0).SetStr("s");
  Value& set = trav.Field(4);
  set.AppendZero().SetElem(sel);
  set.AppendZero().SetElem(Value::Zero(kSel));

  EXPECT_EQ(M(Typed(trav)), "<Typed><val " + kXsi + TypeAttr("TraversalSpec") +
                                "><name>t</name><type>Folder</type><path>childEntity</path>"
                                "<selectSet " + TypeAttr("SelectionSpec") + "><name>s</name></selectSet>"
                                "<selectSet " + TypeAttr("SelectionSpec") + "></selectSet>"
                                "</val></Typed>");
}

TEST(Marshal, TypedListWritesOneDeclaredElementPerItem) {
  Value trav = Value::Zero(kTrav);
  Value& set = trav.Field(4);
  Value a = Value::Zero(kSel);
  a.Field(0).SetStr("a");
  set.AppendZero().SetElem(a);
  set.AppendZero().SetElem(Value::OfInt(int32Type, 1));
  set.AppendZero();  // holds nothing: no element
  EXPECT_EQ(M(trav), "<TraversalSpec><type></type><path></path>"
                     "<selectSet " + kXsi + TypeAttr("SelectionSpec") + "><name>a</name></selectSet>"
                     "<selectSet " + kXsi + TypeAttr("xsd:int") + ">1</selectSet>"
                     "</TraversalSpec>");
}

TEST(Marshal, TypeAttrOfKindWithoutSchemaNameIsAnError) {
  struct Case {
    Value held;
    std::string want;
  };
  const Case cases[] = {
      {Value::OfUint(kUintptr, 1), "don't know what to do for type: uintptr"},
      {Value::Zero(kComplex), "don't know what to do for type: complex128"},
      {Value::Zero(kMap), "don't know what to do for type: map[string]string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MErr(Typed(c.held)), c.want);
  }
}

// ---- Empty and absent values ---------------------------------------------------------------

constexpr FieldDescription kOptFields[] = {
    {.name = "A", .type = &kBoolPtr, .tag = "a"},
    {.name = "B", .type = &kBoolPtr, .tag = "b,omitempty"},
    {.name = "C", .type = &kInt32Ptr, .tag = "c,omitempty"},
    {.name = "D", .type = &int32Type, .tag = "d,omitempty"},
    {.name = "E", .type = &stringType, .tag = "e"},
    {.name = "F", .type = &stringType, .tag = "f,omitempty"},
    {.name = "G", .type = &kStrList, .tag = "g,omitempty"},
    {.name = "H", .type = &kInt32List, .tag = "h,omitempty"},
    {.name = "I", .type = &kStrList, .tag = "i,omitempty"},
    {.name = "J", .type = &kStrList, .tag = "j"},
    {.name = "K", .type = &kAny, .tag = "k"},
    {.name = "L", .type = &kSel, .tag = "l,omitempty"},
    {.name = "M", .type = &kInt32PtrList, .tag = "m,omitempty"},
    {.name = "N", .type = &float64Type, .tag = "n,omitempty"},
    {.name = "O", .type = &boolType, .tag = "o,omitempty"},
};
constexpr TypeDescription kOpt{Kind::kStruct, "Opt", "xml.Opt", nullptr, kOptFields};

TEST(Marshal, OmitEmptyAndAbsentValues) {
  Value v = Value::Zero(kOpt);
  v.Field(1).SetElem(Value::OfBool(boolType, false));  // present reference to false
  v.Field(2).SetElem(Value::OfInt(int32Type, 0));      // present reference to 0
  v.Field(6) = StrList({"a", "", "c"});
  for (int i : {0, 1, 0}) v.Field(7).AppendZero().SetInt(i);
  v.Field(12).AppendZero();  // absent reference item
  v.Field(12).AppendZero().SetElem(Value::OfInt(int32Type, 3));
  EXPECT_EQ(M(v), "<Opt><b>false</b><c>0</c><e></e>"
                  "<g>a</g><g></g><g>c</g>"
                  "<h>0</h><h>1</h><h>0</h>"
                  "<l></l><m>3</m></Opt>");
}

// ---- Numbers -------------------------------------------------------------------------------

TEST(Marshal, FloatText) {
  struct Case {
    double f;
    bool f32;
    std::string want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1e6, false, "1e+06"},
      {1e-5, false, "1e-05"},
      {123456, false, "123456"},
      {100000, false, "100000"},
      {123456.7, false, "123456.7"},
      {1234567, false, "1.234567e+06"},
      {0.0001, false, "0.0001"},
      {0.00012, false, "0.00012"},
      {0.1, false, "0.1"},
      {-2.5, false, "-2.5"},
      {0, false, "0"},
      {-0.0, false, "-0"},
      {1e21, false, "1e+21"},
      {1e100, false, "1e+100"},
      {-1.5e-300, false, "-1.5e-300"},
      {5e-324, false, "5e-324"},
      {1.7976931348623157e308, false, "1.7976931348623157e+308"},
      {static_cast<double>(0.1f), false, "0.10000000149011612"},
      {std::nan(""), false, "NaN"},
      {inf, false, "+Inf"},
      {-inf, false, "-Inf"},
      // 32-bit values at their own width.
      {0.1, true, "0.1"},
      {16777216, true, "1.6777216e+07"},
      {3.4028234663852886e38, true, "3.4028235e+38"},
      {1e-5, true, "1e-05"},
      {123456, true, "123456"},
      {-inf, true, "-Inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const TypeDescription& t = c.f32 ? float32Type : float64Type;
    const std::string name(t.name);
    EXPECT_EQ(M(Value::OfFloat(t, c.f)), "<" + name + ">" + c.want + "</" + name + ">");
  }
}

// Numbers as character data and as attributes take the same forms as element text.
constexpr FieldDescription kNumFields[] = {
    {.name = "A", .type = &float64Type, .tag = "a,attr"},
    {.name = "B", .type = &int8Type, .tag = "b,attr"},
    {.name = "U", .type = &uint16Type, .tag = "u,attr"},
    {.name = "F", .type = &boolType, .tag = "f,attr"},
    {.name = "V", .type = &float32Type, .tag = ",chardata"},
    {.name = "I", .type = &int64Type, .tag = ",chardata"},
};
constexpr TypeDescription kNum{Kind::kStruct, "Num", "xml.Num", nullptr, kNumFields};

TEST(Marshal, NumbersInAttributesAndCharData) {
  Value v = Value::Zero(kNum);
  v.Field(0).SetFloat(1e6);
  v.Field(1).SetInt(-128);
  v.Field(2).SetUint(65535);
  v.Field(3).SetBool(true);
  v.Field(4).SetFloat(0.1);
  v.Field(5).SetInt(std::numeric_limits<int64_t>::min());
  EXPECT_EQ(M(v), R"(<Num a="1e+06" b="-128" u="65535" f="true">0.1-9223372036854775808</Num>)");
}

// ---- Escaping ------------------------------------------------------------------------------

constexpr FieldDescription kEscFields[] = {
    {.name = "At", .type = &stringType, .tag = "at,attr"},
    {.name = "El", .type = &stringType, .tag = "el"},
    {.name = "Raw", .type = &bytesType, .tag = "raw"},
    {.name = "Text", .type = &stringType, .tag = ",chardata"},
};
constexpr TypeDescription kEsc{Kind::kStruct, "Esc", "xml.Esc", nullptr, kEscFields};

TEST(Marshal, EscapesTextAndAttributes) {
  const std::string s = "a<b&c\"d\ne\tf'g>";
  const std::string want = "a&lt;b&amp;c&#34;d&#xA;e&#x9;f&#39;g&gt;";
  Value v = Value::Zero(kEsc);
  v.Field(0).SetStr(s);
  v.Field(1).SetStr(s);
  v.Field(2).SetStr("x\xffy\xc3");  // invalid UTF-8
  v.Field(3).SetStr(s);
  EXPECT_EQ(M(v), "<Esc at=\"" + want + "\"><el>" + want + "</el><raw>x\xEF\xBF\xBDy\xEF\xBF\xBD</raw>" + want +
                      "</Esc>");
}

// ---- Parent chains -------------------------------------------------------------------------

constexpr FieldDescription kChainFields[] = {
    {.name = "X", .type = &int32Type, .tag = "a>b>x"},
    {.name = "Y", .type = &int32Type, .tag = "a>y"},
};
constexpr TypeDescription kChain{Kind::kStruct, "Chain", "xml.Chain", nullptr, kChainFields};

constexpr FieldDescription kChain2Fields[] = {
    {.name = "X", .type = &int32Type, .tag = "a>x"},
    {.name = "Z", .type = &int32Type, .tag = "z"},
    {.name = "P", .type = &kInt32Ptr, .tag = "p>q"},
    {.name = "T", .type = &stringType, .tag = ",chardata"},
    {.name = "W", .type = &int32Type, .tag = "w>v"},
};
constexpr TypeDescription kChain2{Kind::kStruct, "Chain2", "xml.Chain2", nullptr, kChain2Fields};

TEST(Marshal, ParentChains) {
  Value v = Value::Zero(kChain);
  v.Field(0).SetInt(1);
  v.Field(1).SetInt(2);
  EXPECT_EQ(M(v), "<Chain><a><b><x>1</x></b><y>2</y></a></Chain>");

  // Fields without chain and character data close open parents; an absent reference opens none.
  Value w = Value::Zero(kChain2);
  w.Field(0).SetInt(1);
  w.Field(1).SetInt(2);
  w.Field(3).SetStr("t");
  w.Field(4).SetInt(4);
  EXPECT_EQ(M(w), "<Chain2><a><x>1</x></a><z>2</z>t<w><v>4</v></w></Chain2>");
  w.Field(2).SetElem(Value::OfInt(int32Type, 3));
  EXPECT_EQ(M(w), "<Chain2><a><x>1</x></a><z>2</z><p><q>3</q></p>t<w><v>4</v></w></Chain2>");
}

// ---- Element names -------------------------------------------------------------------------

constexpr FieldDescription kNamedFields[] = {
    {.name = "XMLName", .type = &nameType, .tag = "urn:x item"},
    {.name = "V", .type = &stringType, .tag = "v"},
};
constexpr TypeDescription kNamed{Kind::kStruct, "Named", "xml.Named", nullptr, kNamedFields};
constexpr FieldDescription kDynFields[] = {
    {.name = "XMLName", .type = &nameType, .tag = ""},
    {.name = "V", .type = &stringType, .tag = ",chardata"},
};
constexpr TypeDescription kDyn{Kind::kStruct, "Dyn", "xml.Dyn", nullptr, kDynFields};
constexpr FieldDescription kHoldsFields[] = {
    {.name = "N", .type = &kNamed, .tag = ""},
    {.name = "D", .type = &kDyn, .tag = "field"},
};
constexpr TypeDescription kHolds{Kind::kStruct, "Holds", "xml.Holds", nullptr, kHoldsFields};

TEST(Marshal, ElementNames) {
  Value v = Value::Zero(kHolds);
  v.Field(0).Field(1).SetStr("1");
  v.Field(1).Field(1).SetStr("2");
  // The tag of XMLName names the element; an empty run-time XMLName leaves the field's name.
  EXPECT_EQ(M(v), R"(<Holds><item xmlns="urn:x"><v>1</v></item><field>2</field></Holds>)");
  // The run-time XMLName wins over the field's name.
  Value& name = v.Field(1).Field(0);
  name.Field(0).SetStr("urn:y");
  name.Field(1).SetStr("dyn");
  EXPECT_EQ(M(v), R"(<Holds><item xmlns="urn:x"><v>1</v></item><dyn xmlns="urn:y">2</dyn></Holds>)");
  EXPECT_EQ(M(Value::Zero(kDyn)), "<Dyn></Dyn>");
}

TEST(Encoder, EncodeElementUsesTemplate) {
  std::string out;
  StringWriter sink(out);
  Encoder enc(sink);
  StartElement start{Name{"urn:a", "x"}, {Attr{Name{"", "k"}, "v"}}};
  ASSERT_TRUE(enc.EncodeElement(Value::Zero(kNamed), start));
  EXPECT_EQ(out, R"(<x xmlns="urn:a" k="v"><v></v></x>)");

  auto st = enc.EncodeElement(Value::Zero(kNamed), StartElement{Name{"urn:a", ""}, {}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "xml: EncodeElement of StartElement with missing name");
}

// ---- Comments, raw XML, CDATA --------------------------------------------------------------

constexpr FieldDescription kMiscFields[] = {
    {.name = "Sub", .type = &int32Type, .tag = "p>sub"},
    {.name = "Note", .type = &stringType, .tag = ",comment"},
    {.name = "Raw", .type = &stringType, .tag = ",innerxml"},
    {.name = "Data", .type = &bytesType, .tag = ",cdata"},
};
constexpr TypeDescription kMisc{Kind::kStruct, "Misc", "xml.Misc", nullptr, kMiscFields};
constexpr FieldDescription kBadCommentFields[] = {
    {.name = "Note", .type = &int32Type, .tag = ",comment"},
};
constexpr TypeDescription kBadComment{Kind::kStruct, "BadComment", "xml.BadComment", nullptr,
                                      kBadCommentFields};

TEST(Marshal, CommentInnerXMLAndCDATA) {
  Value v = Value::Zero(kMisc);
  v.Field(0).SetInt(1);
  v.Field(1).SetStr("note-");
  v.Field(2).SetStr("<r a='1'>&amp;</r>");
  v.Field(3).SetStr("a]]>b<");
  EXPECT_EQ(M(v), "<Misc><p><sub>1</sub></p><!--note- --><r a='1'>&amp;</r>"
                  "<![CDATA[a]]]]><![CDATA[>b<]]></Misc>");

  v.Field(1).SetStr("");
  v.Field(3).SetStr("");
  EXPECT_EQ(M(v), "<Misc><p><sub>1</sub></p><r a='1'>&amp;</r></Misc>");

  v.Field(1).SetStr("a--b");
  EXPECT_EQ(MErr(v), R"(xml: comments must not contain "--")");
  EXPECT_EQ(MErr(Value::Zero(kBadComment)), "xml: bad type for comment field of xml.BadComment");
}

// ---- Hooks ---------------------------------------------------------------------------------

Status WriteHi(const Value&, Encoder& e, const StartElement& start) {
  ZT_CHECK(e.EncodeToken(start));
  ZT_CHECK(e.EncodeToken(CharData{Bytes::Owned("hi")}));
  return e.EncodeToken(start.End());
}
Status LeaveOpen(const Value&, Encoder& e, const StartElement&) {
  return e.EncodeToken(StartElement{Name{"", "open"}, {}});
}
Status CloseOuter(const Value&, Encoder& e, const StartElement&) {
  return e.EncodeToken(EndElement{Name{"", "Hooked"}});
}
Result<Attr> AttrHook(const Value& v, const Name& name) {
  if (v.Str().empty()) return Attr{};
  return Attr{name, "<" + v.Str() + ">"};
}
Result<std::string> FailingText(const Value&) {
  return errors::Fail(errors::New("no text"));
}

constexpr TypeHooks kHiHooks{.MarshalXML = WriteHi};
constexpr TypeHooks kOpenHooks{.MarshalXML = LeaveOpen};
constexpr TypeHooks kCloseHooks{.MarshalXML = CloseOuter};
constexpr TypeHooks kAttrHooks{.MarshalXMLAttr = AttrHook};
constexpr TypeHooks kFailingTextHooks{.MarshalText = FailingText};

constexpr TypeDescription kHi{.kind = Kind::kStruct, .name = "Hi", .display = "xml.Hi",
                              .hooks = kMarshaler, .hook_fns = &kHiHooks};
constexpr TypeDescription kOpen{.kind = Kind::kStruct, .name = "Open", .display = "xml.Open",
                                .hooks = kMarshaler, .hook_fns = &kOpenHooks};
constexpr TypeDescription kOpenList{.kind = Kind::kSlice, .name = "", .display = "[]xml.Open", .elem = &kOpen,
                                    .hooks = kMarshaler, .hook_fns = &kOpenHooks};
constexpr TypeDescription kCloser{.kind = Kind::kSlice, .name = "", .display = "[]xml.Closer", .elem = &int32Type,
                                  .hooks = kMarshaler, .hook_fns = &kCloseHooks};
constexpr TypeDescription kAttrHook{.kind = Kind::kString, .name = "Tagged", .display = "xml.Tagged",
                                    .hooks = kMarshalerAttr, .hook_fns = &kAttrHooks};
constexpr TypeDescription kNoText{.kind = Kind::kString, .name = "NoText", .display = "xml.NoText",
                                  .hooks = kTextMarshaler, .hook_fns = &kFailingTextHooks};
// Declares a hook without providing it: written as a plain string.
constexpr TypeDescription kHookless{.kind = Kind::kString, .name = "Hookless", .display = "xml.Hookless",
                                    .hooks = kMarshaler | kTextMarshaler};
constexpr TypeDescription kTimePtr{Kind::kPtr, "", "*time.Time", &timeType};

constexpr FieldDescription kHookedFields[] = {
    {.name = "At", .type = &kTimePtr, .tag = "at,attr"},
    {.name = "Tag", .type = &kAttrHook, .tag = "tag,attr"},
    {.name = "Hi", .type = &kHi, .tag = "hi,typeattr"},
    {.name = "When", .type = &timeType, .tag = ",chardata"},
    {.name = "Plain", .type = &kHookless, .tag = "plain"},
};
constexpr TypeDescription kHooked{Kind::kStruct, "Hooked", "xml.Hooked", nullptr, kHookedFields};

TEST(Marshal, Hooks) {
  auto t = timex::ParseRFC3339("2023-06-30T23:59:59Z");
  ASSERT_TRUE(t.has_value());
  Value v = Value::Zero(kHooked);
  v.Field(3).SetTime(*t);
  v.Field(4).SetStr("p");
  // Absent time reference: no attribute; empty local name from the hook: dropped.
  EXPECT_EQ(M(v), "<Hooked><hi " + kXsi + TypeAttr("Hi") + ">hi</hi>2023-06-30T23:59:59Z<plain>p</plain></Hooked>");

  v.Field(0).SetElem(Value::OfTime(timeType, *t));
  v.Field(1).SetStr("x");
  EXPECT_EQ(M(v), R"(<Hooked at="2023-06-30T23:59:59Z" tag="&lt;x&gt;"><hi )" + kXsi + TypeAttr("Hi") +
                      ">hi</hi>2023-06-30T23:59:59Z<plain>p</plain></Hooked>");
}

TEST(Marshal, HookErrors) {
  EXPECT_EQ(MErr(Value::Zero(kOpen)), "xml: xml.Open.MarshalXML wrote invalid XML: <open> not closed");
  // An unnamed type is named in parentheses.
  EXPECT_EQ(MErr(Value::Zero(kOpenList)), "xml: ([]xml.Open).MarshalXML wrote invalid XML: <open> not closed");
  // Inside the hook the enclosing element cannot be closed.
  static constexpr FieldDescription fields[] = {{.name = "C", .type = &kCloser, .tag = "c"}};
  static constexpr TypeDescription outer{Kind::kStruct, "Hooked", "xml.Hooked", nullptr, fields};
  EXPECT_EQ(MErr(Value::Zero(outer)), "xml: end tag </Hooked> without start tag");
  EXPECT_EQ(MErr(Value::OfStr(kNoText, "x")), "no text");
}

// ---- Errors --------------------------------------------------------------------------------

TEST(Marshal, UnsupportedAndInconsistentValues) {
  auto r = Marshal(Value::Zero(kMap));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "xml: unsupported type: map[string]string");
  const auto* u = errors::As<UnsupportedTypeError>(r.error());
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->Type, &kMap);

  // An unnamed type with no field name to go by.
  EXPECT_EQ(MErr(Value::OfStr(bytesType, "x")), "xml: unsupported type: []uint8");
  // A record as an attribute.
  static constexpr FieldDescription fields[] = {{.name = "S", .type = &kSel, .tag = "s,attr"}};
  static constexpr TypeDescription rec{Kind::kStruct, "R", "xml.R", nullptr, fields};
  EXPECT_EQ(MErr(Value::Zero(rec)), "xml: unsupported type: types.SelectionSpec");

  // Payloads that do not match the type fail instead of crashing.
  Value wrong = Value::Zero(int32Type);
  wrong.SetStr("5");
  EXPECT_EQ(MErr(wrong), "xml: value of type int32 does not match its description");
  Value mor = MakeMor("Folder", "f");
  mor.MutableItems().clear();
  EXPECT_EQ(MErr(mor), "xml: value of type types.ManagedObjectReference does not match its description");
  EXPECT_EQ(MErr(Typed(wrong)), "xml: value of type int32 does not match its description");
}

// ---- Namespace prefixes --------------------------------------------------------------------

TEST(Encoder, AttributePrefixes) {
  std::string out;
  StringWriter sink(out);
  Encoder enc(sink);
  StartElement a{Name{"", "a"},
                 {
                     Attr{Name{"http://a/ns", "p"}, "1"},
                     Attr{Name{"http://b/ns/", "q"}, "2"},
                     Attr{Name{"urn:x:y", "r"}, "3"},
                     Attr{Name{"http://x/xmlstuff", "s"}, "4"},
                     Attr{Name{"http://www.w3.org/XML/1998/namespace", "lang"}, "en"},
                     Attr{Name{"http://a/ns", "t"}, "5"},
                     Attr{Name{"urn:ignored", ""}, "dropped"},
                 }};
  ASSERT_TRUE(enc.EncodeToken(a));
  ASSERT_TRUE(enc.EncodeToken(EndElement{a.Name}));
  // The bindings ended with <a>: "ns" is free again.
  StartElement b{Name{"", "b"}, {Attr{Name{"http://b/ns/", "q"}, "6"}}};
  ASSERT_TRUE(enc.EncodeToken(b));
  ASSERT_TRUE(enc.EncodeToken(EndElement{b.Name}));
  ASSERT_TRUE(enc.Flush());
  EXPECT_EQ(out, R"(<a xmlns:ns="http://a/ns" ns:p="1" xmlns:ns_1="http://b/ns/" ns_1:q="2" )"
                 R"(xmlns:_="urn:x:y" _:r="3" xmlns:_xmlstuff="http://x/xmlstuff" _xmlstuff:s="4" )"
                 R"(xml:lang="en" ns:t="5"></a>)"
                 R"(<b xmlns:ns="http://b/ns/" ns:q="6"></b>)");
}

// A namespace declared again and again, while the prefix it would take is bound to another
// namespace and after that binding ended.
TEST(Encoder, RepeatedDeclarationsOfOneNamespace) {
  std::string out;
  StringWriter sink(out);
  Encoder enc(sink);
  const StartElement p{Name{"", "p"}, {Attr{Name{"http://a/ns", "x"}, "1"}}};
  ASSERT_TRUE(enc.EncodeToken(p));
  for (const char* v : {"2", "3"}) {
    const StartElement c{Name{"", "c"}, {Attr{Name{"http://b/ns/", "y"}, v}}};
    ASSERT_TRUE(enc.EncodeToken(c));
    ASSERT_TRUE(enc.EncodeToken(EndElement{c.Name}));
  }
  ASSERT_TRUE(enc.EncodeToken(EndElement{p.Name}));
  for (const char* v : {"4", "5"}) {
    const StartElement c{Name{"", "c"}, {Attr{Name{"http://b/ns/", "y"}, v}, Attr{Name{"http://b/ns/", "z"}, v}}};
    ASSERT_TRUE(enc.EncodeToken(c));
    ASSERT_TRUE(enc.EncodeToken(EndElement{c.Name}));
  }
  ASSERT_TRUE(enc.Flush());
  EXPECT_EQ(out, R"(<p xmlns:ns="http://a/ns" ns:x="1">)"
                 R"(<c xmlns:ns_1="http://b/ns/" ns_1:y="2"></c><c xmlns:ns_2="http://b/ns/" ns_2:y="3"></c></p>)"
                 R"(<c xmlns:ns="http://b/ns/" ns:y="4" ns:z="4"></c><c xmlns:ns="http://b/ns/" ns:y="5" ns:z="5"></c>)");
}

// ---- Tokens --------------------------------------------------------------------------------

TEST(Encoder, EncodeToken) {
  std::string out;
  StringWriter sink(out);
  Encoder enc(sink);
  auto err = [&](const Token& t) {
    auto st = enc.EncodeToken(t);
    return st ? std::string("ok") : st.error().Message();
  };
  EXPECT_EQ(err(ProcInst{"xml", Bytes::Owned(R"(version="1.0")")}), "ok");
  EXPECT_EQ(err(ProcInst{"xml", Bytes::Owned("")}),
            "xml: EncodeToken of ProcInst xml target only valid for xml declaration, first token encoded");
  EXPECT_EQ(err(StartElement{Name{"urn:a", "e"}, {}}), "ok");
  EXPECT_EQ(err(CharData{Bytes::Owned("a\nb\t<&\r")}), "ok");
  EXPECT_EQ(err(Comment{Bytes::Owned(" c ")}), "ok");
  EXPECT_EQ(err(Comment{Bytes::Owned("a-->b")}), "xml: EncodeToken of Comment containing --> marker");
  EXPECT_EQ(err(ProcInst{"pi", Bytes::Owned("")}), "ok");
  EXPECT_EQ(err(ProcInst{"pi", Bytes::Owned("x=1")}), "ok");
  EXPECT_EQ(err(ProcInst{"1pi", Bytes::Owned("")}), "xml: EncodeToken of ProcInst with invalid Target");
  EXPECT_EQ(err(ProcInst{"pi", Bytes::Owned("a?>b")}), "xml: EncodeToken of ProcInst containing ?> marker");
  EXPECT_EQ(err(Directive{Bytes::Owned(R"(DOCTYPE x [<!ENTITY y ">"><!-- > --><!ENTITY z '<'>])")}), "ok");
  for (const char* bad : {"DOCTYPE >", "DOCTYPE <x", "DOCTYPE \"x", "DOCTYPE <!-- x >"}) {
    EXPECT_EQ(err(Directive{Bytes::Owned(bad)}), "xml: EncodeToken of Directive containing wrong < or > markers")
        << bad;
  }
  EXPECT_EQ(err(EndElement{Name{"", ""}}), "xml: end tag with no name");
  EXPECT_EQ(err(EndElement{Name{"", "f"}}), "xml: end tag </f> does not match start tag <e>");
  EXPECT_EQ(err(EndElement{Name{"urn:b", "e"}}),
            "xml: end tag </e> in namespace urn:b does not match start tag <e> in namespace urn:a");
  EXPECT_EQ(err(EndElement{Name{"urn:a", "e"}}), "ok");
  EXPECT_EQ(err(EndElement{Name{"urn:a", "e"}}), "xml: end tag </e> without start tag");
  EXPECT_EQ(err(StartElement{Name{"urn:a", ""}, {}}), "xml: start tag with no name");
  EXPECT_EQ(out, "");  // tokens are not flushed
  ASSERT_TRUE(enc.Flush());
  EXPECT_EQ(out, "<?xml version=\"1.0\"?><e xmlns=\"urn:a\">a\nb&#x9;&lt;&amp;&#xD;<!-- c --><?pi?><?pi x=1?>"
                 "<!DOCTYPE x [<!ENTITY y \">\"><!-- > --><!ENTITY z '<'>]></e>");
}

// ---- Indentation ---------------------------------------------------------------------------

constexpr FieldDescription kLeafFields[] = {
    {.name = "A", .type = &stringType, .tag = "a"},
    {.name = "Note", .type = &stringType, .tag = ",comment"},
    {.name = "B", .type = &int32Type, .tag = "b"},
};
constexpr TypeDescription kLeaf{Kind::kStruct, "Leaf", "xml.Leaf", nullptr, kLeafFields};
constexpr FieldDescription kTreeFields[] = {
    {.name = "In", .type = &kLeaf, .tag = "in"},
    {.name = "C", .type = &stringType, .tag = "c"},
};
constexpr TypeDescription kTree{Kind::kStruct, "Tree", "xml.Tree", nullptr, kTreeFields};

TEST(Encoder, Indent) {
  Value v = Value::Zero(kTree);
  v.Field(0).Field(0).SetStr("x");
  v.Field(0).Field(1).SetStr("n");
  v.Field(0).Field(2).SetInt(1);
  std::string out;
  StringWriter sink(out);
  Encoder enc(sink);
  enc.Indent("", "  ");
  ASSERT_TRUE(enc.Encode(v));
  EXPECT_EQ(out,
            "<Tree>\n"
            "  <in>\n"
            "    <a>x</a>\n"
            "    <!--n-->\n"
            "    <b>1</b>\n"
            "  </in>\n"
            "  <c></c>\n"
            "</Tree>");

  std::string out2;
  StringWriter sink2(out2);
  Encoder enc2(sink2);
  enc2.Indent("# ", "\t");
  ASSERT_TRUE(enc2.Encode(Typed(Value::OfInt(int32Type, 1))));
  EXPECT_EQ(out2, "# <Typed>\n# \t<val " + kXsi + TypeAttr("xsd:int") + ">1</val>\n# </Typed>");
}

// ---- Buffering and sink errors -------------------------------------------------------------

class RecordingWriter : public Writer {
 public:
  Status Write(std::string_view bytes) override {
    sizes.push_back(bytes.size());
    data.append(bytes);
    if (fail_after >= 0 && static_cast<int>(sizes.size()) > fail_after) {
      return errors::Fail(errors::New("disk full"));
    }
    return {};
  }
  std::vector<size_t> sizes;
  std::string data;
  int fail_after = -1;  // number of successful writes before failing; -1 never
};

TEST(Encoder, BuffersOutput) {
  RecordingWriter sink;
  Encoder enc(sink);
  Value list = Value::Zero(kStrList);
  for (int i = 0; i < 1000; ++i) list.MutableItems().push_back(Value::OfStr(stringType, "0123456789"));
  ASSERT_TRUE(enc.Encode(list));
  EXPECT_EQ(sink.data.size(), 1000u * std::string_view("<string>0123456789</string>").size());
  ASSERT_GE(sink.sizes.size(), 2u);
  for (size_t i = 0; i + 1 < sink.sizes.size(); ++i) EXPECT_EQ(sink.sizes[i], 4096u);
}

TEST(Encoder, SinkErrorSticks) {
  RecordingWriter sink;
  sink.fail_after = 0;
  Encoder enc(sink);
  auto st = enc.Encode(Value::OfInt(int32Type, 5));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "disk full");

  // A failure in the middle of a value is reported at the end of the element, and stays.
  RecordingWriter sink2;
  sink2.fail_after = 0;
  Encoder enc2(sink2);
  Value big = Value::OfStr(stringType, std::string(5000, 'x'));
  Value list = Value::Zero(kStrList);
  list.MutableItems() = {big, big};
  st = enc2.Encode(list);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "disk full");
  EXPECT_EQ(sink2.sizes.size(), 1u);  // nothing more reached the sink
  st = enc2.EncodeToken(Comment{Bytes::Owned("x")});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "disk full");
  EXPECT_FALSE(enc2.Flush());
}

}  // namespace
}  // namespace encode_test
}  // namespace zt::trelkit::trel25::xml
