// Native value -> data value: walks a binding type and a native value together.
//
// The visitor keeps the native value under conversion (inValue) and the data value of the last
// step (outValue). Descending into a structure, error, list, map or set it replaces inValue with
// each member in turn and puts the composite back afterwards. The first member that fails stops
// the conversion; each enclosing level appends its own error after the inner ones.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/url/url.h"
#include "rellumrt/bindings/binding_types.h"
#include "rellumrt/bindings/converters.h"
#include "rellumrt/bindings/native.h"
#include "rellumrt/data/values.h"
#include "rellumrt/l10n/error.h"

namespace zt::rellumrt::bindings {
namespace {

// Expected-type labels of the unexpected-value error, one per native form.
constexpr std::string_view kLabelInt64 = "int64";
constexpr std::string_view kLabelDouble = "double";
constexpr std::string_view kLabelString = "string";
constexpr std::string_view kLabelBool = "bool";
constexpr std::string_view kLabelBytes = "bytes";
constexpr std::string_view kLabelTime = "time_point";
constexpr std::string_view kLabelUri = "uri";
constexpr std::string_view kLabelDataValue = "DataValue";
constexpr std::string_view kLabelStructValue = "*StructValue";
constexpr std::string_view kLabelErrorValue = "*ErrorValue";
constexpr std::string_view kLabelRecord = "record";
constexpr std::string_view kLabelSequence = "sequence";
constexpr std::string_view kLabelMap = "map";

constexpr std::string_view kNil = "nil";

Error RuntimeError(std::string id, std::map<std::string, std::string> args = {}) {
  return l10n::NewRuntimeError(std::move(id), std::move(args));
}

Errors Single(Error e) {
  Errors out;
  out.push_back(std::move(e));
  return out;
}

NativeKind KindOf(NativeRef v) {
  return v.type == nullptr ? NativeKind::kOther : v.type->kind;
}

// The data value behind a native data value pointer (of any of the three pointer forms).
data::DataValuePtr DataValueOf(NativeRef v) {
  switch (KindOf(v)) {
    case NativeKind::kDataValue:
      return *static_cast<const data::DataValuePtr*>(v.object);
    case NativeKind::kStructValue:
      return *static_cast<const data::StructValuePtr*>(v.object);
    case NativeKind::kErrorValue:
      return *static_cast<const data::ErrorValuePtr*>(v.object);
    default:
      return nullptr;
  }
}

bool IsDataValueForm(NativeRef v) {
  NativeKind k = KindOf(v);
  return k == NativeKind::kDataValue || k == NativeKind::kStructValue || k == NativeKind::kErrorValue;
}

// A null holder (std::optional, std::shared_ptr) or a null data value pointer.
bool IsNullPointer(NativeRef v) {
  if (!v.HasValue()) return false;
  if (v.type->kind == NativeKind::kNullable) return v.type->is_null(v.object);
  if (IsDataValueForm(v)) return DataValueOf(v) == nullptr;
  return false;
}

// The target of a non-null holder.
NativeRef Target(NativeRef holder) {
  return NativeRef{&holder.type->element(), holder.type->get(holder.object)};
}

// A holder of a sequence, map or byte sequence: the C++ form of a sequence or map that may be null.
bool HoldsCollection(NativeRef v) {
  if (KindOf(v) != NativeKind::kNullable) return false;
  NativeKind k = v.type->element().kind;
  return k == NativeKind::kSequence || k == NativeKind::kMap || k == NativeKind::kBytes;
}

// The collection of kind `kind`, looking through one holder. Sets *null for no value and for a null
// holder; gives no value for any other form.
NativeRef Collection(NativeRef v, NativeKind kind, bool* null) {
  *null = false;
  if (!v.HasValue() || IsNullPointer(v)) {
    *null = true;
    return {};
  }
  if (v.type->kind == NativeKind::kNullable) v = Target(v);
  if (v.type->kind != kind) return {};
  return v;
}

// The instant in UTC, whatever offset it carries, cut to whole milliseconds.
std::string FormatTime(const TimePoint& t) {
  using namespace std::chrono;
  const auto day = floor<days>(t.seconds);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t.seconds - day};
  return ::fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count(), t.nanos / 1'000'000);
}

// The text of a map key as the value error names it.
std::string KeyText(NativeRef k) {
  switch (KindOf(k)) {
    case NativeKind::kString:
      return *static_cast<const std::string*>(k.object);
    case NativeKind::kEnum:
      return k.type->text(k.object);
    case NativeKind::kInt64:
      return std::to_string(*static_cast<const std::int64_t*>(k.object));
    case NativeKind::kBool:
      return *static_cast<const bool*>(k.object) ? "true" : "false";
    case NativeKind::kDouble:
      return ::fmt::format("{}", *static_cast<const double*>(k.object));
    default:
      return k.type == nullptr ? std::string(kNil) : k.type->name;
  }
}

// One conversion: inValue is the native value under conversion, outValue the data value of the
// last step.
class NativeToRellumDataValueVisitor {
 public:
  explicit NativeToRellumDataValueVisitor(NativeRef in) : inValue(in) {}

  // Converts inValue under bt; the data value is left in outValue.
  Errors visit(const BindingTypePtr& bt) {
    if (bt == nullptr) return Single(l10n::NewRuntimeErrorNoParam("rellum.bindings.typeconverter.nil.type"));
    switch (bt->Kind()) {
      case BindingKind::kInteger:
        return visitIntegerType();
      case BindingKind::kDouble:
        return visitDoubleType();
      case BindingKind::kString:
      case BindingKind::kId:
        return visitStringType();
      case BindingKind::kBoolean:
        return visitBooleanType();
      case BindingKind::kOpaque: {
        data::DataValuePtr v = DataValueOf(inValue);
        if (!inValue.HasValue() || v == nullptr) return unexpectedValueError(kLabelDataValue);
        outValue = std::move(v);
        return {};
      }
      case BindingKind::kEnum:
        return visitEnumType();
      case BindingKind::kVoid:
        outValue = std::make_shared<data::VoidValue>();
        return {};
      case BindingKind::kBlob:
        return visitBlobType();
      case BindingKind::kSecret:
        return visitSecretType();
      case BindingKind::kDateTime:
        return visitDateTimeType();
      case BindingKind::kUri:
        return visitURIType();
      case BindingKind::kOptional:
        return visitOptionalType(static_cast<const OptionalType&>(*bt));
      case BindingKind::kStruct:
        return visitStructType(static_cast<const StructType&>(*bt));
      case BindingKind::kDynamicStruct:
        return visitDynamicStructType(static_cast<const DynamicStructType&>(*bt));
      case BindingKind::kError:
        return visitErrorType(static_cast<const ErrorType&>(*bt));
      case BindingKind::kList:
        return visitListType(static_cast<const ListType&>(*bt));
      case BindingKind::kMap:
        return visitMapType(static_cast<const MapType&>(*bt));
      case BindingKind::kSet:
        return visitSetType(static_cast<const SetType&>(*bt));
      case BindingKind::kAnyError:
        return visitAnyErrorType();
      case BindingKind::kReference:
        return visitReferenceType(static_cast<const ReferenceType&>(*bt));
      case BindingKind::kOther:
        break;
    }
    return Single(
        RuntimeError("rellum.bindings.typeconverter.invalid.type", {{"bindingType", bt->TypeName()}}));
  }

  const data::DataValuePtr& OutputValue() const { return outValue; }

 private:
  // The one-element list for a native value of the wrong form.
  Errors unexpectedValueError(std::string_view expected) const {
    std::string actual =
        !inValue.HasValue() || IsNullPointer(inValue) ? std::string(kNil) : inValue.type->name;
    return Single(RuntimeError("rellum.bindings.typeconverter.unexpected.runtime.value",
                               {{"expectedType", std::string(expected)}, {"actualType", std::move(actual)}}));
  }

  // True when the value is present and is a pointer (a nullable holder).
  static bool isPointer(NativeRef v) { return v.HasValue() && v.type->kind == NativeKind::kNullable; }

  bool Is(NativeKind k) const { return inValue.HasValue() && inValue.type->kind == k; }

  template <class T>
  const T& In() const {
    return *static_cast<const T*>(inValue.object);
  }

  Errors visitIntegerType() {
    if (!Is(NativeKind::kInt64)) return unexpectedValueError(kLabelInt64);
    outValue = data::NewIntegerValue(In<std::int64_t>());
    return {};
  }

  Errors visitDoubleType() {
    if (!Is(NativeKind::kDouble)) return unexpectedValueError(kLabelDouble);
    outValue = data::NewDoubleValue(In<double>());
    return {};
  }

  Errors visitBooleanType() {
    if (!Is(NativeKind::kBool)) return unexpectedValueError(kLabelBool);
    outValue = data::NewBooleanValue(In<bool>());
    return {};
  }

  // The text of a string or a named text type; false for any other form.
  bool Text(std::string* out) const {
    if (Is(NativeKind::kString)) {
      *out = In<std::string>();
      return true;
    }
    if (Is(NativeKind::kEnum)) {
      *out = inValue.type->text(inValue.object);
      return true;
    }
    return false;
  }

  Errors visitStringType() {
    std::string text;
    if (!Text(&text)) return unexpectedValueError(kLabelString);
    outValue = data::NewStringValue(std::move(text));
    return {};
  }

  Errors visitSecretType() {
    std::string text;
    if (!Text(&text)) return unexpectedValueError(kLabelString);
    outValue = data::NewSecretValue(std::move(text));
    return {};
  }

  // No form test: a text gives its text, a holder its target's text, no value the empty text and
  // any other form "<type value>".
  Errors visitEnumType() {
    NativeRef v = inValue;
    if (isPointer(v) && !v.type->is_null(v.object)) v = Target(v);
    std::string text;
    if (!v.HasValue() || IsNullPointer(v)) {
      text.clear();
    } else if (v.type->kind == NativeKind::kEnum) {
      text = v.type->text(v.object);
    } else if (v.type->kind == NativeKind::kString) {
      text = *static_cast<const std::string*>(v.object);
    } else {
      text = "<" + v.type->name + " value>";
    }
    outValue = data::NewStringValue(std::move(text));
    return {};
  }

  // A byte sequence; a null one (a null holder of bytes) is the empty blob.
  Errors visitBlobType() {
    if (HoldsCollection(inValue) && inValue.type->element().kind == NativeKind::kBytes) {
      outValue = data::NewBlobValue(inValue.type->is_null(inValue.object)
                                        ? data::Bytes{}
                                        : *static_cast<const data::Bytes*>(Target(inValue).object));
      return {};
    }
    if (!Is(NativeKind::kBytes)) return unexpectedValueError(kLabelBytes);
    outValue = data::NewBlobValue(In<data::Bytes>());
    return {};
  }

  Errors visitDateTimeType() {
    if (!Is(NativeKind::kTime)) return unexpectedValueError(kLabelTime);
    outValue = data::NewStringValue(FormatTime(In<TimePoint>()));
    return {};
  }

  Errors visitURIType() {
    if (!Is(NativeKind::kUri)) return unexpectedValueError(kLabelUri);
    outValue = data::NewStringValue(platform::url::String(In<platform::url::URL>()));
    return {};
  }

  Errors visitOptionalType(const OptionalType& t) {
    const BindingTypePtr& element = t.ElementType();
    if (!inValue.HasValue()) {
      outValue = data::NewOptionalValue(nullptr);
      return {};
    }
    if (element != nullptr && element->Kind() == BindingKind::kOpaque) {
      data::DataValuePtr v = DataValueOf(inValue);
      if (v == nullptr) return unexpectedValueError(kLabelDataValue);
      outValue = data::NewOptionalValue(std::move(v));
      return {};
    }
    if (IsNullPointer(inValue)) {
      outValue = data::NewOptionalValue(nullptr);
      return {};
    }
    // A holder gives its target (one level); data value pointers of dynamic structures and
    // any-errors are no holders and pass unchanged.
    const NativeRef saved = inValue;
    if (isPointer(inValue)) inValue = Target(inValue);
    Errors errs = visit(element);
    inValue = saved;
    if (!errs.empty()) return errs;
    outValue = data::NewOptionalValue(outValue);
    return {};
  }

  // The member value of the record's field `native_name`: no value for a missing field or a null
  // pointer.
  static NativeRef FieldValue(NativeRef record, const std::string& native_name) {
    const NativeField* f = record.type->FindField(native_name);
    if (f == nullptr) return {};
    // The address is only read through.
    NativeRef v{&f->type(), f->In(const_cast<void*>(record.object))};
    if (HoldsCollection(v)) {
      // A sequence or map that may be null: converters treat the null one themselves.
      return v.type->is_null(v.object) ? v : Target(v);
    }
    if (IsNullPointer(v)) return {};
    // Data value pointers (dynamic structures, any-errors, opaque values) are passed as they are;
    // a holder gives its target.
    if (isPointer(v)) return Target(v);
    return v;
  }

  // The record behind inValue (looking through one holder), or no value.
  NativeRef Record() const {
    NativeRef v = inValue;
    if (isPointer(v)) {
      if (v.type->is_null(v.object)) return {};
      v = Target(v);
    }
    if (!v.HasValue() || v.type->kind != NativeKind::kRecord) return {};
    return v;
  }

  // The fields of a structure or error value from the record's fields; stops at the first failure.
  template <class Type>
  Errors ConvertFields(const Type& t, NativeRef record, const data::StructValuePtr& value) {
    const NativeRef saved = inValue;
    for (const std::string& wire : t.FieldNames()) {
      BindingTypePtr field_type = t.Field(wire);
      auto canonical = t.CanonicalFields().find(wire);
      inValue = canonical == t.CanonicalFields().end() ? NativeRef{} : FieldValue(record, canonical->second);
      Errors errs = visit(field_type);
      if (!errs.empty()) {
        inValue = saved;
        outValue = value;
        errs.push_back(RuntimeError("rellum.bindings.typeconverter.struct.field.invalid",
                                    {{"fieldName", wire}, {"structName", t.Name()}}));
        return errs;
      }
      value->SetField(wire, outValue);
    }
    inValue = saved;
    outValue = value;
    return {};
  }

  Errors visitStructType(const StructType& t) {
    NativeRef record = Record();
    if (!record.HasValue()) return unexpectedValueError(kLabelRecord);
    data::StructValuePtr value = data::NewStructValue(t.Name());
    if (Errors errs = ConvertFields(t, record, value); !errs.empty()) return errs;
    return t.Validate(value);
  }

  Errors visitErrorType(const ErrorType& t) {
    NativeRef record = Record();
    if (!record.HasValue()) return unexpectedValueError(kLabelRecord);
    data::ErrorValuePtr value = data::NewErrorValue(t.Name());
    return ConvertFields(t, record, value);
  }

  Errors visitDynamicStructType(const DynamicStructType& t) {
    data::StructValuePtr value = data::As<data::StructValue>(DataValueOf(inValue));
    if (value == nullptr) return unexpectedValueError(kLabelStructValue);
    outValue = value;
    return t.Validate(value);
  }

  Errors visitAnyErrorType() {
    data::ErrorValuePtr value = data::As<data::ErrorValue>(DataValueOf(inValue));
    if (value == nullptr) return unexpectedValueError(kLabelErrorValue);
    outValue = value;
    return {};
  }

  Errors visitReferenceType(const ReferenceType& t) {
    BindingTypePtr resolved = t.Resolve();
    if (auto st = As<StructType>(resolved)) return visitStructType(*st);
    return visit(resolved);
  }

  static Errors NilValue() {
    return Single(l10n::NewRuntimeErrorNoParam("rellum.bindings.typeconverter.value.nil"));
  }

  Errors visitListType(const ListType& t) {
    bool null = false;
    NativeRef seq = Collection(inValue, NativeKind::kSequence, &null);
    if (null) {
      outValue = nullptr;
      return NilValue();
    }
    if (!seq.HasValue()) return unexpectedValueError(kLabelSequence);
    const NativeRef saved = inValue;
    const NativeType& element = seq.type->element();
    data::ListValuePtr list = data::NewListValue();
    const std::size_t n = seq.type->size(seq.object);
    for (std::size_t i = 0; i < n; ++i) {
      inValue = NativeRef{&element, seq.type->at(seq.object, i)};
      Errors errs = visit(t.ElementType());
      if (!errs.empty()) {
        errs.push_back(
            RuntimeError("rellum.bindings.typeconverter.list.entry.invalid", {{"index", std::to_string(i)}}));
        return errs;
      }
      list->Add(outValue);
    }
    inValue = saved;
    outValue = list;
    return {};
  }

  Errors visitSetType(const SetType& t) {
    bool null = false;
    NativeRef map = Collection(inValue, NativeKind::kMap, &null);
    if (null) {
      outValue = nullptr;
      return NilValue();
    }
    if (!map.HasValue()) return unexpectedValueError(kLabelMap);
    const NativeRef saved = inValue;
    const NativeType& key_type = map.type->key();
    data::ListValuePtr list = data::NewListValue();
    Errors errs;
    map.type->for_each(map.object, [&](const void* key, const void*) {
      inValue = NativeRef{&key_type, key};
      errs = visit(t.ElementType());
      if (!errs.empty()) return false;
      list->Add(outValue);
      return true;
    });
    if (!errs.empty()) {
      errs.push_back(l10n::NewRuntimeErrorNoParam("rellum.bindings.typeconverter.set.invalid"));
      return errs;
    }
    inValue = saved;
    outValue = list;
    return {};
  }

  Errors visitMapType(const MapType& t) {
    bool null = false;
    NativeRef map = Collection(inValue, NativeKind::kMap, &null);
    if (null) {
      outValue = nullptr;
      return NilValue();
    }
    if (!map.HasValue()) return unexpectedValueError(kLabelMap);
    const NativeRef saved = inValue;
    const NativeType& key_type = map.type->key();
    const NativeType& value_type = map.type->element();
    data::ListValuePtr list = data::NewListValue();
    list->MarkAsMap();
    Errors errs;
    map.type->for_each(map.object, [&](const void* key, const void* value) {
      const NativeRef key_ref{&key_type, key};
      data::StructValuePtr entry = data::NewStructValue("map-entry");
      inValue = key_ref;
      errs = visit(t.KeyType());
      if (!errs.empty()) {
        errs.push_back(l10n::NewRuntimeErrorNoParam("rellum.bindings.typeconverter.dict.key.invalid"));
        return false;
      }
      entry->SetField("key", outValue);
      inValue = NativeRef{&value_type, value};
      errs = visit(t.ValueType());
      if (!errs.empty()) {
        errs.push_back(
            RuntimeError("rellum.bindings.typeconverter.dict.value.invalid", {{"key", KeyText(key_ref)}}));
        return false;
      }
      entry->SetField("value", outValue);
      list->Add(std::move(entry));
      return true;
    });
    if (!errs.empty()) return errs;
    inValue = saved;
    outValue = list;
    return {};
  }

  NativeRef inValue;
  data::DataValuePtr outValue;
};

}  // namespace

Converted<data::DataValuePtr> NativeToDataValue(NativeRef in, const BindingTypePtr& bt) {
  if (bt == nullptr) {
    return std::unexpected(Single(l10n::NewRuntimeErrorNoParam("rellum.bindings.typeconverter.nil.type")));
  }
  // At the top level a null pointer, sequence or map is no value.
  if (!in.HasValue() || IsNullPointer(in)) in = NativeRef{};
  NativeToRellumDataValueVisitor visitor(in);
  if (Errors errs = visitor.visit(bt); !errs.empty()) return std::unexpected(std::move(errs));
  return visitor.OutputValue();
}

}  // namespace zt::rellumrt::bindings
