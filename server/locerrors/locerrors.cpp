#include "server/locerrors/locerrors.h"

#include <mutex>

#include <fmt/format.h>

#include "platform/fmt/gofmt.h"
#include "platform/strings/strings.h"
#include "platform/sync/setting.h"
#include "rellumlib/rellum/std/errors/errors.h"
#include "rellumrt/bindings/type_converter.h"
#include "server/pkg/util/locale.h"

namespace zt::server::locerrors {
namespace {

namespace errors = platform::errors;

constexpr std::string_view kSystemErrorID = "corvel.zeltor.systemerror";

platform::sync::Setting<std::shared_ptr<const MsgCatalog>>& GlobalCatalog() {
  static platform::sync::Setting<std::shared_ptr<const MsgCatalog>> catalog(
      "locerrors.errMsgMap", std::make_shared<const MsgCatalog>());
  return catalog;
}

std::string JoinDefaultMessages(const std::vector<LocalizableMessage>& msgs) {
  return platform::strings::Join(msgs, "\n",
                                 [](const LocalizableMessage& m) { return std::string_view(m.DefaultMessage); });
}

LocErrorPtr PayloadOf(const zt::Error& e) {
  const LocErrorPtr* p = e.Payload<LocErrorPtr>();
  return p ? *p : nullptr;
}

}  // namespace

void SetErrMsgMap(MsgCatalog catalog) {
  GlobalCatalog().Set(std::make_shared<const MsgCatalog>(std::move(catalog)));
}

std::shared_ptr<const MsgCatalog> ErrMsgMap() {
  return GlobalCatalog().Get();
}

std::string baseError::ErrorText() const {
  return JoinDefaultMessages(Msgs);
}

std::string SystemError::ErrorText() const {
  std::string text = baseError::ErrorText();
  if (!text.empty()) return text;
  return InternalErr ? InternalErr->Message() : std::string();
}

zt::Error ToError(LocErrorPtr error) {
  std::string text = error ? error->ErrorText() : std::string();
  return errors::New(std::move(text), std::move(error));
}

zt::Error NewTransientError(zt::Error err) {
  LocErrorPtr transient = std::make_shared<const TransientError>(err);
  std::string text = err.Message();
  return errors::WithCause(std::move(text), std::move(err), std::move(transient));
}

std::shared_ptr<ResourceNotFoundError> NewResourceNotFoundError(const Context& ctx, std::string type,
                                                                std::string id) {
  auto base = newBaseError(ctx, "corvel.zeltor.resource.notfound", type, id);
  return std::make_shared<ResourceNotFoundError>(std::move(base), std::move(type), std::move(id));
}

std::shared_ptr<SystemError> NewSystemError(const Context& ctx, std::optional<zt::Error> internal) {
  return std::make_shared<SystemError>(newBaseError(ctx, kSystemErrorID), std::move(internal));
}

std::shared_ptr<IOError> NewIOError(const Context& ctx, std::optional<zt::Error> internal) {
  return std::make_shared<IOError>(newBaseError(ctx, "corvel.zeltor.ioerror"), std::move(internal));
}

std::shared_ptr<DBError> NewDBError(const Context& ctx, std::optional<zt::Error> internal) {
  return std::make_shared<DBError>(newBaseError(ctx, "corvel.zeltor.dataprovider.db.error"),
                                   std::move(internal));
}

std::shared_ptr<AuthorizationError> NewAuthorizationError(const Context& ctx) {
  return std::make_shared<AuthorizationError>(newBaseError(ctx, "corvel.zeltor.authorization.general"));
}

std::shared_ptr<KubeAPIError> NewKubeAPIError(const Context& ctx, const zt::Error& client_error) {
  return std::make_shared<KubeAPIError>(
      newBaseError(ctx, "corvel.zeltor.k8s.client.general.api.error", client_error.Message()));
}

namespace {

LocErrorPtr CidrOverlapError(const Context& ctx, std::string_view msg_id,
                             const std::vector<pkg::util::IPNet>& cidrs, const std::string* tier0) {
  if (cidrs.size() >= 2) {
    baseError base = tier0 ? newBaseError(ctx, msg_id, cidrs[0].String(), cidrs[1].String(), *tier0)
                           : newBaseError(ctx, msg_id, cidrs[0].String(), cidrs[1].String());
    return std::make_shared<InvalidArgumentError>(std::move(base));
  }
  std::vector<std::string> texts;
  for (const auto& net : cidrs)
    texts.push_back(net.String());
  auto internal = errors::New(platform::gofmt::Sprintf(
      "an internal system error occurred with msgID: %s. Overlapping CIDRs passed is: %v", msg_id, texts));
  return NewSystemError(ctx, std::move(internal));
}

}  // namespace

LocErrorPtr NewInvalidLXCPCidrOverlapArgumentError(const Context& ctx, std::string_view msg_id,
                                                   const std::vector<pkg::util::IPNet>& cidrs) {
  return CidrOverlapError(ctx, msg_id, cidrs, nullptr);
}

LocErrorPtr NewInvalidLXCPTier0CidrOverlapArgumentError(const Context& ctx, std::string_view msg_id,
                                                        const std::vector<pkg::util::IPNet>& cidrs,
                                                        std::string_view tier0) {
  std::string text(tier0);
  return CidrOverlapError(ctx, msg_id, cidrs, &text);
}

LocErrorPtr ErrToLocerror(const Context& ctx, const std::optional<zt::Error>& err) {
  if (!err) return nullptr;
  if (const LocErrorPtr* found = errors::As<LocErrorPtr>(*err)) {
    if (*found) return *found;
  }
  return NewSystemError(ctx, *err);
}

std::vector<ClustersMessage> ClusterMessagesFromError(const Context& ctx, const std::optional<zt::Error>& err,
                                                      std::string_view severity) {
  std::vector<ClustersMessage> out;
  LocErrorPtr first;
  if (err) {
    for (const zt::Error* e = &*err; e != nullptr; e = e->Cause()) {
      LocErrorPtr loc = PayloadOf(*e);
      if (!loc) continue;
      if (dynamic_cast<const TransientError*>(loc.get()) != nullptr) return out;
      if (!first) first = loc;
    }
  }
  if (first) {
    for (auto& msg : first->GetLocMsgs()) {
      out.push_back(
          ClustersMessage{std::string(severity), std::make_shared<LocalizableMessage>(std::move(msg))});
    }
  }
  if (out.empty()) {
    std::string text = err ? err->Message() : std::string();
    out.push_back(ClustersMessage{std::string(severity),
                                  std::make_shared<LocalizableMessage>(pkg::locerror::CreateSingleLocMsgCtx(
                                      ctx, *ErrMsgMap(), kSystemErrorID, text))});
  }
  return out;
}

rellumrt::data::ErrorValuePtr CreateCustomizedRellumError(const LocErrorPtr& err) {
  namespace stderrors = rellumlib::rellum::std_::errors;
  rellumrt::bindings::BindingTypePtr bt;
  if (dynamic_cast<const UnsupportedError*>(err.get()) != nullptr) {
    bt = stderrors::UnsupportedBindingType();
  } else if (dynamic_cast<const ResourceNotFoundError*>(err.get()) != nullptr) {
    bt = stderrors::NotFoundBindingType();
  } else {
    bt = stderrors::InternalServerErrorBindingType();
  }
  stderrors::Error record;
  if (err) record.Messages = err->GetLocMsgs();
  auto value = rellumrt::bindings::TypeConverter{}.ConvertToRellum(record, bt);
  if (!value.has_value()) return nullptr;
  return rellumrt::data::As<rellumrt::data::ErrorValue>(*value);
}

Context ContextWithAcceptLanguage(const Context& ctx, const rellumrt::core::ExecutionContextPtr& exec_ctx) {
  if (exec_ctx == nullptr || exec_ctx->ApplicationContext() == nullptr) return ctx;
  std::string accept_language = exec_ctx->ApplicationContext()->GetProperty("accept-language").value_or("");
  return pkg::util::ContextWithAcceptLanguage(ctx, accept_language);
}

}  // namespace zt::server::locerrors
