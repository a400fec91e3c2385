// Data value -> native value.
//
// The converter is driven by the destination: every dispatch converts the current input value
// into an object of a known native type (a record field, a sequence element, a map key or value
// made for the purpose, or the caller's object). The optional flag of a dispatch means "a missing
// value is allowed here": with it set, a missing value writes the destination's typed absence (a
// null holder, or the zero value of a sequence, map, text, ...). A nullable holder as destination
// of a present value gets a new target, which is converted into.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/encoding/base64.h"
#include "platform/json/scalar.h"
#include "platform/timex/rfc3339.h"
#include "platform/url/url.h"
#include "rellumrt/bindings/binding_types.h"
#include "rellumrt/bindings/converters.h"
#include "rellumrt/bindings/native.h"
#include "rellumrt/data/values.h"
#include "rellumrt/l10n/error.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::bindings {

namespace {

namespace errors = platform::errors;
using data::DataValuePtr;
using l10n::NewRuntimeError;

constexpr const char* kUnexpectedValue = "rellum.bindings.typeconverter.unexpected.runtime.value";
constexpr const char* kInvalidType = "rellum.bindings.typeconverter.invalid.type";
constexpr const char* kBase64Error = "rellum.bindings.typeconverter.blob.base64.decode.error";
constexpr const char* kDateTimeInvalid = "rellum.bindings.typeconverter.datetime.invalid";
constexpr const char* kUriInvalid = "rellum.bindings.typeconverter.uri.invalid";
constexpr const char* kFieldMissing = "rellum.bindings.typeconverter.struct.field.missing";
constexpr const char* kFieldInvalid = "rellum.bindings.typeconverter.struct.field.invalid";
constexpr const char* kListEntryInvalid = "rellum.bindings.typeconverter.list.entry.invalid";
constexpr const char* kDictKeyInvalid = "rellum.bindings.typeconverter.dict.key.invalid";
constexpr const char* kDictValueInvalid = "rellum.bindings.typeconverter.dict.value.invalid";

// The pattern named in date-time errors.
constexpr const char* kDateTimeFormat = "YYYY-MM-DDThh:mm:ss[.fffffffff](Z|+hh:mm|-hh:mm)";

// ---- Text forms ------------------------------------------------------------------------------

// Texts read as one JSON document (JSON white space around it allowed), as the platform's exact
// reader reads them: null reads as the zero value; numbers keep their literal.
template <class T>
using Parsed = std::expected<T, std::string>;
Parsed<std::int64_t> ParseInt64(std::string_view text);

// An RFC 3339 date-time, strictly: "2021-03-04T05:06:07.123456+02:00". The result is in UTC (offset
// 0), cut to whole milliseconds, and lies in the years 0001 to 9999.
Parsed<TimePoint> ParseDateTime(std::string_view s) {
  std::size_t pos = 0;
  auto fail = [&](std::string_view what) {
    return std::unexpected(fmt::format("{} at offset {}", what, pos));
  };
  auto digits = [&](std::size_t n, int& out) -> bool {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = s[pos + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    pos += n;
    return true;
  };
  auto expect = [&](char c) -> bool {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
  };

  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(4, year)) return fail("expected a four-digit year");
  if (!expect('-')) return fail("expected '-' after the year");
  if (!digits(2, month)) return fail("expected a two-digit month");
  if (month < 1 || month > 12) return std::unexpected(fmt::format("month {:02} is out of range", month));
  if (!expect('-')) return fail("expected '-' after the month");
  if (!digits(2, day)) return fail("expected a two-digit day");
  std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                   std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) {
    return std::unexpected(fmt::format("day {:02} does not exist in {:04}-{:02}", day, year, month));
  }
  if (!expect('T')) return fail("expected 'T' after the date");
  if (!digits(1, hour)) return fail("expected the hour");
  if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') hour = hour * 10 + (s[pos++] - '0');
  if (hour > 23) return std::unexpected(fmt::format("hour {} is out of range", hour));
  if (!expect(':')) return fail("expected ':' after the hour");
  if (!digits(2, minute)) return fail("expected a two-digit minute");
  if (minute > 59) return std::unexpected(fmt::format("minute {:02} is out of range", minute));
  if (!expect(':')) return fail("expected ':' after the minute");
  if (!digits(2, second)) return fail("expected a two-digit second");
  if (second > 59) return std::unexpected(fmt::format("second {:02} is out of range", second));
  std::int64_t millis = 0;
  if (expect('.')) {
    std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
      ++pos;
    std::size_t n = pos - start;
    if (n == 0) return fail("expected digits after '.'");
    if (n > 9) return std::unexpected(std::string("the fraction has more than nine digits"));
    for (std::size_t i = 0; i < 3; ++i)
      millis = millis * 10 + (i < n ? s[start + i] - '0' : 0);
  }
  std::int64_t offset_minutes = 0;
  if (expect('Z')) {
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '+' ? 1 : -1;
    ++pos;
    int oh = 0, om = 0;
    if (!digits(2, oh)) return fail("expected a two-digit zone hour");
    if (!expect(':')) return fail("expected ':' in the zone offset");
    if (!digits(2, om)) return fail("expected a two-digit zone minute");
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return fail("expected 'Z' or a zone offset");
  }
  if (pos != s.size()) return fail("unexpected text after the date-time");

  const std::chrono::sys_seconds utc = std::chrono::sys_days(date) + std::chrono::hours(hour) +
                                       std::chrono::minutes(minute - offset_minutes) + std::chrono::seconds(second);
  const TimePoint out(utc, static_cast<std::int32_t>(millis * 1'000'000), 0);
  if (utc < platform::timex::kMinDateTime.seconds || utc > platform::timex::kMaxDateTime.seconds) {
    return std::unexpected(std::string("the time in UTC lies outside the years 0001 to 9999"));
  }
  return out;
}

// A map key given as a structure field name: an optional sign and decimal digits, in range.
Parsed<std::int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::unexpected(fmt::format("parsing \"{}\": not a decimal integer", text));
  std::uint64_t v = 0;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return std::unexpected(fmt::format("parsing \"{}\": not a decimal integer", text));
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (limit - d) / 10)
      return std::unexpected(fmt::format("parsing \"{}\": out of the int64 range", text));
    v = v * 10 + d;
  }
  return negative ? static_cast<std::int64_t>(~v + 1) : static_cast<std::int64_t>(v);
}

// ---- Destinations ----------------------------------------------------------------------------

// The type that a value finally lands in, through nullable holders.
const NativeType& Innermost(const NativeType& t) {
  const NativeType* p = &t;
  while (p->kind == NativeKind::kNullable)
    p = &p->element();
  return *p;
}

// Opens the nullable holders (each gets a new zero target) down to the object to write.
void* Open(void* object, const NativeType& t) {
  const NativeType* p = &t;
  while (p->kind == NativeKind::kNullable) {
    object = p->emplace(object);
    p = &p->element();
  }
  return object;
}

// A map key as text for error arguments.
std::string KeyText(const void* key, const NativeType& t) {
  switch (t.kind) {
    case NativeKind::kString:
      return *static_cast<const std::string*>(key);
    case NativeKind::kEnum:
      return t.text(key);
    case NativeKind::kInt64:
      return std::to_string(*static_cast<const std::int64_t*>(key));
    case NativeKind::kBool:
      return *static_cast<const bool*>(key) ? "true" : "false";
    case NativeKind::kDouble:
      return data::DoubleValue(*static_cast<const double*>(key)).String();
    case NativeKind::kTime:
      return platform::timex::FormatRFC3339Nano(*static_cast<const TimePoint*>(key));
    case NativeKind::kUri:
      return platform::url::String(*static_cast<const platform::url::URL*>(key));
    case NativeKind::kNullable:
      return t.is_null(key) ? std::string() : KeyText(t.get(key), t.element());
    default:
      return std::string();
  }
}

// The native form of a binding type when converted without destination; null for none.
const NativeType* FormOf(const BindingTypePtr& bt, int depth = 0) {
  if (bt == nullptr || depth > 64) return nullptr;
  switch (bt->Kind()) {
    case BindingKind::kInteger:
      return &Int64NativeType();
    case BindingKind::kDouble:
      return &DoubleNativeType();
    case BindingKind::kBoolean:
      return &BoolNativeType();
    case BindingKind::kString:
    case BindingKind::kId:
    case BindingKind::kSecret:
      return &StringNativeType();
    case BindingKind::kBlob:
      return &BytesNativeType();
    case BindingKind::kDateTime:
      return &TimeNativeType();
    case BindingKind::kUri:
      return &UriNativeType();
    case BindingKind::kEnum: {
      const NativeType* t = As<EnumType>(bt)->BindingStruct();
      return t != nullptr ? t : &StringNativeType();
    }
    case BindingKind::kStruct:
      return As<StructType>(bt)->BindingStruct();
    case BindingKind::kError:
      return As<ErrorType>(bt)->BindingStruct();
    case BindingKind::kList:
      return As<ListType>(bt)->BindingStruct();
    case BindingKind::kMap:
      return As<MapType>(bt)->BindingStruct();
    case BindingKind::kSet:
      return As<SetType>(bt)->BindingStruct();
    case BindingKind::kAnyError:
      return &ErrorValueNativeType();
    case BindingKind::kDynamicStruct:
      return &StructValueNativeType();
    case BindingKind::kOpaque:
      return &DataValueNativeType();
    case BindingKind::kOptional:
      return FormOf(As<OptionalType>(bt)->ElementType(), depth + 1);
    case BindingKind::kReference:
      return FormOf(As<ReferenceType>(bt)->Resolve(), depth + 1);
    case BindingKind::kVoid:
    case BindingKind::kOther:
      return nullptr;
  }
  return nullptr;
}

// The destination of conversions that have no native form (void types, binding types of no
// kind): nothing can be written into it.
const NativeType& NoForm() {
  static const NativeType t = [] {
    NativeType n;
    n.name = "none";
    n.kind = NativeKind::kOther;
    return n;
  }();
  return t;
}

const BindingTypePtr& BooleanBinding() {
  static const BindingTypePtr b = std::make_shared<BooleanType>();
  return b;
}

// ---- The converter ---------------------------------------------------------------------------

class DataValueToNativeConverter {
 public:
  explicit DataValueToNativeConverter(DataValuePtr in) : in_value_(std::move(in)) {}

  // What the last dispatch produced.
  enum class Output {
    kValue,    // a value was written
    kAbsent,   // the typed absence was written (missing value, flag set)
    kNothing,  // nothing (a void type, an opaque type without value): the destination is untouched
  };
  Output OutputValue() const { return out_; }

  // The dispatch: converts in_value_ under bt into dest, an object of type dt.
  Errors visitInternal(const BindingTypePtr& bt, bool optional, void* dest, const NativeType& dt) {
    out_ = Output::kValue;
    if (bt == nullptr) return {NewRuntimeError(kInvalidType, {{"bindingType", "nil"}})};
    BindingKind kind = bt->Kind();
    if (in_value_ == nullptr && !optional && kind != BindingKind::kOpaque && kind != BindingKind::kVoid &&
        kind != BindingKind::kOptional) {
      return unexpectedTypeError(data::String(bt->Type()));
    }
    switch (kind) {
      case BindingKind::kOpaque:
        return visitOpaque(dest, dt);
      case BindingKind::kVoid:
        out_ = Output::kNothing;
        return {};
      case BindingKind::kReference:
        return visitInternal(As<ReferenceType>(bt)->Resolve(), optional, dest, dt);
      case BindingKind::kOptional:
        return visitOptional(*As<OptionalType>(bt), dest, dt);
      case BindingKind::kInteger:
        return visitInteger(dest, dt);
      case BindingKind::kDouble:
        return visitDouble(dest, dt);
      case BindingKind::kBoolean:
        return visitBoolean(dest, dt);
      case BindingKind::kString:
      case BindingKind::kId:
        return visitString(dest, dt);
      case BindingKind::kSecret:
        return visitSecretType(dest, dt);
      case BindingKind::kBlob:
        return visitBlob(dest, dt);
      case BindingKind::kDateTime:
        return visitDateTimeType(dest, dt);
      case BindingKind::kUri:
        return visitUriType(dest, dt);
      case BindingKind::kEnum:
        return visitEnumType(dest, dt);
      case BindingKind::kAnyError:
        return visitAnyErrorType(dest, dt);
      case BindingKind::kDynamicStruct:
        return visitDynamicStructure(*As<DynamicStructType>(bt), dest, dt);
      case BindingKind::kStruct:
        return visitStruct(*As<StructType>(bt), dest, dt);
      case BindingKind::kError:
        return visitErrorType(*As<ErrorType>(bt), dest, dt);
      case BindingKind::kList:
        return visitListType(*As<ListType>(bt), dest, dt);
      case BindingKind::kMap:
        return visitMapType(*As<MapType>(bt), dest, dt);
      case BindingKind::kSet:
        return visitSetType(*As<SetType>(bt), dest, dt);
      case BindingKind::kOther:
        break;
    }
    return {NewRuntimeError(kInvalidType, {{"bindingType", bt->TypeName()}})};
  }

  // The mismatch between the expected data type and the input value's.
  Errors unexpectedTypeError(std::string_view expected) const {
    return {NewRuntimeError(kUnexpectedValue, {{"expectedType", std::string(expected)},
                                               {"actualType", std::string(data::TypeName(in_value_))}})};
  }

  // Writes the typed absence of the destination's type: a null holder, or the type's zero value.
  void zeroPtr(void* dest, const NativeType& dt) {
    out_ = Output::kAbsent;
    if (dt.kind == NativeKind::kNullable) {
      dt.reset(dest);
    } else if (dt.make != nullptr && dt.copy != nullptr && dest != nullptr) {
      std::shared_ptr<void> zero = dt.make();
      dt.copy(dest, zero.get());
    }
  }

 private:
  Errors absent(void* dest, const NativeType& dt) {
    zeroPtr(dest, dt);
    return {};
  }

  // The mismatch between what a binding kind needs and a destination that cannot hold it.
  static Errors nativeMismatch(std::string_view expected, const NativeType& actual) {
    return {NewRuntimeError(kUnexpectedValue,
                            {{"expectedType", std::string(expected)}, {"actualType", actual.name}})};
  }

  // Stores a value of native type T (of kind `kind`) into the destination.
  template <class T>
  Errors store(void* dest, const NativeType& dt, NativeKind kind, const NativeType& form, T value) {
    const NativeType& inner = Innermost(dt);
    if (inner.kind != kind) return nativeMismatch(form.name, inner);
    *static_cast<T*>(Open(dest, dt)) = std::move(value);
    out_ = Output::kValue;
    return {};
  }

  // Stores a text into a text or enumeration destination.
  Errors storeText(void* dest, const NativeType& dt, std::string text) {
    const NativeType& inner = Innermost(dt);
    if (inner.kind == NativeKind::kString) {
      *static_cast<std::string*>(Open(dest, dt)) = std::move(text);
    } else if (inner.kind == NativeKind::kEnum) {
      inner.set_text(Open(dest, dt), std::move(text));
    } else {
      return nativeMismatch(StringNativeType().name, inner);
    }
    out_ = Output::kValue;
    return {};
  }

  // Stores a data value into a DataValuePtr destination, or a StructValuePtr / ErrorValuePtr one
  // when the value is of that kind.
  Errors storeDataValue(void* dest, const NativeType& dt, const DataValuePtr& v, const NativeType& form) {
    const NativeType& inner = Innermost(dt);
    switch (inner.kind) {
      case NativeKind::kDataValue:
        *static_cast<DataValuePtr*>(Open(dest, dt)) = v;
        break;
      case NativeKind::kStructValue:
        if (v->Type() != data::DataType::kStructure && v->Type() != data::DataType::kError) {
          return nativeMismatch(form.name, inner);
        }
        *static_cast<data::StructValuePtr*>(Open(dest, dt)) = std::static_pointer_cast<data::StructValue>(v);
        break;
      case NativeKind::kErrorValue:
        if (v->Type() != data::DataType::kError) return nativeMismatch(form.name, inner);
        *static_cast<data::ErrorValuePtr*>(Open(dest, dt)) = std::static_pointer_cast<data::ErrorValue>(v);
        break;
      default:
        return nativeMismatch(form.name, inner);
    }
    out_ = Output::kValue;
    return {};
  }

  Errors visitOptional(const OptionalType& opt, void* dest, const NativeType& dt) {
    if (auto ov = data::As<data::OptionalValue>(in_value_)) {
      in_value_ = ov->Value();
    } else {
      log::Debug("Tolerating absence of optional value");
    }
    return visitInternal(opt.ElementType(), true, dest, dt);
  }

  Errors visitOpaque(void* dest, const NativeType& dt) {
    if (in_value_ == nullptr) {
      out_ = Output::kNothing;
      return {};
    }
    return storeDataValue(dest, dt, in_value_, DataValueNativeType());
  }

  // -- Scalars: each setter gives the native value of the input or the mismatch error.

  Converted<std::int64_t> setIntegerType() const {
    if (auto iv = data::As<data::IntegerValue>(in_value_)) return iv->Value();
    if (auto sv = data::As<data::StringValue>(in_value_)) {
      if (auto n = platform::json::UnmarshalInt64(sv->Value())) return *n;
    }
    return std::unexpected(unexpectedTypeError("INTEGER"));
  }

  Converted<double> setDoubleType() const {
    if (auto dv = data::As<data::DoubleValue>(in_value_)) return dv->Value();
    if (auto iv = data::As<data::IntegerValue>(in_value_)) return static_cast<double>(iv->Value());
    if (auto sv = data::As<data::StringValue>(in_value_)) {
      if (auto d = platform::json::UnmarshalDouble(sv->Value())) return *d;
    }
    return std::unexpected(unexpectedTypeError("DOUBLE"));
  }

  Converted<bool> setBooleanType() const {
    if (auto bv = data::As<data::BooleanValue>(in_value_)) return bv->Value();
    if (auto sv = data::As<data::StringValue>(in_value_)) {
      if (auto b = platform::json::UnmarshalBool(sv->Value())) return *b;
    }
    return std::unexpected(unexpectedTypeError("BOOLEAN"));
  }

  Converted<std::string> setStringType() const {
    if (auto sv = data::As<data::StringValue>(in_value_)) return sv->Value();
    return std::unexpected(unexpectedTypeError("STRING"));
  }

  // The text itself never reaches a log line.
  Converted<std::string> setSecretType() const {
    if (auto sv = data::As<data::SecretValue>(in_value_)) return sv->Value();
    log::Debug("Expected SecretValue. Checking for StringValue");
    if (auto sv = data::As<data::StringValue>(in_value_)) {
      std::string text = sv->Value();
      log::Debug("Expected SecretValue. Found StringValue");
      return text;
    }
    return std::unexpected(unexpectedTypeError("SECRET"));
  }

  Converted<data::Bytes> setBlobType() const {
    if (auto bv = data::As<data::BlobValue>(in_value_)) return bv->Value();
    if (auto sv = data::As<data::StringValue>(in_value_)) {
      log::Debug("Expected BlobValue but found StringValue instead.");
      auto bytes = platform::encoding::Base64Decode(sv->Value());
      if (!bytes) {
        return std::unexpected(Errors{NewRuntimeError(kBase64Error, {{"errMsg", bytes.error().Message()}})});
      }
      return std::move(*bytes);
    }
    return std::unexpected(unexpectedTypeError("BLOB"));
  }

  Converted<TimePoint> setDateTimeType() const {
    auto sv = data::As<data::StringValue>(in_value_);
    if (sv == nullptr) return std::unexpected(unexpectedTypeError("STRING"));
    auto t = ParseDateTime(sv->Value());
    if (!t) {
      return std::unexpected(Errors{NewRuntimeError(
          kDateTimeInvalid,
          {{"dateTime", sv->Value()}, {"rellumFormat", kDateTimeFormat}, {"errorMessage", t.error()}})});
    }
    return *t;
  }

  Converted<platform::url::URL> setURIType() const {
    auto sv = data::As<data::StringValue>(in_value_);
    if (sv == nullptr) return std::unexpected(unexpectedTypeError("STRING"));
    auto u = platform::url::Parse(sv->Value());
    if (!u) {
      return std::unexpected(
          Errors{NewRuntimeError(kUriInvalid, {{"uriValue", platform::url::MaskPassword(sv->Value())},
                                               {"errorMessage", u.error().Message()}})});
    }
    return std::move(*u);
  }

  // Any text is taken as it stands: it is not compared with the values the enumeration lists.
  Converted<std::string> setEnumType() const {
    if (auto sv = data::As<data::StringValue>(in_value_)) return sv->Value();
    return std::unexpected(unexpectedTypeError("STRING"));
  }

  Errors visitInteger(void* dest, const NativeType& dt) {
    if (in_value_ == nullptr) return absent(dest, dt);
    auto v = setIntegerType();
    if (!v) return std::move(v.error());
    return store<std::int64_t>(dest, dt, NativeKind::kInt64, Int64NativeType(), *v);
  }

  Errors visitDouble(void* dest, const NativeType& dt) {
    if (in_value_ == nullptr) return absent(dest, dt);
    auto v = setDoubleType();
    if (!v) return std::move(v.error());
    return store<double>(dest, dt, NativeKind::kDouble, DoubleNativeType(), *v);
  }

  Errors visitBoolean(void* dest, const NativeType& dt) {
    if (in_value_ == nullptr) return absent(dest, dt);
    auto v = setBooleanType();
    if (!v) return std::move(v.error());
    return store<bool>(dest, dt, NativeKind::kBool, BoolNativeType(), *v);
  }

  Errors visitString(void* dest, const NativeType& dt) {
    if (in_value_ == nullptr) return absent(dest, dt);
    auto v = setStringType();
    if (!v) return std::move(v.error());
    return storeText(dest, dt, std::move(*v));
  }

  Errors visitSecretType(void* dest, const NativeType& dt) {
    if (in_value_ == nullptr) return absent(dest, dt);
    auto v = setSecretType();
    if (!v) return std::move(v.error());
    return storeText(dest, dt, std::move(*v));
  }

  Errors visitBlob(void* dest, const NativeType& dt) {
    if (in_value_ == nullptr) return absent(dest, dt);
    auto v = setBlobType();
    if (!v) return std::move(v.error());
    return store<data::Bytes>(dest, dt, NativeKind::kBytes, BytesNativeType(), std::move(*v));
  }

  Errors visitDateTimeType(void* dest, const NativeType& dt) {
    if (in_value_ == nullptr) return absent(dest, dt);
    auto v = setDateTimeType();
    if (!v) return std::move(v.error());
    return store<TimePoint>(dest, dt, NativeKind::kTime, TimeNativeType(), *v);
  }

  Errors visitUriType(void* dest, const NativeType& dt) {
    if (in_value_ == nullptr) return absent(dest, dt);
    auto v = setURIType();
    if (!v) return std::move(v.error());
    return store<platform::url::URL>(dest, dt, NativeKind::kUri, UriNativeType(), std::move(*v));
  }

  Errors visitEnumType(void* dest, const NativeType& dt) {
    if (in_value_ == nullptr) return absent(dest, dt);
    auto v = setEnumType();
    if (!v) return std::move(v.error());
    return storeText(dest, dt, std::move(*v));
  }

  Errors visitAnyErrorType(void* dest, const NativeType& dt) {
    if (in_value_ == nullptr) return absent(dest, dt);
    data::ErrorValuePtr ev = data::As<data::ErrorValue>(in_value_);
    if (ev == nullptr) {
      auto sv = data::As<data::StructValue>(in_value_);
      if (sv == nullptr) return unexpectedTypeError("ERROR");
      ev = data::NewErrorValue(sv->Name(), sv->FieldsPtr());
    }
    return storeDataValue(dest, dt, ev, ErrorValueNativeType());
  }

  Errors visitDynamicStructure(const DynamicStructType& dst, void* dest, const NativeType& dt) {
    if (in_value_ == nullptr) return absent(dest, dt);
    auto sv = data::As<data::StructValue>(in_value_);
    if (sv == nullptr) return unexpectedTypeError("DYNAMIC_STRUCTURE");
    if (Errors errs = storeDataValue(dest, dt, sv, StructValueNativeType()); !errs.empty()) return errs;
    if (dst.GetValidator() != nullptr) return dst.GetValidator()->Validate(sv);
    return {};
  }

  // -- Records.

  // Fills the native record rec (of type rt) from the fields of in; shared by structures and errors.
  Errors setFields(const BindingFieldMap& fields, const CanonicalFieldMap& canonical,
                   const data::StructValue& in, void* rec, const NativeType& rt,
                   const std::string& struct_name) {
    for (const auto& [wire, field_type] : fields) {
      auto cit = canonical.find(wire);
      std::string_view native_name =
          cit == canonical.end() ? std::string_view() : std::string_view(cit->second);
      const NativeField* nf = rt.FindField(native_name);
      auto it = in.Fields().find(wire);
      bool present = it != in.Fields().end();
      if (!present && (field_type == nullptr || field_type->Kind() != BindingKind::kOptional)) {
        return {NewRuntimeError(kFieldMissing, {{"fieldName", wire}, {"structName", struct_name}})};
      }
      if (nf == nullptr)
        return {NewRuntimeError(kFieldInvalid, {{"fieldName", wire}, {"structName", struct_name}})};
      if (!nf->writable) continue;
      in_value_ = present ? it->second : nullptr;
      Errors errs = visitInternal(field_type, false, nf->In(rec), nf->type());
      if (!errs.empty()) {
        errs.push_back(NewRuntimeError(kFieldInvalid, {{"fieldName", wire}, {"structName", struct_name}}));
        return errs;
      }
    }
    return {};
  }

  // The record to fill: the destination's record, opened through nullable holders.
  Converted<std::pair<void*, const NativeType*>> openRecord(void* dest, const NativeType& dt,
                                                            const NativeType* bound) {
    const NativeType& inner = Innermost(dt);
    if (inner.kind != NativeKind::kRecord) {
      return std::unexpected(nativeMismatch(bound != nullptr ? bound->name : std::string("record"), inner));
    }
    return std::pair<void*, const NativeType*>(Open(dest, dt), &inner);
  }

  Errors setStructType(const StructType& st, const data::StructValuePtr& sv, void* rec,
                       const NativeType& rt) {
    if (Errors errs = setFields(st.Fields(), st.CanonicalFields(), *sv, rec, rt, st.Name()); !errs.empty()) {
      return errs;
    }
    for (const ValidatorPtr& v : st.Validators()) {
      if (v == nullptr) continue;
      if (Errors errs = v->Validate(sv); !errs.empty()) return errs;
    }
    in_value_ = sv;
    out_ = Output::kValue;
    return {};
  }

  Errors visitStruct(const StructType& st, void* dest, const NativeType& dt) {
    if (in_value_ == nullptr) return absent(dest, dt);
    auto sv = data::As<data::StructValue>(in_value_);
    if (sv == nullptr) return unexpectedTypeError("STRUCTURE");
    auto rec = openRecord(dest, dt, st.BindingStruct());
    if (!rec) return std::move(rec.error());
    return setStructType(st, sv, rec->first, *rec->second);
  }

  Errors setErrorType(const ErrorType& et, const data::ErrorValuePtr& ev, void* rec, const NativeType& rt) {
    if (Errors errs = setFields(et.Fields(), et.CanonicalFields(), *ev, rec, rt, et.Name()); !errs.empty()) {
      return errs;
    }
    in_value_ = ev;
    out_ = Output::kValue;
    return {};
  }

  Errors visitErrorType(const ErrorType& et, void* dest, const NativeType& dt) {
    if (in_value_ == nullptr) return absent(dest, dt);
    data::ErrorValuePtr ev = data::As<data::ErrorValue>(in_value_);
    if (ev == nullptr) {
      auto sv = data::As<data::StructValue>(in_value_);
      if (sv == nullptr) return unexpectedTypeError("ERROR");
      ev = data::NewErrorValue(sv->Name(), sv->FieldsPtr());
    }
    auto rec = openRecord(dest, dt, et.BindingStruct());
    if (!rec) return std::move(rec.error());
    return setErrorType(et, ev, rec->first, *rec->second);
  }

  // -- Lists, maps and sets.

  Errors setListType(const ListType& lt, const data::ListValuePtr& lv, void* seq, const NativeType& st) {
    const std::vector<DataValuePtr>& elements = lv->List();
    st.resize(seq, elements.size());
    const NativeType& et = st.element();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      in_value_ = elements[i];
      Errors errs = visitInternal(lt.ElementType(), false, st.at_mut(seq, i), et);
      if (!errs.empty()) {
        errs.push_back(NewRuntimeError(kListEntryInvalid, {{"index", std::to_string(i)}}));
        return errs;
      }
    }
    in_value_ = lv;
    out_ = Output::kValue;
    return {};
  }

  Errors visitListType(const ListType& lt, void* dest, const NativeType& dt) {
    if (in_value_ == nullptr) return absent(dest, dt);
    auto lv = data::As<data::ListValue>(in_value_);
    if (lv == nullptr) return unexpectedTypeError("LIST");
    const NativeType& inner = Innermost(dt);
    if (inner.kind != NativeKind::kSequence) {
      return nativeMismatch(lt.BindingStruct() != nullptr ? lt.BindingStruct()->name : "sequence", inner);
    }
    return setListType(lt, lv, Open(dest, dt), inner);
  }

  // A map destination whose keys and values can be made.
  static bool Makeable(const NativeType& mt) {
    return mt.kind == NativeKind::kMap && mt.key().make != nullptr && mt.element().make != nullptr;
  }

  // The structure encoding: field names are the keys.
  Errors setMapStructType(const MapType& mt, const data::StructValuePtr& sv, void* map,
                          const NativeType& nt) {
    const NativeType& kt = nt.key();
    const NativeType& vt = nt.element();
    bool integer_keys = mt.KeyType() != nullptr && mt.KeyType()->Kind() == BindingKind::kInteger;
    for (const auto& [name, value] : sv->Fields()) {
      DataValuePtr key_value;
      if (integer_keys) {
        auto n = ParseInt64(name);
        if (!n) {
          log::Errorf("Error converting string to int64 %s", n.error());
          return {NewRuntimeError(kDictValueInvalid, {{"key", name}})};
        }
        key_value = data::NewIntegerValue(*n);
      } else {
        key_value = data::NewStringValue(name);
      }
      std::shared_ptr<void> key = kt.make();
      in_value_ = key_value;
      if (Errors errs = visitInternal(mt.KeyType(), false, key.get(), kt); !errs.empty()) {
        errs.push_back(l10n::NewRuntimeErrorNoParam(kDictKeyInvalid));
        return errs;
      }
      bool key_nothing = out_ == Output::kNothing;
      std::shared_ptr<void> val = vt.make();
      in_value_ = value;
      if (Errors errs = visitInternal(mt.ValueType(), false, val.get(), vt); !errs.empty()) {
        errs.push_back(NewRuntimeError(kDictValueInvalid, {{"key", name}}));
        return errs;
      }
      if (key_nothing || out_ == Output::kNothing) continue;
      nt.insert(map, key.get(), val.get());
    }
    in_value_ = sv;
    out_ = Output::kValue;
    return {};
  }

  // The entry-list encoding: "map-entry" structures with "key" and "value".
  Errors setMapListType(const BindingTypePtr& key_type, const BindingTypePtr& value_type,
                        const data::ListValuePtr& lv, void* map, const NativeType& nt) {
    const NativeType& kt = nt.key();
    const NativeType& vt = nt.element();
    for (const DataValuePtr& element : lv->List()) {
      auto entry = data::As<data::StructValue>(element);
      if (entry == nullptr) continue;
      auto field = [&](std::string_view name) -> DataValuePtr {
        auto it = entry->Fields().find(name);
        return it == entry->Fields().end() ? nullptr : it->second;
      };
      std::shared_ptr<void> key = kt.make();
      in_value_ = field("key");
      if (Errors errs = visitInternal(key_type, false, key.get(), kt); !errs.empty()) {
        errs.push_back(l10n::NewRuntimeErrorNoParam(kDictKeyInvalid));
        return errs;
      }
      bool key_nothing = out_ == Output::kNothing;
      std::shared_ptr<void> val = vt.make();
      in_value_ = field("value");
      if (Errors errs = visitInternal(value_type, false, val.get(), vt); !errs.empty()) {
        errs.push_back(NewRuntimeError(kDictValueInvalid, {{"key", KeyText(key.get(), kt)}}));
        return errs;
      }
      // A key that converts to nothing has no place in the map: the entry is left out.
      if (key_nothing || out_ == Output::kNothing) continue;
      nt.insert(map, key.get(), val.get());
    }
    in_value_ = lv;
    out_ = Output::kValue;
    return {};
  }

  Errors visitMapType(const MapType& mt, void* dest, const NativeType& dt) {
    if (in_value_ == nullptr) return absent(dest, dt);
    auto sv = data::As<data::StructValue>(in_value_);
    auto lv = data::As<data::ListValue>(in_value_);
    if (sv == nullptr && lv == nullptr) return unexpectedTypeError("LIST");
    const NativeType& inner = Innermost(dt);
    if (!Makeable(inner))
      return nativeMismatch(mt.BindingStruct() != nullptr ? mt.BindingStruct()->name : "map", inner);
    void* map = Open(dest, dt);
    if (sv != nullptr) return setMapStructType(mt, sv, map, inner);
    return setMapListType(mt.KeyType(), mt.ValueType(), lv, map, inner);
  }

  Errors visitSetType(const SetType& st, void* dest, const NativeType& dt) {
    if (in_value_ == nullptr) return absent(dest, dt);
    auto lv = data::As<data::ListValue>(in_value_);
    if (lv == nullptr) return unexpectedTypeError("LIST");
    const NativeType& inner = Innermost(dt);
    if (!Makeable(inner))
      return nativeMismatch(st.BindingStruct() != nullptr ? st.BindingStruct()->name : "map", inner);
    auto entries = data::NewListValue();
    entries->List().reserve(lv->List().size());
    for (const DataValuePtr& element : lv->List()) {
      auto entry = data::NewStructValue("map-entry");
      entry->SetField("key", element);
      entry->SetField("value", data::NewBooleanValue(true));
      entries->Add(std::move(entry));
    }
    in_value_ = entries;
    return setMapListType(st.ElementType(), BooleanBinding(), entries, Open(dest, dt), inner);
  }

  DataValuePtr in_value_;
  Output out_ = Output::kValue;
};

}  // namespace

Converted<NativeValue> DataValueToNative(const data::DataValuePtr& in, const BindingTypePtr& bt) {
  const NativeType* form = FormOf(bt);
  std::shared_ptr<void> object;
  if (form != nullptr && form->make != nullptr) {
    object = form->make();
  } else {
    form = &NoForm();
  }
  DataValueToNativeConverter converter(in);
  Errors errs = converter.visitInternal(bt, false, object.get(), *form);
  if (!errs.empty()) return std::unexpected(std::move(errs));
  if (converter.OutputValue() != DataValueToNativeConverter::Output::kValue || object == nullptr) {
    return NativeValue();
  }
  return NativeValue(*form, std::move(object));
}

Errors DataValueToNativeInto(const data::DataValuePtr& in, const BindingTypePtr& bt, void* dest,
                             const NativeType& dest_type) {
  DataValueToNativeConverter converter(in);
  return converter.visitInternal(bt, false, dest, dest_type);
}

}  // namespace zt::rellumrt::bindings
