#include "rellumrt/protocol/server/rpc/msg/msg.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/encoding/base64.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::protocol::server::rpc::msg {
namespace errors = platform::errors;
namespace {

using data::DataValuePtr;

constexpr std::string_view kIdRuleText = "JSON RPC request id must be string or int or nil";

// The id rule: a string, an integer literal within int64, or null (absent).
std::optional<Id> ReadId(const json::Value& v) {
  if (v.IsNull()) return Id{};
  if (const auto* s = v.GetString()) return Id{*s};
  if (const auto* n = v.GetNumber()) {
    auto i = n->Int64();
    if (i) return Id{*i};
  }
  return std::nullopt;
}

void WriteId(json::Writer& w, const Id& id) {
  if (const auto* s = std::get_if<std::string>(&id)) {
    w.String(*s);
  } else if (const auto* i = std::get_if<std::int64_t>(&id)) {
    w.Int(*i);
  } else {
    w.Null();
  }
}

Status WriteMonoParts(json::Writer& w, bool success, const DataValuePtr& output, const data::ErrorValuePtr& error,
                      bool redact) {
  w.BeginObject();
  if (success) {
    w.Key("output");
    ZT_CHECK(WriteDataValue(w, output, redact));
  } else {
    w.Key("error");
    ZT_CHECK(WriteDataValue(w, error, redact));
  }
  w.EndObject();
  return {};
}

Status WriteMethodResult(json::Writer& w, const core::MethodResultPtr& r, bool redact) {
  if (r == nullptr) {
    w.Null();
    return {};
  }
  const bool ok = r->IsSuccess();
  return WriteMonoParts(w, ok, ok ? r->Output() : nullptr, ok ? nullptr : r->Error(), redact);
}

Status WriteMonoResult(json::Writer& w, const core::MonoResultPtr& r, bool redact) {
  if (r == nullptr) {
    w.Null();
    return {};
  }
  const bool ok = r->IsSuccess();
  return WriteMonoParts(w, ok, ok ? r->Output() : nullptr, ok ? nullptr : r->Error(), redact);
}

Status WriteError(json::Writer& w, const JsonRpc20Error& e) {
  w.BeginObject();
  w.Key("code").Int(e.Code());
  if (e.Data()) {
    w.Key("data");
    w.Write(*e.Data());
  }
  w.Key("message").String(e.Message());
  w.EndObject();
  return {};
}

template <class F>
Result<std::string> WriteTo(F&& f) {
  std::string out;
  json::Writer w(out);
  ZT_CHECK(f(w));
  ZT_CHECK(w.Finish());
  return out;
}

}  // namespace

std::string_view ErrorMessage(std::int64_t code) {
  switch (code) {
    case JSONRPC_PARSE_ERROR:
      return "Parse Error";
    case JSONRPC_INVALID_REQUEST:
      return "Invalid Request";
    case JSONRPC_METHOD_NOT_FOUND:
      return "Method not found";
    case JSONRPC_INVALID_PARAMS:
      return "Invalid params";
    case JSONRPC_INTERNAL_ERROR:
      return "Internal Error";
    case JSONRPC_TRANSPORT_ERROR:
      return "Transport Error";
    case JSONRPC_OPERATION_ID_MISMATCH:
      return "Mismatching operation identifier in HTTP header and payload";
    default:
      return "";
  }
}

std::string IdText(const Id& id) {
  std::string out;
  json::Writer w(out);
  WriteId(w, id);
  return out;
}

std::string JsonRpc20Error::DataText() const {
  if (data_ && data_->IsString()) return *data_->GetString();
  return "";
}

const Error& ErrCouldNotSerialize() {
  static const Error e = errors::New("Could not Serialize");
  return e;
}

// ---- reading ----

Result<json::Value> DeSerializeJson(std::string_view text, std::size_t max_bytes) {
  json::ReadOptions opts;
  opts.max_bytes = max_bytes;
  auto v = json::Parse(text, opts);
  if (!v) {
    // Only the first value counts: text after a complete value is ignored.
    const auto* se = errors::As<json::SyntaxError>(v.error());
    if (se != nullptr && v.error().Message().find("after top-level value") != std::string::npos &&
        se->offset < text.size()) {
      v = json::Parse(text.substr(0, se->offset), opts);
    }
  }
  if (!v) return std::unexpected(v.error());
  if (v->IsNull()) return json::Value(json::Value::Object{});
  if (!v->IsObject()) return errors::Fail(errors::New("json: cannot unmarshal " + std::string(json::KindName(v->kind())) + " into a JSON object"));
  return std::move(*v);
}

RpcResult<JsonRpc20Request> getJsonRpc20Request(const json::Value& object) {
  const JsonRpc20Error invalid(JSONRPC_INVALID_REQUEST);
  if (!object.IsObject()) return std::unexpected(invalid);
  JsonRpc20Request req;
  const json::Value* version = object.Find("jsonrpc");
  if (version == nullptr || !version->IsString()) return std::unexpected(invalid);
  req.version = *version->GetString();
  if (const json::Value* id = object.Find("id")) {
    auto read = ReadId(*id);
    if (!read) {
      log::Error(kIdRuleText);
      return std::unexpected(JsonRpc20Error(JSONRPC_INVALID_REQUEST, json::Value(kIdRuleText)));
    }
    req.id = std::move(*read);
  } else {
    req.notification = true;
  }
  const json::Value* method = object.Find("method");
  if (method == nullptr || !method->IsString()) {
    log::Error("JSON RPC request method must be string ");
    return std::unexpected(invalid);
  }
  req.method = *method->GetString();
  if (const json::Value* params = object.Find("params"); params != nullptr && !params->IsNull()) {
    if (!params->IsObject()) return std::unexpected(invalid);
    req.params = *params;
  }
  return req;
}

RpcResult<JsonRpc20Response> GetJsonRpc20Response(const json::Value& object) {
  auto fail = [](std::string_view text) {
    return std::unexpected(JsonRpc20Error(JSONRPC_INVALID_PARAMS, json::Value(text)));
  };
  JsonRpc20Response r;
  const json::Value* version = object.Find("jsonrpc");
  if (version == nullptr || !version->IsString()) return fail("jsonrpc version not present");
  r.version = *version->GetString();
  if (const json::Value* id = object.Find("id")) {
    auto read = ReadId(*id);
    if (!read) return fail("Invalid Id");
    r.id = std::move(*read);
  }
  if (const json::Value* result = object.Find("result")) {
    r.result = ReplyResult(*result);
    return r;
  }
  if (const json::Value* err = object.Find("error")) {
    if (!err->IsObject()) return fail("Invalid error type");
    std::int64_t code = 0;
    if (const json::Value* c = err->Find("code"); c != nullptr && c->GetNumber() != nullptr) {
      auto i = c->GetNumber()->Int64();
      if (i) code = *i;
    }
    std::string message;
    if (const json::Value* m = err->Find("message"); m != nullptr && m->IsString()) message = *m->GetString();
    std::optional<json::Value> data;
    if (const json::Value* d = err->Find("data")) data = *d;
    r.error = JsonRpc20Error(code, std::move(message), std::move(data));
    return r;
  }
  return fail("Invalid json rpc parameters");
}

RpcResult<JsonRpc20Response> DeSerializeResponse(std::string_view text) {
  auto v = DeSerializeJson(text);
  if (!v) return std::unexpected(JsonRpc20Error(JSONRPC_PARSE_ERROR, json::Value(v.error().Message())));
  return GetJsonRpc20Response(*v);
}

std::optional<JsonRpc20Error> ValidateResponse(const JsonRpc20Request& request, const JsonRpc20Response& response) {
  const JsonRpc20Error invalid(JSONRPC_INVALID_PARAMS);
  if (request.notification) {
    log::Error("JSON RPC notification does not have response");
    return invalid;
  }
  if (request.version != response.version) {
    log::Errorf("JSON RPC incompatible version: %s. Expecting %s", response.version, request.version);
    return invalid;
  }
  Id expected = request.id;
  if (response.error &&
      (response.error->Code() == JSONRPC_PARSE_ERROR || response.error->Code() == JSONRPC_INVALID_REQUEST))
    expected = Id{};
  if (response.id != expected) {
    log::Errorf("Json RPC response id mismatch: %s. Expecting %s", IdText(response.id), IdText(expected));
    return invalid;
  }
  return std::nullopt;
}

Result<data::DataValuePtr> JsonRpcDecoder::GetDataValue(const json::Value& item) const {
  switch (item.kind()) {
    case json::Value::Kind::kNull:
      return DataValuePtr{};
    case json::Value::Kind::kBool:
      return DataValuePtr(data::NewBooleanValue(*item.GetBool()));
    case json::Value::Kind::kString:
      return DataValuePtr(data::NewStringValue(*item.GetString()));
    case json::Value::Kind::kNumber: {
      const auto* n = item.GetNumber();
      if (auto i = n->Int64()) return DataValuePtr(data::NewIntegerValue(*i));
      if (auto d = n->Double()) return DataValuePtr(data::NewDoubleValue(*d));
      return DataValuePtr{};
    }
    case json::Value::Kind::kArray: {
      auto list = data::NewListValue();
      for (const auto& e : *item.GetArray()) {
        ZT_TRY(auto v, GetDataValue(e));
        list->Add(std::move(v));
      }
      return DataValuePtr(list);
    }
    case json::Value::Kind::kObject:
      break;
  }
  // The first kind tag among the members, in the order ERROR, BINARY, SECRET, OPTIONAL, STRUCTURE.
  for (std::string_view tag : {"ERROR", "BINARY", "SECRET", "OPTIONAL", "STRUCTURE"}) {
    const json::Value* v = item.Find(tag);
    if (v == nullptr) continue;
    if (tag == "BINARY" || tag == "SECRET") {
      if (!v->IsString()) return errors::Fail(errors::New(fmt::format("{} value must be a JSON string", tag)));
      if (tag == "SECRET") return DataValuePtr(data::NewSecretValue(*v->GetString()));
      auto bytes = platform::encoding::Base64Decode(*v->GetString());
      if (!bytes) return std::unexpected(bytes.error());
      return DataValuePtr(data::NewBlobValue(std::move(*bytes)));
    }
    if (tag == "OPTIONAL") {
      ZT_TRY(auto inner, GetDataValue(*v));
      return DataValuePtr(data::NewOptionalValue(std::move(inner)));
    }
    // STRUCTURE or ERROR: one member, the name, whose value is the object of fields.
    const auto* o = v->GetObject();
    if (o == nullptr) return errors::Fail(errors::New(fmt::format("{} value must be a JSON object", tag)));
    std::string name;
    auto fields = std::make_shared<data::FieldMap>();
    if (!o->empty()) {
      if (o->size() > 1)
        return errors::Fail(errors::New(fmt::format("{} value must hold exactly one member", tag)));
      name = o->front().first;
      const auto* fo = o->front().second.GetObject();
      if (fo == nullptr)
        return errors::Fail(errors::New(fmt::format("fields of {} {} must be a JSON object", tag, name)));
      for (const auto& [fname, fvalue] : *fo) {
        ZT_TRY(auto fv, GetDataValue(fvalue));
        fields->insert_or_assign(fname, std::move(fv));
      }
    }
    if (tag == "ERROR") return DataValuePtr(data::NewErrorValue(std::move(name), std::move(fields)));
    return DataValuePtr(data::NewStructValue(std::move(name), std::move(fields)));
  }
  return DataValuePtr{};
}

Result<data::DataValuePtr> JsonRpcDecoder::DecodeDataValue(std::string_view text) const {
  ZT_TRY(auto v, DeSerializeJson(text));
  return GetDataValue(v);
}

std::shared_ptr<core::ApplicationContext> JsonRpcDecoder::DeSerializeApplicationContext(const json::Value* item) {
  core::ApplicationContext::Properties props;
  if (item != nullptr && item->IsObject()) {
    for (const auto& [name, value] : *item->GetObject()) {
      if (value.IsString()) {
        props.insert_or_assign(name, *value.GetString());
      } else {
        props.insert_or_assign(name, std::nullopt);
      }
    }
  }
  return core::NewApplicationContext(std::move(props));
}

std::shared_ptr<core::SecurityContextImpl> JsonRpcDecoder::DeSerializeSecurityContext(core::SecurityProperties props) {
  auto sc = core::NewSecurityContextImpl();
  sc->SetContextMap(std::move(props));
  return sc;
}

Result<core::ExecutionContextPtr> JsonRpcDecoder::DeSerializeExecutionContext(const json::Value& item) const {
  if (!item.IsObject())
    return core::ExecutionContextPtr(std::make_shared<core::ExecutionContext>(
        DeSerializeSecurityContext({}), DeSerializeApplicationContext(nullptr), core::NewRuntimeData(),
        Context::Background()));
  const json::Value* app = item.Find("appCtx");
  if (app != nullptr && !app->IsNull() && !app->IsObject())
    return errors::Fail(errors::New("appCtx must be a JSON object"));
  const json::Value* sec = item.Find("securityCtx");
  core::SecurityProperties props;
  if (sec == nullptr) {
    log::Debug("SecurityContext not passed in the request. Creating an empty security context");
  } else if (!sec->IsObject()) {
    return errors::Fail(errors::New("securityCtx must be a JSON object"));
  } else {
    for (const auto& [name, value] : *sec->GetObject()) {
      // What the server establishes (identity, claims, the authenticated and authorized marks)
      // lives in typed members of the security context; a caller can only send these keys.
      if (!core::IsCallerSecurityKey(name)) {
        log::Debugf("Dropping security context property %q sent by the caller", name);
        continue;
      }
      if (value.IsString()) {
        props.insert_or_assign(name, std::any(*value.GetString()));
      } else {
        props.insert_or_assign(name, std::any(value));
      }
    }
  }
  return core::ExecutionContextPtr(std::make_shared<core::ExecutionContext>(
      DeSerializeSecurityContext(std::move(props)), DeSerializeApplicationContext(app), core::NewRuntimeData(),
      Context::Background()));
}

// ---- writing ----

Result<std::string> FormatWireDouble(double d) {
  if (!std::isfinite(d)) {
    return errors::Fail(errors::New(std::isnan(d) ? "json: unsupported value: NaN"
                                                  : (d > 0 ? "json: unsupported value: +Inf"
                                                           : "json: unsupported value: -Inf")));
  }
  // The general (%g) rendering of the shortest digits; the number of characters after its point
  // gives the fraction digits of the fixed-point text.
  std::string g = data::DoubleValue(d).String();
  int digits = 1;
  auto e = g.find('e');
  auto dot = g.find('.');
  if (e != std::string::npos && g.compare(e, 2, "e-") == 0) {
    // Small magnitudes: enough fraction digits for every significant digit of the mantissa.
    int exp = std::atoi(g.c_str() + e + 2);
    int mant = dot == std::string::npos || dot > e ? 0 : static_cast<int>(e - dot - 1);
    digits = exp + mant;
  } else if (dot != std::string::npos) {
    digits = static_cast<int>(g.size() - dot - 1);
  }
  if (digits < 1) digits = 1;
  return fmt::format("{:.{}f}", d, digits);
}

Status WriteDataValue(json::Writer& w, const data::DataValuePtr& value, bool redact) {
  if (value == nullptr) {
    log::Infof("could not find serializer for %s", "<nil>");
    w.Null();
    return {};
  }
  switch (value->Type()) {
    case data::DataType::kStructure:
    case data::DataType::kError: {
      const auto& s = static_cast<const data::StructValue&>(*value);
      w.BeginObject();
      w.Key(value->Type() == data::DataType::kError ? "ERROR" : "STRUCTURE");
      w.BeginObject();
      w.Key(s.Name());
      w.BeginObject();
      for (const auto& [name, field] : s.Fields()) {
        w.Key(name);
        ZT_CHECK(WriteDataValue(w, field, redact));
      }
      w.EndObject();
      w.EndObject();
      w.EndObject();
      return {};
    }
    case data::DataType::kString:
      w.String(static_cast<const data::StringValue&>(*value).Value());
      return {};
    case data::DataType::kInteger:
      w.Int(static_cast<const data::IntegerValue&>(*value).Value());
      return {};
    case data::DataType::kDouble: {
      ZT_TRY(auto text, FormatWireDouble(static_cast<const data::DoubleValue&>(*value).Value()));
      w.Raw(text);
      return {};
    }
    case data::DataType::kList: {
      w.BeginArray();
      for (const auto& e : static_cast<const data::ListValue&>(*value).List())
        ZT_CHECK(WriteDataValue(w, e, redact));
      w.EndArray();
      return {};
    }
    case data::DataType::kOptional: {
      w.BeginObject();
      w.Key("OPTIONAL");
      const auto& o = static_cast<const data::OptionalValue&>(*value);
      if (o.IsSet()) {
        ZT_CHECK(WriteDataValue(w, o.Value(), redact));
      } else {
        w.Null();
      }
      w.EndObject();
      return {};
    }
    case data::DataType::kVoid:
      w.Null();
      return {};
    case data::DataType::kBoolean:
      w.Bool(static_cast<const data::BooleanValue&>(*value).Value());
      return {};
    case data::DataType::kBlob:
      w.BeginObject();
      w.Key("BINARY").String(platform::encoding::Base64Encode(static_cast<const data::BlobValue&>(*value).Value()));
      w.EndObject();
      return {};
    case data::DataType::kSecret:
      w.BeginObject();
      w.Key("SECRET").String(redact ? kRedacted : std::string_view(static_cast<const data::SecretValue&>(*value).Value()));
      w.EndObject();
      return {};
    default:
      log::Infof("could not find serializer for %s", data::TypeName(value));
      w.Null();
      return {};
  }
}

Result<std::string> dispatcher(const data::DataValuePtr& value, bool redact) {
  if (value == nullptr ||
      (value->Type() != data::DataType::kStructure && value->Type() != data::DataType::kList &&
       value->Type() != data::DataType::kOptional && value->Type() != data::DataType::kError)) {
    log::Debugf("Could not Serialize a value of type %s", data::TypeName(value));
    return std::unexpected(ErrCouldNotSerialize());
  }
  return WriteTo([&](json::Writer& w) { return WriteDataValue(w, value, redact); });
}

Result<std::string> dispatcher(const core::MethodResultPtr& result, bool redact) {
  return WriteTo([&](json::Writer& w) { return WriteMethodResult(w, result, redact); });
}

Result<std::string> dispatcher(const core::MonoResultPtr& result, bool redact) {
  return WriteTo([&](json::Writer& w) { return WriteMonoResult(w, result, redact); });
}

Result<std::string> dispatcher(const core::ExecutionContext& ctx) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("appCtx");
  if (const auto& app = ctx.ApplicationContext()) {
    w.Raw(app->MarshalJSON());
  } else {
    w.Null();
  }
  if (const auto& sec = ctx.SecurityContext()) {
    ZT_TRY(auto props, core::MarshalSecurityProperties(sec->GetAllProperties()));
    w.Key("securityCtx").Raw(props);
  }
  w.EndObject();
  ZT_CHECK(w.Finish());
  return out;
}

Result<std::string> dispatcher(const JsonRpc20Request& request) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  if (!request.notification) {
    w.Key("id");
    WriteId(w, request.id);
  }
  w.Key("jsonrpc").String(request.version);
  w.Key("method").String(request.method);
  w.Key("params");
  if (request.params) {
    w.Write(*request.params);
  } else {
    w.Null();
  }
  w.EndObject();
  ZT_CHECK(w.Finish());
  return out;
}

Result<std::string> dispatcher(const JsonRpc20Response& response, bool redact) {
  return WriteTo([&](json::Writer& w) -> Status {
    w.BeginObject();
    if (response.error && !response.result) {
      w.Key("error");
      ZT_CHECK(WriteError(w, *response.error));
      w.Key("id");
      const auto code = response.error->Code();
      WriteId(w, code == JSONRPC_PARSE_ERROR || code == JSONRPC_INVALID_REQUEST ? Id{} : response.id);
      w.Key("jsonrpc").String(response.version);
      w.EndObject();
      return {};
    }
    w.Key("id");
    WriteId(w, response.id);
    w.Key("jsonrpc").String(response.version);
    w.Key("result");
    if (!response.result) {
      w.Null();
    } else if (const auto* v = std::get_if<json::Value>(&*response.result)) {
      w.Write(*v);
    } else if (const auto* m = std::get_if<core::MethodResultPtr>(&*response.result)) {
      ZT_CHECK(WriteMethodResult(w, *m, redact));
    } else if (const auto* mono = std::get_if<core::MonoResultPtr>(&*response.result)) {
      ZT_CHECK(WriteMonoResult(w, *mono, redact));
    } else {
      w.BeginObject().EndObject();
    }
    w.EndObject();
    return {};
  });
}

Result<std::string> dispatcher(const JsonRpcRequestError& error) {
  return WriteTo([&](json::Writer& w) -> Status {
    w.BeginObject();
    w.Key("error");
    ZT_CHECK(WriteError(w, error.error));
    if (error.request) {
      if (!error.request->notification) {
        w.Key("id");
        WriteId(w, error.request->id);
      }
      w.Key("jsonrpc").String(error.request->version);
    }
    w.EndObject();
    return {};
  });
}

}  // namespace zt::rellumrt::protocol::server::rpc::msg
