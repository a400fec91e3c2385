#include "trelkit/trel25/types/json.h"

#include <fmt/format.h>

#include <cmath>
#include <span>
#include <string>

#include "platform/encoding/base64.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::trel25::types {

namespace errors = ::zt::platform::errors;
using xml::Kind;
using xml::Value;

namespace {

constexpr int kMaxDepth = 1000;

nlohmann::ordered_json toJSON(const Value& v, const JSONOptions& o, int depth) {
  if (!v.IsValid() || depth > kMaxDepth) return nullptr;
  const xml::TypeDescription& t = *v.Type();
  if (xml::IsSignedKind(t.kind)) return v.Int();
  if (xml::IsUnsignedKind(t.kind)) return v.Uint();
  if (xml::IsFloatKind(t.kind)) return std::isfinite(v.Float()) ? nlohmann::ordered_json(v.Float()) : nullptr;
  switch (t.kind) {
    case Kind::kBool:
      return v.Bool();
    case Kind::kString:
      return v.Str();
    case Kind::kSlice:
    case Kind::kArray: {
      if (xml::IsBytesType(t) || (t.kind == Kind::kArray && t.elem->kind == Kind::kUint8)) {
        const std::string& b = v.Str();
        return platform::encoding::Base64Encode(
            std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
      }
      auto arr = nlohmann::ordered_json::array();
      for (const Value& item : v.Items()) arr.push_back(toJSON(item, o, depth + 1));
      return arr;
    }
    case Kind::kStruct: {
      if (xml::IsTimeType(t)) {
        auto text = xml::timeHooks.MarshalText(v);
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
      }
      auto obj = nlohmann::ordered_json::object();
      for (size_t i = 0; i < t.fields.size(); ++i) {
        const xml::FieldDescription& f = t.fields[i];
        if (!f.exported) continue;
        obj[std::string(f.name)] =
            o.mask_secrets && f.secret ? nlohmann::ordered_json("********") : toJSON(v.Field(i), o, depth + 1);
      }
      return obj;
    }
    case Kind::kPtr:
    case Kind::kInterface:
      if (v.IsNil()) return nullptr;
      return toJSON(*v.Elem(), o, depth + 1);
    default:
      return nullptr;
  }
}

Status fromJSON(const nlohmann::ordered_json& j, Value& v, int depth) {
  const xml::TypeDescription& t = *v.Type();
  if (depth > kMaxDepth) return errors::Fail(errors::New("json: value nested too deeply"));
  auto mismatch = [&]() {
    return errors::Fail(errors::Errorf("json: cannot read {} into {}", j.type_name(), t.display));
  };
  if (xml::IsSignedKind(t.kind)) {
    if (!j.is_number_integer()) return mismatch();
    v.SetInt(j.get<int64_t>());
    return {};
  }
  if (xml::IsUnsignedKind(t.kind)) {
    if (!j.is_number_unsigned()) return mismatch();
    v.SetUint(j.get<uint64_t>());
    return {};
  }
  if (xml::IsFloatKind(t.kind)) {
    if (!j.is_number()) return mismatch();
    v.SetFloat(j.get<double>());
    return {};
  }
  switch (t.kind) {
    case Kind::kBool:
      if (!j.is_boolean()) return mismatch();
      v.SetBool(j.get<bool>());
      return {};
    case Kind::kString:
      if (!j.is_string()) return mismatch();
      v.SetStr(j.get<std::string>());
      return {};
    case Kind::kSlice:
    case Kind::kArray: {
      if (xml::IsBytesType(t)) {
        if (j.is_null()) return {};
        if (!j.is_string()) return mismatch();
        ZT_TRY(auto bytes, platform::encoding::Base64Decode(j.get<std::string>()));
        v.SetStr(std::string(bytes.begin(), bytes.end()));
        return {};
      }
      if (j.is_null()) return {};
      if (!j.is_array() || t.kind == Kind::kArray) return mismatch();
      for (const auto& item : j) ZT_CHECK(fromJSON(item, v.AppendZero(), depth + 1));
      return {};
    }
    case Kind::kStruct: {
      if (xml::IsTimeType(t)) {
        if (!j.is_string()) return mismatch();
        return xml::timeHooks.UnmarshalText(v, j.get<std::string>());
      }
      if (!j.is_object()) return mismatch();
      for (size_t i = 0; i < t.fields.size(); ++i) {
        const xml::FieldDescription& f = t.fields[i];
        auto it = j.find(std::string(f.name));
        if (it == j.end()) continue;
        ZT_CHECK(fromJSON(*it, v.Field(i), depth + 1));
      }
      return {};
    }
    case Kind::kPtr:
      if (j.is_null()) {
        v.SetNil();
        return {};
      }
      return fromJSON(j, v.Fill(), depth + 1);
    case Kind::kInterface:
      if (j.is_null()) return {};
      return errors::Fail(errors::Errorf("json: cannot read a value of unknown type into {}", t.display));
    default:
      return mismatch();
  }
}

}  // namespace

nlohmann::ordered_json ToJSON(const Value& v, const JSONOptions& options) { return toJSON(v, options, 0); }

Result<Value> FromJSON(const nlohmann::ordered_json& j, const xml::TypeDescription& t) {
  Value v = Value::Zero(t);
  ZT_CHECK(fromJSON(j, v, 0));
  return v;
}

}  // namespace zt::trelkit::trel25::types
