#include "rellumlib/rellum/std/errors/errors.h"

#include <algorithm>
#include <iterator>

#include "rellumlib/rellum/std/convert.h"
#include "rellumrt/bindings/validators.h"

namespace zt::rellumlib::rellum::std_::errors {

namespace {

#define ZT_STD_ERROR_TYPE_TEXT(Record, suffix, type) type,
constexpr const char* kErrorTypes[] = {ZT_STD_ERRORS(ZT_STD_ERROR_TYPE_TEXT)};
#undef ZT_STD_ERROR_TYPE_TEXT

template <class R>
constexpr bool kHasChallenge = requires(R r) {
  r.Challenge;
};

template <class R>
bindings::NativeType DescribeRecord() {
  bindings::NativeType t =
      bindings::NativeRecordType<R>(R::kNativeName, {bindings::NativeField::Of<&R::Messages>("Messages"),
                                                     bindings::NativeField::Of<&R::Data>("Data"),
                                                     bindings::NativeField::Of<&R::ErrorType>("ErrorType")});
  if constexpr (kHasChallenge<R>) t.fields.push_back(bindings::NativeField::Of<&R::Challenge>("Challenge"));
  return t;
}

// The binding type shared by all members; Unauthenticated adds "challenge".
template <class R>
::std::shared_ptr<const bindings::ErrorType> BuildBindingType() {
  bindings::BindingFieldMap fields{
      {"messages", ::std::make_shared<bindings::ListType>(
                       ::std::make_shared<bindings::ReferenceType>(
                           [] { return bindings::BindingTypePtr(LocalizableMessageBindingType()); }),
                       &bindings::NativeTypeOf<::std::vector<LocalizableMessage>>())},
      // Any structure: a has-fields-of validator without required types.
      {"data",
       bindings::NewOptionalType(::std::make_shared<bindings::DynamicStructType>(
           kDynamicStructName, bindings::BindingFieldMap{}, &bindings::NativeTypeOf<data::StructValuePtr>(),
           ::std::make_shared<bindings::HasFieldsOfValidator>()))},
      {"error_type", bindings::NewOptionalType(::std::make_shared<bindings::EnumType>(
                         kErrorTypeEnumName, &bindings::NativeTypeOf<ErrorTypeEnum>()))},
  };
  bindings::CanonicalFieldMap canonical{
      {"messages", "Messages"}, {"data", "Data"}, {"error_type", "ErrorType"}};
  if constexpr (kHasChallenge<R>) {
    fields.emplace("challenge", bindings::NewOptionalType(bindings::NewStringType()));
    canonical.emplace("challenge", "Challenge");
  }
  return ::std::make_shared<bindings::ErrorType>(R::kIdentifier, ::std::move(fields),
                                                 &bindings::NativeTypeOf<R>(), ::std::move(canonical));
}

template <class R>
::std::shared_ptr<R> Construct() {
  auto r = ::std::make_shared<R>();
  r->ErrorType = ErrorTypeEnum{R::kErrorType};
  return r;
}

}  // namespace

bool IsErrorTypeEnum(::std::string_view value) {
  return ::std::ranges::find(kErrorTypes, value) != ::std::end(kErrorTypes);
}

#define ZT_STD_ERROR_FUNCTIONS(Record, suffix, type)                             \
  const bindings::NativeType& ZtNativeRecordType(const Record*) {                \
    static const bindings::NativeType t = DescribeRecord<Record>();              \
    return t;                                                                    \
  }                                                                              \
  ::std::shared_ptr<const bindings::ErrorType> Record##BindingType() {           \
    return BuildBindingType<Record>();                                           \
  }                                                                              \
  bindings::BindingTypePtr GetType__(const Record&) {                            \
    return Record##BindingType();                                                \
  }                                                                              \
  bindings::Converted<data::DataValuePtr> GetDataValue__(const Record& record) { \
    return std_::detail::ConvertSelf(record, Record##BindingType(), #Record);    \
  }
ZT_STD_ERRORS(ZT_STD_ERROR_FUNCTIONS)
#undef ZT_STD_ERROR_FUNCTIONS

::std::shared_ptr<AlreadyExists> NewAlreadyExists() {
  return Construct<AlreadyExists>();
}
::std::shared_ptr<Error> NewError() {
  return Construct<Error>();
}
::std::shared_ptr<InternalServerError> NewInternalServerError() {
  return Construct<InternalServerError>();
}
::std::shared_ptr<InvalidArgument> NewInvalidArgument() {
  return Construct<InvalidArgument>();
}
::std::shared_ptr<NotAllowedInCurrentState> NewNotAllowedInCurrentState() {
  return Construct<NotAllowedInCurrentState>();
}
::std::shared_ptr<NotFound> NewNotFound() {
  return Construct<NotFound>();
}
::std::shared_ptr<ResourceInUse> NewResourceInUse() {
  return Construct<ResourceInUse>();
}
::std::shared_ptr<ResourceInaccessible> NewResourceInaccessible() {
  return Construct<ResourceInaccessible>();
}
::std::shared_ptr<Unauthenticated> NewUnauthenticated() {
  return Construct<Unauthenticated>();
}
::std::shared_ptr<Unsupported> NewUnsupported() {
  return Construct<Unsupported>();
}

const ErrorBindingsMap& ERROR_BINDINGS_MAP() {
  static const ErrorBindingsMap m = [] {
    ErrorBindingsMap out;
#define ZT_STD_ERROR_ENTRY(Record, suffix, type) out.emplace(Record::kIdentifier, Record##BindingType());
    ZT_STD_ERRORS(ZT_STD_ERROR_ENTRY)
#undef ZT_STD_ERROR_ENTRY
    return out;
  }();
  return m;
}

}  // namespace zt::rellumlib::rellum::std_::errors
