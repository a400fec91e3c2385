#include "rellumrt/data/serializers/cleanjson/encoder.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include <fmt/format.h>

#include "platform/encoding/base64.h"
#include "platform/fmt/gofmt.h"
#include "platform/json/writer.h"
#include "rellumrt/l10n/error.h"

namespace zt::rellumrt::data::serializers::cleanjson {

namespace json = ::zt::platform::json;
namespace errors = ::zt::platform::errors;

namespace {

// The serializer kinds, in the order a value's run-time type is tried.
enum class Serializer {
  kStruct,
  kString,
  kInteger,
  kDouble,
  kList,
  kOptional,
  kError,
  kVoid,
  kBoolean,
  kBlob,
  kSecret,
};

// The value's run-time class as text: "nil" for the absent value.
std::string RuntimeTypeText(const DataValuePtr& value) {
  if (value == nullptr) return "nil";
  const DataValue& v = *value;
  return platform::gofmt::detail::Demangle(typeid(v).name());
}

// The datavalue error of a value without serializer.
Error DataValueError(const DataValuePtr& value) {
  return l10n::NewRuntimeError("rellum.data.serializers.rest.datavalue.error",
                               {{"type", RuntimeTypeText(value)}});
}

// The serializer of value, chosen by its exact run-time class (an ErrorValue is not a
// StructValue here, nor is any other class derived from one of the kinds).
std::optional<Serializer> GetSerializer(const DataValuePtr& value) {
  if (value == nullptr) return std::nullopt;
  const DataValue& v = *value;
  const std::type_info& t = typeid(v);
  if (t == typeid(StructValue)) return Serializer::kStruct;
  if (t == typeid(StringValue)) return Serializer::kString;
  if (t == typeid(IntegerValue)) return Serializer::kInteger;
  if (t == typeid(DoubleValue)) return Serializer::kDouble;
  if (t == typeid(ListValue)) return Serializer::kList;
  if (t == typeid(OptionalValue)) return Serializer::kOptional;
  if (t == typeid(ErrorValue)) return Serializer::kError;
  if (t == typeid(VoidValue)) return Serializer::kVoid;
  if (t == typeid(BooleanValue)) return Serializer::kBoolean;
  if (t == typeid(BlobValue)) return Serializer::kBlob;
  if (t == typeid(SecretValue)) return Serializer::kSecret;
  return std::nullopt;
}

Result<Serializer> GetSerializerOrError(const DataValuePtr& value) {
  if (auto s = GetSerializer(value)) return *s;
  return errors::Fail(DataValueError(value));
}

bool IsEmptyOptionalValue(const DataValuePtr& value) {
  return GetSerializer(value) == Serializer::kOptional && !static_cast<const OptionalValue&>(*value).IsSet();
}

bool IsMapStructValue(const StructValue& value) {
  return value.Name() == "map-struct" || value.Name() == "map-entry";
}

// The member name of a map entry: the text of a string "key", the decimal text of an integer one.
Result<std::string> GetKeyValuePair(const StructValue& entry) {
  auto it = entry.Fields().find("key");
  if (it != entry.Fields().end()) {
    auto kind = GetSerializer(it->second);
    if (kind == Serializer::kString) return static_cast<const StringValue&>(*it->second).Value();
    if (kind == Serializer::kInteger) return static_cast<const IntegerValue&>(*it->second).String();
  }
  return errors::Fail(errors::New("invalid type of key field in map dataValue representation"));
}

// Writes values with one JSON writer (escaping <, > and &), recursively over the kinds.
class ValueWriter {
 public:
  explicit ValueWriter(std::string& out) : w_(out) {}

  // depth: the number of containers around value.
  Status Write(const DataValuePtr& value, std::size_t depth) {
    ZT_TRY(Serializer kind, GetSerializerOrError(value));
    switch (kind) {
      case Serializer::kVoid:
        w_.Null();
        return {};
      case Serializer::kBoolean:
        w_.Bool(static_cast<const BooleanValue&>(*value).Value());
        return {};
      case Serializer::kInteger:
        w_.Int(static_cast<const IntegerValue&>(*value).Value());
        return {};
      case Serializer::kDouble:
        return w_.Double(static_cast<const DoubleValue&>(*value).Value());
      case Serializer::kString:
        w_.String(static_cast<const StringValue&>(*value).Value());
        return {};
      case Serializer::kSecret:
        w_.String(static_cast<const SecretValue&>(*value).Value());
        return {};
      case Serializer::kBlob: {
        std::string text;
        platform::encoding::AppendBase64(text, static_cast<const BlobValue&>(*value).Value());
        w_.String(text);
        return {};
      }
      case Serializer::kOptional: {
        ZT_CHECK(Enter(depth));
        const auto& optional = static_cast<const OptionalValue&>(*value);
        if (!optional.IsSet()) {
          w_.Null();
          return {};
        }
        return Write(optional.Value(), depth + 1);
      }
      case Serializer::kList: {
        ZT_CHECK(Enter(depth));
        const auto& list = static_cast<const ListValue&>(*value);
        if (list.IsMap()) return MarshalJSONMap(list, depth + 1);
        w_.BeginArray();
        for (const DataValuePtr& element : list.List())
          ZT_CHECK(Write(element, depth + 1));
        w_.EndArray();
        return {};
      }
      case Serializer::kStruct:
      case Serializer::kError:
        ZT_CHECK(Enter(depth));
        return WriteStruct(static_cast<const StructValue&>(*value), depth + 1);
    }
    return errors::Fail(DataValueError(value));
  }

 private:
  static Status Enter(std::size_t depth) {
    if (depth >= kMaxDepth) {
      return errors::Fail(errors::New(fmt::format("value nested deeper than {} levels", kMaxDepth)));
    }
    return {};
  }

  // The fields of a structure or error value; the field map is ordered by name bytes already.
  Status WriteStruct(const StructValue& value, std::size_t depth) {
    const bool keep_unset = IsMapStructValue(value);
    w_.BeginObject();
    for (const auto& [name, field] : value.Fields()) {
      if (!keep_unset && IsEmptyOptionalValue(field)) continue;
      w_.Key(name);
      ZT_CHECK(Write(field, depth));
    }
    w_.EndObject();
    return {};
  }

  // A list of "map-entry" structures as one object; a later entry replaces an earlier one of the
  // same key. Every element is checked, in list order, before anything is written.
  Status MarshalJSONMap(const ListValue& list, std::size_t depth) {
    static const DataValuePtr kAbsent;
    std::map<std::string, const DataValuePtr*> members;
    for (const DataValuePtr& element : list.List()) {
      if (GetSerializer(element) != Serializer::kStruct) {
        return errors::Fail(errors::New("invalid map entry in ListValue"));
      }
      const auto& entry = static_cast<const StructValue&>(*element);
      ZT_TRY(std::string key, GetKeyValuePair(entry));
      auto it = entry.Fields().find("value");
      const DataValuePtr& member = it != entry.Fields().end() ? it->second : kAbsent;
      ZT_CHECK(GetSerializerOrError(member));
      members.insert_or_assign(std::move(key), &member);
    }
    w_.BeginObject();
    for (const auto& [name, member] : members) {
      w_.Key(name);
      ZT_CHECK(Write(*member, depth));
    }
    w_.EndObject();
    return {};
  }

  json::Writer w_;
};

// The marshall error around a failure met while writing; the failure stays the cause.
Error MarshallError(const Error& failure) {
  Error outer = l10n::NewRuntimeError("rellum.data.serializers.json.marshall.error",
                                      {{"errorMessage", failure.Message()}});
  if (const auto* payload = errors::As<l10n::RuntimeError>(outer)) {
    return errors::WithCause(outer.Message(), failure, *payload);
  }
  return errors::WithCause(outer.Message(), failure);
}

}  // namespace

Result<std::string> DataValueToJsonEncoder::Encode(const DataValuePtr& value) const {
  ZT_TRY(Serializer kind, GetSerializerOrError(value));
  std::string out;
  if (kind == Serializer::kString) {
    // The one string written as it is: <, > and & unescaped.
    json::AppendQuoted(out, static_cast<const StringValue&>(*value).Value(), /*escape_html=*/false);
    return out;
  }
  ValueWriter writer(out);
  if (Status st = writer.Write(value, 0); !st) return errors::Fail(MarshallError(st.error()));
  return out;
}

}  // namespace zt::rellumrt::data::serializers::cleanjson
