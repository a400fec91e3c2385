#include "trelkit/trel25/xml/typeinfo.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zt::trelkit::trel25::xml {

// Readable failures of fieldInfo comparisons.
void PrintTo(const fieldInfo& f, std::ostream* os) {
  *os << "{idx=[";
  for (int i : f.idx)
    *os << i << ' ';
  *os << "] name=" << f.name << " xmlns=" << f.xmlns << " flags=" << f.flags << " parents=[";
  for (const auto& p : f.parents)
    *os << p << ' ';
  *os << "]}";
}

namespace {

namespace errors = ::zt::platform::errors;

// ---- Hand-written descriptions -------------------------------------------------------------

constexpr TypeDescription kRec{Kind::kStruct, "T", "xml.T"};

// Inner has its own element name "inner"; Outer fields refer to it.
constexpr FieldDescription kInnerFields[] = {
    {.name = "XMLName", .type = &nameType, .tag = "urn:in inner"},
    {.name = "V", .type = &stringType, .tag = ""},
};
constexpr TypeDescription kInner{Kind::kStruct, "Inner", "xml.Inner", nullptr, kInnerFields};
constexpr TypeDescription kInnerPtr{Kind::kPtr, "", "*xml.Inner", &kInner};

// Plain record: untagged, "-", unexported, attribute, namespaced and chained fields.
constexpr FieldDescription kPlainFields[] = {
    {.name = "A", .type = &stringType, .tag = ""},
    {.name = "Skip", .type = &stringType, .tag = "-"},
    {.name = "hidden", .type = &stringType, .tag = "", .exported = false},
    {.name = "Type", .type = &stringType, .tag = "type,attr"},
    {.name = "In", .type = &kInnerPtr, .tag = ""},
    {.name = "Svc", .type = &stringType, .tag = "urn:trel25 RetrieveServiceContent,omitempty"},
    {.name = "Unit", .type = &stringType, .tag = "unit>name"},
};
constexpr TypeDescription kPlain{Kind::kStruct, "Plain", "xml.Plain", nullptr, kPlainFields};

// Two bases promoting "name" at the same depth.
constexpr FieldDescription kBase1Fields[] = {
    {.name = "Name", .type = &stringType, .tag = "name"},
    {.name = "A", .type = &stringType, .tag = ""},
};
constexpr TypeDescription kBase1{Kind::kStruct, "Base1", "xml.Base1", nullptr, kBase1Fields};
constexpr FieldDescription kBase2Fields[] = {
    {.name = "Label", .type = &stringType, .tag = "name"},
    {.name = "B", .type = &stringType, .tag = ""},
};
constexpr TypeDescription kBase2{Kind::kStruct, "Base2", "xml.Base2", nullptr, kBase2Fields};
constexpr TypeDescription kBase2Ptr{Kind::kPtr, "", "*xml.Base2", &kBase2};

constexpr FieldDescription kConflictFields[] = {
    {.name = "Base1", .type = &kBase1, .tag = "", .embedded = true},
    {.name = "Base2", .type = &kBase2Ptr, .tag = "", .embedded = true},
};
constexpr TypeDescription kConflict{Kind::kStruct, "Conflict", "xml.Conflict", nullptr, kConflictFields};

// The same with an own field "name" declared first: the promoted ones are shallower-shadowed.
constexpr FieldDescription kOwnFirstFields[] = {
    {.name = "Own", .type = &stringType, .tag = "name"},
    {.name = "Base1", .type = &kBase1, .tag = "", .embedded = true},
    {.name = "Base2", .type = &kBase2Ptr, .tag = "", .embedded = true},
};
constexpr TypeDescription kOwnFirst{Kind::kStruct, "OwnFirst", "xml.OwnFirst", nullptr, kOwnFirstFields};

// An own field declared after the embedded record removes the promoted one and keeps its place.
constexpr FieldDescription kOwnAfterFields[] = {
    {.name = "Base1", .type = &kBase1, .tag = "", .embedded = true},
    {.name = "Own", .type = &stringType, .tag = "name"},
    {.name = "Z", .type = &stringType, .tag = ""},
};
constexpr TypeDescription kOwnAfter{Kind::kStruct, "OwnAfter", "xml.OwnAfter", nullptr, kOwnAfterFields};

// Fields that look alike but do not conflict.
constexpr FieldDescription kNoClashFields[] = {
    {.name = "TypeAttr", .type = &stringType, .tag = "type,attr"},
    {.name = "TypeElem", .type = &stringType, .tag = "type"},
    {.name = "X1", .type = &stringType, .tag = "urn:a x"},
    {.name = "X2", .type = &stringType, .tag = "urn:b x"},
    {.name = "P1", .type = &stringType, .tag = "p>b"},
    {.name = "P2", .type = &stringType, .tag = "p>c"},
};
constexpr TypeDescription kNoClash{Kind::kStruct, "NoClash", "xml.NoClash", nullptr, kNoClashFields};

// Own fields that conflict at equal depth.
constexpr FieldDescription kNsClashFields[] = {
    {.name = "X1", .type = &stringType, .tag = "urn:a x"},
    {.name = "X2", .type = &stringType, .tag = "x"},
};
constexpr TypeDescription kNsClash{Kind::kStruct, "NsClash", "xml.NsClash", nullptr, kNsClashFields};
constexpr FieldDescription kChainClashFields[] = {
    {.name = "Deep", .type = &stringType, .tag = "a>b"},
    {.name = "Flat", .type = &stringType, .tag = "a"},
};
constexpr TypeDescription kChainClash{Kind::kStruct, "ChainClash", "xml.ChainClash", nullptr,
                                      kChainClashFields};

// XMLName from an embedded record, and an own one replacing it.
constexpr FieldDescription kNamedBaseFields[] = {
    {.name = "XMLName", .type = &nameType, .tag = "base"},
    {.name = "Key", .type = &stringType, .tag = "key"},
};
constexpr TypeDescription kNamedBase{Kind::kStruct, "NamedBase", "xml.NamedBase", nullptr, kNamedBaseFields};
constexpr FieldDescription kDerivedFields[] = {
    {.name = "NamedBase", .type = &kNamedBase, .tag = "", .embedded = true},
    {.name = "Extra", .type = &int32Type, .tag = "extra"},
};
constexpr TypeDescription kDerived{Kind::kStruct, "Derived", "xml.Derived", nullptr, kDerivedFields};
constexpr FieldDescription kRenamedFields[] = {
    {.name = "NamedBase", .type = &kNamedBase, .tag = "", .embedded = true},
    {.name = "XMLName", .type = &nameType, .tag = "own"},
};
constexpr TypeDescription kRenamed{Kind::kStruct, "Renamed", "xml.Renamed", nullptr, kRenamedFields};

// A tag error in an embedded record fails the embedding one; an embedded non-record is a field.
constexpr FieldDescription kBadFields[] = {
    {.name = "V", .type = &stringType, .tag = "v,chardata"},
};
constexpr TypeDescription kBad{Kind::kStruct, "Bad", "xml.Bad", nullptr, kBadFields};
constexpr FieldDescription kEmbedsBadFields[] = {
    {.name = "Bad", .type = &kBad, .tag = "", .embedded = true},
};
constexpr TypeDescription kEmbedsBad{Kind::kStruct, "EmbedsBad", "xml.EmbedsBad", nullptr, kEmbedsBadFields};
constexpr TypeDescription kState{Kind::kString, "TaskInfoState", "types.TaskInfoState"};
constexpr FieldDescription kEmbedsStringFields[] = {
    {.name = "TaskInfoState", .type = &kState, .tag = "", .embedded = true},
    {.name = "hidden", .type = &kBase1, .tag = "", .embedded = true, .exported = false},
};
constexpr TypeDescription kEmbedsString{Kind::kStruct, "EmbedsString", "xml.EmbedsString", nullptr,
                                        kEmbedsStringFields};

fieldInfo F(std::vector<int> idx, std::string name, fieldFlags flags, std::string xmlns = "",
            std::vector<std::string> parents = {}) {
  return fieldInfo{std::move(idx), std::move(name), std::move(xmlns), flags, std::move(parents)};
}

// ---- structFieldInfo -----------------------------------------------------------------------

TEST(StructFieldInfo, ParsesTags) {
  struct Case {
    std::string_view field, tag;
    const TypeDescription* type;
    fieldInfo want;
  };
  const Case cases[] = {
      {"Name", "", &stringType, F({3}, "Name", fElement)},
      {"F", "name,omitempty", &stringType, F({3}, "name", fElement | fOmitEmpty)},
      {"F", ",attr", &stringType, F({3}, "F", fAttr)},
      {"F", "name,attr", &stringType, F({3}, "name", fAttr)},
      {"F", ",any", &stringType, F({3}, "F", fAny | fElement)},
      {"F", ",any,attr", &stringType, F({3}, "F", fAny | fAttr)},
      {"F", ",chardata", &stringType, F({3}, "F", fCharData)},
      {"F", ",innerxml", &stringType, F({3}, "F", fInnerXML)},
      {"F", ",cdata", &stringType, F({3}, "F", fCDATA)},
      {"F", ",comment", &stringType, F({3}, "F", fComment)},
      {"F", "value,typeattr", &stringType, F({3}, "value", fElement | fTypeAttr)},
      {"F", "result,omitempty,typeattr", &stringType, F({3}, "result", fElement | fOmitEmpty | fTypeAttr)},
      {"F", "v,bogus", &stringType, F({3}, "v", fElement)},
      {"F", "urn:trel25 RetrieveServiceContent,omitempty", &stringType,
       F({3}, "RetrieveServiceContent", fElement | fOmitEmpty, "urn:trel25")},
      {"F", "a>b>c", &stringType, F({3}, "c", fElement, "", {"a", "b"})},
      {"F", ">x", &stringType, F({3}, "x", fElement, "", {"F"})},
      {"F", "a>b,omitempty", &stringType, F({3}, "b", fElement | fOmitEmpty, "", {"a"})},
      // The name and namespace of the field type's XMLName, through a reference.
      {"F", "", &kInnerPtr, F({3}, "inner", fElement, "urn:in")},
      {"F", ",omitempty", &kInner, F({3}, "inner", fElement | fOmitEmpty, "urn:in")},
      {"F", "inner", &kInner, F({3}, "inner", fElement)},
      {"F", "other,attr", &kInner, F({3}, "other", fAttr)},  // attributes are not checked
      {"XMLName", "urn:x Foo", &nameType, F({3}, "Foo", fElement, "urn:x")},
      {"XMLName", "", &nameType, F({3}, "", fElement)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.field << " `" << c.tag << "`");
    FieldDescription f{.name = c.field, .type = c.type, .tag = c.tag};
    auto got = structFieldInfo(kRec, f, 3);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(StructFieldInfo, Errors) {
  struct Case {
    std::string_view field, tag;
    const TypeDescription* type;
    std::string_view want;
  };
  const Case cases[] = {
      {"F", "name,attr,any", &stringType, R"(xml: invalid tag in field F of type xml.T: "name,attr,any")"},
      {"F", "name,chardata", &stringType, R"(xml: invalid tag in field F of type xml.T: "name,chardata")"},
      {"F", ",omitempty,chardata", &stringType,
       R"(xml: invalid tag in field F of type xml.T: ",omitempty,chardata")"},
      {"F", ",attr,chardata", &stringType, R"(xml: invalid tag in field F of type xml.T: ",attr,chardata")"},
      {"F", ",omitempty,comment", &stringType,
       R"(xml: invalid tag in field F of type xml.T: ",omitempty,comment")"},
      {"XMLName", ",attr", &nameType, R"(xml: invalid tag in field XMLName of type xml.T: ",attr")"},
      {"F", "a\"b\n,chardata", &stringType,
       R"(xml: invalid tag in field F of type xml.T: "a\"b\n,chardata")"},
      {"F", "urn:x ,attr", &stringType,
       R"(xml: namespace without name in field F of type xml.T: "urn:x ,attr")"},
      {"F", "urn:x ", &stringType, R"(xml: namespace without name in field F of type xml.T: "urn:x ")"},
      {"F", "x>", &stringType, "xml: trailing '>' in field F of type xml.T"},
      {"F", "a>b>,omitempty", &stringType, "xml: trailing '>' in field F of type xml.T"},
      {"F", "a>b,attr", &stringType, "xml: a>b chain not valid with attr flag"},
      {"F", "a>b,attr,typeattr,zz", &stringType, "xml: a>b chain not valid with attr,typeattr,zz flag"},
      {"F", "other", &kInnerPtr,
       R"(xml: name "other" in tag of xml.T.F conflicts with name "inner" in *xml.Inner.XMLName)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.field << " `" << c.tag << "`");
    FieldDescription f{.name = c.field, .type = c.type, .tag = c.tag};
    auto got = structFieldInfo(kRec, f, 0);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

TEST(LookupXMLName, NamedRecordsOnly) {
  EXPECT_EQ(lookupXMLName(kInnerPtr), F({0}, "inner", fElement, "urn:in"));
  EXPECT_EQ(lookupXMLName(kNamedBase), F({0}, "base", fElement));
  EXPECT_EQ(lookupXMLName(kPlain), std::nullopt);      // no XMLName field
  EXPECT_EQ(lookupXMLName(stringType), std::nullopt);  // not a record
  EXPECT_EQ(lookupXMLName(kDerived), std::nullopt);    // only the own fields count
  constexpr FieldDescription unnamed[] = {{.name = "XMLName", .type = &nameType, .tag = ",omitempty"}};
  constexpr FieldDescription broken[] = {{.name = "XMLName", .type = &nameType, .tag = "x,attr"}};
  EXPECT_EQ(lookupXMLName(TypeDescription{Kind::kStruct, "U", "xml.U", nullptr, unnamed}), std::nullopt);
  EXPECT_EQ(lookupXMLName(TypeDescription{Kind::kStruct, "B", "xml.B", nullptr, broken}), std::nullopt);
}

// ---- getTypeInfo ---------------------------------------------------------------------------

TEST(GetTypeInfo, Describes) {
  struct Case {
    const TypeDescription* type;
    std::optional<fieldInfo> xmlname;
    std::vector<fieldInfo> fields;
  };
  const Case cases[] = {
      {&kPlain,
       std::nullopt,
       {F({0}, "A", fElement), F({3}, "type", fAttr), F({4}, "inner", fElement, "urn:in"),
        F({5}, "RetrieveServiceContent", fElement | fOmitEmpty, "urn:trel25"),
        F({6}, "name", fElement, "", {"unit"})}},
      {&kOwnFirst,
       std::nullopt,
       {F({0}, "name", fElement), F({1, 1}, "A", fElement), F({2, 1}, "B", fElement)}},
      {&kOwnAfter, std::nullopt, {F({0, 1}, "A", fElement), F({1}, "name", fElement), F({2}, "Z", fElement)}},
      {&kNoClash,
       std::nullopt,
       {F({0}, "type", fAttr), F({1}, "type", fElement), F({2}, "x", fElement, "urn:a"),
        F({3}, "x", fElement, "urn:b"), F({4}, "b", fElement, "", {"p"}), F({5}, "c", fElement, "", {"p"})}},
      {&kDerived, F({0}, "base", fElement), {F({0, 1}, "key", fElement), F({1}, "extra", fElement)}},
      {&kRenamed, F({1}, "own", fElement), {F({0, 1}, "key", fElement)}},
      // An embedded non-record is a field named after its type; an unexported embedded record
      // still promotes its fields.
      {&kEmbedsString,
       std::nullopt,
       {F({0}, "TaskInfoState", fElement), F({1, 0}, "name", fElement), F({1, 1}, "A", fElement)}},
      {&kInner, F({0}, "inner", fElement, "urn:in"), {F({1}, "V", fElement)}},
      {&nameType, std::nullopt, {}},
      {&attrType, std::nullopt, {F({0}, "Name", fElement), F({1}, "Value", fElement)}},
      {&int32Type, std::nullopt, {}},
      {&kInnerPtr, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type->display);
    auto got = getTypeInfo(*c.type);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ((*got)->xmlname, c.xmlname);
    EXPECT_EQ((*got)->fields, c.fields);
    auto again = getTypeInfo(*c.type);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *got) << "second call must return the cached description";
  }
}

TEST(GetTypeInfo, ConflictsAndTagErrors) {
  struct Case {
    const TypeDescription* type;
    std::string_view want;
    std::optional<TagPathError> path;
  };
  const Case cases[] = {
      {&kConflict,
       R"(xml.Conflict field "Name" with tag "name" conflicts with field "Label" with tag "name")",
       TagPathError{&kConflict, "Name", "name", "Label", "name"}},
      {&kNsClash, R"(xml.NsClash field "X1" with tag "urn:a x" conflicts with field "X2" with tag "x")",
       TagPathError{&kNsClash, "X1", "urn:a x", "X2", "x"}},
      {&kChainClash, R"(xml.ChainClash field "Deep" with tag "a>b" conflicts with field "Flat" with tag "a")",
       TagPathError{&kChainClash, "Deep", "a>b", "Flat", "a"}},
      {&kEmbedsBad, R"(xml: invalid tag in field V of type xml.Bad: "v,chardata")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type->display);
    for (int round = 0; round < 2; ++round) {  // failures are not cached: the next use fails alike
      auto got = getTypeInfo(*c.type);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.want);
      const TagPathError* p = errors::As<TagPathError>(got.error());
      ASSERT_EQ(p != nullptr, c.path.has_value());
      if (p == nullptr) continue;
      EXPECT_EQ(p->Struct, c.path->Struct);
      EXPECT_EQ(p->Field1, c.path->Field1);
      EXPECT_EQ(p->Tag1, c.path->Tag1);
      EXPECT_EQ(p->Field2, c.path->Field2);
      EXPECT_EQ(p->Tag2, c.path->Tag2);
      EXPECT_EQ(p->Message(), c.want);
    }
  }
}

TEST(AddFieldInfo, DeeperConflictsAreReplacedShallowerWin) {
  typeInfo t;
  ASSERT_TRUE(addFieldInfo(kConflict, t, F({0, 0}, "x", fElement, "", {"a"})).has_value());
  ASSERT_TRUE(addFieldInfo(kConflict, t, F({0, 1}, "b", fElement)).has_value());
  ASSERT_TRUE(addFieldInfo(kConflict, t, F({1, 0, 0}, "b", fElement)).has_value());  // dropped
  EXPECT_EQ(t.fields, (std::vector{F({0, 0}, "x", fElement, "", {"a"}), F({0, 1}, "b", fElement)}));
  // A shallower field named like the parent of a deeper chain removes the chain's field; the rest
  // keep their order and the new field goes last.
  ASSERT_TRUE(addFieldInfo(kConflict, t, F({2}, "a", fElement)).has_value());
  EXPECT_EQ(t.fields, (std::vector{F({0, 1}, "b", fElement), F({2}, "a", fElement)}));
}

TEST(GetTypeInfo, ConcurrentCallersShareOneDescription) {
  static constexpr FieldDescription fields[] = {{.name = "Q", .type = &stringType, .tag = "q"}};
  static constexpr TypeDescription fresh{Kind::kStruct, "Fresh", "xml.Fresh", nullptr, fields};
  std::vector<const typeInfo*> got(8);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
      threads.emplace_back([&got, i] { got[i] = getTypeInfo(fresh).value_or(nullptr); });
    }
  }
  ASSERT_NE(got[0], nullptr);
  for (const typeInfo* p : got)
    EXPECT_EQ(p, got[0]);
}

// ---- Schema primitive types ----------------------------------------------------------------

TEST(TypeToString, Kinds) {
  constexpr TypeDescription mor{Kind::kStruct, "ManagedObjectReference", "types.ManagedObjectReference"};
  constexpr TypeDescription bytes4{Kind::kArray, "", "[4]uint8", &uint8Type, {}, kNoHooks, 4};
  constexpr TypeDescription named_int{Kind::kInt32, "Count", "types.Count"};
  // Types the registry knows under a key other than their name carry the key.
  constexpr TypeDescription keyed_rec{.kind = Kind::kStruct, .name = "ArrayOfPolicy", .display = "types.ArrayOfPolicy",
                                      .key = "ArrayOfpolicy"};
  constexpr TypeDescription keyed_text{.kind = Kind::kString, .name = "VersionURI", .display = "types.VersionURI",
                                       .key = "versionURI"};
  struct Case {
    const TypeDescription* type;
    std::string_view want;
  };
  const Case cases[] = {
      {&int32Type, "xsd:int"},          {&intType, "xsd:long"},           {&uintType, "xsd:unsignedLong"},
      {&bytesType, "xsd:base64Binary"}, {&bytes4, "xsd:base64Binary"},    {&timeType, "xsd:dateTime"},
      {&kState, "TaskInfoState"},       {&mor, "ManagedObjectReference"}, {&named_int, "xsd:int"},
      {&stringType, "xsd:string"},      {&boolType, "xsd:boolean"},       {&float32Type, "xsd:float"},
      {&keyed_rec, "ArrayOfpolicy"},    {&keyed_text, "versionURI"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(typeToString(*c.type), c.want) << c.type->display;

  constexpr TypeDescription map{Kind::kMap, "", "map[string]int32", &int32Type};
  constexpr TypeDescription strings{Kind::kSlice, "", "[]string", &stringType};
  constexpr TypeDescription uintptr_t_{Kind::kUintptr, "uintptr", "uintptr"};
  constexpr TypeDescription iface{Kind::kInterface, "", "interface {}"};
  for (const TypeDescription* t : {&map, &strings, &uintptr_t_, &iface, &kInnerPtr}) {
    try {
      typeToString(*t);
      ADD_FAILURE() << "no exception for " << t->display;
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), "don't know what to do for type: " + std::string(t->display));
    }
  }
}

TEST(StringToTypeMap, FourteenPrimitivesRoundTrip) {
  const auto& m = stringToTypeMap();
  EXPECT_EQ(m.size(), 14u);
  for (const auto& [name, type] : m) {
    EXPECT_EQ(typeToString(*type), name);
    // The decoder looks a type attribute up here only when it begins so.
    EXPECT_TRUE(name.starts_with("xsd:")) << name;
  }
  EXPECT_EQ(m.at("xsd:long"), &int64Type);
  EXPECT_EQ(m.at("xsd:dateTime"), &timeType);
  EXPECT_EQ(m.at("xsd:base64Binary"), &bytesType);
  EXPECT_FALSE(m.contains("TaskInfoState"));
}

TEST(TypeAttributeNames, Constants) {
  EXPECT_EQ(xmlSchemaInstance(), (Name{"http://www.w3.org/2001/XMLSchema-instance", "type"}));
  EXPECT_EQ(xsiType(), (Name{"xsi", "type"}));
}

}  // namespace
}  // namespace zt::trelkit::trel25::xml
