// The 25 standard errors of the Rellum protocol: native records, identifiers, error types, binding
// types, constructors and the table identifier -> binding type.
//
//   auto nf = NewNotFound();                       // ErrorType "NOT_FOUND", no messages yet
//   nf->Messages.push_back(msg);
//   return ToError(*nf);                           // a zt::Error; GetRELLUMError gives its value
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "rellumlib/rellum/std/std.h"
#include "rellumrt/bindings/binding_types.h"
#include "rellumrt/bindings/converters.h"
#include "rellumrt/bindings/error_values.h"
#include "rellumrt/bindings/native.h"
#include "rellumrt/data/values.h"

namespace zt::rellumlib::rellum::std_::errors {

namespace bindings = ::zt::rellumrt::bindings;
namespace data = ::zt::rellumrt::data;

inline constexpr const char* kErrorTypeEnumName = "example.brannix.rellum.std.errors.error.type";
// Name of the dynamic structure binding of every error's "data" field.
inline constexpr const char* kDynamicStructName = "brannix.rellum.dynamic_struct";

// The error type of a standard error ("NOT_FOUND"), a named text type.
struct ErrorTypeEnum {
  static constexpr bool kRellumTextType = true;
  ::std::string value;

  bool operator==(const ErrorTypeEnum&) const = default;
};

// True when the text is one of the 25 error types (exact, case-sensitive).
bool IsErrorTypeEnum(::std::string_view value);

// X(Record, identifier suffix, error type)
#define ZT_STD_ERRORS(X)                                                                           \
  X(AlreadyExists, "already_exists", "ALREADY_EXISTS")                                             \
  X(AlreadyInDesiredState, "already_in_desired_state", "ALREADY_IN_DESIRED_STATE")                 \
  X(Canceled, "canceled", "CANCELED")                                                              \
  X(ConcurrentChange, "concurrent_change", "CONCURRENT_CHANGE")                                    \
  X(Error, "error", "ERROR")                                                                       \
  X(FeatureInUse, "feature_in_use", "FEATURE_IN_USE")                                              \
  X(InternalServerError, "internal_server_error", "INTERNAL_SERVER_ERROR")                         \
  X(InvalidArgument, "invalid_argument", "INVALID_ARGUMENT")                                       \
  X(InvalidElementConfiguration, "invalid_element_configuration", "INVALID_ELEMENT_CONFIGURATION") \
  X(InvalidElementType, "invalid_element_type", "INVALID_ELEMENT_TYPE")                            \
  X(InvalidRequest, "invalid_request", "INVALID_REQUEST")                                          \
  X(NotAllowedInCurrentState, "not_allowed_in_current_state", "NOT_ALLOWED_IN_CURRENT_STATE")      \
  X(NotFound, "not_found", "NOT_FOUND")                                                            \
  X(OperationNotFound, "operation_not_found", "OPERATION_NOT_FOUND")                               \
  X(ResourceBusy, "resource_busy", "RESOURCE_BUSY")                                                \
  X(ResourceInUse, "resource_in_use", "RESOURCE_IN_USE")                                           \
  X(ResourceInaccessible, "resource_inaccessible", "RESOURCE_INACCESSIBLE")                        \
  X(ServiceUnavailable, "service_unavailable", "SERVICE_UNAVAILABLE")                              \
  X(TimedOut, "timed_out", "TIMED_OUT")                                                            \
  X(UnableToAllocateResource, "unable_to_allocate_resource", "UNABLE_TO_ALLOCATE_RESOURCE")        \
  X(Unauthenticated, "unauthenticated", "UNAUTHENTICATED")                                         \
  X(Unauthorized, "unauthorized", "UNAUTHORIZED")                                                  \
  X(UnexpectedInput, "unexpected_input", "UNEXPECTED_INPUT")                                       \
  X(Unsupported, "unsupported", "UNSUPPORTED")                                                     \
  X(UnverifiedPeer, "unverified_peer", "UNVERIFIED_PEER")

// Every record: Messages, Data (any structure value, or null), ErrorType (absent when the record
// was not made by its constructor); Unauthenticated also has Challenge. ErrorText() is the
// record's identifier, whatever the record holds (the error text by which operations find their
// declared errors). The record is named Error for one member, so the text is not called Error().
#define ZT_STD_ERROR_RECORD(Record, suffix, type)                                           \
  struct Record {                                                                           \
    static constexpr const char* kIdentifier = "example.brannix.rellum.std.errors." suffix; \
    static constexpr const char* kErrorType = type;                                         \
    static constexpr const char* kNativeName = #Record;                                     \
    ::std::vector<LocalizableMessage> Messages;                                             \
    data::StructValuePtr Data;                                                              \
    ::std::optional<ErrorTypeEnum> ErrorType;                                               \
    ZT_STD_ERROR_EXTRA_##Record ::std::string ErrorText() const { return kIdentifier; }     \
    bool operator==(const Record&) const = default;                                         \
  };                                                                                        \
  const bindings::NativeType& ZtNativeRecordType(const Record*);                            \
  /* A new binding type on every call. */                                                   \
  ::std::shared_ptr<const bindings::ErrorType> Record##BindingType();                       \
  bindings::BindingTypePtr GetType__(const Record&);                                        \
  /* The error value; on a conversion failure the errors are logged and returned. */        \
  bindings::Converted<data::DataValuePtr> GetDataValue__(const Record& record);

#define ZT_STD_ERROR_EXTRA_Unauthenticated ::std::optional<::std::string> Challenge;
#define ZT_STD_ERROR_EXTRA_AlreadyExists
#define ZT_STD_ERROR_EXTRA_AlreadyInDesiredState
#define ZT_STD_ERROR_EXTRA_Canceled
#define ZT_STD_ERROR_EXTRA_ConcurrentChange
#define ZT_STD_ERROR_EXTRA_Error
#define ZT_STD_ERROR_EXTRA_FeatureInUse
#define ZT_STD_ERROR_EXTRA_InternalServerError
#define ZT_STD_ERROR_EXTRA_InvalidArgument
#define ZT_STD_ERROR_EXTRA_InvalidElementConfiguration
#define ZT_STD_ERROR_EXTRA_InvalidElementType
#define ZT_STD_ERROR_EXTRA_InvalidRequest
#define ZT_STD_ERROR_EXTRA_NotAllowedInCurrentState
#define ZT_STD_ERROR_EXTRA_NotFound
#define ZT_STD_ERROR_EXTRA_OperationNotFound
#define ZT_STD_ERROR_EXTRA_ResourceBusy
#define ZT_STD_ERROR_EXTRA_ResourceInUse
#define ZT_STD_ERROR_EXTRA_ResourceInaccessible
#define ZT_STD_ERROR_EXTRA_ServiceUnavailable
#define ZT_STD_ERROR_EXTRA_TimedOut
#define ZT_STD_ERROR_EXTRA_UnableToAllocateResource
#define ZT_STD_ERROR_EXTRA_Unauthorized
#define ZT_STD_ERROR_EXTRA_UnexpectedInput
#define ZT_STD_ERROR_EXTRA_Unsupported
#define ZT_STD_ERROR_EXTRA_UnverifiedPeer

ZT_STD_ERRORS(ZT_STD_ERROR_RECORD)
#undef ZT_STD_ERROR_RECORD

// New records with an empty message list, the member's ErrorType and no Data (nor Challenge).
::std::shared_ptr<AlreadyExists> NewAlreadyExists();
::std::shared_ptr<Error> NewError();
::std::shared_ptr<InternalServerError> NewInternalServerError();
::std::shared_ptr<InvalidArgument> NewInvalidArgument();
::std::shared_ptr<NotAllowedInCurrentState> NewNotAllowedInCurrentState();
::std::shared_ptr<NotFound> NewNotFound();
::std::shared_ptr<ResourceInUse> NewResourceInUse();
::std::shared_ptr<ResourceInaccessible> NewResourceInaccessible();
::std::shared_ptr<Unauthenticated> NewUnauthenticated();
::std::shared_ptr<Unsupported> NewUnsupported();

using ErrorBindingsMap =
    ::std::map<::std::string, ::std::shared_ptr<const bindings::ErrorType>, ::std::less<>>;
// Identifier -> binding type of the 25 members; built on first use, read-only afterwards.
const ErrorBindingsMap& ERROR_BINDINGS_MAP();

// A standard error record as a zt::Error: its text is the record's identifier and it carries a copy
// of the record as a bindings::Structure, so bindings::GetRELLUMError gives the record's own error
// value.
template <class R>
::zt::Error ToError(const R& record) {
  return bindings::NewStructureError(record.ErrorText(), ::std::make_shared<StructureOf<R>>(record));
}

// The record of type R that err carries (made by ToError), or null.
template <class R>
const R* RecordOf(const ::zt::Error& err) {
  const bindings::StructurePtr* s = ::zt::platform::errors::As<bindings::StructurePtr>(err);
  if (s == nullptr) return nullptr;
  const auto* wrapped = dynamic_cast<const StructureOf<R>*>(s->get());
  return wrapped == nullptr ? nullptr : &wrapped->Record();
}

}  // namespace zt::rellumlib::rellum::std_::errors
