// Helpers shared by this package's tests: compact texts of data values and error lists, and
// short binding-type builders.
#pragma once

#include <memory>
#include <string>

#include "platform/encoding/base64.h"
#include "rellumrt/bindings/binding_types.h"
#include "rellumrt/data/values.h"
#include "rellumrt/l10n/error.h"

namespace zt::rellumrt::protocol::server::rest::test_support {

// A compact text of a data value, for comparing whole structures in one line.
inline std::string Render(const data::DataValuePtr& v) {
  if (v == nullptr) return "<none>";
  switch (v->Type()) {
    case data::DataType::kString:
      return "\"" + data::As<data::StringValue>(v)->Value() + "\"";
    case data::DataType::kSecret:
      return "secret:" + data::As<data::SecretValue>(v)->Value();
    case data::DataType::kInteger:
      return data::As<data::IntegerValue>(v)->String();
    case data::DataType::kDouble:
      return "d:" + data::As<data::DoubleValue>(v)->String();
    case data::DataType::kBoolean:
      return data::As<data::BooleanValue>(v)->Value() ? "true" : "false";
    case data::DataType::kBlob:
      return "blob:" + platform::encoding::Base64Encode(data::As<data::BlobValue>(v)->Value());
    case data::DataType::kOptional: {
      auto opt = data::As<data::OptionalValue>(v);
      return "opt(" + (opt->IsSet() ? Render(opt->Value()) : "") + ")";
    }
    case data::DataType::kList: {
      std::string out = "[";
      for (const auto& e : data::As<data::ListValue>(v)->List())
        out += (out.size() > 1 ? "," : "") + Render(e);
      return out + "]";
    }
    case data::DataType::kStructure: {
      auto st = data::As<data::StructValue>(v);
      std::string out = st->Name() + "{";
      bool first = true;
      for (const auto& [k, f] : st->Fields()) {
        out += (first ? "" : ",") + k + "=" + Render(f);
        first = false;
      }
      return out + "}";
    }
    default:
      return std::string(data::TypeName(v));
  }
}

inline std::string Render(const data::StructValue& input) {
  return Render(data::DataValuePtr(
      std::make_shared<data::StructValue>(input.Name(), std::make_shared<data::FieldMap>(input.Fields()))));
}

// The ids and arguments of an error list: "id {arg=value,...} | ...".
inline std::string RenderErrors(const Errors& errs) {
  std::string out;
  for (const auto& e : errs) {
    if (!out.empty()) out += " | ";
    const auto* rt = platform::errors::As<l10n::RuntimeError>(e);
    if (rt == nullptr) {
      out += "plain:" + e.Message();
      continue;
    }
    out += rt->id + " {";
    bool first = true;
    for (const auto& [k, v] : rt->args) {
      out += (first ? "" : ",") + k + "=" + v;
      first = false;
    }
    out += "}";
  }
  return out;
}

inline bindings::BindingTypePtr Int() {
  return bindings::NewIntegerType();
}
inline bindings::BindingTypePtr Str() {
  return bindings::NewStringType();
}
inline bindings::BindingTypePtr Opt(bindings::BindingTypePtr e) {
  return bindings::NewOptionalType(std::move(e));
}
inline bindings::BindingTypePtr ListOf(bindings::BindingTypePtr e) {
  return std::make_shared<bindings::ListType>(std::move(e), nullptr);
}
inline bindings::BindingTypePtr SetOf(bindings::BindingTypePtr e) {
  return std::make_shared<bindings::SetType>(std::move(e), nullptr);
}

}  // namespace zt::rellumrt::protocol::server::rest::test_support
