// Builders of the standard API errors that the service's operations fail with. Each record carries
// exactly one localizable message, built from the service's message catalog in the locale that
// locerrors::ContextWithAcceptLanguage stored in the context.
//
//   ctx = locerrors::ContextWithAcceptLanguage(ctx, exec_ctx);
//   auto nf = rellum::NotFound(ctx, "ClusterComputeResource", moid);       // record, no error_type
//   return std::unexpected(stderrors::ToError(nf));
//   auto bad = rellum::NewInvalidArgument(ctx, "corvel.zeltor.netspec.invalid", name);  // shared_ptr
//   return std::unexpected(rellum::ResourceInUse(ctx, "corvel.zeltor.ns.in.use", ns));  // zt::Error
//
// Arguments become texts as in pkg::locerror::toString (errors give their text, values with String()
// that text, texts stay as they are, anything else its literal). The builders never fail and never
// log.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "rellumlib/rellum/std/errors/errors.h"
#include "rellumlib/rellum/std/std.h"
#include "server/pkg/locerror/locmsg.h"

namespace zt::server::rellum {

namespace stderrors = ::zt::rellumlib::rellum::std_::errors;
using ::zt::rellumlib::rellum::std_::LocalizableMessage;

// Resource types whose absence has a message of its own.
inline constexpr std::string_view kClusterResourceType = "ClusterComputeResource";
inline constexpr std::string_view kNamespaceInstanceResourceType =
    "example.brannix.corvel.namespaces.Instance";
inline constexpr std::string_view kVMClassResourceType =
    "example.brannix.corvel.namespace_management.VirtualMachineClass";

// The one-message list of every builder: the message of msg_id with the argument texts, from the
// process-wide catalog (locerrors::ErrMsgMap) in the context's locale.
std::vector<LocalizableMessage> SingleMessage(const Context& ctx, std::string_view msg_id,
                                              std::vector<std::string> args);

// Any standard error record R with the message of msg_id and no arguments, as the error that
// carries it.
template <class R>
zt::Error StandardError(const Context& ctx, std::string_view msg_id) {
  R record;
  record.Messages = SingleMessage(ctx, msg_id, {});
  return stderrors::ToError(record);
}

// A not-found record, without error_type, whose message is chosen by the resource type (exact,
// case-sensitive): clusters, namespace instances and VM classes have their own message with the
// identifier as argument; any other type gives "example.brannix.rellum.std.errors.not_found"
// without arguments.
stderrors::NotFound NotFound(const Context& ctx, std::string_view resource_type,
                             std::string_view resource_id);

// An internal-server-error record, without error_type, with the message of msg_id and no arguments
// (placeholders of the template stay as they are).
stderrors::InternalServerError InternalServerError(const Context& ctx, std::string_view msg_id);

// A resource-in-use record with error_type "RESOURCE_IN_USE", as the error that carries it (its text
// is the record's identifier; bindings::GetRELLUMError gives the record's error value).
zt::Error ResourceInUseArgs(const Context& ctx, std::string_view msg_id, std::vector<std::string> args);
template <class... A>
zt::Error ResourceInUse(const Context& ctx, std::string_view msg_id, const A&... args) {
  return ResourceInUseArgs(ctx, msg_id, {pkg::locerror::toString(args)...});
}

// New records from the standard constructors (error_type set to the record's own type) holding the
// one message.
std::shared_ptr<stderrors::Error> NewErrorArgs(const Context& ctx, std::string_view msg_id,
                                               std::vector<std::string> args);
std::shared_ptr<stderrors::NotFound> NewNotFoundArgs(const Context& ctx, std::string_view msg_id,
                                                     std::vector<std::string> args);
std::shared_ptr<stderrors::InvalidArgument> NewInvalidArgumentArgs(const Context& ctx,
                                                                   std::string_view msg_id,
                                                                   std::vector<std::string> args);
std::shared_ptr<stderrors::NotAllowedInCurrentState> NewNotAllowedInCurrentStateArgs(
    const Context& ctx, std::string_view msg_id, std::vector<std::string> args);
std::shared_ptr<stderrors::Unsupported> NewUnsupportedArgs(const Context& ctx, std::string_view msg_id,
                                                           std::vector<std::string> args);

std::shared_ptr<stderrors::Unauthenticated> NewUnauthenticatedArgs(const Context& ctx, std::string_view msg_id,
                                                                   std::vector<std::string> args);
// Without error_type (the standard constructors have none for it).
std::shared_ptr<stderrors::Unauthorized> NewUnauthorizedArgs(const Context& ctx, std::string_view msg_id,
                                                             std::vector<std::string> args);

template <class... A>
std::shared_ptr<stderrors::Error> NewError(const Context& ctx, std::string_view msg_id, const A&... args) {
  return NewErrorArgs(ctx, msg_id, {pkg::locerror::toString(args)...});
}
template <class... A>
std::shared_ptr<stderrors::NotFound> NewNotFound(const Context& ctx, std::string_view msg_id,
                                                 const A&... args) {
  return NewNotFoundArgs(ctx, msg_id, {pkg::locerror::toString(args)...});
}
template <class... A>
std::shared_ptr<stderrors::InvalidArgument> NewInvalidArgument(const Context& ctx, std::string_view msg_id,
                                                               const A&... args) {
  return NewInvalidArgumentArgs(ctx, msg_id, {pkg::locerror::toString(args)...});
}
template <class... A>
std::shared_ptr<stderrors::NotAllowedInCurrentState> NewNotAllowedInCurrentState(const Context& ctx,
                                                                                 std::string_view msg_id,
                                                                                 const A&... args) {
  return NewNotAllowedInCurrentStateArgs(ctx, msg_id, {pkg::locerror::toString(args)...});
}
template <class... A>
std::shared_ptr<stderrors::Unsupported> NewUnsupported(const Context& ctx, std::string_view msg_id,
                                                       const A&... args) {
  return NewUnsupportedArgs(ctx, msg_id, {pkg::locerror::toString(args)...});
}

}  // namespace zt::server::rellum
