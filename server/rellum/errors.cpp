#include "server/rellum/errors.h"

#include <utility>

#include "server/locerrors/locerrors.h"

namespace zt::server::rellum {
namespace {

constexpr std::string_view kClusterNotFoundID = "corvel.zeltor.crv.cluster.notfound";
constexpr std::string_view kWorkloadNotFoundID = "corvel.zeltor.workload.notfound";
constexpr std::string_view kVMClassNotFoundID = "corvel.zeltor.vmclass.notFound";

stderrors::NotFound notFound(const Context& ctx, std::string_view msg_id, std::vector<std::string> args) {
  stderrors::NotFound record;
  record.Messages = SingleMessage(ctx, msg_id, std::move(args));
  return record;
}

template <class R>
std::shared_ptr<R> WithMessage(std::shared_ptr<R> record, const Context& ctx, std::string_view msg_id,
                               std::vector<std::string> args) {
  record->Messages = SingleMessage(ctx, msg_id, std::move(args));
  return record;
}

}  // namespace

std::vector<LocalizableMessage> SingleMessage(const Context& ctx, std::string_view msg_id,
                                              std::vector<std::string> args) {
  std::vector<LocalizableMessage> msgs;
  msgs.push_back(
      pkg::locerror::CreateSingleLocMsgCtxArgs(ctx, *locerrors::ErrMsgMap(), msg_id, std::move(args)));
  return msgs;
}

stderrors::NotFound NotFound(const Context& ctx, std::string_view resource_type,
                             std::string_view resource_id) {
  std::string_view msg_id;
  if (resource_type == kClusterResourceType) {
    msg_id = kClusterNotFoundID;
  } else if (resource_type == kNamespaceInstanceResourceType) {
    msg_id = kWorkloadNotFoundID;
  } else if (resource_type == kVMClassResourceType) {
    msg_id = kVMClassNotFoundID;
  } else {
    return notFound(ctx, stderrors::NotFound::kIdentifier, {});
  }
  return notFound(ctx, msg_id, {std::string(resource_id)});
}

stderrors::InternalServerError InternalServerError(const Context& ctx, std::string_view msg_id) {
  stderrors::InternalServerError record;
  record.Messages = SingleMessage(ctx, msg_id, {});
  return record;
}

zt::Error ResourceInUseArgs(const Context& ctx, std::string_view msg_id, std::vector<std::string> args) {
  auto record = WithMessage(stderrors::NewResourceInUse(), ctx, msg_id, std::move(args));
  return stderrors::ToError(*record);
}

std::shared_ptr<stderrors::Error> NewErrorArgs(const Context& ctx, std::string_view msg_id,
                                               std::vector<std::string> args) {
  return WithMessage(stderrors::NewError(), ctx, msg_id, std::move(args));
}

std::shared_ptr<stderrors::Unauthenticated> NewUnauthenticatedArgs(const Context& ctx, std::string_view msg_id,
                                                                   std::vector<std::string> args) {
  return WithMessage(stderrors::NewUnauthenticated(), ctx, msg_id, std::move(args));
}

std::shared_ptr<stderrors::Unauthorized> NewUnauthorizedArgs(const Context& ctx, std::string_view msg_id,
                                                             std::vector<std::string> args) {
  auto record = std::make_shared<stderrors::Unauthorized>();
  record->Messages = SingleMessage(ctx, msg_id, std::move(args));
  return record;
}

std::shared_ptr<stderrors::NotFound> NewNotFoundArgs(const Context& ctx, std::string_view msg_id,
                                                     std::vector<std::string> args) {
  return WithMessage(stderrors::NewNotFound(), ctx, msg_id, std::move(args));
}

std::shared_ptr<stderrors::InvalidArgument> NewInvalidArgumentArgs(const Context& ctx,
                                                                   std::string_view msg_id,
                                                                   std::vector<std::string> args) {
  return WithMessage(stderrors::NewInvalidArgument(), ctx, msg_id, std::move(args));
}

std::shared_ptr<stderrors::NotAllowedInCurrentState> NewNotAllowedInCurrentStateArgs(
    const Context& ctx, std::string_view msg_id, std::vector<std::string> args) {
  return WithMessage(stderrors::NewNotAllowedInCurrentState(), ctx, msg_id, std::move(args));
}

std::shared_ptr<stderrors::Unsupported> NewUnsupportedArgs(const Context& ctx, std::string_view msg_id,
                                                           std::vector<std::string> args) {
  return WithMessage(stderrors::NewUnsupported(), ctx, msg_id, std::move(args));
}

}  // namespace zt::server::rellum
