// libFuzzer target of the tokenizer and the record decoder: decode arbitrary input into a small
// record tree with family and any-value interface fields, lists, references, parent chains,
// every text mode, an element-name check and an own element decoder.
//
// The first byte picks the settings (the root type, whether a type function resolves names,
// the tokenizer's nesting limit on or off); the rest is the document. Up to eight top-level
// elements are decoded in a row. After every call the result must be well formed: each value
// has its declared type, and an interface slot holds only a value its interface accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "trelkit/trel25/xml/tokenizer.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "trelkit/trel25/xml/types.h"
#include "trelkit/trel25/xml/value.h"

namespace fuzzxml {

using namespace ::zt::trelkit::trel25::xml;  // NOLINT(google-build-using-namespace)
using ::zt::Status;

extern const TypeDescription kItemPtr;
extern const TypeDescription kLeafPtr;
extern const TypeDescription kOtherPtr;
extern const TypeDescription kNodePtr;

// Item (family 1..3) with its derived Leaf (2); Other is of another family (5).
const FieldDescription kItemFields[] = {
    {.name = "Key", .type = &int32Type, .tag = "key"},
    {.name = "Label", .type = &stringType, .tag = "label,attr"},
};
const TypeDescription kItem{.kind = Kind::kStruct,
                            .name = "Item",
                            .display = "t.Item",
                            .fields = kItemFields,
                            .family_first = 1,
                            .family_end = 3,
                            .pointer = &kItemPtr};
const TypeDescription kItemPtr{Kind::kPtr, "", "*t.Item", &kItem};
const TypeDescription kBaseItem{Kind::kInterface, "BaseItem", "t.BaseItem", &kItem};
const TypeDescription kItemFault{Kind::kInterface, "ItemFault", "t.ItemFault", &kItem};
const TypeDescription kAnyType{Kind::kInterface, "AnyType", "t.AnyType", nullptr};
const TypeDescription kBaseItemList{Kind::kSlice, "", "[]t.BaseItem", &kBaseItem};
const TypeDescription kAnyList{Kind::kSlice, "", "[]t.AnyType", &kAnyType};

const TypeDescription kUint16Ptr{Kind::kPtr, "", "*uint16", &uint16Type};
const TypeDescription kTimePtr{Kind::kPtr, "", "*time.Time", &timeType};
const TypeDescription kFloatList{Kind::kSlice, "", "[]float64", &float64Type};
const TypeDescription kAttrList{Kind::kSlice, "", "[]xml.Attr", &attrType};

const FieldDescription kLeafFields[] = {
    {.name = "Key", .type = &int32Type, .tag = "key"},
    {.name = "Label", .type = &stringType, .tag = "label,attr"},
    {.name = "Flag", .type = &boolType, .tag = "flag"},
    {.name = "Small", .type = &int8Type, .tag = "small"},
    {.name = "Wide", .type = &uint64Type, .tag = "wide"},
    {.name = "Half", .type = &kUint16Ptr, .tag = "half"},
    {.name = "Ratio", .type = &float32Type, .tag = "ratio"},
    {.name = "Nums", .type = &kFloatList, .tag = "num"},
    {.name = "When", .type = &kTimePtr, .tag = "when"},
    {.name = "Blob", .type = &bytesType, .tag = "blob"},
    {.name = "Deep", .type = &stringType, .tag = "a>b>c"},
    {.name = "Text", .type = &stringType, .tag = ",chardata"},
    {.name = "Note", .type = &stringType, .tag = ",comment"},
    {.name = "Raw", .type = &stringType, .tag = ",innerxml"},
    {.name = "Rest", .type = &kAttrList, .tag = ",any,attr"},
};
const TypeDescription kLeaf{.kind = Kind::kStruct,
                            .name = "Leaf",
                            .display = "t.Leaf",
                            .fields = kLeafFields,
                            .base = &kItem,
                            .family_first = 2,
                            .family_end = 3,
                            .pointer = &kLeafPtr};
const TypeDescription kLeafPtr{Kind::kPtr, "", "*t.Leaf", &kLeaf};

const FieldDescription kOtherFields[] = {
    {.name = "XMLName", .type = &nameType, .tag = "urn:o other"},
    {.name = "Msg", .type = &stringType, .tag = "msg"},
};
const TypeDescription kOther{.kind = Kind::kStruct,
                             .name = "Other",
                             .display = "t.Other",
                             .fields = kOtherFields,
                             .family_first = 5,
                             .family_end = 6,
                             .pointer = &kOtherPtr};
const TypeDescription kOtherPtr{Kind::kPtr, "", "*t.Other", &kOther};

// A value that reads its own element: the children go into a Node, the rest is consumed.
Status ownDecoder(Value& v, Decoder& d, const StartElement& start);
const TypeHooks kOwnHooks{.UnmarshalXML = ownDecoder};
const FieldDescription kOwnFields[] = {{.name = "Inner", .type = &kNodePtr, .tag = ""}};
const TypeDescription kOwn{.kind = Kind::kStruct,
                           .name = "Own",
                           .display = "t.Own",
                           .fields = kOwnFields,
                           .hooks = kUnmarshaler,
                           .hook_fns = &kOwnHooks};

const TypeDescription kNodeList{Kind::kSlice, "", "[]*t.Node", &kNodePtr};
const FieldDescription kNodeFields[] = {
    {.name = "Name", .type = &stringType, .tag = "name"},
    {.name = "Child", .type = &kNodePtr, .tag = "node"},
    {.name = "Kids", .type = &kNodeList, .tag = "kids>node"},
    {.name = "Val", .type = &kAnyType, .tag = "val,typeattr"},
    {.name = "Vals", .type = &kAnyList, .tag = "vals,typeattr"},
    {.name = "Item", .type = &kBaseItem, .tag = "item,typeattr"},
    {.name = "Items", .type = &kBaseItemList, .tag = "items,typeattr"},
    {.name = "Own", .type = &kOwn, .tag = "own"},
    {.name = "Extra", .type = &kAnyType, .tag = ",any"},
};
const TypeDescription kNode{.kind = Kind::kStruct,
                            .name = "Node",
                            .display = "t.Node",
                            .fields = kNodeFields,
                            .pointer = &kNodePtr};
const TypeDescription kNodePtr{Kind::kPtr, "", "*t.Node", &kNode};

// Fixed roots for the other settings.
const TypeDescription kAnyPtr{Kind::kPtr, "", "*t.AnyType", &kAnyType};
const TypeDescription kItemListPtr{Kind::kPtr, "", "*[]t.BaseItem", &kBaseItemList};
const TypeDescription kOtherPtrPtr{Kind::kPtr, "", "**t.Other", &kOtherPtr};
const TypeDescription* const kRoots[] = {&kNodePtr, &kAnyPtr, &kItemListPtr, &kOtherPtrPtr};

std::pair<const TypeDescription*, bool> lookup(std::string_view name) {
  static const std::map<std::string_view, const TypeDescription*> table = {
      {"BaseItem", &kItem}, {"Item", &kItem},   {"ItemFault", &kItemFault}, {"Leaf", &kLeaf},
      {"Node", &kNode},     {"Other", &kOther}, {"Own", &kOwn},
  };
  auto it = table.find(name);
  if (it == table.end()) return {nullptr, false};
  return {it->second, true};
}

Status ownDecoder(Value& v, Decoder& d, const StartElement& start) {
  Value& inner = v.Field(0);
  inner.Fill();
  Status st = d.DecodeElement(inner, &start);
  if (!st) return st;
  // Nothing may be left: the next read reports the end of the element's scope.
  auto t = d.Token();
  if (t || !IsEndOfInput(t.error())) std::abort();
  return {};
}

// Aborts unless v is a well-formed value of type `declared`.
void check(const Value& v, const TypeDescription& declared, int depth) {
  if (depth > 4 * kDefaultMaxDepth || !v.IsValid() || v.Type() != &declared) std::abort();
  switch (declared.kind) {
    case Kind::kPtr:
      if (!v.IsNil()) check(*v.Elem(), *declared.elem, depth + 1);
      return;
    case Kind::kInterface: {
      if (v.IsNil()) return;
      const Value& held = *v.Elem();
      if (!held.IsValid() || held.kind() == Kind::kInterface || !Implements(declared, *held.Type())) std::abort();
      check(held, *held.Type(), depth + 1);
      return;
    }
    case Kind::kSlice:
      if (IsBytesType(declared)) {
        (void)v.Str();
        return;
      }
      for (const Value& item : v.Items()) check(item, *declared.elem, depth + 1);
      return;
    case Kind::kStruct:
      if (IsTimeType(declared)) {
        (void)v.Time();
        return;
      }
      if (v.NumField() != declared.fields.size()) std::abort();
      for (size_t i = 0; i < declared.fields.size(); ++i) check(v.Field(i), *declared.fields[i].type, depth + 1);
      return;
    default:
      return;
  }
}

}  // namespace fuzzxml

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzxml;  // NOLINT(google-build-using-namespace)
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string_view doc(reinterpret_cast<const char*>(data + 1), size - 1);

  Decoder d(doc);
  // Off: only the record decoder's own bound holds the recursion.
  d.MaxDepth = (mode & 1) != 0 ? 0 : 200;
  if ((mode & 2) == 0) d.TypeFunc = lookup;
  const TypeDescription& root = *kRoots[(mode >> 2) & 3];

  for (int i = 0; i < 8; ++i) {
    Value ref = Value::NewPtr(root);
    Status st = d.Decode(ref);
    check(ref, root, 0);
    if (d.Capturing() && st) std::abort();  // a capture outlived its element
    if (!st) {
      if (st.error().Message().empty()) std::abort();
      break;
    }
  }
  return 0;
}
