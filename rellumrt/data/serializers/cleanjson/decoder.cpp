#include "rellumrt/data/serializers/cleanjson/decoder.h"

#include <string>

#include <fmt/format.h>

#include "platform/json/reader.h"
#include "rellumrt/l10n/error.h"

namespace zt::rellumrt::data::serializers::cleanjson {

namespace json = ::zt::platform::json;
namespace errors = ::zt::platform::errors;

namespace {

Result<DataValuePtr> DecodeNumber(const json::Number& number) {
  if (auto i = number.Int64()) return NewIntegerValue(*i);
  if (auto d = number.Double()) return NewDoubleValue(*d);
  return errors::Fail(l10n::NewRuntimeErrorNoParam("rellum.data.invalid.json.number"));
}

// depth: the number of arrays and objects around item.
Result<DataValuePtr> DecodeItem(const json::Value& item, std::size_t depth) {
  switch (item.kind()) {
    case json::Value::Kind::kNull:
      return NewOptionalValue(nullptr);
    case json::Value::Kind::kBool:
      return NewBooleanValue(*item.GetBool());
    case json::Value::Kind::kNumber:
      return DecodeNumber(*item.GetNumber());
    case json::Value::Kind::kString:
      return NewStringValue(*item.GetString());
    case json::Value::Kind::kArray:
    case json::Value::Kind::kObject:
      break;
  }
  if (depth >= kMaxDepth) {
    return errors::Fail(errors::New(fmt::format("json value nested deeper than {} levels", kMaxDepth)));
  }
  if (const json::Value::Array* array = item.GetArray()) {
    ListValuePtr list = NewListValue();
    list->List().reserve(array->size());
    for (const json::Value& element : *array) {
      ZT_TRY(DataValuePtr value, DecodeItem(element, depth + 1));
      list->Add(std::move(value));
    }
    return list;
  }
  if (const json::Value::Object* object = item.GetObject()) {
    StructValuePtr structure = NewStructValue("");
    for (const auto& [name, member] : *object) {
      ZT_TRY(DataValuePtr value, DecodeItem(member, depth + 1));
      structure->SetField(name, std::move(value));  // a repeated name keeps its last value
    }
    return structure;
  }
  return errors::Fail(l10n::NewRuntimeError("rellum.data.serializers.unsupported.json.type",
                                            {{"jsonType", std::string(json::KindName(item.kind()))}}));
}

}  // namespace

Result<DataValuePtr> JsonToDataValueDecoder::Decode(const json::Value& item) const {
  return DecodeItem(item, 0);
}

Result<DataValuePtr> JsonToDataValueDecoder::DecodeText(std::string_view text, std::size_t max_bytes) const {
  json::ReadOptions opts;
  opts.max_depth = kMaxDepth;
  opts.max_bytes = max_bytes;
  opts.duplicates = json::DuplicateMembers::kLastWins;
  ZT_TRY(json::Value item, json::Parse(text, opts));
  return Decode(item);
}

}  // namespace zt::rellumrt::data::serializers::cleanjson
