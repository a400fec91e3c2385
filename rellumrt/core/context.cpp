#include "rellumrt/core/context.h"

#include <cstdint>
#include <mutex>

#include "platform/fmt/gofmt.h"
#include "platform/json/writer.h"
#include "platform/uuid/uuid.h"

namespace zt::rellumrt::core {

namespace errors = platform::errors;
namespace json = platform::json;

std::optional<std::string> ApplicationContext::GetProperty(const std::string& name) const {
  auto it = wire_data_.find(name);
  return it == wire_data_.end() ? std::nullopt : it->second;
}

void ApplicationContext::SetProperty(const std::string& name, std::optional<std::string> value) {
  wire_data_.insert_or_assign(name, std::move(value));
}

std::shared_ptr<ApplicationContext> ApplicationContext::Copy() const {
  return std::make_shared<ApplicationContext>(wire_data_);
}

std::string ApplicationContext::MarshalJSON() const {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  for (const auto& [name, value] : wire_data_) {  // std::map: ascending byte order
    w.Key(name);
    if (value) {
      w.String(*value);
    } else {
      w.Null();
    }
  }
  w.EndObject();
  return out;
}

std::shared_ptr<ApplicationContext> NewApplicationContext(ApplicationContext::Properties wire_data) {
  return std::make_shared<ApplicationContext>(std::move(wire_data));
}

void InsertOperationId(ApplicationContext& ctx) {
  ctx.SetProperty("opId", platform::uuid::New());
}

const std::any* SecurityContextImpl::Property(const std::string& name) const {
  auto it = context_data_.find(name);
  return it == context_data_.end() ? nullptr : &it->second;
}

const std::vector<std::string>& CallerSecurityKeys() {
  static const std::vector<std::string> keys = {"schemeId", "sessionId", "samlToken", "signature",
                                                "signatureAlgorithm"};
  return keys;
}

bool IsCallerSecurityKey(std::string_view name) {
  for (const auto& k : CallerSecurityKeys())
    if (k == name) return true;
  return false;
}

void SecurityContextImpl::SetProperty(const std::string& name, std::any value) {
  context_data_.insert_or_assign(name, std::move(value));
}

namespace {

Status WriteAny(json::Writer& w, const std::any& v);

template <class T>
bool Is(const std::any& v) {
  return v.type() == typeid(T);
}

Status WriteMap(json::Writer& w, const SecurityProperties& m) {
  w.BeginObject();
  for (const auto& [k, v] : m) {
    w.Key(k);
    ZT_CHECK(WriteAny(w, v));
  }
  w.EndObject();
  return {};
}

Status WriteAny(json::Writer& w, const std::any& v) {
  if (!v.has_value() || Is<std::nullptr_t>(v)) {
    w.Null();
  } else if (Is<bool>(v)) {
    w.Bool(std::any_cast<bool>(v));
  } else if (Is<int>(v)) {
    w.Int(std::any_cast<int>(v));
  } else if (Is<long>(v)) {
    w.Int(std::any_cast<long>(v));
  } else if (Is<long long>(v)) {
    w.Int(std::any_cast<long long>(v));
  } else if (Is<unsigned>(v)) {
    w.Uint(std::any_cast<unsigned>(v));
  } else if (Is<unsigned long>(v)) {
    w.Uint(std::any_cast<unsigned long>(v));
  } else if (Is<unsigned long long>(v)) {
    w.Uint(std::any_cast<unsigned long long>(v));
  } else if (Is<double>(v)) {
    return w.Double(std::any_cast<double>(v));
  } else if (Is<float>(v)) {
    return w.Double(std::any_cast<float>(v));
  } else if (Is<std::string>(v)) {
    w.String(std::any_cast<const std::string&>(v));
  } else if (Is<std::string_view>(v)) {
    w.String(std::any_cast<std::string_view>(v));
  } else if (Is<const char*>(v)) {
    const char* s = std::any_cast<const char*>(v);
    if (s) {
      w.String(s);
    } else {
      w.Null();
    }
  } else if (Is<std::optional<std::string>>(v)) {
    const auto& o = std::any_cast<const std::optional<std::string>&>(v);
    if (o) {
      w.String(*o);
    } else {
      w.Null();
    }
  } else if (Is<std::vector<std::string>>(v)) {
    w.BeginArray();
    for (const auto& s : std::any_cast<const std::vector<std::string>&>(v))
      w.String(s);
    w.EndArray();
  } else if (Is<std::vector<std::any>>(v)) {
    w.BeginArray();
    for (const auto& e : std::any_cast<const std::vector<std::any>&>(v))
      ZT_CHECK(WriteAny(w, e));
    w.EndArray();
  } else if (Is<std::map<std::string, std::string>>(v)) {
    w.BeginObject();
    for (const auto& [k, s] : std::any_cast<const std::map<std::string, std::string>&>(v))
      w.Key(k).String(s);
    w.EndObject();
  } else if (Is<SecurityProperties>(v)) {
    return WriteMap(w, std::any_cast<const SecurityProperties&>(v));
  } else if (Is<json::Value>(v)) {
    w.Write(std::any_cast<const json::Value&>(v));
  } else {
    return errors::Fail(
        errors::New("json: unsupported type: " + platform::gofmt::detail::Demangle(v.type().name())));
  }
  return {};
}

}  // namespace

Result<std::string> MarshalSecurityProperties(const SecurityProperties& props) {
  std::string out;
  json::Writer w(out);
  ZT_CHECK(WriteMap(w, props));
  return out;
}

Result<std::string> SecurityContextImpl::MarshalJSON() const {
  return MarshalSecurityProperties(context_data_);
}

std::shared_ptr<SecurityContextImpl> NewSecurityContextImpl() {
  return std::make_shared<SecurityContextImpl>();
}

std::shared_ptr<RuntimeData> NewRuntimeData(std::vector<RequestProcessor> processors,
                                            std::vector<ResponseAcceptor> acceptors) {
  return std::make_shared<RuntimeData>(std::move(processors), std::move(acceptors));
}

std::vector<RequestProcessor> GetRequestProcessors(const RuntimeData* data) {
  return data ? data->GetRequestProcessors() : std::vector<RequestProcessor>{};
}

std::vector<ResponseAcceptor> GetResponseAcceptors(const RuntimeData* data) {
  return data ? data->GetResponseAcceptors() : std::vector<ResponseAcceptor>{};
}

namespace {

// Connection metadata lives under one typed key of its own (no other part uses this key), as a map
// from key text to value, so that it never collides with other values of the context.
using MetadataMap = std::map<std::string, std::any, std::less<>>;
constexpr platform::context::Key<MetadataMap> kConnectionMetadataKey{"rellum.connectionMetadata"};

}  // namespace

std::shared_ptr<RuntimeData> ExecutionContext::RuntimeData(const ExecutionContextPtr& ec) {
  return ec ? ec->runtime_data_ : nullptr;
}

void ExecutionContext::SetConnectionMetadata(std::string_view key_text, std::any value) {
  MetadataMap m;
  if (const MetadataMap* old = ctx_.Value(kConnectionMetadataKey)) m = *old;
  m.insert_or_assign(std::string(key_text), std::move(value));
  ctx_ = ctx_.WithValue(kConnectionMetadataKey, std::move(m));
}

Result<std::any> ExecutionContext::ConnectionMetadata(std::string_view key_text) const {
  return core::ConnectionMetadata(ctx_, key_text);
}

Result<std::any> ConnectionMetadata(const Context& ctx, std::string_view key_text) {
  if (const MetadataMap* m = ctx.Value(kConnectionMetadataKey)) {
    auto it = m->find(key_text);
    if (it != m->end() && it->second.has_value()) return it->second;
  }
  return errors::Fail(errors::New("cannot fetch metadata, it has not been set"));
}

ExecutionContextPtr ExecutionContext::WithResponseAcceptor(ResponseAcceptor acceptor) const {
  std::vector<ResponseAcceptor> acceptors = GetResponseAcceptors(runtime_data_.get());
  acceptors.push_back(std::move(acceptor));
  return std::make_shared<ExecutionContext>(
      security_context_, application_context_,
      NewRuntimeData(GetRequestProcessors(runtime_data_.get()), std::move(acceptors)), ctx_);
}

ExecutionContextPtr NewExecutionContext(std::shared_ptr<ApplicationContext> application,
                                        std::shared_ptr<SecurityContext> security) {
  if (!application) application = NewApplicationContext();
  return std::make_shared<ExecutionContext>(std::move(security), std::move(application), NewRuntimeData(),
                                            Context::Background());
}

Result<l10n::MessageFormatter> GetMessageFormatter(const ExecutionContextPtr& ec,
                                                   const l10n::LocalizableMessageFactory& factory) {
  if (!ec || !ec->ApplicationContext()) return factory.GetDefaultFormatter();
  const auto& app = *ec->ApplicationContext();
  return factory.GetFormatterForLocalizationParams(
      app.GetProperty("accept-language"), app.GetProperty("format-locale"), app.GetProperty("timezone"));
}

struct ErrorContext::State {
  std::mutex mu;
  std::optional<Error> err;
  platform::context::CancelFunc cancel;
};

ErrorContext WithErrorContext(const Context& parent) {
  auto [ctx, cancel] = platform::context::WithCancel(parent);
  auto state = std::make_shared<ErrorContext::State>();
  state->cancel = std::move(cancel);
  return ErrorContext(std::move(ctx), std::move(state));
}

void ErrorContext::Cancel(Error err) const {
  {
    std::lock_guard lock(state_->mu);
    state_->err = std::move(err);
  }
  state_->cancel();  // after the error is recorded: a woken waiter sees it
}

std::optional<Error> ErrorContext::Err() const {
  {
    std::lock_guard lock(state_->mu);
    if (state_->err) return state_->err;
  }
  return ctx_.Err();
}

}  // namespace zt::rellumrt::core
