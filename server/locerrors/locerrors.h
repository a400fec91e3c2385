// Errors that users see: each carries localizable messages built from the process-wide catalog.
//
//   auto e = locerrors::NewResourceNotFoundError(ctx, "cluster", id);   // shared_ptr<ResourceNotFoundError>
//   return std::unexpected(locerrors::ToError(e));                       // travels as a zt::Error
//   ...
//   if (auto loc = locerrors::ErrToLocerror(ctx, err)) loc->GetLocMsgs();
//
// A localized error rides in a zt::Error as its payload (LocErrorPtr), so it is found through
// wrapped errors with zt::platform::errors::As<LocErrorPtr>. The messages are built in the locale
// that util::ContextWithAcceptLanguage stored in the context.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "rellumlib/rellum/std/std.h"
#include "rellumrt/core/context.h"
#include "rellumrt/data/values.h"
#include "server/pkg/locerror/catalog.h"
#include "server/pkg/locerror/locmsg.h"
#include "server/pkg/util/cidr.h"

namespace zt::server::locerrors {

using pkg::locerror::MsgCatalog;
using rellumlib::rellum::std_::LocalizableMessage;

// The process-wide message catalog. The entry point sets it once at start-up, before any error is
// built; until then (and when loading failed) it is empty and every lookup misses.
void SetErrMsgMap(MsgCatalog catalog);
std::shared_ptr<const MsgCatalog> ErrMsgMap();

// A localized error.
class Error {
 public:
  virtual ~Error() = default;
  virtual void AddMsg(LocalizableMessage msg) = 0;
  virtual std::string ErrorText() const = 0;  // the error's text
  virtual std::vector<LocalizableMessage> GetLocMsgs() const = 0;
};

// How a localized error travels inside a zt::Error.
using LocErrorPtr = std::shared_ptr<const Error>;

// The messages every kind holds. ErrorText() joins their English texts with line feeds.
class baseError : public Error {
 public:
  baseError() = default;
  explicit baseError(std::vector<LocalizableMessage> msgs) : Msgs(std::move(msgs)) {}

  void AddMsg(LocalizableMessage msg) override { Msgs.push_back(std::move(msg)); }
  std::string ErrorText() const override;
  std::vector<LocalizableMessage> GetLocMsgs() const override { return Msgs; }

  std::vector<LocalizableMessage> Msgs;
};

// A baseError with one message, built in the context's locale from ErrMsgMap().
template <class... A>
baseError newBaseError(const Context& ctx, std::string_view msg_id, const A&... args) {
  return baseError({pkg::locerror::CreateSingleLocMsgCtx(ctx, *ErrMsgMap(), msg_id, args...)});
}

// Kinds without fields of their own.
#define ZT_LOCERRORS_KIND(Name)                                   \
  class Name : public baseError {                                 \
   public:                                                        \
    explicit Name(baseError base) : baseError(std::move(base)) {} \
  }
ZT_LOCERRORS_KIND(AlreadyExistsError);
ZT_LOCERRORS_KIND(AuthorizationError);
ZT_LOCERRORS_KIND(GuestAuthError);
ZT_LOCERRORS_KIND(GuestCustomizationError);
ZT_LOCERRORS_KIND(GuestCustomizationPendingError);
ZT_LOCERRORS_KIND(GuestOpError);
ZT_LOCERRORS_KIND(InsufficientLattixEdgeResourceError);
ZT_LOCERRORS_KIND(InvalidArgumentError);
ZT_LOCERRORS_KIND(InvalidNodeConnectionStateError);
ZT_LOCERRORS_KIND(KubeAPIError);
ZT_LOCERRORS_KIND(LBAlreadyExistsError);
ZT_LOCERRORS_KIND(NodeConfigurationError);
ZT_LOCERRORS_KIND(NotAllowedInCurrentStateError);
ZT_LOCERRORS_KIND(TimeoutError);
ZT_LOCERRORS_KIND(KompatError);
ZT_LOCERRORS_KIND(UnsupportedError);
ZT_LOCERRORS_KIND(CorvelZeltorDatastoreIncompatibleError);
ZT_LOCERRORS_KIND(CorvelZeltorMessagedSystemError);
ZT_LOCERRORS_KIND(HolvanePodsNotSupportedOnHostVersionError);
#undef ZT_LOCERRORS_KIND

class BaseErrorWithReason : public baseError {
 public:
  BaseErrorWithReason(baseError base, std::string reason)
      : baseError(std::move(base)), Reason(std::move(reason)) {}
  std::string Reason;
};

class DBError : public baseError {
 public:
  DBError(baseError base, std::optional<zt::Error> internal)
      : baseError(std::move(base)), InternalErr(std::move(internal)) {}
  std::optional<zt::Error> InternalErr;
};

class IOError : public baseError {
 public:
  IOError(baseError base, std::optional<zt::Error> internal)
      : baseError(std::move(base)), InternalErr(std::move(internal)) {}
  std::optional<zt::Error> InternalErr;
};

class InvalidTransportNodeError : public baseError {
 public:
  InvalidTransportNodeError(baseError base, std::string host_mo_id)
      : baseError(std::move(base)), hostMoID(std::move(host_mo_id)) {}
  std::string hostMoID;
};

class KubeAPILoadBalancerError : public baseError {
 public:
  KubeAPILoadBalancerError(baseError base, std::string failure_reason)
      : baseError(std::move(base)), failureReason(std::move(failure_reason)) {}
  std::string failureReason;
};

class ResourceNotFoundError : public baseError {
 public:
  ResourceNotFoundError(baseError base, std::string type, std::string id)
      : baseError(std::move(base)), Type(std::move(type)), ID(std::move(id)) {}
  std::string Type;
  std::string ID;
};

class RetriableInfoError : public baseError {
 public:
  RetriableInfoError(baseError base, std::string message_type)
      : baseError(std::move(base)), MessageType(std::move(message_type)) {}
  std::string MessageType;
};

// Its text falls back to the underlying error's when the messages have no text.
class SystemError : public baseError {
 public:
  SystemError(baseError base, std::optional<zt::Error> internal)
      : baseError(std::move(base)), InternalErr(std::move(internal)) {}
  std::string ErrorText() const override;
  std::optional<zt::Error> InternalErr;
};

// A failure expected to clear by itself: no messages, the wrapped error's text. Made with
// NewTransientError, which keeps the wrapped error as the cause of the resulting zt::Error.
class TransientError : public Error {
 public:
  explicit TransientError(zt::Error wrapped) : wrapped_(std::move(wrapped)) {}
  void AddMsg(LocalizableMessage) override {}
  std::string ErrorText() const override { return wrapped_.Message(); }
  std::vector<LocalizableMessage> GetLocMsgs() const override { return {}; }
  const zt::Error& Unwrap() const { return wrapped_; }

 private:
  zt::Error wrapped_;
};

// The zt::Error that carries a localized error: its text is ErrorText() and its payload the error.
zt::Error ToError(LocErrorPtr error);
// A TransientError around err, as a zt::Error whose cause is err.
zt::Error NewTransientError(zt::Error err);

// Constructors of the kinds with fixed message ids.
std::shared_ptr<ResourceNotFoundError> NewResourceNotFoundError(const Context& ctx, std::string type,
                                                                std::string id);
std::shared_ptr<SystemError> NewSystemError(const Context& ctx, std::optional<zt::Error> internal);
std::shared_ptr<IOError> NewIOError(const Context& ctx, std::optional<zt::Error> internal);
std::shared_ptr<DBError> NewDBError(const Context& ctx, std::optional<zt::Error> internal);
std::shared_ptr<AuthorizationError> NewAuthorizationError(const Context& ctx);
// "corvel.zeltor.k8s.client.general.api.error" with the client error's text.
std::shared_ptr<KubeAPIError> NewKubeAPIError(const Context& ctx, const zt::Error& client_error);

// An InvalidArgumentError with the caller's id and the first two networks (CIDR texts) as
// arguments; with fewer than two networks a SystemError naming the id and the list.
LocErrorPtr NewInvalidLXCPCidrOverlapArgumentError(const Context& ctx, std::string_view msg_id,
                                                   const std::vector<pkg::util::IPNet>& cidrs);
// As above with the tier-0 gateway text as third argument.
LocErrorPtr NewInvalidLXCPTier0CidrOverlapArgumentError(const Context& ctx, std::string_view msg_id,
                                                        const std::vector<pkg::util::IPNet>& cidrs,
                                                        std::string_view tier0);

// The first localized error along err's chain; a SystemError ("corvel.zeltor.systemerror", err as
// InternalErr) when there is none; null for no error.
LocErrorPtr ErrToLocerror(const Context& ctx, const std::optional<zt::Error>& err);

// One message of a supervisor cluster.
struct ClustersMessage {
  std::string Severity;
  std::shared_ptr<LocalizableMessage> Details;
};

// The messages of err for a supervisor's message list: none for a transient failure, the messages
// of its localized error, else one "corvel.zeltor.systemerror" message with err's text.
std::vector<ClustersMessage> ClusterMessagesFromError(const Context& ctx, const std::optional<zt::Error>& err,
                                                      std::string_view severity);

// The standard API error value of a localized error: "unsupported" for an UnsupportedError,
// "not_found" for a ResourceNotFoundError and "internal_server_error" for every other kind and for
// no error, carrying the error's messages (none for no error) without data or error_type. Null when
// the conversion fails.
rellumrt::data::ErrorValuePtr CreateCustomizedRellumError(const LocErrorPtr& err);

// The context with the caller's language of an API call: the application context's
// "accept-language" entry (empty when absent) stored by util::ContextWithAcceptLanguage. Without an
// execution context or application context, ctx itself. API implementations call it first and
// build their messages under the result.
Context ContextWithAcceptLanguage(const Context& ctx, const rellumrt::core::ExecutionContextPtr& exec_ctx);

}  // namespace zt::server::locerrors
