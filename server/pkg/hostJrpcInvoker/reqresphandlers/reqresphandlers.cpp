#include "server/pkg/hostJrpcInvoker/reqresphandlers/reqresphandlers.h"

#include <fmt/format.h>

#include <ctime>
#include <stdexcept>

#include "platform/fmt/gofmt.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/strings/strings.h"
#include "platform/url/url.h"
#include "server/logger/logger.h"

namespace zt::server::pkg::hostJrpcInvoker::reqresphandlers {
namespace errors = platform::errors;
namespace {

Error NotFit(std::string_view what, const json::Value& v) {
  return errors::New(fmt::format("json: cannot unmarshal {} into {}", json::KindName(v.kind()), what));
}

// A string member, or nothing for a missing or null one.
Status ReadString(const json::Value& object, std::string_view key, std::string* out, std::string_view what) {
  const json::Value* v = object.Find(key);
  if (v == nullptr || v->IsNull()) return {};
  if (!v->IsString()) return errors::Fail(NotFit(fmt::format("{} field {}", what, key), *v));
  *out = *v->GetString();
  return {};
}

// "result" of the API layer: the caller's output and the operation's error.
class ResultRecord final : public JSONRecord {
 public:
  explicit ResultRecord(JSONRecord* output) : output_(output) {}
  Status FromJSON(const json::Value& v) override {
    if (v.IsNull()) return {};
    if (!v.IsObject()) return errors::Fail(NotFit("result", v));
    if (const json::Value* out = v.Find("output"); out != nullptr && !out->IsNull() && output_ != nullptr)
      ZT_CHECK(output_->FromJSON(*out));
    if (const json::Value* err = v.Find("error"); err != nullptr && !err->IsNull()) {
      if (!err->IsObject()) return errors::Fail(NotFit("API error", *err));
      APIError e;
      if (const json::Value* t = err->Find("error_type"); t != nullptr && t->IsString()) e.error_type = *t->GetString();
      if (const json::Value* ms = err->Find("messages"); ms != nullptr && ms->IsArray()) {
        for (const auto& m : *ms->GetArray()) {
          const json::Value* text = m.Find("default_message");
          if (text != nullptr && text->IsString()) e.messages.push_back(*text->GetString());
        }
      }
      err_ = std::move(e);
    }
    return {};
  }
  const std::optional<APIError>& Err() const { return err_; }

 private:
  JSONRecord* output_;
  std::optional<APIError> err_;
};

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos))
      return false;
  return true;
}

}  // namespace

Status Response::FromJSON(const json::Value& v) {
  if (v.IsNull()) return {};
  if (!v.IsObject()) return errors::Fail(NotFit("Response", v));
  return ReadString(v, "output", &output, "Response");
}

json::Value constructRellumJrpcRequestPayload(const std::any& input) {
  if (!input.has_value()) return json::Value();
  if (input.type() == typeid(EmptyRecord)) return json::Value(json::Value::Object{});
  if (const auto* spec = std::any_cast<RemoveSpec>(&input)) {
    json::Value::Array names;
    for (const auto& s : spec->Solutions) names.emplace_back(s);
    json::Value inner(json::Value::Object{{"solutions", json::Value(std::move(names))}});
    json::Value typed(json::Value::Object{
        {"example.brannix.quarn.settings_daemon.solutions.remove_spec", std::move(inner)}});
    return json::Value(json::Value::Object{
        {"remove_spec", json::Value(json::Value::Object{{"STRUCTURE", std::move(typed)}})}});
  }
  throw std::logic_error("Unsupported type for creating RELLUM request payload: " +
                         platform::gofmt::detail::Demangle(input.type().name()));
}

std::string FormatOpIDTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto nanos = duration_cast<nanoseconds>(t - secs).count();
  std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    std::string frac = fmt::format("{:09}", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + " +0000 UTC";
}

std::string JRPCRequestCreator::Create(const Context&, const std::string& method,
                                       const std::optional<std::string>& params) const {
  // Members in the record's order: method, params (left out when absent), id, jsonrpc.
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("method").String(method);
  if (params) w.Key("params").Raw(*params);
  w.Key("id").String(jrpcConfig.ID);
  w.Key("jsonrpc").String(jrpcConfig.JSONRPC);
  w.EndObject();
  return out;
}

std::pair<std::string, std::string> RellumJRPCRequestCreator::Create(const Context& ctx, const std::string& service_id,
                                                                     const std::string& operation_id,
                                                                     const RellumSecurityContext& sc,
                                                                     const std::any& input) {
  json::Value payload = constructRellumJrpcRequestPayload(input);
  const std::string op_id = config_.CompPrefix + "-" + service_id + "-" + operation_id + "-" + FormatOpIDTime(now());
  std::string params;
  json::Writer w(params);
  w.BeginObject();
  w.Key("input").BeginObject().Key("STRUCTURE").BeginObject().Key("operation-input");
  w.Write(payload);
  w.EndObject().EndObject();
  w.Key("serviceId").String(service_id);
  w.Key("ctx").BeginObject();
  w.Key("appCtx").BeginObject().Key("opId").String(op_id).EndObject();
  w.Key("securityCtx").BeginObject();
  w.Key("schemeId").String(sc.SchemeId);
  w.Key("userName").String(sc.UserName);
  w.Key("password").String(sc.Password);
  w.EndObject();
  w.EndObject();
  w.Key("operationId").String(operation_id);
  w.EndObject();
  if (auto st = w.Finish(); !st) {
    server::logger::CtxLog(ctx).Errorf("Error while marshalling request body");
    return {"", op_id};
  }
  return {jrpc_.Create(ctx, "invoke", params), op_id};
}

Result<platform::http::client::Request> HttpRequestCreator::Create(const Context& ctx, const std::string& url,
                                                                   const std::string& service_id,
                                                                   const std::string& operation_id,
                                                                   const RellumSecurityContext& sc,
                                                                   const std::any& input,
                                                                   const std::string& method) const {
  auto [body, op_id] = httpRequestBodyCreator->Create(ctx, service_id, operation_id, sc, input);
  auto parsed = platform::url::Parse(url);
  Status valid;
  if (!parsed) {
    valid = std::unexpected(parsed.error());
  } else if ((parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) {
    valid = errors::Fail(errors::New(fmt::format("unsupported URL {}", platform::url::StripUserInfoAndQuery(url))));
  } else if (!IsToken(method)) {
    valid = errors::Fail(errors::New(fmt::format("net/http: invalid method {}", platform::gofmt::Sprintf("%q", method))));
  }
  if (!valid) {
    server::logger::CtxLog(ctx).Errorf("Error while creating http request: %v", valid.error().Message());
    return std::unexpected(valid.error());
  }
  platform::http::client::Request req;
  req.method = method;
  req.url = url;
  req.body = std::move(body);
  for (const auto& [k, v] : httpConfig.Headers) req.headers.Set(platform::http::CanonicalHeaderKey(k), v);
  return req;
}

Status jrpcResponseProcessor::Process(std::string_view body, JSONRecord* result) {
  if (platform::strings::TrimSpace(body).empty()) return {};
  auto fail = [](Error e) -> Status {
    server::logger::StdLog().Errorf("Error decoding response: %v", e.Message());
    return std::unexpected(std::move(e));
  };
  auto v = json::Parse(body);
  if (!v) return fail(v.error());
  if (!v->IsObject()) return fail(NotFit("jrpcResponse", *v));
  std::string text;
  if (auto st = ReadString(*v, "jsonrpc", &text, "jrpcResponse"); !st) return fail(st.error());
  if (auto st = ReadString(*v, "id", &text, "jrpcResponse"); !st) return fail(st.error());
  if (const json::Value* r = v->Find("result"); r != nullptr && result != nullptr) {
    if (auto st = result->FromJSON(*r); !st) return fail(st.error());
  }
  std::int64_t code = 0;
  if (const json::Value* e = v->Find("error"); e != nullptr && !e->IsNull()) {
    if (!e->IsObject()) return fail(NotFit("jrpcError", *e));
    if (const json::Value* c = e->Find("code"); c != nullptr && !c->IsNull()) {
      auto i = c->GetNumber() ? c->GetNumber()->Int64() : Result<std::int64_t>(std::unexpected(NotFit("jrpcError field code", *c)));
      if (!i) return fail(NotFit("jrpcError field code", *c));
      code = *i;
    }
    std::string message;
    if (auto st = ReadString(*e, "message", &message, "jrpcError"); !st) return fail(st.error());
  }
  if (code != 0) return errors::Fail(errors::New("Unable to process the jrpc response"));
  return {};
}

Status rellumResponseProcessor::Process(std::string_view body, JSONRecord* output) {
  ResultRecord result(output);
  ZT_CHECK(jrpcResProcessor->Process(body, &result));
  if (const auto& err = result.Err()) {
    // An error inside "result" is the operation's failure, not a success.
    std::string text = "the host reported an error";
    if (err->error_type) text += " " + *err->error_type;
    for (const auto& m : err->messages) text += ": " + m;
    return errors::Fail(errors::New(std::move(text)));
  }
  return {};
}

}  // namespace zt::server::pkg::hostJrpcInvoker::reqresphandlers
